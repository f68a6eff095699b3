// Calls handed from a worker thread to the window's thread through the mailbox.
#include "call_mailbox.h"

#include "widget_test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kelvo::platform {
namespace {

class CallMailboxThreadTest : public test::WidgetTest {
protected:
    CallMailbox mailbox;
    // Written by the calls only, so on the mailbox's thread; a race detector sees whether the
    // data the worker wrote before posting arrives with the call.
    std::vector<int> seen;
    bool allOnTheMailboxThread = true;
};

TEST_F(CallMailboxThreadTest, CallsFromAnotherThreadRunInOrderOnTheMailboxThread)
{
    constexpr int kCalls = 2000;
    QThread* const home = mailbox.thread();
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) {
            auto payload = std::make_shared<std::vector<int>>(3, i);
            mailbox.Post([&, payload] {
                allOnTheMailboxThread = allOnTheMailboxThread && QThread::currentThread() == home;
                seen.push_back((*payload)[2]);
            });
        }
    });
    worker.join();
    ASSERT_TRUE(test::WaitFor([&] { return seen.size() == kCalls; }));
    EXPECT_TRUE(allOnTheMailboxThread);
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

// A thread that waits for its call to have run is released by RunPending alone, without the
// event loop: the window serves its worker this way while it waits for the worker to end.
TEST_F(CallMailboxThreadTest, RunPendingServesAWaitingThreadWithoutTheEventLoop)
{
    std::atomic<int> served{0};
    std::thread worker([&] {
        mailbox.Post([&] {
            seen.push_back(1);
            served.store(1);
            served.notify_one();
        });
        served.wait(0);
    });
    while (served.load() == 0) {
        mailbox.RunPending();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(seen, std::vector<int>{1});
    // The wake-up that was queued finds nothing left to run.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, std::vector<int>{1});
}

} // namespace
} // namespace kelvo::platform
