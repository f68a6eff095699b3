// The poll worker's body: reads the relay's registers one at a time through the poll cycle, in a
// fixed order and without end, and hands every change of the window to the UI thread as a post
// carrying its run number. It never touches a widget itself; the one word it writes directly is
// the check state of a sensor check box, which it reads back in the same cycle, beside the graph's
// series flags. Nor does it read the settings record, which the settings dialog may change once a
// disconnect has given up on a worker that would not stop: it works on the copy the window made
// for it when it started.
#pragma once

#include "alarm_actions.h"
#include "call_mailbox.h"
#include "link_session.h"
#include "poll_worker.h"
#include "relay_decode.h"
#include "window_state.h"

#include <QPixmap>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QWidget;

namespace kelvo {

class CGraph;

// linkState: the outcome of the latest transaction since the link timer last showed it.
inline constexpr int kLinkFailed = 1;
inline constexpr int kLinkAnswered = 2;

// What the activity indicator shows for a linkState: any value but the two outcomes is idle.
enum class LinkIndicator { Idle, Answered, Failed };
constexpr LinkIndicator IndicatorOf(int linkState)
{
    return linkState == kLinkFailed     ? LinkIndicator::Failed
           : linkState == kLinkAnswered ? LinkIndicator::Answered
                                        : LinkIndicator::Idle;
}

// What the worker needs of the settings, copied for it when it starts: a worker that would not
// stop may still run while the settings dialog changes and saves the record.
struct WorkerSettings {
    std::uint8_t slaveAddress = 0;
    std::array<std::string, kAlarmKindCount> soundPaths;
    std::array<std::string, kAlarmKindCount> applicationPaths;
};

// An icon static shows its icon at its own size from its top left corner, and is not given again
// the picture it shows already.
void ShowIcon(QLabel* indicator, const QPixmap& icon);

class RelayPoll {
public:
    // What the worker works with; all of it belongs to the window and outlives every worker.
    struct Parts {
        LinkSession& link;
        PollWorker& worker;
        // Where the worker's posts go; served on the UI thread.
        platform::CallMailbox& calls;
        WindowState& state;
        const AlarmActionHooks& alarmActions;
        // Every control the register controls name, by id, bound before any worker starts.
        const std::map<int, QWidget*>& registerControls;
        // The graph, bound with the controls.
        CGraph* const& graph;
        const QPixmap& alarmOnIcon;
        const QPixmap& alarmOffIcon;
        // Looks up a library function by name, with the window's box when it is missing.
        std::function<void*(const char* name)> findFunction;
    };

    explicit RelayPoll(Parts parts);

    // The worker's loop; `run` tells its posts from those of earlier workers. 1 when fnFunction03
    // is missing, 0 once asked to stop.
    int Run(int run, const WorkerSettings& workerSettings);

    // The run of the worker on the calling thread; 0 on any other thread.
    static int RunOfThisThread();

private:
    bool Cycle(int run, const WorkerSettings& workerSettings);
    // Runs `change` on the UI thread unless the worker of `run` has been stopped by then.
    void PostChange(int run, std::function<void()> change);
    void PostText(int run, std::uint16_t registerAddress, std::optional<int> value);
    void PostLamp(int run, int sensor, AlarmKind kind, bool on);
    void PostVentMode(int run, std::optional<VentModeDisplay> display);
    void EvaluateSensorState(int run, const WorkerSettings& workerSettings, int sensor, const AlarmStates& states);
    template <class T>
    T* ControlOf(int id) const;

    Parts parts;
};

} // namespace kelvo
