// The poll worker: reads the relay's registers one at a time, in a fixed order and without end,
// and hands every change of the window to the UI thread as a post carrying its run number. It
// never touches a widget itself; the one word it writes directly is the check state of a sensor
// check box, which it reads back in the same cycle. Nor does it read the settings record, which
// the settings dialog may change once a disconnect has given up on a worker that would not stop:
// it works on the copy StartWorker made for it.
#include "kelvo_dlg.h"

#include "dialog_builder.h"
#include "graph.h"
#include "icon_button.h"
#include "poll_cycle.h"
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

void CKelvoDlg::PostChange(int run, std::function<void()> change)
{
    workerCalls.Post([this, run, change = std::move(change)] {
        if (run == pollWorker.ActiveRun())
            change();
    });
}

void CKelvoDlg::ShowLinkMessage(const QString& text, const QString& caption, platform::MessageIcon icon)
{
    const int run = workerRunOfThread;
    if (run == 0) {
        ShowOwnedMessage(this, text, caption, icon);
        return;
    }
    // The worker waits for the box like any caller of a modal box. A box of a worker that has been
    // stopped is not shown; StopWorker serves the post, so the worker is released at once.
    std::atomic<int> served{0};
    workerCalls.Post([this, run, text, caption, icon, &served] {
        if (run == pollWorker.ActiveRun())
            platform::ShowMessageBox(this, text, caption, icon);
        served.store(1);
        served.notify_one();
    });
    served.wait(0);
}

int CKelvoDlg::PollRelay(int run, const WorkerSettings& workerSettings)
{
    workerRunOfThread = run;
    handedOverOfThread.Clear();
    if (FindLinkFunction(link_entry::kFunction03) == nullptr)
        return kExitNoFunction;
    linkState = kLinkFailed;
    while (PollCycle(run, workerSettings)) {
    }
    return kExitStopped;
}

void CKelvoDlg::PostText(int run, QLineEdit* edit, std::optional<int> value)
{
    // A text or picture that is already shown is not set again: most reads bring what the last
    // cycle brought, and each repaint costs the UI thread.
    if (!handedOverOfThread.IsNew(edit, value ? std::int64_t(*value) : kEmptyText))
        return;
    PostChange(run, [edit, text = value ? QString::fromStdString(DisplayText(*value)) : QString()] {
        if (edit->text() != text)
            edit->setText(text);
    });
}

void CKelvoDlg::PostLamp(int run, QLabel* lamp, bool on)
{
    if (!handedOverOfThread.IsNew(lamp, on ? 1 : 0))
        return;
    PostChange(run, [this, lamp, on] {
        const QPixmap& icon = on ? alarmOnIcon : alarmOffIcon;
        if (lamp->pixmap().cacheKey() != icon.cacheKey())
            ShowIcon(lamp, icon);
    });
}

bool CKelvoDlg::PollCycle(int run, const WorkerSettings& workerSettings)
{
    PollCycleSteps steps;
    // The stop request is honoured before every read.
    steps.mayRead = [this] { return !pollWorker.StopRequested(); };
    steps.read = [this, slave = workerSettings.slaveAddress](std::uint16_t registerAddress) -> std::optional<std::uint16_t> {
        const std::optional<LinkExchange> read = linkLibrary.Read(slave, registerAddress);
        return read ? read->value : std::nullopt;
    };
    steps.answered = [this](bool answered) { linkState = answered ? kLinkAnswered : kLinkFailed; };
    steps.plain = [this, run](RelayRegister reg, std::optional<int> value) {
        PostText(run, ValueEdit(Address(reg)), value);
    };
    steps.ventMode = [this, run](std::optional<VentModeDisplay> display) {
        const std::int64_t change = display ? 2 * (display->channel ? *display->channel + 1 : 0) + (display->on ? 1 : 0) : -1;
        if (!handedOverOfThread.IsNew(ventControlCheck, change))
            return;
        if (!display) {
            PostChange(run, [this] {
                ventControlCheck->SetCheck(0);
                for (QRadioButton* radio : ventRadios)
                    platform::SetButtonChecked(radio, false);
            });
            return;
        }
        PostChange(run, [this, display = *display] {
            if (ventControlCheck->GetCheck() != (display.on ? 1 : 0))
                ventControlCheck->SetCheck(display.on ? 1 : 0);
            for (std::size_t i = 0; i < ventRadios.size(); ++i) {
                ventRadios[i]->setEnabled(display.on);
                if (display.channel)
                    platform::SetButtonChecked(ventRadios[i], static_cast<int>(i) == *display.channel);
            }
        });
    };
    steps.sensorEnabled = [this](int sensor, std::optional<std::uint16_t> raw) {
        const std::size_t index = static_cast<std::size_t>(sensor - 1);
        if (!raw) {
            graph->seriesEnabled[index] = 0;
            return;
        }
        // Written here and not posted: the sensor's block below reads it back this cycle.
        const int check = DecodeSensorEnabled(*raw) ? 1 : 0;
        if (sensorChecks[index]->GetCheck() != check)
            sensorChecks[index]->SetCheck(check);
        graph->seriesEnabled[index] = *raw;
    };
    steps.sensorChecked = [this](int sensor) {
        return sensorChecks[static_cast<std::size_t>(sensor - 1)]->GetCheck() != 0;
    };
    steps.temperature = [this, run](int sensor, std::optional<int> celsius) {
        PostText(run, CurrentTempEdit(sensor), celsius);
    };
    steps.maxTemperature = [this, run](int sensor, std::optional<int> celsius) {
        PostText(run, MaxTempEdit(sensor), celsius);
    };
    steps.sensorState = [this, run, &workerSettings](int sensor, std::optional<AlarmStates> states) {
        if (states) {
            EvaluateSensorState(run, workerSettings, sensor, *states);
            return;
        }
        for (AlarmKind kind : {AlarmKind::Trip, AlarmKind::Alarm, AlarmKind::Ventilation, AlarmKind::Failure})
            PostLamp(run, StateLamp(sensor, kind), false);
    };
    return RunPollCycle(steps);
}

void CKelvoDlg::EvaluateSensorState(int run, const WorkerSettings& workerSettings, int sensor,
                                    const AlarmStates& states)
{
    const std::size_t index = static_cast<std::size_t>(sensor - 1);
    for (AlarmKind kind : kAlarmEvaluationOrder) {
        std::atomic<int>& started = state.appStarted[index][static_cast<std::size_t>(kind)];
        const AlarmDecision decision = DecideAlarmActions(ReadingOf(states, kind), state.soundEnabled[index].load(),
                                                          state.appEnabled[index].load(), started.load());
        PostLamp(run, StateLamp(sensor, kind), states.IsActive(kind));
        if (decision.playSound)
            alarmActions.playSound(workerSettings.soundPaths[static_cast<std::size_t>(kind)]);
        if (decision.startApplication)
            alarmActions.startApplication(workerSettings.applicationPaths[static_cast<std::size_t>(kind)]);
        started = decision.appStarted;
    }
}

} // namespace kelvo
