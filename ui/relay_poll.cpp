// The poll worker's body over the poll cycle: what each step's outcome changes in the window, as
// posts to the UI thread.
#include "relay_poll.h"

#include "dialog_builder.h"
#include "graph.h"
#include "icon_button.h"
#include "poll_cycle.h"
#include "register_controls.h"
#include "relay_decode.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdint>
#include <utility>
#include <vector>

namespace kelvo {

namespace {

// Exit codes of the worker.
constexpr int kExitStopped = 0;
constexpr int kExitNoFunction = 1;

// The worker's own run number, 0 on every other thread.
thread_local int workerRunOfThread = 0;

// What the worker has handed over to each control in this run. Only the worker changes these
// controls while it runs (a write or a disconnect stops it first, and the next run starts with
// nothing handed over), and its posts are carried out in order, so a change equal to the last
// one handed over would find the control showing it already. Such a change is not posted: most
// reads bring what the last cycle brought, and each post wakes the UI thread. What is kept is a
// mark of the change made, not a value the window reads: the controls stay the record.
class HandedOver {
public:
    // False when `change` is what `control` was last given in this run.
    bool IsNew(const void* control, std::int64_t change)
    {
        for (auto& [known, last] : changes) {
            if (known != control)
                continue;
            if (last == change)
                return false;
            last = change;
            return true;
        }
        changes.emplace_back(control, change);
        return true;
    }
    void Clear() { changes.clear(); }

private:
    std::vector<std::pair<const void*, std::int64_t>> changes; // a few dozen controls
};
thread_local HandedOver handedOverOfThread;

// The change of an edit: its number, or the empty text.
constexpr std::int64_t kEmptyText = std::int64_t(1) << 40;

} // namespace

void ShowIcon(QLabel* indicator, const QPixmap& icon)
{
    if (indicator == nullptr)
        return;
    // An icon static shows its icon at its own size from its top left corner, which keeps each
    // lamp level with its row's heading and toggle.
    indicator->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Setting the picture it shows already would still repaint the lamp and the group under it:
    // the link indicator is given its picture twice a second, nearly always the same one.
    if (indicator->pixmap().cacheKey() != icon.cacheKey())
        indicator->setPixmap(icon);
}

RelayPoll::RelayPoll(Parts workerParts)
    : parts(std::move(workerParts))
{
}

int RelayPoll::RunOfThisThread() { return workerRunOfThread; }

template <class T>
T* RelayPoll::ControlOf(int id) const
{
    return qobject_cast<T*>(parts.registerControls.at(id));
}

void RelayPoll::PostChange(int run, std::function<void()> change)
{
    parts.calls.Post([&worker = parts.worker, run, change = std::move(change)] {
        if (run == worker.ActiveRun())
            change();
    });
}

int RelayPoll::Run(int run, const WorkerSettings& workerSettings)
{
    workerRunOfThread = run;
    handedOverOfThread.Clear();
    if (parts.findFunction(link_entry::kFunction03) == nullptr)
        return kExitNoFunction;
    parts.state.linkState = kLinkFailed;
    while (Cycle(run, workerSettings)) {
    }
    return kExitStopped;
}

void RelayPoll::PostText(int run, std::uint16_t registerAddress, std::optional<int> value)
{
    auto* edit = ControlOf<QLineEdit>(ControlsOf(registerAddress).shownIn[0]);
    // A text or picture that is already shown is not set again: most reads bring what the last
    // cycle brought, and each repaint costs the UI thread.
    if (!handedOverOfThread.IsNew(edit, value ? std::int64_t(*value) : kEmptyText))
        return;
    PostChange(run, [edit, text = value ? QString::fromStdString(DisplayText(*value)) : QString()] {
        if (edit->text() != text)
            edit->setText(text);
    });
}

void RelayPoll::PostLamp(int run, int sensor, AlarmKind kind, bool on)
{
    auto* lamp = ControlOf<QLabel>(StateLampId(sensor, kind));
    if (!handedOverOfThread.IsNew(lamp, on ? 1 : 0))
        return;
    PostChange(run, [lamp, &icon = on ? parts.alarmOnIcon : parts.alarmOffIcon] {
        if (lamp->pixmap().cacheKey() != icon.cacheKey())
            ShowIcon(lamp, icon);
    });
}

void RelayPoll::PostVentMode(int run, std::optional<VentModeDisplay> display)
{
    auto* check = ControlOf<platform::CIconButton>(ControlsOf(Address(RelayRegister::VentMode)).shownIn[0]);
    std::array<QRadioButton*, kVentChannelCount> radios{};
    for (std::size_t i = 0; i < radios.size(); ++i)
        radios[i] = ControlOf<QRadioButton>(kVentRadioIds[i]);
    const std::int64_t change =
        display ? 2 * (display->channel ? *display->channel + 1 : 0) + (display->on ? 1 : 0) : -1;
    if (!handedOverOfThread.IsNew(check, change))
        return;
    if (!display) {
        PostChange(run, [check, radios] {
            check->SetCheck(0);
            for (QRadioButton* radio : radios)
                platform::SetButtonChecked(radio, false);
        });
        return;
    }
    PostChange(run, [check, radios, display = *display] {
        if (check->GetCheck() != (display.on ? 1 : 0))
            check->SetCheck(display.on ? 1 : 0);
        for (std::size_t i = 0; i < radios.size(); ++i) {
            radios[i]->setEnabled(display.on);
            if (display.channel)
                platform::SetButtonChecked(radios[i], static_cast<int>(i) == *display.channel);
        }
    });
}

bool RelayPoll::Cycle(int run, const WorkerSettings& workerSettings)
{
    PollCycleSteps steps;
    // The stop request is honoured before every read.
    steps.mayRead = [this] { return !parts.worker.StopRequested(); };
    steps.read = [this, slave = workerSettings.slaveAddress](std::uint16_t registerAddress) -> std::optional<std::uint16_t> {
        const std::optional<LinkExchange> read = parts.link.Read(slave, registerAddress);
        return read ? read->value : std::nullopt;
    };
    steps.answered = [this](bool answered) { parts.state.linkState = answered ? kLinkAnswered : kLinkFailed; };
    steps.plain = [this, run](RelayRegister reg, std::optional<int> value) { PostText(run, Address(reg), value); };
    steps.ventMode = [this, run](std::optional<VentModeDisplay> display) { PostVentMode(run, display); };
    steps.sensorEnabled = [this](int sensor, std::optional<std::uint16_t> raw) {
        const std::size_t index = static_cast<std::size_t>(sensor - 1);
        if (!raw) {
            parts.graph->seriesEnabled[index] = 0;
            return;
        }
        // Written here and not posted: the sensor's block below reads it back this cycle.
        auto* check = ControlOf<platform::CIconButton>(SensorCheckId(sensor));
        const int checked = DecodeSensorEnabled(*raw) ? 1 : 0;
        if (check->GetCheck() != checked)
            check->SetCheck(checked);
        parts.graph->seriesEnabled[index] = *raw;
    };
    steps.sensorChecked = [this](int sensor) {
        return ControlOf<platform::CIconButton>(SensorCheckId(sensor))->GetCheck() != 0;
    };
    steps.temperature = [this, run](int sensor, std::optional<int> celsius) {
        PostText(run, SensorTempRegister(sensor), celsius);
    };
    steps.maxTemperature = [this, run](int sensor, std::optional<int> celsius) {
        PostText(run, SensorMaxTempRegister(sensor), celsius);
    };
    steps.sensorState = [this, run, &workerSettings](int sensor, std::optional<AlarmStates> states) {
        if (states) {
            EvaluateSensorState(run, workerSettings, sensor, *states);
            return;
        }
        for (AlarmKind kind : {AlarmKind::Trip, AlarmKind::Alarm, AlarmKind::Ventilation, AlarmKind::Failure})
            PostLamp(run, sensor, kind, false);
    };
    return RunPollCycle(steps);
}

void RelayPoll::EvaluateSensorState(int run, const WorkerSettings& workerSettings, int sensor,
                                    const AlarmStates& states)
{
    const std::size_t index = static_cast<std::size_t>(sensor - 1);
    WindowState& state = parts.state;
    for (AlarmKind kind : kAlarmEvaluationOrder) {
        std::atomic<int>& started = state.appStarted[index][static_cast<std::size_t>(kind)];
        const AlarmDecision decision = DecideAlarmActions(ReadingOf(states, kind), state.soundEnabled[index].load(),
                                                          state.appEnabled[index].load(), started.load());
        PostLamp(run, sensor, kind, states.IsActive(kind));
        if (decision.playSound)
            parts.alarmActions.playSound(workerSettings.soundPaths[static_cast<std::size_t>(kind)]);
        if (decision.startApplication)
            parts.alarmActions.startApplication(workerSettings.applicationPaths[static_cast<std::size_t>(kind)]);
        started = decision.appStarted;
    }
}

} // namespace kelvo
