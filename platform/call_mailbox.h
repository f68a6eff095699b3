// Calls handed from another thread to the thread a QObject lives on. The calls wait in a queue of
// their own under a lock of their own, and the receiving thread is woken by a bare queued call
// into Qt that carries nothing. Everything the sending thread wrote before it posted a call is
// thus seen by the receiving thread through that lock, in terms a race detector can follow too
// (Qt's event queue hands its events over under locks of Qt's own, which it cannot see).
#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

namespace kelvo::platform {

class CallMailbox : public QObject {
    Q_OBJECT

public:
    // The mailbox delivers on the thread of `parent` (or of its creator without one).
    explicit CallMailbox(QObject* parent = nullptr);

    // From any thread: queues the call for the mailbox's thread.
    void Post(std::function<void()> call);
    // On the mailbox's thread: runs every call queued so far, in the order they were posted,
    // including calls posted while they run.
    void RunPending();

private:
    Q_INVOKABLE void Wake();

    std::mutex mutex;
    std::vector<std::function<void()>> calls;
};

} // namespace kelvo::platform
