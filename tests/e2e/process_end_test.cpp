// After the close routine the process ends within five seconds, even with a worker that would not
// stop, and lets go of its single-copy lock and its port: a new start right after it is no second
// copy, and the port opens again.
#include "kelvo/sim/relay_simulator.h"
#include "relay_register.h"
#include "settings_file.h"
#include "settings_record.h"
#include "single_instance_lock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace kelvo::test {
namespace {

// The COM number the simulator serves; the settings store it as index kCom − 1 = 7.
constexpr int kCom = 8;

// A port is free only if it opens and an exclusive, non-blocking flock on it succeeds; a failed
// open counts as not free.
bool PortFree(const std::filesystem::path& port)
{
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(ProcessEndTest, EndsWithinFiveSecondsOfTheCloseRoutineAndLetsGoOfLockAndPort)
{
    QTemporaryDir home;
    QTemporaryDir runtime;
    QTemporaryDir settingsDirectory;
    ASSERT_TRUE(home.isValid() && runtime.isValid() && settingsDirectory.isValid());
    // This matches the XDG_CONFIG_HOME given to the probe below, since the library finds COM<n>
    // under kelvo/ports in that directory.
    const std::filesystem::path ports = std::filesystem::path(home.path().toStdString()) / "kelvo" / "ports";

    sim::SimulatorOptions options;
    options.comNumber = kCom;
    options.portDirectory = ports;
    options.line = {19200, sim::Parity::None, 1};
    options.drift = false;
    options.delivery = sim::SimulatorOptions::Delivery::Whole;
    sim::RelaySimulator relay(options);
    std::string error;
    ASSERT_TRUE(relay.Start(error)) << error;
    relay.Model().Set(SensorEnabledRegister(1), 1);
    relay.Model().PinState(1, 0x0004);

    SettingsRecord record = DefaultSettingsRecord();
    record.portIndex = kCom - 1;
    record.baudIndex = 3;
    ASSERT_TRUE(WriteSettingsFile(settingsDirectory.filePath("Kelvo.dat").toStdString(), record));

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The probe gets its own config home, so it finds the simulator's port, and its own runtime
    // directory; offscreen lets the window open without a display.
    environment.insert("XDG_CONFIG_HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationDirPath() + "/kelvo_process_end_probe", {settingsDirectory.path()});
    ASSERT_TRUE(probe.waitForStarted());
    // Connect, the worker held, the disconnect's and the close routine's five seconds each.
    QByteArray output;
    // Each read may wait up to 60 s, covering connecting, the held worker and the two five-second
    // limits before "closed" is printed.
    while (!output.contains("closed\n") && probe.waitForReadyRead(60000))
        output += probe.readAllStandardOutput();
    // The clock starts only once "closed" has been seen, so it measures time from the close
    // routine alone.
    QElapsedTimer sinceClose;
    ASSERT_TRUE(output.contains("closed\n")) << output.toStdString() << probe.readAllStandardError().toStdString();
    sinceClose.start();
    EXPECT_TRUE(probe.waitForFinished(5000));
    EXPECT_LT(sinceClose.elapsed(), 5000);
    // A probe still running is killed, so the exit checks below see a finished process.
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished();
    }
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_GE(relay.Log().Records().size(), 1u);

    // The new lock uses the probe's runtime directory, so it looks at the same lock the probe
    // held.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const platform::SingleInstanceLock next;
    EXPECT_FALSE(next.AlreadyRunning());
    EXPECT_TRUE(next.Held());
    EXPECT_TRUE(PortFree(ports / ("COM" + std::to_string(kCom))));
}

} // namespace
} // namespace kelvo::test

// The QCoreApplication is created first because applicationDirPath, used to find the probe next to
// this binary, needs it.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
