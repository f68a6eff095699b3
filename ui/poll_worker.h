// The poll worker's thread as the window registers it: the thread handle, its run number, the
// stop request and the exit code. Started and stopped only on the UI thread; what the worker does
// on its thread is the body the window hands to Start.
//
// A worker that has ended by itself stays registered until Stop has run, and while one is
// registered Start refuses another. Stop waits for the worker in 50 ms checks for at most five
// seconds and serves the worker's posts meanwhile, so that a box the worker waits for releases it
// at once; a worker that still has not ended then is given up on and stays registered.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace kelvo {

class PollWorker {
public:
    // The exit code while the worker runs.
    static constexpr int kRunning = -1;

    // `servePosts` runs what the worker has posted to the UI thread.
    explicit PollWorker(std::function<void()> servePosts);
    // The worker must be gone by then (EndForGood): it works on its owner.
    ~PollWorker();
    PollWorker(const PollWorker&) = delete;
    PollWorker& operator=(const PollWorker&) = delete;

    // Starts `body` on a thread of its own with the next run number, unless a worker is
    // registered; true when a worker was started. The body returns the exit code.
    bool Start(std::function<int(int run)> body);
    // Stops the registered worker; true when no worker is registered afterwards.
    bool Stop();
    // For the owner's end: the worker works on it, so it must be gone, however long that takes.
    // Every wait of the worker ends by itself or through a post served here.
    void EndForGood();

    // Asked by the worker before every read.
    bool StopRequested() const { return stopRequest.load() != 0; }
    // The run whose posts still count; 0 while none does (UI thread only).
    int ActiveRun() const { return activeRun; }

    bool Registered() const { return thread.joinable(); }
    bool Ended() const { return exitCode.load() != kRunning; }
    // The worker has been asked to stop and has not ended: it may still be inside the library.
    bool WouldNotStop() const { return Registered() && !Ended(); }
    // kRunning while the worker runs, its body's result once it has ended.
    int ExitCode() const { return exitCode.load(); }
    std::thread::id ThreadId() const { return threadId; }

private:
    std::function<void()> servePosts;
    std::thread thread;
    std::thread::id threadId;
    std::atomic<int> stopRequest{0};
    std::atomic<int> exitCode{kRunning};
    // Each start takes the next run number; posts of any other run than activeRun are stale.
    int runCounter = 0;
    int activeRun = 0;
};

} // namespace kelvo
