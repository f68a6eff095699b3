// A running simulator in a port directory of its own, and the two ways the tests talk to it:
// libmodbus's RTU client on the COM link, and the raw port with bytes as they arrive.
#pragma once

#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/sim/relay_simulator.h"

namespace kelvo::sim::testing {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Bytes that came out of one read of the port, and when the read returned.
struct Burst {
    Clock::time_point at;
    Bytes bytes;
};

// The program's side of the port opened the way the link library opens it: raw, 8 data bits.
class RawPort {
public:
    RawPort(const std::filesystem::path& path, const LineSettings& line);
    ~RawPort();
    bool IsOpen() const { return fd_ >= 0; }
    void Send(const Bytes& bytes);
    // Everything that arrives within `window`.
    Bytes ReadFor(std::chrono::milliseconds window);
    // Reads until `count` bytes are in or `limit` has passed.
    Bytes ReadCount(std::size_t count, std::chrono::milliseconds limit);
    // The same, read by read, each with the time it returned.
    std::vector<Burst> ReadBursts(std::size_t count, std::chrono::milliseconds limit);

private:
    int fd_ = -1;
};

struct ModbusCloser {
    void operator()(modbus_t* context) const;
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusCloser>;

// libmodbus's RTU client on `path`, connected, for slave `slave`.
ModbusClient ConnectClient(const std::filesystem::path& path, const LineSettings& line, int slave = 1,
                           std::chrono::milliseconds responseTimeout = std::chrono::milliseconds(500));

// Request frames with their CRC.
Bytes ReadRequest(std::uint8_t slave, std::uint16_t reg);
Bytes WriteRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);
bool CrcMatches(const Bytes& frame);

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { StartSimulator(LineSettings{}); }
    // Replaces the running simulator by one with these line settings and address.
    void StartSimulator(const LineSettings& line, std::uint8_t slave = 1);
    // ... or by one with these options, in the test's port directory and without drift.
    void StartSimulator(SimulatorOptions options);

    TempDir ports_;
    std::unique_ptr<RelaySimulator> simulator_;
};

} // namespace kelvo::sim::testing
