// The real window polling a relay through the simulator's model of a USB-RS485 adapter: bytes
// paced at the line speed and handed over in bursts at the adapter's latency timer, with and
// without an echo of every request. Every edit must come to show its own register's value, and no
// read may fail on the way (the activity indicator never shows the failed link).
#include "relay_window_fixture.h"

#include "main_dialog_ids.h"
#include "pictures.h"
#include "relay_decode.h"

#include <QLabel>
#include <QLineEdit>

namespace kelvo::test {
namespace {

using namespace main_dlg;

struct AdapterCase {
    int baud;
    int baudIndex;
    int latencyMs;
    bool echo;
};

class AdapterWindowTest : public RelayWindowTest, public testing::WithParamInterface<AdapterCase> {};

TEST_P(AdapterWindowTest, EveryEditShowsItsOwnRegisterAndNoReadFails)
{
    const AdapterCase c = GetParam();
    RestartRelay([&](sim::SimulatorOptions& options) {
        options.line = {c.baud, sim::Parity::None, 1};
        options.delivery = sim::SimulatorOptions::Delivery::Paced;
        options.adapter.latency = std::chrono::milliseconds(c.latencyMs);
        options.adapter.echo = c.echo;
    });
    // A value of its own in every register the window shows, so a value in another's place shows.
    sim::RelayModel& model = Relay().Model();
    const std::array<std::pair<std::uint16_t, int>, 7> settings = {
        {{256, 81}, {258, 2}, {260, 92}, {262, 6}, {266, 41}, {268, 3}, {270, 7}}};
    for (const auto& [reg, value] : settings)
        model.Set(reg, static_cast<std::uint16_t>(value));
    for (int sensor = 1; sensor <= 4; ++sensor) {
        model.Set(SensorEnabledRegister(sensor), 1);
        model.SetTemperature(sensor, 20 + sensor);
    }
    OpenOnRelay([&](SettingsRecord& record) {
        record.baudIndex = c.baudIndex;
        record.readDelayMs = 10; // the delays a new user has
        record.writeDelayMs = 50;
    });
    Connect();

    const auto shows = [&](int id, int value) { return ControlOf<QLineEdit>(id)->text() == QString::number(value); };
    const auto all = [&] {
        return shows(kAlarmOnTempEdit, 81) && shows(kAlarmDiffEdit, 2) && shows(kTripOnTempEdit, 92)
               && shows(kTripDiffEdit, 6) && shows(kVentOnTempEdit, 41) && shows(kVentDiffEdit, 3)
               && shows(kRelayDelayEdit, 7) && shows(kCurrentTemp1Edit, 21) && shows(kCurrentTemp2Edit, 22)
               && shows(kCurrentTemp3Edit, 23) && shows(kCurrentTemp4Edit, 24);
    };
    const QImage failed = PicturePixmap(kPictureLinkFailed, QSize(32, 32)).toImage();
    bool failedShown = false;
    const auto watch = [&] {
        failedShown = failedShown || ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage() == failed;
    };
    EXPECT_TRUE(WaitFor([&] {
        watch();
        return all();
    }));
    // Two more whole cycles (24 reads each) with every value still its own.
    const std::size_t seen = CountOf(kReadHolding, 256);
    EXPECT_TRUE(WaitFor([&] {
        watch();
        return CountOf(kReadHolding, 256) >= seen + 2;
    }));
    watch();
    EXPECT_TRUE(all());
    EXPECT_FALSE(failedShown) << "a read failed through the adapter";
    EXPECT_TRUE(boxes->Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, AdapterWindowTest,
                         testing::Values(AdapterCase{2400, 0, 16, true}, AdapterCase{9600, 2, 16, true},
                                         AdapterCase{19200, 3, 16, true}, AdapterCase{9600, 2, 40, false}),
                         [](const testing::TestParamInfo<AdapterCase>& param) {
                             return std::to_string(param.param.baud) + "bps_" + std::to_string(param.param.latencyMs)
                                    + "ms" + (param.param.echo ? "_echo" : "");
                         });

} // namespace
} // namespace kelvo::test
