#include "call_mailbox.h"

#include <QMetaObject>

#include <utility>

namespace kelvo::platform {

CallMailbox::CallMailbox(QObject* parent)
    : QObject(parent)
{
}

void CallMailbox::Post(std::function<void()> call)
{
    bool wasEmpty = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        wasEmpty = calls.empty();
        calls.push_back(std::move(call));
    }
    // One wake-up stands for everything queued until it is served. By name, so that Qt builds
    // and reads the queued call in its own code and nothing of it is shared with ours.
    if (wasEmpty)
        QMetaObject::invokeMethod(this, "Wake", Qt::QueuedConnection);
}

void CallMailbox::RunPending()
{
    for (;;) {
        std::vector<std::function<void()>> taken;
        {
            const std::lock_guard<std::mutex> guard(mutex);
            taken.swap(calls);
        }
        if (taken.empty())
            return;
        for (std::function<void()>& call : taken)
            call();
    }
}

void CallMailbox::Wake()
{
    RunPending();
}

} // namespace kelvo::platform
