// One register read, one register write and the 24 reads of a poll cycle with four sensors,
// through the link library against the relay simulator, each beside its floor; and the same
// exchanges made by libmodbus's own client on the same simulator for comparison. Then the same
// again through the simulator's model of a USB-RS485 adapter whose chip hands received bytes over
// when its 16 ms latency timer expires (the common chips at their driver's default): there a read
// may take up to one latency period more than the floor, and every read must bring its value.
//
// The floor of one exchange is the longer of the request and the answer on the wire and the
// library's delay (which runs from the write), plus the 3.5 characters of silence that end the
// answer. libmodbus has no such delay: it reads as soon as the answer comes.
//
//   bench_link_transaction [transactions per speed, default 60]
//
// The last lines, starting with "row", are for scripts:
//   row <what> <bit/s> <floor ms> <link ms> <libmodbus ms> <link failures> <libmodbus failures>
// where <what> is read, write or cycle on the plain line, and adapter-read, adapter-write or
// adapter-cycle through the 16 ms adapter. A failure is an exchange that brought no value, or a
// value that is not the register's.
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
#include "relay_register.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kCom = 9;
constexpr int kSlave = 1;
constexpr int kRequestBytes = 8;
constexpr int kReadAnswerBytes = 7;
constexpr int kWriteAnswerBytes = 8;
constexpr int kBitsPerCharacter = 10; // 8N1
constexpr double kDefaultReadDelayMs = 10.0;
constexpr double kDefaultWriteDelayMs = 50.0;
constexpr double kMinimumQuietMs = 1.0;
constexpr double kQuietCharacters = 3.5;
constexpr int kRegister = kelvo::Address(kelvo::RelayRegister::TripOnTemp);
constexpr int kSpeeds[] = {2400, 9600, 19200};
constexpr std::chrono::milliseconds kAdapterLatency{16};

// The registers of one poll cycle with every sensor checked, in the worker's order.
std::vector<int> CycleRegisters()
{
    using kelvo::RelayRegister;
    std::vector<int> registers;
    for (RelayRegister r : {RelayRegister::AlarmOnTemp, RelayRegister::AlarmDiff, RelayRegister::TripOnTemp,
                            RelayRegister::TripDiff, RelayRegister::VentMode, RelayRegister::VentOnTemp,
                            RelayRegister::VentDiff})
        registers.push_back(kelvo::Address(r));
    for (int sensor = 1; sensor <= kelvo::kSensorCount; ++sensor)
        registers.push_back(kelvo::SensorEnabledRegister(sensor));
    registers.push_back(kelvo::Address(RelayRegister::RelayDelay));
    for (int sensor = 1; sensor <= kelvo::kSensorCount; ++sensor) {
        registers.push_back(kelvo::SensorTempRegister(sensor));
        registers.push_back(kelvo::SensorMaxTempRegister(sensor));
        registers.push_back(kelvo::SensorStateRegister(sensor));
    }
    return registers;
}

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

int BaudIndex(int baud)
{
    return baud == 2400 ? 0 : baud == 4800 ? 1 : baud == 9600 ? 2 : 3;
}

double FloorMs(int baud, int answerBytes, double delayMs)
{
    const double characterMs = 1000.0 * kBitsPerCharacter / baud;
    return std::max((kRequestBytes + answerBytes) * characterMs, delayMs) +
           std::max(kMinimumQuietMs, kQuietCharacters * characterMs);
}

struct Figures {
    double linkMs = 0;
    double modbusMs = 0;
    int failures = 0;       // of the link library
    int modbusFailures = 0; // of libmodbus's client
};

struct Result {
    Figures read, write, cycle;
};

// Median time of `run`, which returns false on a failed exchange.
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

Result Measure(const std::filesystem::path& home, int baud, int transactions, std::chrono::milliseconds latency)
{
    kelvo::sim::SimulatorOptions options;
    options.comNumber = kCom;
    options.portDirectory = home / "kelvo" / "ports";
    options.line = {baud, kelvo::sim::Parity::None, 1};
    options.drift = false;
    options.delivery = kelvo::sim::SimulatorOptions::Delivery::Paced;
    options.adapter.latency = latency;
    kelvo::sim::RelaySimulator relay(options);
    std::string error;
    if (!relay.Start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        std::exit(1);
    }
    for (int sensor = 1; sensor <= kelvo::kSensorCount; ++sensor)
        relay.Model().Set(kelvo::SensorEnabledRegister(sensor), 1);
    const std::vector<int> cycle = CycleRegisters();
    // The value the relay holds already goes back: a write it accepts and that changes nothing.
    const int written = relay.Model().Get(kRegister);
    const int cycles = std::max(3, transactions / 6);

    Result result;
    if (fnCOM_Open(kCom, BaudIndex(baud), 0, 0, 0) != 0)
        std::exit(1);
    const auto holds = [&](int reg, std::uint16_t value) { return relay.Model().Get(std::uint16_t(reg)) == value; };
    result.read.linkMs = Time(transactions, result.read.failures, [&] {
        std::uint16_t value = 0;
        return fnFunction03(kSlave, kRegister, &value) == 1 && holds(kRegister, value);
    });
    result.write.linkMs = Time(transactions, result.write.failures, [&] {
        return fnFunction06(kSlave, kRegister, written) == 1;
    });
    result.cycle.linkMs = Time(cycles, result.cycle.failures, [&] {
        bool ok = true;
        for (const int reg : cycle) {
            std::uint16_t value = 0;
            ok = fnFunction03(kSlave, reg, &value) == 1 && holds(reg, value) && ok;
        }
        return ok;
    });
    fnCOM_Close();

    modbus_t* client = modbus_new_rtu(relay.LinkPath().c_str(), baud, 'N', 8, 1);
    if (!client || modbus_set_slave(client, kSlave) != 0 || modbus_connect(client) != 0)
        std::exit(1);
    result.read.modbusMs = Time(transactions, result.read.modbusFailures, [&] {
        std::uint16_t value = 0;
        return modbus_read_registers(client, kRegister, 1, &value) == 1 && holds(kRegister, value);
    });
    result.write.modbusMs = Time(transactions, result.write.modbusFailures, [&] {
        return modbus_write_register(client, kRegister, std::uint16_t(written)) == 1;
    });
    result.cycle.modbusMs = Time(cycles, result.cycle.modbusFailures, [&] {
        bool ok = true;
        for (const int reg : cycle) {
            std::uint16_t value = 0;
            ok = modbus_read_registers(client, reg, 1, &value) == 1 && holds(reg, value) && ok;
        }
        return ok;
    });
    modbus_close(client);
    modbus_free(client);
    relay.Stop();
    return result;
}

struct Row {
    const char* what;
    int baud;
    double floorMs;
    Figures figures;
};

} // namespace

int main(int argc, char** argv)
{
    const int transactions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::filesystem::path home = pattern;
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);

    const int cycleReads = int(CycleRegisters().size());
    std::vector<Row> rows;
    for (const auto latency : {std::chrono::milliseconds(0), kAdapterLatency}) {
        const bool adapter = latency.count() > 0;
        for (const int baud : kSpeeds) {
            const Result r = Measure(home, baud, transactions, latency);
            rows.push_back({adapter ? "adapter-read" : "read", baud,
                            FloorMs(baud, kReadAnswerBytes, kDefaultReadDelayMs), r.read});
            rows.push_back({adapter ? "adapter-write" : "write", baud,
                            FloorMs(baud, kWriteAnswerBytes, kDefaultWriteDelayMs), r.write});
            rows.push_back({adapter ? "adapter-cycle" : "cycle", baud,
                            cycleReads * FloorMs(baud, kReadAnswerBytes, kDefaultReadDelayMs), r.cycle});
        }
    }

    std::printf("one read, one write, a cycle of %d reads; default delays, paced line, median of %d (cycles: %d)\n",
                cycleReads, transactions, std::max(3, transactions / 6));
    std::printf("(adapter-: through a USB adapter with a %d ms latency timer)\n", int(kAdapterLatency.count()));
    std::printf("%13s %8s %10s %10s %7s %14s %9s %9s\n", "what", "bit/s", "floor ms", "link ms", "ratio",
                "libmodbus ms", "failures", "libmodbus");
    for (const Row& row : rows)
        std::printf("%13s %8d %10.2f %10.2f %7.3f %14.2f %9d %9d\n", row.what, row.baud, row.floorMs,
                    row.figures.linkMs, row.figures.linkMs / row.floorMs, row.figures.modbusMs, row.figures.failures,
                    row.figures.modbusFailures);
    for (const Row& row : rows)
        std::printf("row %s %d %.3f %.3f %.3f %d %d\n", row.what, row.baud, row.floorMs, row.figures.linkMs,
                    row.figures.modbusMs, row.figures.failures, row.figures.modbusFailures);
    std::filesystem::remove_all(home);
    return 0;
}
