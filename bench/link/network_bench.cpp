// One register read over a network line, through the link library, against its limit:
//
// - socket:// through Debian's ser2net (raw mode) on the loopback, in front of the relay
//   simulator's paced line, at each speed: the floor of the serial line (request and answer on
//   the wire or the read delay, whichever is longer, plus the end-of-frame silence) + 2 ms. Over
//   TCP no silence ends the answer, so the link should come in under the serial floor itself.
//   Beside it the same read over the simulator's pseudo-terminal, the serial line itself.
// - modbus-tcp:// to a Modbus TCP server of libmodbus on the loopback: the read delay + 2 ms,
//   with libmodbus's own TCP client on the same server in the same run (it has no delay).
//
//   bench_link_network [reads per case, default 60]
//
// The last lines, starting with "row", are for scripts:
//   row <what> <bit/s or 0> <limit ms> <link ms> <libmodbus ms or -> <link failures> <verdict>
// where <verdict> is within or OVER for the network lines, reference for the serial line.
// A failure is a read that brought no value, or a value that is not the register's.
#include <KelvoLink.h>
#include <modbus.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/sim/relay_simulator.h"
#include "link_network_fixture.h"
#include "relay_register.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kSerialCom = 8;
constexpr int kNetworkCom = 9;
constexpr int kSlave = 1;
constexpr int kRequestBytes = 8;
constexpr int kReadAnswerBytes = 7;
constexpr int kBitsPerCharacter = 10; // 8N1
constexpr double kReadDelayMs = 10.0; // the delay after an open
constexpr double kMinimumQuietMs = 1.0;
constexpr double kQuietCharacters = 3.5;
constexpr double kAllowanceMs = 2.0;
constexpr int kRegister = kelvo::Address(kelvo::RelayRegister::TripOnTemp);
constexpr std::uint16_t kValue = 92;
constexpr int kSpeeds[] = {2400, 9600, 19200};

int BaudIndex(int baud)
{
    return baud == 2400 ? 0 : baud == 4800 ? 1 : baud == 9600 ? 2 : 3;
}

double SerialFloorMs(int baud)
{
    const double characterMs = 1000.0 * kBitsPerCharacter / baud;
    return std::max((kRequestBytes + kReadAnswerBytes) * characterMs, kReadDelayMs) +
           std::max(kMinimumQuietMs, kQuietCharacters * characterMs);
}

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Median time of `run`, which returns false on a failed read.
double Time(int times, int& failures, const std::function<bool()>& run)
{
    std::vector<double> samples;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        const bool ok = run();
        samples.push_back(Millis(Clock::now() - start).count());
        failures += ok ? 0 : 1;
    }
    return Median(samples);
}

double LinkReads(int com, int baud, int reads, int& failures)
{
    if (fnCOM_Open(com, BaudIndex(baud), 0, 0, 0) != 0) {
        std::fprintf(stderr, "open of COM%d failed\n", com);
        std::exit(1);
    }
    const double ms = Time(reads, failures, [] {
        std::uint16_t value = 0;
        return fnFunction03(kSlave, kRegister, &value) == 1 && value == kValue;
    });
    fnCOM_Close();
    return ms;
}

void Link(const std::filesystem::path& ports, int com, const std::string& url)
{
    const std::filesystem::path link = ports / ("COM" + std::to_string(com));
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(url, link);
}

struct Row {
    std::string what;
    int baud;
    double limitMs;
    double linkMs;
    double modbusMs; // < 0: none
    int failures;
};

} // namespace

int main(int argc, char** argv)
{
    const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::filesystem::path home = pattern;
    const std::filesystem::path ports = home / "kelvo" / "ports";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    if (kelvo::e2e::Ser2net::Program().empty()) {
        std::fprintf(stderr, "ser2net is not installed (scripts/deps.sh installs it)\n");
        return 1;
    }

    std::vector<Row> rows;
    for (const int baud : kSpeeds) {
        kelvo::sim::SimulatorOptions options;
        options.comNumber = kSerialCom;
        options.portDirectory = ports;
        options.line = {baud, kelvo::sim::Parity::None, 1};
        options.drift = false;
        options.delivery = kelvo::sim::SimulatorOptions::Delivery::Paced;
        kelvo::sim::RelaySimulator relay(options);
        std::string error;
        if (!relay.Start(error) || !relay.Model().Set(kRegister, kValue)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return 1;
        }
        Row serial{"serial-read", baud, SerialFloorMs(baud) + kAllowanceMs, 0, -1, 0};
        serial.linkMs = LinkReads(kSerialCom, baud, reads, serial.failures);
        rows.push_back(serial);

        kelvo::e2e::Ser2net server(home, relay.DevicePath(), kelvo::e2e::FreeLoopbackPort(),
                                   {kelvo::e2e::Ser2net::Mode::Raw, 0, baud});
        if (!server.Start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        Link(ports, kNetworkCom, server.Url());
        Row raw{"ser2net-read", baud, SerialFloorMs(baud) + kAllowanceMs, 0, -1, 0};
        raw.linkMs = LinkReads(kNetworkCom, baud, reads, raw.failures);
        rows.push_back(raw);
        server.Stop();
        relay.Stop();
    }

    kelvo::e2e::ModbusTcpGateway gateway(kelvo::e2e::FreeLoopbackPort());
    std::string error;
    if (!gateway.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    gateway.Set(kRegister, kValue);
    Link(ports, kNetworkCom, gateway.Url());
    Row tcp{"modbus-tcp-read", 0, kReadDelayMs + kAllowanceMs, 0, 0, 0};
    tcp.linkMs = LinkReads(kNetworkCom, 19200, reads, tcp.failures);
    modbus_t* client = modbus_new_tcp("127.0.0.1", gateway.Port());
    if (!client || modbus_set_slave(client, kSlave) != 0 || modbus_connect(client) != 0)
        return 1;
    int modbusFailures = 0;
    tcp.modbusMs = Time(reads, modbusFailures, [&] {
        std::uint16_t value = 0;
        return modbus_read_registers(client, kRegister, 1, &value) == 1 && value == kValue;
    });
    modbus_close(client);
    modbus_free(client);
    rows.push_back(tcp);
    gateway.Stop();

    std::printf("One register read, median of %d (ms); limit: serial floor + 2 ms, or read delay + 2 ms\n", reads);
    std::printf("%-16s %7s %9s %9s %11s %9s\n", "", "bit/s", "limit", "link", "libmodbus", "failures");
    bool allWithin = true;
    for (const Row& row : rows) {
        char modbus[32] = "-";
        if (row.modbusMs >= 0)
            std::snprintf(modbus, sizeof modbus, "%.2f", row.modbusMs);
        std::printf("%-16s %7d %9.2f %9.2f %11s %9d\n", row.what.c_str(), row.baud, row.limitMs, row.linkMs, modbus,
                    row.failures);
    }
    for (const Row& row : rows) {
        // The serial line itself is there for comparison; only the network lines are judged.
        const bool reference = row.what == "serial-read";
        const bool within = row.linkMs <= row.limitMs && row.failures == 0;
        allWithin = allWithin && (within || reference);
        std::printf("row %s %d %.2f %.2f %s %d %s\n", row.what.c_str(), row.baud, row.limitMs, row.linkMs,
                    row.modbusMs >= 0 ? std::to_string(row.modbusMs).c_str() : "-", row.failures,
                    reference ? "reference" : within ? "within" : "OVER");
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return allWithin ? 0 : 2;
}
