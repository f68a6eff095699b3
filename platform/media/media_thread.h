// The one thread that reads sound files, plays them and starts programs, so that callers on the
// poll worker (a std::thread without an event loop) and on the window's thread return at once.
// Callers hand over work under a std::mutex and wake the thread through an eventfd, so no Qt
// object is touched from a caller's thread; the only Qt hand-over between threads is the file
// opener's, which queues the desktop's opening of a document to the application's thread. Used by
// the sound player and the file opener only.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace kelvo::media {

// Queues `job` for the media thread, starting the thread on first use. Returns at once. A job
// with a non-empty `key` is dropped while another job with the same key still waits: a sound
// asked for on every poll cycle waits in the queue once, however slow the thread is. The job is
// also dropped when no QCoreApplication exists, while the application is being destroyed, or
// when kMaxPendingJobs are already waiting (a thread stuck on a slow file must not collect
// requests without bound).
void PostMediaJob(std::function<void()> job, std::string key = {});

inline constexpr int kMaxPendingJobs = 64;

// On the media thread only: the object that owns whatever a job leaves running there (sinks,
// buffers); it and its children are deleted on that thread when the application ends.
QObject* MediaThreadRoot();

// On the media thread only: the application object, to queue work onto the application's thread.
QObject* MediaThreadApplication();

} // namespace kelvo::media
