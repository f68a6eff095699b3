// How fast kelvo-log's HTTP endpoint answers the status page: the state of three relays, and a
// day of history for each of them at the default interval (17 280 rows a relay), over a real
// loopback socket to the server kelvo-log runs, with the history in real files.
//
// Then the same requests behind 200 connections that say nothing or stop half-way through a
// request, as browsers that keep connections and careless or hostile clients leave them.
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
constexpr int kIdleConnections = 200;
// Far inside Prometheus's scrape time-out of 10 s.
constexpr double kBehindIdleGoalMs = 1000.0;

// A connection that stays open: silent, or with the start of a request and nothing more.
int IdleConnection(int port, bool halfSent)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    if (halfSent) {
        const char start[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Ag";
        ::send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
    }
    return fd;
}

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

    Metrics metrics("COM1", addresses);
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
    // Behind idle connections: each request's whole time, connection included.
    std::vector<int> idle;
    for (int i = 0; i < kIdleConnections; ++i)
        idle.push_back(IdleConnection(port, i % 2 == 1));
    const long opened = std::count_if(idle.begin(), idle.end(), [](int fd) { return fd >= 0; });
    bool behindIdleMet = opened == kIdleConnections;
    for (const char* path : {"/metrics", "/state.json"}) {
        std::vector<double> ms;
        std::size_t bytes = 0;
        for (int i = 0; i < 20; ++i) {
            const auto start = std::chrono::steady_clock::now();
            bytes = Get(port, path);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            behindIdleMet = behindIdleMet && bytes > 0;
        }
        Report((std::string(path) + " behind " + std::to_string(opened) + " idle connections").c_str(), ms, bytes);
        behindIdleMet = behindIdleMet && *std::max_element(ms.begin(), ms.end()) < kBehindIdleGoalMs;
    }
    for (int fd : idle)
        ::close(fd);

    // What opening the page costs: the page, Chart.js, the state and a day of each relay.
    const auto start = std::chrono::steady_clock::now();
    for (const char* path : {"/", "/status.css", "/status.js", "/chart.js", "/state.json"})
        Get(port, path);
    for (int address : addresses)
        Get(port, "/history.json?relay=" + std::to_string(address));
    std::printf("opening the page with a day of %d relays: %.0f ms\n", kRelays,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    std::printf("goal: a state request answered in under %.0f ms (median): %s\n", kStateGoalMs, met ? "met" : "NOT met");
    std::printf("goal: /metrics and /state.json behind %d idle connections in under %.0f ms (max): %s\n",
                kIdleConnections, kBehindIdleGoalMs, behindIdleMet ? "met" : "NOT met");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
