// Alarm actions as the poll worker uses them: the sound on every cycle with the kind active, the
// application once per episode of a kind on a sensor.
#include "relay_window_fixture.h"

#include "icon_button.h"
#include "main_dialog_ids.h"
#include "pictures.h"

#include <QLabel>

#include <optional>

namespace kelvo::test {
namespace {

// What the relay answers to the n-th read of sensor 1's state: a state word, or no answer at all.
using StateAnswer = std::optional<std::uint16_t>;
// A missing answer is not a state word: the script makes the simulator lose the relay's next
// answer instead, so the window sees a failed read.
constexpr StateAnswer kNoAnswer = std::nullopt;

// One scripted run: the state answers in read order, how many state reads to wait for, and how
// many times the Trip application must have started by then.
struct EpisodeCase {
    const char* name;
    std::vector<StateAnswer> answers; // the last one holds from there on
    std::size_t reads;                // state reads to wait for
    int applications;
};

class AlarmEpisodeTest : public RelayWindowTest, public ::testing::WithParamInterface<EpisodeCase> {
protected:
    // Sensor 1 alone: its maximum is read just before its state, which is when the next answer
    // is put in place.
    void ScriptSensorState(const std::vector<StateAnswer>& answers)
    {
        Relay().Model().Set(SensorEnabledRegister(1), 1);
        for (int sensor = 2; sensor <= 4; ++sensor)
            Relay().Model().Set(SensorEnabledRegister(sensor), 0);
        // The counter sits behind a shared pointer so every copy of the observer lambda advances
        // the same count; the answers are captured by value.
        auto readsSoFar = std::make_shared<std::atomic<std::size_t>>(0);
        sim::RelaySimulator* simulator = &Relay();
        // Each read of sensor 1's maximum sets up the answer for the state read that follows it,
        // so the n-th state read gets answers[n].
        Relay().Log().SetObserver([simulator, answers, readsSoFar](const sim::RequestRecord& record) {
            if (record.function != kReadHolding || record.reg != SensorMaxTempRegister(1))
                return;
            // fetch_add returns the count before the increment, so the first maximum read picks
            // answers[0].
            const std::size_t read = readsSoFar->fetch_add(1);
            // Past the end the index clamps to the last answer: with {Trip, 0, Trip}, reads 0, 1,
            // 2, 3 get Trip, 0, Trip, Trip.
            const StateAnswer& answer = answers[std::min(read, answers.size() - 1)];
            if (answer)
                simulator->Model().PinState(1, *answer);
            else
                simulator->Faults().Inject(sim::AnswerFault::Lose);
        });
    }

    // Trip states the worker was handed: one sound for each.
    std::size_t AnsweredTrips(std::uint16_t reg) const
    {
        std::size_t trips = 0;
        for (const sim::RequestRecord& record : Requests(kReadHolding)) {
            // Only a clean answer with the trip bit set reaches the worker as a trip; lost,
            // faulted or exception answers do not, and make no sound.
            if (record.reg == reg && record.outcome == sim::Outcome::Answered && !record.fault
                && record.exceptionCode == 0 && (record.answerValue & StateTripBit) != 0)
                ++trips;
        }
        return trips;
    }
};

TEST_P(AlarmEpisodeTest, ApplicationOncePerEpisodeAndASoundEveryCycle)
{
    const EpisodeCase& sample = GetParam();
    ScriptSensorState(sample.answers);
    OpenOnRelay();
    Connect();
    ASSERT_TRUE(WaitForRequests(kReadHolding, SensorStateRegister(1), sample.reads));
    Disconnect();
    // The observer is cleared after the disconnect so it no longer changes the model once this run
    // is done.
    Relay().Log().SetObserver({});

    // TripClearTrip starts the application twice because a clear answer ends the episode; in
    // TripFailedReadTrip the lost answer does not end it, so there is one start.
    EXPECT_EQ(Applications(AlarmKind::Trip), sample.applications);
    // One sound is expected for each trip answer the worker was handed, however many episodes
    // there were.
    EXPECT_EQ(static_cast<std::size_t>(Sounds(AlarmKind::Trip)), AnsweredTrips(SensorStateRegister(1)));
    for (AlarmKind other : {AlarmKind::Alarm, AlarmKind::Ventilation, AlarmKind::Failure}) {
        EXPECT_EQ(Applications(other), 0);
        EXPECT_EQ(Sounds(other), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Episodes, AlarmEpisodeTest,
    ::testing::Values(EpisodeCase{"TripForTenCycles", {StateTripBit}, 10, 1},
                      EpisodeCase{"TripClearTrip", {StateTripBit, 0, StateTripBit}, 5, 2},
                      EpisodeCase{"TripFailedReadTrip", {StateTripBit, kNoAnswer, StateTripBit}, 5, 1},
                      EpisodeCase{"NoTrip", {0}, 3, 0}),
    CaseName<EpisodeCase>);

TEST_F(RelayWindowTest, SameTripOnTwoSensorsStartsTheApplicationForEach)
{
    sim::RelayModel& model = Relay().Model();
    model.Set(SensorEnabledRegister(1), 1);
    model.Set(SensorEnabledRegister(2), 1);
    model.Set(SensorEnabledRegister(3), 0);
    model.Set(SensorEnabledRegister(4), 0);
    model.PinState(1, StateTripBit);
    model.PinState(2, StateTripBit);
    OpenOnRelay();
    Connect();
    ASSERT_TRUE(WaitForRequests(kReadHolding, SensorStateRegister(2), 4));
    Disconnect();
    // Episodes are counted per sensor, so the same kind on two sensors makes two starts.
    EXPECT_EQ(Applications(AlarmKind::Trip), 2);
    // Both states stay pinned to trip and every read is answered, so each state read of either
    // sensor counts as one sound.
    EXPECT_EQ(static_cast<std::size_t>(Sounds(AlarmKind::Trip)),
              CountOf(kReadHolding, SensorStateRegister(1)) + CountOf(kReadHolding, SensorStateRegister(2)));
}

TEST_F(RelayWindowTest, ReconnectingDuringAnEpisodeStartsTheApplicationAgain)
{
    Relay().Model().Set(SensorEnabledRegister(1), 1);
    Relay().Model().PinState(1, StateTripBit);
    OpenOnRelay();
    Connect();
    ASSERT_TRUE(WaitForRequests(kReadHolding, SensorStateRegister(1), 2));
    Disconnect();
    EXPECT_EQ(Applications(AlarmKind::Trip), 1);
    Connect();
    // This waits for two more state reads than have been made so far, that is, two cycles after
    // the reconnect.
    ASSERT_TRUE(WaitForRequests(kReadHolding, SensorStateRegister(1), CountOf(kReadHolding, SensorStateRegister(1)) + 2));
    Disconnect();
    // Disconnecting ends the episode, so the same trip still standing after the reconnect counts
    // as a new one.
    EXPECT_EQ(Applications(AlarmKind::Trip), 2);
}

TEST_F(RelayWindowTest, FailureOfSensorFourUsesTheFailureLampSoundAndApplication)
{
    sim::RelayModel& model = Relay().Model();
    for (int sensor = 1; sensor <= 3; ++sensor)
        model.Set(SensorEnabledRegister(sensor), 0);
    model.Set(SensorEnabledRegister(4), 1);
    model.PinState(4, 0x0001);
    OpenOnRelay();
    Connect();
    auto* lamp = ControlOf<QLabel>(main_dlg::kFailure4Lamp);
    EXPECT_TRUE(WaitFor([&] {
        return lamp->pixmap().toImage() == PicturePixmap(kPictureLampOn, QSize(16, 16)).toImage();
    }));
    ASSERT_TRUE(WaitForRequests(kReadHolding, SensorStateRegister(4), 3));
    Disconnect();
    EXPECT_EQ(Applications(AlarmKind::Failure), 1);
    // At least three state reads were answered with the failure state, and each of them makes a
    // sound.
    EXPECT_GE(Sounds(AlarmKind::Failure), 3);
    EXPECT_EQ(Sounds(AlarmKind::Trip), 0);
}

TEST_F(RelayWindowTest, ApplicationToggleTurnedOnDuringAnEpisodeStartsItAtTheNextCycle)
{
    Relay().Model().Set(SensorEnabledRegister(2), 1);
    Relay().Model().PinState(2, StateAlarmBit);
    OpenOnRelay();
    // Off from the start: the toggles take no clicks while disconnected.
    ControlOf<platform::CIconButton>(main_dlg::kAppToggleIds[1])->SetCheck(0);
    // The toggle is set directly and its check copied with ExchangeValues before connecting, so
    // polling starts with the Alarm application off.
    dialog->ExchangeValues(false);
    Connect();
    const std::size_t reads = CountOf(kReadHolding, SensorStateRegister(2));
    ASSERT_TRUE(WaitForRequests(kReadHolding, SensorStateRegister(2), reads + 2));
    // Two cycles into the alarm episode with the toggle off, the application has not started.
    EXPECT_EQ(Applications(AlarmKind::Alarm), 0);
    QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kAppToggleIds[1]), Qt::LeftButton);
    ASSERT_EQ(dialog->State().appEnabled[1], 1);
    EXPECT_TRUE(WaitFor([&] { return Applications(AlarmKind::Alarm) == 1; }));
    ASSERT_TRUE(WaitForRequests(kReadHolding, SensorStateRegister(2), CountOf(kReadHolding, SensorStateRegister(2)) + 2));
    // Two more cycles after the start, the count is still one: the episode that was already
    // running starts the application only once.
    EXPECT_EQ(Applications(AlarmKind::Alarm), 1);
}

} // namespace
} // namespace kelvo::test
