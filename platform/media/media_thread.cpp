#include "media_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace kelvo::media {
namespace {

// Everything the callers and the media thread share, under one mutex. The media thread itself
// runs a Qt event loop of its own (sinks need one); Qt objects never cross to another thread.
struct Shared {
    std::mutex mutex;
    bool accepting = false; // from the application's construction to the start of its destruction
    QObject* application = nullptr;
    std::thread thread;
    int bell = -1; // eventfd: a caller adds 1 after queuing, the media thread drains it
    bool stopping = false;
    struct Job {
        std::string key;
        std::function<void()> run;
    };
    std::deque<Job> jobs;
};

// Never destroyed: a poll worker may still call in while static objects are being torn down,
// and a joinable std::thread must not meet its destructor.
Shared& State()
{
    static Shared* const shared = new Shared;
    return *shared;
}

thread_local QObject* tRoot = nullptr;
thread_local QObject* tApplication = nullptr;

void Ring(int bell)
{
    if (bell >= 0)
        ::eventfd_write(bell, 1);
}

// Runs the jobs queued so far; false once the application has asked the thread to end.
bool RunQueuedJobs()
{
    Shared& shared = State();
    for (;;) {
        std::function<void()> job;
        {
            const std::lock_guard lock(shared.mutex);
            if (shared.stopping)
                return false;
            if (shared.jobs.empty())
                return true;
            job = std::move(shared.jobs.front().run);
            shared.jobs.pop_front();
        }
        job();
    }
}

void RunMediaThread(int bell, QObject* application)
{
    QEventLoop loop;
    QObject root;
    tRoot = &root;
    tApplication = application;
    QSocketNotifier notifier(qintptr(bell), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&loop, bell] {
        eventfd_t rings = 0;
        ::eventfd_read(bell, &rings);
        if (!RunQueuedJobs())
            loop.quit();
    });
    // Jobs queued before the notifier existed have rung already, so the first wake-up finds them.
    loop.exec();
    // The root takes every sink and buffer still playing with it, on this thread.
    tRoot = nullptr;
    tApplication = nullptr;
}

void OnApplicationEnd()
{
    Shared& shared = State();
    std::thread thread;
    {
        const std::lock_guard lock(shared.mutex);
        shared.accepting = false;
        shared.application = nullptr;
        shared.stopping = true;
        shared.jobs.clear();
        Ring(shared.bell);
        thread = std::move(shared.thread);
    }
    if (thread.joinable())
        thread.join();
    const std::lock_guard lock(shared.mutex);
    if (shared.bell >= 0)
        ::close(shared.bell);
    shared.bell = -1;
    shared.stopping = false;
}

// Called on the main thread from the QCoreApplication constructor: the media thread may run
// from now until the application's destruction begins, which joins it.
void OnApplicationStart()
{
    Shared& shared = State();
    const std::lock_guard lock(shared.mutex);
    shared.application = QCoreApplication::instance();
    shared.accepting = shared.application != nullptr;
    qAddPostRoutine(OnApplicationEnd);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(OnApplicationStart)

void PostMediaJob(std::function<void()> job, std::string key)
{
    Shared& shared = State();
    const std::lock_guard lock(shared.mutex);
    if (!shared.accepting || shared.stopping || shared.jobs.size() >= std::size_t(kMaxPendingJobs))
        return;
    if (!key.empty() && std::any_of(shared.jobs.begin(), shared.jobs.end(),
                                    [&key](const Shared::Job& waiting) { return waiting.key == key; }))
        return;
    if (shared.bell < 0) {
        shared.bell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (shared.bell < 0)
            return;
    }
    if (!shared.thread.joinable()) {
        try {
            shared.thread = std::thread(RunMediaThread, shared.bell, shared.application);
        } catch (const std::system_error&) {
            return; // no thread, no sound: errors are not reported
        }
    }
    shared.jobs.push_back({std::move(key), std::move(job)});
    Ring(shared.bell);
}

QObject* MediaThreadRoot() { return tRoot; }

QObject* MediaThreadApplication() { return tApplication; }

} // namespace kelvo::media
