// The poll worker against the relay simulator: the order of its reads on the wire, what the
// window shows of a relay that answers everything, nothing, or refuses a register, and connecting
// and disconnecting around it.
#include "relay_window_fixture.h"

#include "graph.h"
#include "icon_button.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "pictures.h"
#include "register_controls.h"
#include "relay_decode.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace kelvo::test {
namespace {

using namespace main_dlg;

// Renders the picture as a square of the given size, so a label's pixmap can be compared with it
// image to image.
QImage Picture(int id, int size)
{
    return PicturePixmap(id, QSize(size, size)).toImage();
}

bool LampLit(QLabel* lamp)
{
    // A lamp is lit only when its pixmap equals the 16-pixel lamp-on picture; a pixmap that
    // matches neither picture is neither lit nor dark.
    return lamp->pixmap().toImage() == Picture(kPictureLampOn, 16);
}

bool LampDark(QLabel* lamp)
{
    return lamp->pixmap().toImage() == Picture(kPictureLampOff, 16);
}

// Sensor s takes enabled[s − 1]; for example, {1, 0, 1, 0} enables sensors 1 and 3 and disables 2
// and 4.
void EnableSensors(sim::RelayModel& model, std::array<int, 4> enabled)
{
    for (int sensor = 1; sensor <= 4; ++sensor)
        model.Set(SensorEnabledRegister(sensor), static_cast<std::uint16_t>(enabled[static_cast<std::size_t>(sensor - 1)]));
}

// Every edit the worker fills, in the window's order.
constexpr int kThresholdEditIds[] = {kAlarmOnTempEdit, kAlarmDiffEdit, kTripOnTempEdit, kTripDiffEdit,
                                     kVentOnTempEdit, kVentDiffEdit, kRelayDelayEdit};
// Current and maximum edits alternate per sensor, so sensor s's maximum is at index 2·(s − 1) + 1;
// for sensor 3 that is index 5, kMaxTemp3Edit.
constexpr int kSensorEditIds[] = {kCurrentTemp1Edit, kMaxTemp1Edit, kCurrentTemp2Edit, kMaxTemp2Edit,
                                  kCurrentTemp3Edit, kMaxTemp3Edit, kCurrentTemp4Edit, kMaxTemp4Edit};

TEST_F(RelayWindowTest, OneCycleReadsTheFixedRegistersThenEachCheckedSensorsBlock)
{
    EnableSensors(Relay().Model(), {1, 0, 1, 0});
    OpenOnRelay();
    Connect();
    // Three reads of 256 mark the boundaries of at least two cycles; the second cycle, between the
    // second and third starts, is the one measured.
    ASSERT_TRUE(WaitForRequests(kReadHolding, 256, 3));
    Disconnect();

    const std::vector<sim::RequestRecord> reads = Requests(kReadHolding);
    std::vector<std::size_t> starts;
    // The index of each read of 256 in the read log marks where a cycle starts.
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (reads[i].reg == 256)
            starts.push_back(i);
    }
    ASSERT_GE(starts.size(), 3U);
    std::vector<std::uint16_t> cycle;
    for (std::size_t i = starts[1]; i < starts[2]; ++i) {
        cycle.push_back(reads[i].reg);
        EXPECT_EQ(reads[i].slave, 1);
        EXPECT_EQ(reads[i].word, 1); // one register per read
    }
    // The fixed registers come first, 256 to 268 in steps of 2, then 296, 304, 312 and 320, then
    // 270. Each checked sensor then adds three reads: sensor 1 adds 348, 302, 340 and sensor 3
    // adds 352, 318, 344. Sensors 2 and 4 are unchecked and add none.
    const std::vector<std::uint16_t> expected = {256, 258, 260, 262, 264, 266, 268, 296, 304, 312, 320, 270,
                                                 348, 302, 340, 352, 318, 344};
    EXPECT_EQ(cycle, expected);
    // Polling on its own never writes.
    EXPECT_TRUE(Requests(kWriteSingle).empty());
}

TEST_F(RelayWindowTest, RelayThatAnswersEverythingIsShownInFull)
{
    sim::RelayModel& model = Relay().Model();
    // Register-to-edit pairs checked below: 256→45, 258→3, 260→80, 262→5, 266→30, 268→4, 270→10.
    // Register 264 = 2 fills no edit but sets the ventilation check and the channels 1-2-3-4
    // radio.
    const std::array<std::pair<std::uint16_t, std::uint16_t>, 8> settings = {
        {{256, 45}, {258, 3}, {260, 80}, {262, 5}, {264, 2}, {266, 30}, {268, 4}, {270, 10}}};
    for (const auto& [reg, value] : settings)
        model.Set(reg, value);
    EnableSensors(model, {1, 1, 1, 1});
    // A negative value, zero and a three-digit value test how the number is rendered.
    const std::array<int, 4> temperatures = {-12, 23, 0, 150};
    for (int sensor = 1; sensor <= 4; ++sensor)
        model.SetTemperature(sensor, temperatures[static_cast<std::size_t>(sensor - 1)]);
    model.PinState(2, StateAlarmBit);
    OpenOnRelay();
    Connect();

    const auto shows = [&](int id, const QString& text) { return ControlOf<QLineEdit>(id)->text() == text; };
    // Sensor 4's maximum is one of the last values filled, so once it is non-empty together with
    // everything else, the full screen has been checked.
    EXPECT_TRUE(WaitFor([&] {
        return shows(kAlarmOnTempEdit, "45") && shows(kAlarmDiffEdit, "3") && shows(kTripOnTempEdit, "80")
               && shows(kTripDiffEdit, "5") && shows(kVentOnTempEdit, "30") && shows(kVentDiffEdit, "4")
               && shows(kRelayDelayEdit, "10") && shows(kCurrentTemp1Edit, "-12") && shows(kCurrentTemp2Edit, "23")
               && shows(kCurrentTemp3Edit, "0") && shows(kCurrentTemp4Edit, "150")
               && !ControlOf<QLineEdit>(kMaxTemp4Edit)->text().isEmpty();
    }));
    for (int sensor = 1; sensor <= 4; ++sensor) {
        // The expected maximum is decoded from what the model holds, so the test does not need to
        // know the number the simulator keeps in that register.
        const int maximum = DecodeTemperature(model.Get(SensorMaxTempRegister(sensor)));
        EXPECT_EQ(ControlOf<QLineEdit>(kSensorEditIds[2 * (sensor - 1) + 1])->text(), QString::number(maximum));
        EXPECT_EQ(SensorCheck(sensor)->GetCheck(), 1);
        EXPECT_NE(ControlOf<CGraph>(kGraph)->seriesEnabled[static_cast<std::size_t>(sensor - 1)], 0);
    }
    // With sensor 2 pinned to the alarm bit, 1057 is the one lit lamp among the three checked.
    EXPECT_TRUE(WaitFor([&] { return LampLit(ControlOf<QLabel>(1057)); }));
    EXPECT_TRUE(LampDark(ControlOf<QLabel>(1053)));
    EXPECT_TRUE(LampDark(ControlOf<QLabel>(1056)));
    EXPECT_EQ(ControlOf<platform::CIconButton>(kVentControlCheck)->GetCheck(), 1);
    EXPECT_TRUE(ControlOf<QRadioButton>(kVentChannels1234Radio)->isChecked());
    EXPECT_FALSE(ControlOf<QRadioButton>(kVentChannels123Radio)->isChecked());
    for (int id : kVentRadioIds)
        EXPECT_TRUE(ControlOf<QRadioButton>(id)->isEnabled()) << id;
    // The link timer runs, and the activity indicator reaches the link-ok picture.
    EXPECT_TRUE(dialog->TimerRunning(kLinkTimerId));
    EXPECT_TRUE(WaitFor([&] {
        return ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage() == Picture(kPictureLinkOk, 32);
    }));
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(RelayWindowTest, RelayThatAnswersNothingEmptiesTheDisplayAndKeepsTheSensorChecks)
{
    sim::RelayModel& model = Relay().Model();
    EnableSensors(model, {1, 0, 1, 0});
    model.Set(264, 1);
    model.PinState(1, StateTripBit);
    OpenOnRelay();
    Connect();
    // Before the silence begins, lamp 1052 is lit by sensor 1's trip bit.
    ASSERT_TRUE(WaitFor([&] { return LampLit(ControlOf<QLabel>(1052)); }));

    Relay().Faults().SetSilent(true);
    const std::size_t before = CountOf(kReadHolding, 256);
    // Two whole cycles of silence: every read of the second one has failed.
    ASSERT_TRUE(WaitForRequests(kReadHolding, 256, before + 2));
    EXPECT_TRUE(WaitFor([&] {
        for (int id : kThresholdEditIds) {
            if (!ControlOf<QLineEdit>(id)->text().isEmpty())
                return false;
        }
        return ControlOf<QLineEdit>(kCurrentTemp1Edit)->text().isEmpty()
               && ControlOf<QLineEdit>(kMaxTemp3Edit)->text().isEmpty();
    }));
    // Silence clears the ventilation check and all of its radios.
    EXPECT_EQ(ControlOf<platform::CIconButton>(kVentControlCheck)->GetCheck(), 0);
    for (int id : kVentRadioIds)
        EXPECT_FALSE(ControlOf<QRadioButton>(id)->isChecked()) << id;
    // The sensor checks keep their last state, 1, 0, 1, even though every read is failing.
    EXPECT_EQ(SensorCheck(1)->GetCheck(), 1);
    EXPECT_EQ(SensorCheck(2)->GetCheck(), 0);
    EXPECT_EQ(SensorCheck(3)->GetCheck(), 1);
    // All eight lamps listed go dark.
    for (int lamp : {1052, 1056, 1060, 1070, 1054, 1058, 1062, 1073})
        EXPECT_TRUE(LampDark(ControlOf<QLabel>(lamp))) << lamp;
    // Every graph series is turned off, even for the sensors whose checks are still ticked.
    for (const auto& flag : ControlOf<CGraph>(kGraph)->seriesEnabled)
        EXPECT_EQ(flag, 0);
    EXPECT_TRUE(WaitFor([&] {
        return ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage() == Picture(kPictureLinkFailed, 32);
    }));
    // Silence alone does not disconnect the window.
    EXPECT_TRUE(Connected());
}

TEST_F(RelayWindowTest, SensorReportedOffKeepsWhatItShowedLast)
{
    sim::RelayModel& model = Relay().Model();
    EnableSensors(model, {1, 1, 1, 1});
    model.SetTemperature(3, 42);
    model.PinState(3, StateVentilationBit);
    OpenOnRelay();
    Connect();
    ASSERT_TRUE(WaitFor([&] {
        return ControlOf<QLineEdit>(kCurrentTemp3Edit)->text() == "42" && LampLit(ControlOf<QLabel>(1062));
    }));

    // The sensor is turned off and its temperature changed to 50, so an edit that still shows 42
    // proves the new value was never displayed.
    model.Set(SensorEnabledRegister(3), 0);
    model.SetTemperature(3, 50);
    const std::size_t before = CountOf(kReadHolding, 256);
    ASSERT_TRUE(WaitForRequests(kReadHolding, 256, before + 2));
    EXPECT_EQ(SensorCheck(3)->GetCheck(), 0);
    EXPECT_EQ(ControlOf<CGraph>(kGraph)->seriesEnabled[2], 0);
    EXPECT_EQ(ControlOf<QLineEdit>(kCurrentTemp3Edit)->text(), QStringLiteral("42"));
    EXPECT_TRUE(LampLit(ControlOf<QLabel>(1062)));
    // Reads of the temperature register and the state register stay equal in number, so the two
    // start and stop together.
    EXPECT_EQ(CountOf(kReadHolding, SensorTempRegister(3)), CountOf(kReadHolding, SensorStateRegister(3)));
}

// A refused read brings no value: its edit is emptied rather than showing a number the relay
// never sent, and the library's box comes up from the worker.
TEST_F(RelayWindowTest, ReadRefusedWithAnExceptionShowsNoNumber)
{
    sim::RelayModel& model = Relay().Model();
    model.Set(260, 80);
    model.Set(262, 5);
    // kUntilCleared makes every read of 260 fail until ClearExceptions is called.
    model.InjectException(260, sim::kIllegalDataAddress, sim::kUntilCleared);
    OpenOnRelay();
    Connect();
    ASSERT_TRUE(WaitForRequests(kReadHolding, 256, 3));
    // Register 262 is read after 260 in the cycle, so a displayed 5 means the refused read has
    // already gone by.
    EXPECT_TRUE(WaitFor([&] { return ControlOf<QLineEdit>(kTripDiffEdit)->text() == "5"; }));
    EXPECT_TRUE(ControlOf<QLineEdit>(kTripOnTempEdit)->text().isEmpty());
    ASSERT_FALSE(boxes->Boxes().empty());
    EXPECT_EQ(boxes->Boxes().front().caption, QStringLiteral("Ошибка"));
    EXPECT_TRUE(boxes->Boxes().front().text.endsWith(QStringLiteral("(ILLEGAL DATA ADDRESS)")));
    // The box is owned by the window.
    EXPECT_EQ(boxes->Boxes().front().owner, dialog.get());

    model.ClearExceptions();
    // Once the exception is cleared, the next read of 260 fills the edit with 80.
    EXPECT_TRUE(WaitFor([&] { return ControlOf<QLineEdit>(kTripOnTempEdit)->text() == "80"; }));
}

TEST_F(RelayWindowTest, DisconnectClearsTheDisplayAndNothingArrivesAfterIt)
{
    sim::RelayModel& model = Relay().Model();
    EnableSensors(model, {1, 1, 1, 1});
    model.PinState(1, StateTripBit);
    OpenOnRelay();
    // Three rounds show that connecting and disconnecting can be repeated on the same window.
    for (int round = 0; round < 3; ++round) {
        Connect();
        ASSERT_TRUE(WaitFor([&] { return LampLit(ControlOf<QLabel>(1052)); }));
        // Mid-cycle: the worker has posts on their way.
        ASSERT_TRUE(WaitForRequests(kReadHolding, 262, CountOf(kReadHolding, 262) + 1));
        Disconnect();
        // The worker is unregistered by the time Disconnect returns.
        EXPECT_FALSE(WorkerRegistered());
        // The 300 ms wait lets any posts still on their way arrive; the display must stay empty
        // after them.
        QTest::qWait(300);
        for (int id : kThresholdEditIds)
            EXPECT_TRUE(ControlOf<QLineEdit>(id)->text().isEmpty()) << id;
        for (int id : kSensorEditIds)
            EXPECT_TRUE(ControlOf<QLineEdit>(id)->text().isEmpty()) << id;
        for (int id : kIndicatorIds)
            EXPECT_TRUE(LampDark(ControlOf<QLabel>(id))) << id;
        EXPECT_EQ(ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage(), Picture(kPictureLinkIdle, 32));
        EXPECT_FALSE(dialog->TimerRunning(kLinkTimerId));
        EXPECT_EQ(ControlOf<platform::CIconButton>(kConnectButton)->text(), QStringLiteral("Подключиться"));
        EXPECT_EQ(ControlOf<platform::CLabel>(kStateLabel)->text(), QStringLiteral("Отключен"));
        EXPECT_TRUE(ControlOf<platform::CIconButton>(kSettingsButton)->isEnabled());
        EXPECT_FALSE(ControlOf<platform::CIconButton>(kResetMaximaButton)->isEnabled());
        EXPECT_FALSE(SensorCheck(1)->isEnabled());
        EXPECT_FALSE(ControlOf<platform::CIconButton>(kSoundToggleIds[0])->isEnabled());
        // The check boxes keep their state while disabled.
        EXPECT_EQ(SensorCheck(1)->GetCheck(), 1);
    }
}

TEST_F(RelayWindowTest, DisconnectDuringATransactionEndsTheWorkerBeforeThePortCloses)
{
    // Every answer comes too late, so a transaction lasts the whole read time-out.
    Relay().Faults().Inject(sim::AnswerFault::Late, sim::kUntilCleared);
    OpenOnRelay();
    Connect();
    ASSERT_TRUE(WaitForRequests(kReadHolding, 258, 1));
    QElapsedTimer clock;
    clock.start();
    Disconnect();
    // Disconnect returns in under five seconds even though a read is waiting on a late answer.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(WorkerRegistered());
    const std::size_t requests = Relay().Log().Records().size();
    // If any request appeared in the 600 ms after the disconnect, the worker would still be
    // sending.
    QTest::qWait(600);
    EXPECT_EQ(Relay().Log().Records().size(), requests);
}

TEST_F(RelayWindowTest, ConnectingAgainRestartsTheDurationAndTheLinkTimer)
{
    OpenOnRelay();
    Connect();
    EXPECT_TRUE(dialog->TimerRunning(kLinkTimerId));
    // Three clock ticks while connected give "00 : 00 : 03".
    for (int tick = 0; tick < 3; ++tick)
        dialog->OnTimer(kClockTimerId);
    EXPECT_EQ(ControlOf<platform::CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 00 : 03"));
    Disconnect();
    // A tick after the disconnect leaves the duration as it was.
    dialog->OnTimer(kClockTimerId);
    EXPECT_EQ(ControlOf<platform::CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 00 : 03"));
    Connect();
    dialog->OnTimer(kClockTimerId);
    // Reconnecting resets the count, so one tick shows one second again.
    EXPECT_EQ(ControlOf<platform::CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 00 : 01"));
}

TEST_F(RelayWindowTest, CloseIsRefusedWhileConnected)
{
    OpenOnRelay();
    Connect();
    QTest::mouseClick(ControlOf<platform::CIconButton>(kCloseButton), Qt::LeftButton);
    ASSERT_EQ(boxes->Boxes().size(), 1U);
    // Closing while connected raises a Warning box, and the window stays open and connected.
    EXPECT_EQ(boxes->Boxes().front().caption, QStringLiteral("Kelvo"));
    EXPECT_EQ(boxes->Boxes().front().icon, QMessageBox::Warning);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Connected());
    EXPECT_TRUE(WorkerRegistered());
}

TEST_F(RelayWindowTest, PortThatDoesNotExistLeavesTheWindowDisconnected)
{
    // The settings store the port number minus one, so index 19 is COM20, a port the simulator
    // does not create.
    OpenOnRelay([](SettingsRecord& record) { record.portIndex = 19; });
    QTest::mouseClick(ControlOf<platform::CIconButton>(kConnectButton), Qt::LeftButton);
    ASSERT_EQ(boxes->Boxes().size(), 1U);
    EXPECT_EQ(boxes->Boxes().front().caption, QStringLiteral("Ошибка COM"));
    EXPECT_TRUE(Disconnected());
    EXPECT_FALSE(WorkerRegistered());
    EXPECT_TRUE(ControlOf<platform::CIconButton>(kSettingsButton)->isEnabled());
    EXPECT_EQ(ControlOf<platform::CIconButton>(kConnectButton)->text(), QStringLiteral("Подключиться"));
    EXPECT_FALSE(dialog->TimerRunning(kLinkTimerId));
}

} // namespace
} // namespace kelvo::test
