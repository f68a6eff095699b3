// The poll worker at work: the time of one poll cycle with four sensors checked, beside its floor
// on the wire; the program's CPU time per second of polling; and how soon the UI thread gets to
// an input event while the worker polls. The relay simulator runs in a child process of its own,
// paced at the line speed, so that the CPU time measured here is the program's alone.
//
//   bench_monitor_poll [seconds of polling per speed, default 12]
//
// With KELVO_SCREENSHOT_DIR set, the window as it stands at the end of the first speed's polling
// is saved there as connected.png.
#include "kelvo_dlg.h"
#include "kelvo/sim/relay_simulator.h"
#include "screenshot.h"
#include "settings_file.h"
#include "settings_record.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kelvo::sim::RelaySimulator;

constexpr int kRequestBytes = 8;
constexpr int kReadAnswerBytes = 7;
constexpr int kBitsPerCharacter = 10; // 8N1
constexpr double kMinimumQuietMs = 1.0;
constexpr double kQuietCharacters = 3.5;
constexpr int kTransactionsPerCycle = 24; // twelve fixed reads and three for each of four sensors
constexpr int kFirstRegister = 256;       // the first read of every cycle
constexpr int kInputIntervalMs = 20;

struct Speed {
    int baud;
    int baudIndex;
    int com;
};
constexpr Speed kSpeeds[] = {{19200, 3, 11}, {2400, 0, 12}};

double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Child {
    pid_t pid;
    int command; // parent writes: 'q' ends the child
    int result;  // child writes: the median cycle in ms, as a double
};

// The relay for one speed, in its own process. It reports when ready and, once told to stop, the
// median time between the starts of consecutive cycles as it saw them on its line.
Child StartRelay(const Speed& speed, const std::filesystem::path& ports)
{
    int toChild[2];
    int toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(toChild[1]);
        close(toParent[0]);
        kelvo::sim::SimulatorOptions options;
        options.comNumber = speed.com;
        options.portDirectory = ports;
        options.line = {speed.baud, kelvo::sim::Parity::None, 1};
        options.drift = true;
        options.delivery = kelvo::sim::SimulatorOptions::Delivery::Paced;
        RelaySimulator relay(options);
        std::string error;
        if (!relay.Start(error)) {
            std::fprintf(stderr, "relay: %s\n", error.c_str());
            _exit(1);
        }
        for (int sensor = 1; sensor <= 4; ++sensor)
            relay.Model().Set(kelvo::SensorEnabledRegister(sensor), 1);
        char ready = 'r';
        [[maybe_unused]] auto written = write(toParent[1], &ready, 1);
        char command = 0;
        [[maybe_unused]] auto got = read(toChild[0], &command, 1);
        std::vector<double> cycles;
        std::chrono::steady_clock::time_point previous{};
        bool seen = false;
        for (const auto& record : relay.Log().Records()) {
            if (record.function != 3 || record.reg != kFirstRegister)
                continue;
            if (seen)
                cycles.push_back(std::chrono::duration<double, std::milli>(record.time - previous).count());
            previous = record.time;
            seen = true;
        }
        // The first cycle still had its sensor check boxes to fill in.
        if (!cycles.empty())
            cycles.erase(cycles.begin());
        const double median = Median(cycles);
        written = write(toParent[1], &median, sizeof median);
        relay.Stop();
        _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    char ready = 0;
    if (read(toParent[0], &ready, 1) != 1)
        std::exit(1);
    return {pid, toChild[1], toParent[0]};
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Posts a key press to the window every few milliseconds and notes how long each waited for the
// UI thread.
class InputProbe : public QObject {
public:
    explicit InputProbe(QWidget* target)
        : window(target)
    {
        window->installEventFilter(this);
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            postedAt = clock.nsecsElapsed();
            QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
        });
        timer.start(kInputIntervalMs);
    }
    std::vector<double> delaysMs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window && event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) {
            delaysMs.push_back(double(clock.nsecsElapsed() - postedAt) / 1e6);
            return true;
        }
        return false;
    }

private:
    QWidget* window;
    QTimer timer;
    QElapsedTimer clock;
    qint64 postedAt = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    const std::filesystem::path ports = std::filesystem::path(home.path().toStdString()) / "kelvo" / "ports";

    std::vector<Child> relays;
    for (const Speed& speed : kSpeeds)
        relays.push_back(StartRelay(speed, ports));

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::printf("poll cycle, four sensors checked, paced line, default delays, %d s per speed\n", seconds);
    std::printf("%8s %10s %10s %7s %12s %10s %10s\n", "bit/s", "floor ms", "cycle ms", "ratio", "CPU %/core",
                "input med", "input max");
    for (std::size_t i = 0; i < relays.size(); ++i) {
        const Speed& speed = kSpeeds[i];
        kelvo::SettingsRecord record = kelvo::DefaultSettingsRecord();
        record.portIndex = speed.com - 1;
        record.baudIndex = speed.baudIndex;
        QTemporaryDir settingsDirectory;
        kelvo::WriteSettingsFile(settingsDirectory.filePath("Kelvo.dat").toStdString(), record);
        kelvo::KelvoDlgOptions options;
        options.settingsDirectory = settingsDirectory.path().toStdString();
        kelvo::CKelvoDlg window(options);
        window.alarmActions = {[](std::string) {}, [](std::string) {}};
        window.show();
        window.OnConnect();

        InputProbe probe(&window);
        const double cpuBefore = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(seconds * 1000);
        const double cpuShare = (CpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
        if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"); shots != nullptr && i == 0)
            kelvo::platform::SaveScreenshot(&window, QString::fromLocal8Bit(shots) + "/connected.png");
        window.OnConnect();

        char quit = 'q';
        [[maybe_unused]] auto written = write(relays[i].command, &quit, 1);
        double cycleMs = 0;
        [[maybe_unused]] auto got = read(relays[i].result, &cycleMs, sizeof cycleMs);
        waitpid(relays[i].pid, nullptr, 0);

        const double characterMs = 1000.0 * kBitsPerCharacter / speed.baud;
        const double quietMs = std::max(kMinimumQuietMs, kQuietCharacters * characterMs);
        const double floorMs = kTransactionsPerCycle
                               * ((kRequestBytes + kReadAnswerBytes) * characterMs + record.readDelayMs + quietMs);
        const double maxInput = probe.delaysMs.empty() ? 0 : *std::max_element(probe.delaysMs.begin(), probe.delaysMs.end());
        std::printf("%8d %10.1f %10.1f %7.3f %12.2f %10.2f %10.2f\n", speed.baud, floorMs, cycleMs, cycleMs / floorMs,
                    100.0 * cpuShare, Median(probe.delaysMs), maxInput);
        std::fflush(stdout);
        window.connected = 0;
        window.OnClose();
    }
    return 0;
}
