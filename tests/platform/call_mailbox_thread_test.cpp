// Calls handed from a worker thread to the window's thread through the mailbox.
#include "call_mailbox.h"

#include "widget_test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kelvo::platform {
namespace {

// The window thread's own event loop, not a wait that sleeps between looks: a posted wake-up is
// served as soon as it comes.
bool RunEventLoopUntil(const std::function<bool()>& done)
{
    constexpr auto kPatience = std::chrono::seconds(20);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || std::chrono::steady_clock::now() > deadline)
            loop.quit();
    });
    look.start();
    loop.exec();
    return done();
}

class CallMailboxThreadTest : public test::WidgetTest {
protected:
    CallMailbox mailbox;
    // Written by the calls only, so on the mailbox's thread; a race detector sees whether the
    // data the worker wrote before posting arrives with the call.
    std::vector<int> seen;
    bool allOnTheMailboxThread = true;
};

// The worker posts while the window's thread is taking calls out of the queue, so the two meet at
// the lock; and every third round is a single call into an empty queue, which only the wake-up
// that a post into an empty queue sends can deliver.
TEST_F(CallMailboxThreadTest, CallsFromAnotherThreadRunInOrderOnTheMailboxThreadWhileItServesThem)
{
    constexpr int kRounds = 300;
    constexpr int kBurst = 8;
    constexpr auto kWorkerPatience = std::chrono::seconds(10);
    QThread* const home = mailbox.thread();
    std::atomic<int> served{0};
    std::atomic<int> posted{0};
    std::atomic<bool> gaveUp{false};
    std::thread worker([&] {
        int next = 0;
        for (int round = 0; round < kRounds; ++round) {
            const int burst = round % 3 == 0 ? 1 : kBurst;
            for (int j = 0; j < burst; ++j, ++next) {
                auto payload = std::make_shared<std::vector<int>>(3, next);
                mailbox.Post([&, payload] {
                    allOnTheMailboxThread = allOnTheMailboxThread && QThread::currentThread() == home;
                    seen.push_back((*payload)[2]);
                    served.fetch_add(1);
                });
            }
            posted.store(next);
            // The next round starts once this one has been served, from an empty queue.
            const auto deadline = std::chrono::steady_clock::now() + kWorkerPatience;
            while (served.load() < next) {
                if (std::chrono::steady_clock::now() > deadline) {
                    gaveUp.store(true);
                    return;
                }
                std::this_thread::yield();
            }
        }
    });
    constexpr std::size_t kCalls = (kRounds + 2) / 3 + (kRounds - (kRounds + 2) / 3) * kBurst;
    const bool allServed = RunEventLoopUntil([&] { return gaveUp.load() || seen.size() == kCalls; });
    worker.join();
    ASSERT_TRUE(allServed && !gaveUp.load()) << "served " << served.load() << " of " << posted.load();
    ASSERT_EQ(seen.size(), kCalls);
    EXPECT_TRUE(allOnTheMailboxThread);
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], int(i));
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
