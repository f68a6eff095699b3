// One register read through the link library against the relay simulator, beside its floor:
// the request and the answer on the wire, the read delay, and the silence that ends the
// answer. libmodbus's own client makes the same read on the same simulator for comparison.
//
//   bench_link_transaction [transactions per speed, default 60]
#include <KelvoLink.h>
#include <modbus.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/sim/relay_simulator.h"
#include "relay_register.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kCom = 9;
constexpr int kSlave = 1;
constexpr int kRequestBytes = 8;
constexpr int kReadAnswerBytes = 7;
constexpr int kBitsPerCharacter = 10; // 8N1
constexpr double kDefaultReadDelayMs = 10.0;
constexpr double kMinimumQuietMs = 1.0;
constexpr double kQuietCharacters = 3.5;
constexpr int kRegister = kelvo::Address(kelvo::RelayRegister::TripOnTemp);

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

int BaudIndex(int baud)
{
    return baud == 2400 ? 0 : baud == 4800 ? 1 : baud == 9600 ? 2 : 3;
}

struct Result {
    double linkMs = 0;
    double modbusMs = 0;
    int failures = 0;
};

Result Measure(const std::filesystem::path& home, int baud, int transactions)
{
    kelvo::sim::SimulatorOptions options;
    options.comNumber = kCom;
    options.portDirectory = home / "kelvo" / "ports";
    options.line = {baud, kelvo::sim::Parity::None, 1};
    options.drift = false;
    kelvo::sim::RelaySimulator relay(options);
    std::string error;
    if (!relay.Start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        std::exit(1);
    }

    Result result;
    std::vector<double> samples;
    if (fnCOM_Open(kCom, BaudIndex(baud), 0, 0, 0) != 0) std::exit(1);
    for (int i = 0; i < transactions; ++i) {
        std::uint16_t value = 0;
        const auto start = Clock::now();
        const int ok = fnFunction03(kSlave, kRegister, &value);
        samples.push_back(Millis(Clock::now() - start).count());
        if (ok != 1) ++result.failures;
    }
    fnCOM_Close();
    result.linkMs = Median(samples);

    samples.clear();
    modbus_t* client = modbus_new_rtu(relay.LinkPath().c_str(), baud, 'N', 8, 1);
    modbus_set_slave(client, kSlave);
    if (!client || modbus_connect(client) != 0) std::exit(1);
    for (int i = 0; i < transactions; ++i) {
        std::uint16_t value = 0;
        const auto start = Clock::now();
        const int got = modbus_read_registers(client, kRegister, 1, &value);
        samples.push_back(Millis(Clock::now() - start).count());
        if (got != 1) ++result.failures;
    }
    modbus_close(client);
    modbus_free(client);
    result.modbusMs = Median(samples);
    relay.Stop();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int transactions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path home = pattern;
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);

    std::printf("fnFunction03, one register, default delays, median of %d\n", transactions);
    std::printf("%8s %10s %10s %7s %14s %9s\n", "bit/s", "floor ms", "link ms", "ratio", "libmodbus ms", "failures");
    for (const int baud : {19200, 2400}) {
        const double characterMs = 1000.0 * kBitsPerCharacter / baud;
        const double floorMs = (kRequestBytes + kReadAnswerBytes) * characterMs + kDefaultReadDelayMs +
                               std::max(kMinimumQuietMs, kQuietCharacters * characterMs);
        const Result r = Measure(home, baud, transactions);
        std::printf("%8d %10.2f %10.2f %7.3f %14.2f %9d\n", baud, floorMs, r.linkMs, r.linkMs / floorMs, r.modbusMs, r.failures);
    }
    std::filesystem::remove_all(home);
    return 0;
}
