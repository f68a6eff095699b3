#include "poll_worker.h"

#include <QElapsedTimer>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <chrono>
#include <system_error>

namespace kelvo {

namespace {

// Stop looks this often, this far apart, before it gives up on the worker.
constexpr int kStopChecks = 100;
constexpr int kStopWaitMs = 50;
// Within one wait the worker's posts are served in slices this long, so that a box it waits for
// releases it at once.
constexpr int kServeSliceMs = 5;

// The worker's life is timed exchanges, each of which wants its timers to wake on time (the link
// library sets this for each exchange and gives the caller's setting back): set once for the
// thread, it is two system calls fewer for every read.
void KeepTimersExact()
{
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
}

} // namespace

PollWorker::PollWorker(std::function<void()> serve)
    : servePosts(std::move(serve))
{
}

PollWorker::~PollWorker()
{
    if (thread.joinable())
        EndForGood();
}

bool PollWorker::Start(std::function<int(int run)> body)
{
    if (thread.joinable())
        return false;
    stopRequest = 0;
    exitCode = kRunning;
    const int run = ++runCounter;
    activeRun = run;
    try {
        thread = std::thread([this, run, body = std::move(body)] {
            KeepTimersExact();
            exitCode.store(body(run));
        });
    } catch (const std::system_error&) {
        activeRun = 0;
        return false;
    }
    threadId = thread.get_id();
    return true;
}

bool PollWorker::Stop()
{
    if (!thread.joinable())
        return true;
    // From here on nothing the worker posts reaches the window.
    activeRun = 0;
    stopRequest = 1;
    // The checks keep their 50 ms spacing from the first one on, so that time spent serving a
    // post does not add up over the checks: the whole wait stays within five seconds.
    QElapsedTimer clock;
    clock.start();
    for (int check = 0; check < kStopChecks && !Ended(); ++check) {
        const qint64 nextCheckMs = static_cast<qint64>(check + 1) * kStopWaitMs;
        while (clock.elapsed() < nextCheckMs && !Ended()) {
            servePosts();
            std::this_thread::sleep_for(std::chrono::milliseconds(kServeSliceMs));
        }
    }
    if (!Ended())
        return false;
    thread.join();
    threadId = {};
    return true;
}

void PollWorker::EndForGood()
{
    if (Stop())
        return;
    while (!Ended()) {
        servePosts();
        std::this_thread::sleep_for(std::chrono::milliseconds(kServeSliceMs));
    }
    thread.join();
    threadId = {};
}

} // namespace kelvo
