// The poll worker at work: the time of one poll cycle with four sensors checked, beside its floor
// on the wire; the program's CPU time per second of polling; and how soon the UI thread gets to
// an input event while the worker polls. The relay simulator runs in a child process of its own,
// paced at the line speed, so that the CPU time measured here is the program's alone. Then the
// same window against a relay that answers nothing: the first cycle, and the cycles after it.
//
//   bench_monitor_poll [seconds of polling per speed without input, default 12
//                       [seconds against the silent relay per speed, default 18; 0: none]]
//   bench_monitor_poll --cost <seconds> [bit/s, default 9600]
//
// --cost measures only what one read costs the program: the window polls one relay for the
// seconds given, and the program's CPU time over them is divided by the reads the relay saw in the
// same time. Under valgrind --tool=callgrind the instruction count of exactly that stretch is
// dumped (the part "polling"), which on a shared machine is the figure that does not move with
// the load; under callgrind every read runs slower, so the window's timers weigh more per read.
//
// Lines starting with "row" are for scripts:
//   row poll <bit/s> <floor ms> <cycle ms> <CPU median %> <CPU max %> <input median ms>
//       <input max ms> <inputs over 20 ms> <inputs> <resident KiB>
//   row cost <bit/s> <reads> <seconds> <CPU us per read> <context switches per read>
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
#include <QEventLoop>
#include <QTimer>

#include <valgrind/callgrind.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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
constexpr double kInputGoalMs = 20.0;
constexpr int kSettleMs = 3000;
constexpr int kSilentSeconds = 18; // the first cycle and at least three more
constexpr int kSilentComOffset = 10; // the silent relays' ports, beside the answering ones  // the first cycle and at least four more of twelve failed reads

struct Speed {
    int baud;
    int baudIndex;
    int com;
};
constexpr Speed kSpeeds[] = {{19200, 3, 11}, {9600, 2, 13}, {2400, 0, 12}};

double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Child {
    pid_t pid;
    int command; // parent writes: 'q' ends the child; 'c' and two Instants, the reads between them
    int result;  // child writes: a Cycles, or after 'c' the count as a std::int64_t
};

using Instant = std::chrono::steady_clock::time_point; // one clock for all processes

struct Cycles {
    double firstMs = 0;     // from the first request of the connection to the second cycle's
    double medianMs = 0;    // of the cycles after the first
    double longestMs = 0;   // of the cycles after the first
    double count = 0;       // cycles after the first
};

// The relay for one speed, in its own process, silent on request. It reports when ready and, once
// told to stop, the times between the starts of consecutive cycles as it saw them on its line.
Child StartRelay(const Speed& speed, const std::filesystem::path& ports, bool silent = false)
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
        relay.Faults().SetSilent(silent);
        char ready = 'r';
        [[maybe_unused]] auto written = write(toParent[1], &ready, 1);
        char command = 0;
        [[maybe_unused]] auto got = read(toChild[0], &command, 1);
        if (command == 'c') {
            Instant from;
            Instant to;
            got = read(toChild[0], &from, sizeof from);
            got = read(toChild[0], &to, sizeof to);
            const auto records = relay.Log().Records();
            const std::int64_t reads = std::count_if(records.begin(), records.end(), [&](const auto& record) {
                return record.function == 3 && record.time >= from && record.time < to;
            });
            written = write(toParent[1], &reads, sizeof reads);
            relay.Stop();
            _exit(0);
        }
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
        Cycles result;
        if (!cycles.empty()) {
            result.firstMs = cycles.front();
            cycles.erase(cycles.begin());
        }
        result.medianMs = Median(cycles);
        result.longestMs = cycles.empty() ? 0 : *std::max_element(cycles.begin(), cycles.end());
        result.count = double(cycles.size());
        written = write(toParent[1], &result, sizeof result);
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

// The program's resident memory now, in KiB.
long ResidentKiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

// The context switches of all the program's threads so far: each is a wake-up of a thread that
// waited (for the line, for a post, for a timer) or a thread put aside.
long ContextSwitches()
{
    long switches = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        FILE* status = std::fopen((task.path() / "status").c_str(), "r");
        if (status == nullptr)
            continue;
        char line[256];
        long count = 0;
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1
                || std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &count) == 1)
                switches += count;
        }
        std::fclose(status);
    }
    return switches;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the UI thread's event loop for a while, as the program's own modal loop runs it: blocked
// until something arrives.
void RunEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A key press that carries the time it was posted.
class StampedKeyEvent : public QKeyEvent {
public:
    explicit StampedKeyEvent(std::int64_t postedAtNs)
        : QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier)
        , postedAt(postedAtNs)
    {
    }
    const std::int64_t postedAt;
};

// Posts a key press to the window from another thread every few milliseconds, as input arrives
// from outside, and notes how long each waited for the UI thread to take it.
class InputProbe : public QObject {
public:
    explicit InputProbe(QWidget* target)
        : window(target)
    {
        window->installEventFilter(this);
        // The first key event creates Qt's keyboard device, which must happen on this thread.
        const StampedKeyEvent first(0);
        poster = std::thread([this] {
            while (!stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kInputIntervalMs));
                QCoreApplication::postEvent(window, new StampedKeyEvent(Now()));
            }
        });
    }
    ~InputProbe() override
    {
        stop.store(true);
        poster.join();
        // Key presses still queued must not reach this filter once it is gone.
        window->removeEventFilter(this);
    }
    std::vector<double> delaysMs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (const auto* key = dynamic_cast<StampedKeyEvent*>(event); watched == window && key != nullptr) {
            delaysMs.push_back(double(Now() - key->postedAt) / 1e6);
            return true;
        }
        return false;
    }

private:
    static std::int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    QWidget* window;
    std::atomic<bool> stop{false};
    std::thread poster;
};

// The window's options: a settings file in `directory` naming the line COM`com` at the speed.
kelvo::KelvoDlgOptions OptionsFor(const Speed& speed, int com, const QTemporaryDir& directory)
{
    kelvo::SettingsRecord record = kelvo::DefaultSettingsRecord();
    record.portIndex = com - 1;
    record.baudIndex = speed.baudIndex;
    kelvo::WriteSettingsFile(directory.filePath("Kelvo.dat").toStdString(), record);
    kelvo::KelvoDlgOptions options;
    options.settingsDirectory = directory.path().toStdString();
    return options;
}

// Shows the window and connects it, with alarm actions that do nothing.
void Connect(kelvo::CKelvoDlg& window)
{
    window.SetAlarmActions({[](std::string) {}, [](std::string) {}});
    window.show();
    window.OnConnect();
}

// The program's CPU time and, under callgrind, its instructions per read at one speed.
int MeasureCost(int argc, char** argv, int seconds, int baud)
{
    const Speed* speed = std::find_if(std::begin(kSpeeds), std::end(kSpeeds), [baud](const Speed& s) { return s.baud == baud; });
    if (speed == std::end(kSpeeds)) {
        std::fprintf(stderr, "bench_monitor_poll: no speed %d\n", baud);
        return 2;
    }
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    const std::filesystem::path ports = std::filesystem::path(home.path().toStdString()) / "kelvo" / "ports";
    const Child relay = StartRelay(*speed, ports);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir settingsDirectory;
    kelvo::CKelvoDlg window(OptionsFor(*speed, speed->com, settingsDirectory));
    Connect(window);
    RunEventLoop(kSettleMs);

    CALLGRIND_ZERO_STATS;
    const Instant from = std::chrono::steady_clock::now();
    const double cpuBefore = CpuSeconds();
    const long switchesBefore = ContextSwitches();
    RunEventLoop(seconds * 1000);
    const double cpu = CpuSeconds() - cpuBefore;
    const long switches = ContextSwitches() - switchesBefore;
    const Instant to = std::chrono::steady_clock::now();
    CALLGRIND_DUMP_STATS_AT("polling");

    window.OnConnect();
    window.OnClose();
    const char command = 'c';
    [[maybe_unused]] auto written = write(relay.command, &command, 1);
    written = write(relay.command, &from, sizeof from);
    written = write(relay.command, &to, sizeof to);
    std::int64_t reads = 0;
    [[maybe_unused]] auto got = read(relay.result, &reads, sizeof reads);
    waitpid(relay.pid, nullptr, 0);
    const double elapsed = std::chrono::duration<double>(to - from).count();
    const double perRead = reads > 0 ? 1e6 * cpu / double(reads) : 0.0;
    const double switchesPerRead = reads > 0 ? double(switches) / double(reads) : 0.0;
    std::printf("cost of a read at %d bit/s: %lld reads in %.1f s, %.1f us of CPU and %.1f context switches each\n",
                baud, static_cast<long long>(reads), elapsed, perRead, switchesPerRead);
    std::printf("row cost %d %lld %.3f %.3f %.2f\n", baud, static_cast<long long>(reads), elapsed, perRead,
                switchesPerRead);
    return reads > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--cost")
        return MeasureCost(argc, argv, std::max(1, std::atoi(argv[2])), argc > 3 ? std::atoi(argv[3]) : 9600);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
    // 0: no relay that answers nothing (a report's further rounds of the same figures).
    const int silentSeconds = argc > 2 ? (std::atoi(argv[2]) == 0 ? 0 : std::max(6, std::atoi(argv[2]))) : kSilentSeconds;
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    const std::filesystem::path ports = std::filesystem::path(home.path().toStdString()) / "kelvo" / "ports";

    std::vector<Child> relays;
    for (const Speed& speed : kSpeeds)
        relays.push_back(StartRelay(speed, ports));
    // Started here too, before Qt has any thread: a child forked later could inherit a held lock.
    std::vector<Child> silentRelays;
    for (const Speed& speed : kSpeeds) {
        if (silentSeconds > 0)
            silentRelays.push_back(StartRelay({speed.baud, speed.baudIndex, speed.com + kSilentComOffset}, ports, true));
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::printf("poll cycle, four sensors checked, paced line, default delays, %d s per speed\n", seconds);
    std::printf("%8s %10s %10s %7s %9s %9s %10s %10s %14s\n", "bit/s", "floor ms", "cycle ms", "ratio", "CPU med %",
                "CPU max %", "input med", "input max", "over 20 ms");
    for (std::size_t i = 0; i < relays.size(); ++i) {
        const Speed& speed = kSpeeds[i];
        QTemporaryDir settingsDirectory;
        kelvo::CKelvoDlg window(OptionsFor(speed, speed.com, settingsDirectory));
        Connect(window);

        // The first painting of the window and the first cycle are let pass before anything is
        // measured. The program's own CPU time is then taken while nobody uses the window; the
        // input probe runs afterwards, for half as long, so that its events are not counted as
        // polling cost.
        RunEventLoop(kSettleMs);
        // The share is taken second by second and the median reported: on a virtual machine a
        // second now and then is charged the hypervisor's own work.
        std::vector<double> cpuShares;
        for (int second = 0; second < seconds; ++second) {
            const double cpuBefore = CpuSeconds();
            QElapsedTimer wall;
            wall.start();
            RunEventLoop(1000);
            cpuShares.push_back((CpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0));
        }
        const long residentKiB = ResidentKiB();
        std::vector<double> inputDelays;
        {
            InputProbe probe(&window);
            RunEventLoop(seconds * 500);
            inputDelays = probe.delaysMs;
        }
        if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"); shots != nullptr && i == 0)
            kelvo::platform::SaveScreenshot(&window, QString::fromLocal8Bit(shots) + "/connected.png");
        window.OnConnect();

        char quit = 'q';
        [[maybe_unused]] auto written = write(relays[i].command, &quit, 1);
        Cycles cycles;
        [[maybe_unused]] auto got = read(relays[i].result, &cycles, sizeof cycles);
        waitpid(relays[i].pid, nullptr, 0);
        const double cycleMs = cycles.medianMs;

        const double characterMs = 1000.0 * kBitsPerCharacter / speed.baud;
        const double quietMs = std::max(kMinimumQuietMs, kQuietCharacters * characterMs);
        // The read delay runs from the write, while the request and the answer are on the wire.
        const double floorMs = kTransactionsPerCycle
                               * (std::max((kRequestBytes + kReadAnswerBytes) * characterMs, double(kelvo::DefaultSettingsRecord().readDelayMs)) + quietMs);
        const double maxInput = inputDelays.empty() ? 0 : *std::max_element(inputDelays.begin(), inputDelays.end());
        const auto lateInputs = std::count_if(inputDelays.begin(), inputDelays.end(),
                                              [](double delay) { return delay > kInputGoalMs; });
        std::printf("%8d %10.1f %10.1f %7.3f %9.2f %9.2f %10.2f %10.2f %7ld of %-5zu\n", speed.baud, floorMs, cycleMs, cycleMs / floorMs,
                    100.0 * Median(cpuShares),
                    100.0 * *std::max_element(cpuShares.begin(), cpuShares.end()), Median(inputDelays), maxInput,
                    static_cast<long>(lateInputs), inputDelays.size());
        std::printf("row poll %d %.3f %.3f %.3f %.3f %.3f %.3f %ld %zu %ld\n", speed.baud, floorMs, cycleMs,
                    100.0 * Median(cpuShares), 100.0 * *std::max_element(cpuShares.begin(), cpuShares.end()),
                    Median(inputDelays), maxInput, static_cast<long>(lateInputs), inputDelays.size(), residentKiB);
        std::fflush(stdout);
        window.OnClose();
    }

    if (silentRelays.empty())
        return 0;
    std::printf("\npoll cycle against a relay that answers nothing, default delays, %d s per speed\n", silentSeconds);
    std::printf("%8s %12s %12s %12s %8s\n", "bit/s", "first ms", "later med", "later max", "cycles");
    for (std::size_t i = 0; i < silentRelays.size(); ++i) {
        const Speed& speed = kSpeeds[i];
        const Child& relay = silentRelays[i];
        QTemporaryDir settingsDirectory;
        kelvo::CKelvoDlg window(OptionsFor(speed, speed.com + kSilentComOffset, settingsDirectory));
        Connect(window);
        RunEventLoop(silentSeconds * 1000);
        window.OnConnect();
        char quit = 'q';
        [[maybe_unused]] auto written = write(relay.command, &quit, 1);
        Cycles cycles;
        [[maybe_unused]] auto got = read(relay.result, &cycles, sizeof cycles);
        waitpid(relay.pid, nullptr, 0);
        std::printf("%8d %12.1f %12.1f %12.1f %8.0f\n", speed.baud, cycles.firstMs, cycles.medianMs, cycles.longestMs,
                    cycles.count);
        std::fflush(stdout);
        window.OnClose();
    }
    return 0;
}
