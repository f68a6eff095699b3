// Writing parameters through the window's controls, read back from the relay's request log.
#include "relay_window_fixture.h"

#include "dialog_builder.h"
#include "icon_button.h"
#include "input_dialog_ids.h"
#include "input_dlg.h"
#include "main_dialog_ids.h"
#include "register_controls.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace kelvo::test {
namespace {

using namespace main_dlg;

// Keeps only the register of each record, in the log's order and with retries included, so a test
// can compare the whole sequence of written registers with one vector.
std::vector<std::uint16_t> WrittenRegisters(const std::vector<sim::RequestRecord>& writes)
{
    std::vector<std::uint16_t> registers;
    for (const sim::RequestRecord& record : writes)
        registers.push_back(record.reg);
    return registers;
}

// One row of the parameterized test: the window button that opens the input dialog, the register
// the write must reach, the keystrokes that enter the value, and the 16-bit word expected on the
// wire; `name` labels the case through CaseName.
struct EntryCase {
    const char* name;
    int button;
    std::uint16_t reg;
    // A function rather than a string, so a case can move the cursor between keystrokes.
    std::function<void(QLineEdit*)> type;
    std::uint16_t word;
};

class ValueEntryTest : public RelayWindowTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ValueEntryTest, EnteredNumberGoesOutAsItsLowSixteenBits)
{
    const EntryCase& sample = GetParam();
    OpenOnRelay();
    Connect();
    // Each poll cycle begins with a read of register 256, so a second read there means at least
    // one whole cycle has gone out before the button is pressed.
    ASSERT_TRUE(WaitForRequests(kReadHolding, 256, 2));
    // The writes are checked right after the click with no wait, so the typing and the done click
    // have to run from this callback while that click is still in progress.
    const auto watch = WhenShown<CInputDlg>([&](CInputDlg* input) {
        auto* edit = platform::Control<QLineEdit>(input, input_dlg::kValueEdit);
        sample.type(edit);
        QTest::mouseClick(platform::Control<QPushButton>(input, input_dlg::kDoneButton), Qt::LeftButton);
    });
    QTest::mouseClick(ControlOf<QWidget>(sample.button), Qt::LeftButton);
    const std::vector<sim::RequestRecord> writes = Requests(kWriteSingle);
    // A relay that answers takes the value on the first request, so there is exactly one write and
    // no retry.
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes.front().reg, sample.reg);
    EXPECT_EQ(writes.front().word, sample.word);
    EXPECT_EQ(writes.front().slave, 1);
    // The worker is registered again once the dialog has closed and the write is done.
    EXPECT_TRUE(WorkerRegistered());
}

// Worked numbers: 70000 leaves 70000 − 65536 = 4464 in the low sixteen bits; the negative case
// gives −5, sent as 65536 − 5 = 0xFFFB; 12 fits and goes out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Entries, ValueEntryTest,
    ::testing::Values(EntryCase{"AboveSixteenBits", kTripOnTempButton, 260,
                                [](QLineEdit* e) { QTest::keyClicks(e, "70000"); }, 4464},
                      EntryCase{"Negative", kAlarmOnTempButton, 256,
                                [](QLineEdit* e) {
                                    // The digit goes in first and the minus sign is then put in
                                    // front of it by moving the cursor Home.
                                    QTest::keyClicks(e, "5");
                                    QTest::keyClick(e, Qt::Key_Home);
                                    QTest::keyClicks(e, "-");
                                },
                                0xFFFB},
                      EntryCase{"RelayDelay", kRelayDelayButton, 270, [](QLineEdit* e) { QTest::keyClicks(e, "12"); },
                                12}),
    CaseName<EntryCase>);

TEST_F(RelayWindowTest, EmptyEditOpensTheInputWithZeroAndTenFailedAttemptsAreReported)
{
    // A silent relay answers no request, so the reads fail and the poll leaves the edits empty.
    Relay().Faults().SetSilent(true);
    OpenOnRelay();
    Connect();
    // One failed read of register 260 means its edit is empty when the button is pressed, and the
    // dialog then opens with "0" in it.
    ASSERT_TRUE(WaitForRequests(kReadHolding, 260, 1));
    QString shown;
    const auto watch = WhenShown<CInputDlg>([&](CInputDlg* input) {
        auto* edit = platform::Control<QLineEdit>(input, input_dlg::kValueEdit);
        shown = edit->text();
        // While the dialog is open the worker is stopped: nothing goes out.
        const std::size_t requests = Relay().Log().Records().size();
        QTest::qWait(200);
        EXPECT_EQ(Relay().Log().Records().size(), requests);
        QTest::keyClicks(edit, "33");
        QTest::mouseClick(platform::Control<QPushButton>(input, input_dlg::kDoneButton), Qt::LeftButton);
    });
    QTest::mouseClick(ControlOf<QWidget>(kTripOnTempButton), Qt::LeftButton);
    EXPECT_EQ(shown, QStringLiteral("0"));
    const std::vector<sim::RequestRecord> writes = Requests(kWriteSingle);
    // Every one of the ten unanswered attempts carries the same register and value.
    EXPECT_EQ(writes.size(), 10U);
    for (const sim::RequestRecord& record : writes) {
        EXPECT_EQ(record.reg, 260);
        EXPECT_EQ(record.word, 33);
    }
    // The ten failed attempts together raise a single box, not one box per attempt.
    ASSERT_EQ(boxes->Boxes().size(), 1U);
    EXPECT_EQ(boxes->Boxes().front().text, QStringLiteral("Не удалося записать параметр в устройство, повторите попытку."));
    EXPECT_EQ(boxes->Boxes().front().caption, QStringLiteral("Ошибка записи"));
    // This box has no icon, while the box for an exception reply in the refused-value test has a
    // Warning icon.
    EXPECT_EQ(boxes->Boxes().front().icon, QMessageBox::NoIcon);
    EXPECT_TRUE(WorkerRegistered());
}

TEST_F(RelayWindowTest, ResetOfTheMaximaOnASilentRelayReportsEachRegister)
{
    Relay().Faults().SetSilent(true);
    OpenOnRelay();
    Connect();
    QTest::mouseClick(ControlOf<platform::CIconButton>(kResetMaximaButton), Qt::LeftButton);
    const std::vector<sim::RequestRecord> writes = Requests(kWriteSingle);
    std::vector<std::uint16_t> expected;
    // Builds 302 ten times, then 310, 318 and 326 ten times each: every register gets all of its
    // attempts before the next register is tried.
    for (std::uint16_t reg : {302, 310, 318, 326})
        expected.insert(expected.end(), 10, reg);
    EXPECT_EQ(WrittenRegisters(writes), expected);
    for (const sim::RequestRecord& record : writes)
        EXPECT_EQ(record.word, 0xFFD8);
    // There is one box for each of the four registers, not one for each attempt.
    EXPECT_EQ(boxes->Boxes().size(), 4U);
    for (const SeenBox& box : boxes->Boxes())
        EXPECT_EQ(box.caption, QStringLiteral("Ошибка записи"));
}

TEST_F(RelayWindowTest, ResetOfTheMaximaWritesMinusFortyInOrder)
{
    OpenOnRelay();
    Connect();
    QTest::mouseClick(ControlOf<platform::CIconButton>(kResetMaximaButton), Qt::LeftButton);
    // When the relay answers, each register is written once, in the same order, and no box
    // appears.
    EXPECT_EQ(WrittenRegisters(Requests(kWriteSingle)), (std::vector<std::uint16_t>{302, 310, 318, 326}));
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(RelayWindowTest, RefusedValueGivesTheRelaysBoxAndNoFurtherAttempt)
{
    OpenOnRelay();
    Connect();
    const auto watch = WhenShown<CInputDlg>([&](CInputDlg* input) {
        // The worker is stopped now, so the refusal meets the write.
        Relay().Model().InjectException(260, sim::kIllegalDataValue);
        QTest::keyClicks(platform::Control<QLineEdit>(input, input_dlg::kValueEdit), "999");
        QTest::mouseClick(platform::Control<QPushButton>(input, input_dlg::kDoneButton), Qt::LeftButton);
    });
    QTest::mouseClick(ControlOf<QWidget>(kTripOnTempButton), Qt::LeftButton);
    // An exception reply ends the attempts after one request, unlike silence, which leads to ten.
    EXPECT_EQ(Requests(kWriteSingle).size(), 1U);
    ASSERT_EQ(boxes->Boxes().size(), 1U);
    EXPECT_EQ(boxes->Boxes().front().caption, QStringLiteral("Ошибка"));
    EXPECT_TRUE(boxes->Boxes().front().text.endsWith(QStringLiteral("(ILLEGAL DATA VALUE)")));
    EXPECT_EQ(boxes->Boxes().front().icon, QMessageBox::Warning);
}

TEST_F(RelayWindowTest, VentilationCheckWithNoChannelSelectedWritesTheFirstChannel)
{
    // With register 264 at 0, the ventilation check is clear after the poll has read it.
    Relay().Model().Set(264, 0);
    OpenOnRelay();
    Connect();
    ASSERT_TRUE(WaitForRequests(kReadHolding, 264, 2));
    ASSERT_EQ(ControlOf<platform::CIconButton>(kVentControlCheck)->GetCheck(), 0);
    QTest::mouseClick(ControlOf<platform::CIconButton>(kVentControlCheck), Qt::LeftButton);
    const std::vector<sim::RequestRecord> writes = Requests(kWriteSingle);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes.front().reg, 264);
    // Ticking the check with no channel selected writes 1 to register 264.
    EXPECT_EQ(writes.front().word, 1);
    for (int id : kVentRadioIds)
        EXPECT_TRUE(ControlOf<QRadioButton>(id)->isEnabled()) << id;
    // A WaitFor is used because the radio does not have to be checked at the moment the click
    // returns.
    EXPECT_TRUE(WaitFor([&] { return ControlOf<QRadioButton>(kVentChannels123Radio)->isChecked(); }));
}

TEST_F(RelayWindowTest, ChannelRadioWritesItsMode)
{
    Relay().Model().Set(264, 1);
    OpenOnRelay();
    Connect();
    auto* radio = ControlOf<QRadioButton>(kVentChannel4Radio);
    // The click waits until the radio has been enabled after register 264 was read as 1.
    ASSERT_TRUE(WaitFor([&] { return radio->isEnabled(); }));
    QTest::mouseClick(radio, Qt::LeftButton);
    const std::vector<sim::RequestRecord> writes = Requests(kWriteSingle);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes.front().reg, 264);
    // Values of register 264 seen across these tests: 0 leaves the check clear, 1 checks the
    // channels 1-2-3 radio, 2 checks the channels 1-2-3-4 radio, and the channel 4 radio writes 3.
    EXPECT_EQ(writes.front().word, 3);
}

TEST_F(RelayWindowTest, ClearingASensorOnASilentRelayEmptiesItsDisplayAllTheSame)
{
    sim::RelayModel& model = Relay().Model();
    model.Set(SensorEnabledRegister(2), 1);
    model.PinState(2, StateTripBit);
    OpenOnRelay();
    Connect();
    ASSERT_TRUE(WaitFor([&] { return !ControlOf<QLineEdit>(kCurrentTemp2Edit)->text().isEmpty(); }));
    // Silence begins only after sensor 2's temperature is on screen, so the emptied edits can only
    // come from clearing the sensor.
    Relay().Faults().SetSilent(true);
    QTest::mouseClick(SensorCheck(2), Qt::LeftButton);
    // Clearing sensor 2 writes 0 to register 304, ten times, since none of the attempts is
    // answered.
    EXPECT_EQ(WrittenRegisters(Requests(kWriteSingle)), std::vector<std::uint16_t>(10, 304));
    EXPECT_EQ(Requests(kWriteSingle).front().word, 0);
    EXPECT_EQ(boxes->Boxes().size(), 1U);
    EXPECT_TRUE(ControlOf<QLineEdit>(kCurrentTemp2Edit)->text().isEmpty());
    EXPECT_TRUE(ControlOf<QLineEdit>(kMaxTemp2Edit)->text().isEmpty());
    Relay().Faults().SetSilent(false);
    // The relay still reports sensor 2 as enabled, so once it answers again a poll ticks the check
    // back on.
    EXPECT_TRUE(WaitFor([&] { return SensorCheck(2)->GetCheck() == 1; }));
}

} // namespace
} // namespace kelvo::test
