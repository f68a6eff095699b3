// What publishing to an MQTT broker adds to kelvo-log: three relays at 9600 bit/s, a round every
// second, run without MQTT, publishing to Debian's mosquitto (started here), to a port where
// nothing listens (connection refused) and to a server that takes the connection and never
// answers. The cases run side by side in rounds (A B C D, A B C D, ...), so that a machine busy
// with other work weighs on each alike; each case's figures are the median of its rounds.
//
// Processor time is the scheduler's own count of the time kelvo-log ran (/proc/PID/schedstat, in
// nanoseconds, not the 10 ms ticks of /proc/PID/stat); memory is its resident set at the end
// (VmRSS) and its peak (VmHWM); the poll cycle is kelvo_cycle_seconds, read from /metrics every
// half second. The relay simulator runs in this process, so none of its work is counted.
//
//   bench_mqtt_cost [seconds per run, default 20] [rounds, default 3]
#include "kelvo/sim/relay_simulator.h"
#include "loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kCom = 16;
constexpr double kCpuGoalPercent = 0.1; // of a core, over polling without MQTT
constexpr double kRssGoalMiB = 1.0;
constexpr double kCycleGoalPercent = 2.0;

pid_t Spawn(std::vector<std::string> arguments, const char* errors)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

void End(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

double RunSeconds(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns / 1e9;
}

// The run time of kelvo-log's publisher thread (named kelvo-mqtt); 0 without one.
double PublisherSeconds(pid_t pid)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "kelvo-mqtt") {
            std::ifstream schedstat(task.path() / "schedstat");
            double ns = 0;
            schedstat >> ns;
            return ns / 1e9;
        }
    }
    return 0;
}

double StatusMiB(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

// The mean of every relay's kelvo_cycle_seconds in one scrape; 0 when none.
double CycleSeconds(int port)
{
    std::istringstream text(kelvo::loopback::LoopbackGet(port, "/metrics"));
    double sum = 0;
    int count = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("kelvo_cycle_seconds{", 0) == 0) {
            sum += std::stod(line.substr(line.rfind(' ') + 1));
            ++count;
        }
    }
    return count == 0 ? 0 : sum / count;
}

// Takes connections and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (int taken; (taken = ::accept(fd_, nullptr, nullptr)) >= 0;)
                held_.push_back(taken);
        });
    }
    ~SilentServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int fd : held_)
            ::close(fd);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> held_;
    std::thread thread_;
};

struct Figures {
    double cpuPercent = 0, rss = 0, peak = 0, cycleMs = 0;
    // Processor time per register read: a machine busy with other work slows the line (the
    // simulator's pacing) and so the number of reads; the time per read does not change with it.
    double usPerRead = 0;
    double publisherPercent = 0; // the publisher thread alone
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kelvo-mqtt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const std::string errors = (home / "errors.txt").string();

    const int brokerPort = kelvo::loopback::FreeLoopbackPort();
    const std::filesystem::path config = home / "mosquitto.conf";
    std::ofstream(config) << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n";
    const pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", config.string()}, errors.c_str());
    if (broker < 0) {
        std::fprintf(stderr, "cannot start mosquitto\n");
        return 1;
    }
    SilentServer silent;
    const int refusedPort = kelvo::loopback::FreeLoopbackPort(); // nothing listens there
    std::this_thread::sleep_for(std::chrono::seconds(1));

    struct Case {
        const char* name;
        std::string mqtt; // empty: none
        std::vector<Figures> runs;
    };
    std::vector<Case> cases = {
        {"without MQTT", "", {}},
        {"publishing to mosquitto", "mqtt://127.0.0.1:" + std::to_string(brokerPort), {}},
        {"broker stopped (connection refused)", "mqtt://127.0.0.1:" + std::to_string(refusedPort), {}},
        {"server accepts and never answers", "mqtt://127.0.0.1:" + std::to_string(silent.Port()), {}},
    };

    kelvo::sim::SimulatorOptions options;
    options.comNumber = kCom;
    options.portDirectory = home / "kelvo" / "ports";
    options.line = {9600, kelvo::sim::Parity::None, 1};
    for (int round = 0; round < rounds; ++round) {
        for (Case& c : cases) {
            kelvo::sim::RelaySimulator relay(options);
            relay.AddRelay(2);
            relay.AddRelay(3);
            std::string error;
            if (!relay.Start(error)) {
                std::fprintf(stderr, "simulator: %s\n", error.c_str());
                return 1;
            }
            const int port = kelvo::loopback::FreeLoopbackPort();
            std::vector<std::string> arguments = {KELVO_LOG_PATH, "--settings-dir", home.string(), "--port",
                                                  "COM" + std::to_string(kCom), "--baud", "9600", "--address", "1,2,3",
                                                  "--csv", (home / "history").string(), "--interval", "1",
                                                  "--listen", "127.0.0.1:" + std::to_string(port)};
            if (!c.mqtt.empty()) {
                arguments.push_back("--mqtt");
                arguments.push_back(c.mqtt);
            }
            const pid_t pid = Spawn(arguments, errors.c_str());
            if (pid < 0) {
                std::fprintf(stderr, "cannot start kelvo-log\n");
                return 1;
            }
            // The start (loading, the first open, the discovery) is left out: the cost that
            // matters is the steady one.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const std::size_t readsBefore = relay.Log().Records().size();
            const double before = RunSeconds(pid);
            const double publisherBefore = PublisherSeconds(pid);
            const auto wallBefore = std::chrono::steady_clock::now();
            std::vector<double> cycles;
            while (std::chrono::steady_clock::now() - wallBefore < std::chrono::seconds(seconds)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (const double cycle = CycleSeconds(port); cycle > 0)
                    cycles.push_back(cycle);
            }
            const double ran = RunSeconds(pid) - before;
            const double published = PublisherSeconds(pid) - publisherBefore;
            const std::size_t reads = relay.Log().Records().size() - readsBefore;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
            Figures figures;
            figures.cpuPercent = 100.0 * ran / wall;
            figures.publisherPercent = 100.0 * published / wall;
            figures.rss = StatusMiB(pid, "VmRSS");
            figures.peak = StatusMiB(pid, "VmHWM");
            figures.cycleMs = 1000.0 * Median(cycles);
            figures.usPerRead = reads == 0 ? 0 : 1e6 * ran / double(reads);
            End(pid);
            relay.Stop();
            c.runs.push_back(figures);
            std::printf("round %d, %-38s CPU %.3f %% (publisher %.4f %%), %.1f us a read (%zu reads), RSS %.2f MiB (peak %.2f), cycle %.1f ms\n",
                        round + 1, c.name, figures.cpuPercent, figures.publisherPercent, figures.usPerRead, reads, figures.rss, figures.peak,
                        figures.cycleMs);
            std::fflush(stdout);
        }
    }
    End(broker);

    const auto median = [](const Case& c, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& figures : c.runs)
            values.push_back(figures.*field);
        return Median(values);
    };
    const Case& plain = cases[0];
    // Three relays' reads at the line's own pace: 24 registers a relay, one after another.
    const double readsPerSecond = 24.0 / (median(plain, &Figures::cycleMs) / 1000.0);
    std::printf("\nmedian of %d rounds of %d s; 3 relays at 9600 bit/s, a round every second\n", rounds, seconds);
    bool met = true;
    for (const Case& c : cases) {
        const double cpu = median(c, &Figures::cpuPercent), rss = median(c, &Figures::rss);
        const double peak = median(c, &Figures::peak), cycle = median(c, &Figures::cycleMs);
        const double cycleBase = median(plain, &Figures::cycleMs);
        const double perRead = median(c, &Figures::usPerRead);
        const double basePerRead = median(plain, &Figures::usPerRead);
        // What the difference per read comes to at the reads per second this line makes.
        const double added = (perRead - basePerRead) * readsPerSecond / 1e4;
        std::printf("%-38s CPU %.3f %% (publisher thread %.4f %%), %.1f us a read (%+.1f: %+.3f %% of a core), RSS %.2f MiB (%+.2f), peak %.2f MiB, "
                    "cycle %.1f ms (%+.2f %%)\n",
                    c.name, cpu, median(c, &Figures::publisherPercent), perRead, perRead - basePerRead, added, rss, rss - median(plain, &Figures::rss), peak,
                    cycle, 100.0 * (cycle - cycleBase) / cycleBase);
        // The publisher thread's own time is the cost itself; the difference per read is the same
        // seen from outside, noise included.
        if (&c == &cases[1])
            met = met && median(c, &Figures::publisherPercent) <= kCpuGoalPercent && rss - median(plain, &Figures::rss) <= kRssGoalMiB;
        if (&c != &plain)
            met = met && std::abs(cycle - cycleBase) <= cycleBase * kCycleGoalPercent / 100.0;
    }
    std::printf("goal: publishing adds at most %.1f %% of a core and %.0f MiB; the cycle within %.0f %% in every case: %s\n",
                kCpuGoalPercent, kRssGoalMiB, kCycleGoalPercent, met ? "met" : "NOT met");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
