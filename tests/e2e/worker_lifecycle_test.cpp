// The poll worker's life at its edges: a worker that will not stop within the disconnect's
// five seconds, and a worker that cannot be started at all.
#include "relay_window_fixture.h"

#include "icon_button.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <pthread.h>

namespace kelvo::test {
namespace {

constexpr int kAlarmOnTempEdit = 1002;

// A transaction that outlasts the disconnect's wait: the library waits this long after sending
// each request before it reads the answer.
constexpr int kReadDelayBeyondTheStopMs = 6500;

TEST_F(RelayWindowTest, WorkerThatWillNotStopKeepsThePortUntilItHasEnded)
{
    OpenOnRelay([](SettingsRecord& record) { record.readDelayMs = kReadDelayBeyondTheStopMs; });
    Connect();
    ASSERT_TRUE(WaitForRequests(kReadHolding, 256, 1));

    QElapsedTimer clock;
    clock.start();
    Disconnect();
    const qint64 disconnectMs = clock.elapsed();
    // Five seconds of checks, and then the window goes on without the worker.
    EXPECT_GE(disconnectMs, 5000);
    EXPECT_LT(disconnectMs, 5500);
    EXPECT_TRUE(WorkerRegistered());
    EXPECT_TRUE(dialog->settingsButton->isEnabled());
    // The worker is still inside the library: the port stays open under it.
    EXPECT_TRUE(PortHeld());

    // The transaction ends and the worker with it; what it read does not reach the window.
    ASSERT_TRUE(WaitFor([&] { return dialog->WorkerEnded(); }));
    QTest::qWait(200);
    EXPECT_TRUE(ControlOf<QLineEdit>(kAlarmOnTempEdit)->text().isEmpty());
    EXPECT_EQ(CountOf(kReadHolding, 258), 0u);

    // Closing the window releases the ended worker and then the port.
    QTest::mouseClick(dialog->closeButton, Qt::LeftButton);
    EXPECT_TRUE(dialog->DialogEnded());
    EXPECT_FALSE(WorkerRegistered());
    EXPECT_FALSE(PortHeld());
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(RelayWindowTest, WorkerStuckAtReconnectIsWaitedForBeforeThePortOpensAgain)
{
    OpenOnRelay([](SettingsRecord& record) { record.readDelayMs = kReadDelayBeyondTheStopMs; });
    Connect();
    ASSERT_TRUE(WaitForRequests(kReadHolding, 256, 1));
    Disconnect();
    ASSERT_TRUE(WorkerRegistered());
    ASSERT_FALSE(dialog->WorkerEnded());

    // Still inside its transaction: the connect waits for it to end, then opens the port.
    Connect();
    EXPECT_TRUE(WorkerRegistered());
    EXPECT_FALSE(dialog->WorkerEnded());
    EXPECT_TRUE(PortHeld());
    EXPECT_TRUE(WaitForRequests(kReadHolding, 256, 2));
}

// Creating a thread is made to fail for real: the process's default thread stack is set larger
// than any address space, so every thread created without its own size cannot be mapped.
class ThreadCreationFails {
public:
    ThreadCreationFails()
    {
        pthread_getattr_default_np(&saved);
        pthread_attr_t huge;
        pthread_getattr_default_np(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadCreationFails()
    {
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&saved);
    }
    ThreadCreationFails(const ThreadCreationFails&) = delete;
    ThreadCreationFails& operator=(const ThreadCreationFails&) = delete;

private:
    pthread_attr_t saved;
};

TEST_F(RelayWindowTest, WorkerThatCannotBeStartedEndsTheProgramWithTheFatalBox)
{
    OpenOnRelay();
    {
        const ThreadCreationFails failing;
        QTest::mouseClick(dialog->connectButton, Qt::LeftButton);
    }
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    const SeenBox& box = boxes->Boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Необратимое исключение. Программа будет закрыта."));
    EXPECT_EQ(box.caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.owner, dialog.get());
    EXPECT_TRUE(dialog->DialogEnded());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->connected, 0);
    EXPECT_FALSE(WorkerRegistered());
    EXPECT_FALSE(PortHeld());
    EXPECT_TRUE(Relay().Log().Records().empty());
}

} // namespace
} // namespace kelvo::test
