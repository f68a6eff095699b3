// The poll worker's life at its edges: a worker that will not stop within the disconnect's
// five seconds, and a worker that cannot be started at all.
#include "relay_window_fixture.h"

#include "icon_button.h"
#include "relay_register.h"
#include "settings_dialog_ids.h"
#include "settings_file.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {
namespace {

constexpr int kAlarmOnTempEdit = 1002;
constexpr std::uint16_t kTripAndAlarm = 0x000C;

// A worker that will not stop within the disconnect's five seconds. The delays the program hands
// to the library are bounded well below that, so the worker is held instead where it calls out of
// the program: inside the trip sound's alarm action, until the test lets it go.
class HeldWorker {
public:
    void Install(CKelvoDlg& dialog)
    {
        AlarmActionHooks actions = dialog.AlarmActions();
        actions.playSound = [this](const std::string& path) {
            {
                const std::lock_guard lock(mutex);
                pathsPlayed.push_back(path);
            }
            if (path == "trip.wav" && entered.exchange(1) == 0) {
                while (released.load() == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        dialog.SetAlarmActions(actions);
    }
    void Release() { released.store(1); }
    std::vector<std::string> Played()
    {
        const std::lock_guard lock(mutex);
        return pathsPlayed;
    }

    std::atomic<int> entered{0};

private:
    std::atomic<int> released{0};
    std::mutex mutex;
    std::vector<std::string> pathsPlayed;
};

class HeldWorkerTest : public RelayWindowTest {
protected:
    // Connected with sensor 1 in use and its trip and alarm active; the worker held in the trip
    // sound, and a disconnect that has given up on it.
    void ConnectAndHold()
    {
        Relay().Model().Set(SensorEnabledRegister(1), 1);
        Relay().Model().PinState(1, kTripAndAlarm);
        OpenOnRelay();
        held.Install(*dialog);
        Connect();
        ASSERT_TRUE(WaitFor([&] { return held.entered.load() == 1; }));
        QElapsedTimer clock;
        clock.start();
        Disconnect();
        // Five seconds of checks, and then the window goes on without the worker.
        EXPECT_GE(clock.elapsed(), 5000);
        ASSERT_TRUE(WorkerRegistered());
        ASSERT_FALSE(dialog->WorkerEnded());
    }

    void TearDown() override
    {
        held.Release();
        RelayWindowTest::TearDown();
    }

    HeldWorker held;
};

// The settings dialog is enabled again while the worker still runs: the user changes the address
// and saves, before and after the worker is let go. The worker reads nothing of the record the
// dialog reloads, changes and saves (this test runs under ThreadSanitizer), plays what its own
// copy names, and what it read does not reach the window.
TEST_F(HeldWorkerTest, WorkerThatWillNotStopKeepsThePortAndItsOwnSettings)
{
    ConnectAndHold();
    EXPECT_TRUE(ControlOf<platform::CIconButton>(main_dlg::kSettingsButton)->isEnabled());
    // The worker is still running: the port stays open under it.
    EXPECT_TRUE(PortHeld());
    const std::size_t requestsAtDisconnect = Relay().Log().Records().size();

    // Button 1025, a new address typed in, "Сохранить и выйти".
    const auto saveThroughTheDialog = [&](int address) {
        QTimer::singleShot(0, dialog.get(), [this, address] {
            CSettingsDlg& settingsDialog = *dialog->findChild<CSettingsDlg*>();
            auto* edit = platform::Control<QLineEdit>(&settingsDialog, settings_dlg::kAddressEdit);
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, QString::number(address));
            settingsDialog.OnSaveAndExit();
        });
        QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kSettingsButton), Qt::LeftButton);
        EXPECT_EQ(dialog->Settings()->deviceAddress, address);
        SettingsRecord saved{};
        EXPECT_TRUE(LoadSettings(saved, settingsDirectory.Path()));
        EXPECT_EQ(saved.deviceAddress, address);
    };
    saveThroughTheDialog(2);
    held.Release();
    for (int address = 3; address < 12 && !dialog->WorkerEnded(); ++address)
        saveThroughTheDialog(address);
    ASSERT_TRUE(WaitFor([&] { return dialog->WorkerEnded(); }));

    // After the trip sound, the alarm sound of the worker's copy; nothing the dialog saved.
    const std::vector<std::string> played = held.Played();
    EXPECT_EQ(played.back(), "alarm.wav");
    // Asked to stop, it read nothing more, and showed nothing.
    EXPECT_EQ(Relay().Log().Records().size(), requestsAtDisconnect);
    QTest::qWait(200);
    EXPECT_TRUE(ControlOf<QLineEdit>(kAlarmOnTempEdit)->text().isEmpty());

    // Closing the window releases the ended worker and then the port.
    QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kCloseButton), Qt::LeftButton);
    EXPECT_TRUE(dialog->DialogEnded());
    EXPECT_FALSE(WorkerRegistered());
    EXPECT_FALSE(PortHeld());
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(HeldWorkerTest, WorkerStuckAtReconnectIsWaitedForBeforeThePortOpensAgain)
{
    ConnectAndHold();
    const std::size_t firstReads = CountOf(kReadHolding, 256);

    // Still held when the connect begins: the connect waits for it to end, then opens the port.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        held.Release();
    });
    Connect();
    releaser.join();
    EXPECT_TRUE(WorkerRegistered());
    EXPECT_FALSE(dialog->WorkerEnded());
    EXPECT_TRUE(PortHeld());
    EXPECT_TRUE(WaitForRequests(kReadHolding, 256, firstReads + 1));
}

// A minute for both delays in the settings file, which is not range-checked on load: the library
// is given the settings dialog's most, so the reads go on two seconds apart, the disconnect stops
// the worker within its five seconds and closes the port, and the window closes.
TEST_F(RelayWindowTest, MinuteLongDelaysInTheFileKeepNoStopWaiting)
{
    OpenOnRelay([](SettingsRecord& record) {
        record.readDelayMs = 60000;
        record.writeDelayMs = 60000;
    });
    Connect();
    ASSERT_TRUE(WaitFor([&] { return ControlOf<QLineEdit>(kAlarmOnTempEdit)->text() == QStringLiteral("80"); }));
    ASSERT_TRUE(WaitForRequests(kReadHolding, Address(RelayRegister::AlarmDiff), 1));
    const std::vector<sim::RequestRecord> reads = Requests(kReadHolding);
    ASSERT_GE(reads.size(), 2u);
    EXPECT_GE(reads[1].time - reads[0].time, std::chrono::milliseconds(1990));

    Disconnect();
    EXPECT_FALSE(WorkerRegistered());
    EXPECT_FALSE(PortHeld());
    QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kCloseButton), Qt::LeftButton);
    EXPECT_TRUE(dialog->DialogEnded());
    EXPECT_TRUE(boxes->Boxes().empty());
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
        QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kConnectButton), Qt::LeftButton);
    }
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    const SeenBox& box = boxes->Boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Необратимое исключение. Программа будет закрыта."));
    EXPECT_EQ(box.caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.owner, dialog.get());
    EXPECT_TRUE(dialog->DialogEnded());
    EXPECT_FALSE(dialog->isVisible());
    // Not connected any more: clock ticks add nothing to the connection's duration.
    const QString duration = ControlOf<platform::CLabel>(main_dlg::kDurationLabel)->text();
    for (int tick = 0; tick < 3; ++tick)
        dialog->TickClock();
    EXPECT_EQ(ControlOf<platform::CLabel>(main_dlg::kDurationLabel)->text(), duration);
    EXPECT_FALSE(WorkerRegistered());
    EXPECT_FALSE(PortHeld());
    EXPECT_TRUE(Relay().Log().Records().empty());
}

} // namespace
} // namespace kelvo::test
