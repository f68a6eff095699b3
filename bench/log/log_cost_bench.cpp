// What kelvo-log costs while it polls: its share of one core and its resident memory, measured
// from /proc on the running tool. The relay simulator runs in this process, so none of its work
// is counted; the tool is the built binary, started as a user would start it.
//
//   bench_log_cost [seconds of polling per case, default 20]
#include "kelvo/sim/relay_simulator.h"
#include "loopback_http.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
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

constexpr int kCom = 6;
constexpr double kCpuGoalPercent = 1.0;
constexpr double kRssGoalMiB = 15.0;

struct Case {
    const char* name;
    int baud;
    const char* interval;
    std::vector<int> others; // further relays on the line
    bool held = true;        // to the goal; polling without a pause is shown for comparison
    bool pageOpen = false;   // a browser shows the status page meanwhile
};

// What an open status page asks of kelvo-log: the page, Chart.js and each relay's day once, then
// the state every 2 s and each relay's new rows every 20 s, as status.js does.
class OpenPage {
public:
    OpenPage(int port, std::vector<int> relays) : port_(port), relays_(std::move(relays)), thread_([this] { Run(); }) {}
    ~OpenPage()
    {
        stop_ = true;
        thread_.join();
    }
    int Requests() const { return requests_; }

private:
    void Get(const std::string& path)
    {
        if (!kelvo::loopback::LoopbackGet(port_, path).empty())
            ++requests_;
    }
    void Run()
    {
        for (const char* path : {"/", "/status.css", "/status.js", "/chart.js"})
            Get(path);
        for (int relay : relays_)
            Get("/history.json?relay=" + std::to_string(relay));
        for (int tick = 0; !stop_; ++tick) {
            Get("/state.json");
            if (tick % 10 == 9) {
                const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                    (std::chrono::system_clock::now() - std::chrono::seconds(20)).time_since_epoch());
                for (int relay : relays_)
                    Get("/history.json?relay=" + std::to_string(relay) + "&since=" + std::to_string(since.count()));
            }
            for (int i = 0; i < 20 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int port_;
    std::vector<int> relays_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i >= 14)
            ticks += std::stol(field);
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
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

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("kelvo-log-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);

    const std::vector<Case> cases = {
        {"2400 bit/s, one relay, default interval", 2400, "5", {}},
        {"9600 bit/s, three relays, default interval", 9600, "5", {2, 3}},
        {"9600 bit/s, three relays, default interval, status page open", 9600, "5", {2, 3}, true, true},
        {"9600 bit/s, three relays, a round every second", 9600, "1", {2, 3}, false},
        {"19200 bit/s, one relay, no pause (as the program polls)", 19200, "0", {}, false},
    };
    bool met = true;
    for (const Case& c : cases) {
        kelvo::sim::SimulatorOptions options;
        options.comNumber = kCom;
        options.portDirectory = home / "kelvo" / "ports";
        options.line = {c.baud, kelvo::sim::Parity::None, 1};
        kelvo::sim::RelaySimulator relay(options);
        const int port = kelvo::loopback::FreeLoopbackPort();
        std::vector<int> relays = {1};
        std::string addresses = "1";
        for (int other : c.others) {
            relay.AddRelay(static_cast<std::uint8_t>(other));
            addresses += "," + std::to_string(other);
            relays.push_back(other);
        }
        std::string error;
        if (!relay.Start(error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return 1;
        }
        std::vector<std::string> arguments = {KELVO_LOG_PATH, "--settings-dir", home.string(), "--port",
                                              "COM" + std::to_string(kCom), "--baud", std::to_string(c.baud),
                                              "--address", addresses, "--csv", (home / "history").string(),
                                              "--listen", "127.0.0.1:" + std::to_string(port), "--interval", c.interval};
        std::vector<char*> argv2;
        for (std::string& argument : arguments)
            argv2.push_back(argument.data());
        argv2.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv2[0], &actions, nullptr, argv2.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", argv2[0]);
            return 1;
        }
        posix_spawn_file_actions_destroy(&actions);

        // The start (loading, the first open) is left out: the cost that matters is the steady one.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::unique_ptr<OpenPage> page;
        if (c.pageOpen)
            page = std::make_unique<OpenPage>(port, relays);
        const double cpuBefore = CpuSeconds(pid);
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = CpuSeconds(pid) - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double rss = StatusMiB(pid, "VmRSS");
        const double peak = StatusMiB(pid, "VmHWM");
        const int pageRequests = page ? page->Requests() : 0;
        page.reset();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        relay.Stop();

        const double percent = 100.0 * cpu / wall;
        std::printf("%-58s CPU %.3f %% of a core, RSS %.1f MiB (peak %.1f MiB), %zu requests", c.name, percent,
                    rss, peak, relay.Log().Records().size());
        if (c.pageOpen)
            std::printf(", %d page requests", pageRequests);
        std::printf("\n");
        if (c.held)
            met = met && percent < kCpuGoalPercent && peak < kRssGoalMiB;
    }
    std::printf("goal at the default interval: below %.0f %% of a core and %.0f MiB: %s\n", kCpuGoalPercent, kRssGoalMiB, met ? "met" : "NOT met");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
