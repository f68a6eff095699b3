// The device address of the settings file on its way to the relay: whatever number the file holds,
// reads and writes alike carry its low 8 bits, as the relay at that address expects.
#include "relay_window_fixture.h"

#include "dialog_builder.h"
#include "input_dialog_ids.h"
#include "input_dlg.h"
#include "main_dialog_ids.h"

#include <QLineEdit>
#include <QPushButton>

namespace kelvo::test {
namespace {

using namespace main_dlg;

constexpr std::uint16_t kRelayDelayRegister = 270;

// The relay stands at address 1 (the simulator's); the settings file holds 257, which is 1 in its
// low 8 bits but lies outside what a user may type (1 to 247).
constexpr std::int32_t kStoredAddress = 257;
constexpr std::uint8_t kRelayAddress = 1;

TEST_F(RelayWindowTest, StoredAddressAboveOneByteReachesTheRelayAtItsLowEightBits)
{
    sim::RelayModel& model = Relay().Model();
    model.SetTemperature(1, 37);
    model.Set(kRelayDelayRegister, 9);
    OpenOnRelay([](SettingsRecord& record) { record.deviceAddress = kStoredAddress; });
    // The window shows the address as the file holds it.
    EXPECT_EQ(ControlOf<QLineEdit>(kAddressEdit)->text(), QString::number(kStoredAddress));
    Connect();

    EXPECT_TRUE(WaitFor([&] {
        return ControlOf<QLineEdit>(kCurrentTemp1Edit)->text() == "37"
               && ControlOf<QLineEdit>(kRelayDelayEdit)->text() == "9";
    })) << "the relay's values were never shown";

    const auto watch = WhenShown<CInputDlg>([](CInputDlg* input) {
        QTest::keyClicks(platform::Control<QLineEdit>(input, input_dlg::kValueEdit), "12");
        QTest::mouseClick(platform::Control<QPushButton>(input, input_dlg::kDoneButton), Qt::LeftButton);
    });
    QTest::mouseClick(ControlOf<QWidget>(kRelayDelayButton), Qt::LeftButton);
    EXPECT_EQ(model.Get(kRelayDelayRegister), 12) << "the write did not reach the relay";

    for (const int function : {kReadHolding, kWriteSingle}) {
        for (const sim::RequestRecord& request : Requests(function))
            EXPECT_EQ(request.slave, kRelayAddress) << "function " << function << ", register " << request.reg;
    }
    EXPECT_TRUE(boxes->Boxes().empty());
}

} // namespace
} // namespace kelvo::test
