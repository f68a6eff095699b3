// How fast kelvo-log's HTTP endpoint answers the status page: the state of three relays, and a
// day of history for each of them at the default interval (17 280 rows a relay), over a real
// loopback socket to the server kelvo-log runs, with the history in real files.
//
//   bench_status_page [requests per case, default 200]
#include "csv_history.h"
#include "http_server.h"
#include "loopback_http.h"
#include "metrics.h"
#include "status_page.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kelvo::log;
using Clock = std::chrono::system_clock;

constexpr int kRelays = 3;
constexpr auto kDefaultInterval = std::chrono::seconds(5);
constexpr double kStateGoalMs = 10.0;

std::size_t Get(int port, const std::string& path) { return kelvo::loopback::LoopbackGet(port, path).size(); }

CycleRecord Cycle(int address, Clock::time_point time, int step)
{
    CycleRecord record;
    record.address = address;
    record.time = time;
    record.reads = 24;
    for (std::size_t i = 0; i < kelvo::kSensorCount; ++i) {
        record.sensorEnabled[i] = true;
        record.temperature[i] = 20 + int(i) * 10 + step % 7;
        record.maximum[i] = 60 + int(i);
        record.states[i] = kelvo::AlarmStates{};
    }
    record.plain[kelvo::RelayRegister::TripOnTemp] = 90;
    record.plain[kelvo::RelayRegister::AlarmOnTemp] = 80;
    return record;
}

void Report(const char* name, std::vector<double> ms, std::size_t bytes)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.2f ms, 99th %7.2f ms, max %7.2f ms, %8zu bytes\n", name, ms[ms.size() / 2],
                ms[ms.size() * 99 / 100], ms.back(), bytes);
}

} // namespace

int main(int argc, char** argv)
{
    const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kelvo-status-page-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);

    // A day of rows for each relay, ending now, as kelvo-log writes them.
    const Clock::time_point now = Clock::now();
    const int rows = int(std::chrono::hours(24) / kDefaultInterval);
    std::vector<int> addresses;
    {
        CsvHistory history(home.string(), "COM1", [](const std::string&) {});
        std::string error;
        for (int address = 1; address <= kRelays; ++address) {
            addresses.push_back(address);
            for (int step = rows; step >= 1; --step) {
                if (!history.Append(Cycle(address, now - step * kDefaultInterval, step), error)) {
                    std::fprintf(stderr, "history: %s\n", error.c_str());
                    return 1;
                }
            }
        }
    }

    Metrics metrics;
    StatusPage page({"COM1", addresses, home.string(), kDefaultInterval, KELVO_CHARTJS_PATH});
    for (int address : addresses) {
        metrics.Record(Cycle(address, now, 0));
        page.Record(Cycle(address, now, 0));
    }
    HttpServer server;
    metrics.Serve(server);
    page.Serve(server);
    std::string error;
    if (!server.Listen("127.0.0.1:0", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int port = server.Port();

    struct Case {
        const char* name;
        std::string path;
        int count;
    };
    const std::string recent = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  (now - std::chrono::seconds(20)).time_since_epoch()).count());
    const std::vector<Case> cases = {
        {"/state.json, three relays", "/state.json", requests},
        {"/metrics, three relays", "/metrics", requests},
        {"/ (the page)", "/", requests},
        {"/chart.js", "/chart.js", requests / 4},
        {"/history.json, a day of one relay", "/history.json?relay=2", requests / 10},
        {"/history.json, the last 20 s of one relay", "/history.json?relay=2&since=" + recent, requests / 10},
    };
    bool met = true;
    for (const Case& c : cases) {
        std::vector<double> ms;
        std::size_t bytes = 0;
        for (int i = 0; i < std::max(c.count, 5); ++i) {
            const auto start = std::chrono::steady_clock::now();
            bytes = Get(port, c.path);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        Report(c.name, ms, bytes);
        if (c.path == "/state.json") {
            std::sort(ms.begin(), ms.end());
            met = ms[ms.size() / 2] < kStateGoalMs;
        }
    }
    // What opening the page costs: the page, Chart.js, the state and a day of each relay.
    const auto start = std::chrono::steady_clock::now();
    for (const char* path : {"/", "/status.css", "/status.js", "/chart.js", "/state.json"})
        Get(port, path);
    for (int address : addresses)
        Get(port, "/history.json?relay=" + std::to_string(address));
    std::printf("opening the page with a day of %d relays: %.0f ms\n", kRelays,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    std::printf("goal: a state request answered in under %.0f ms (median): %s\n", kStateGoalMs, met ? "met" : "NOT met");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
