/*
 * Provides the pieces the simulator tests share: a temporary port directory, a raw serial port set
 * up with termios, a connected libmodbus RTU client, and CRC-stamped request frames. SimulatorTest
 * owns the port directory and the running RelaySimulator, and every StartSimulator call rebuilds
 * the simulator in that directory with drift turned off. Tests then reach the simulator's ports
 * either through ConnectClient or through RawPort.
 */
#include "sim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "rtu_frame.h"

namespace kelvo::sim::testing {

namespace {

// Speeds not listed here fall back to B2400, so a setting of 38400 opens the raw port at 2400
// baud.
speed_t SpeedOf(int baud)
{
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    default: return B2400;
    }
}

char ParityLetter(Parity parity)
{
    return parity == Parity::Even ? 'E' : parity == Parity::Odd ? 'O' : 'N';
}

Bytes Request(std::uint8_t slave, std::uint8_t function, std::uint16_t reg, std::uint16_t word)
{
    // The two trailing zeros hold the place of the CRC, which RestampCrc then writes.
    Bytes frame = {slave, function, std::uint8_t(reg >> 8), std::uint8_t(reg), std::uint8_t(word >> 8), std::uint8_t(word), 0, 0};
    RestampCrc(frame);
    return frame;
}

} // namespace

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-sim-XXXXXX").string();
    // mkdtemp fills in the Xs in place. If it fails, path_ stays empty and the destructor removes
    // nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

RawPort::RawPort(const std::filesystem::path& path, const LineSettings& line)
{
    // The port is non-blocking, so reads never wait; ReadBursts does its waiting in poll. If open
    // fails, fd_ stays negative and IsOpen returns false.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, SpeedOf(line.baud));
    // The parity and stop flags are cleared first, so settings left over from tcgetattr cannot
    // survive.
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    if (line.parity != Parity::None) tio.c_cflag |= PARENB;
    if (line.parity == Parity::Odd) tio.c_cflag |= PARODD;
    if (line.stopBits == 2) tio.c_cflag |= CSTOPB;
    tcsetattr(fd_, TCSANOW, &tio);
}

RawPort::~RawPort()
{
    if (fd_ >= 0) close(fd_);
}

void RawPort::Send(const Bytes& bytes)
{
    // A short write fails the test fatally, but only returns from Send.
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

Bytes RawPort::ReadFor(std::chrono::milliseconds window)
{
    // A count of SIZE_MAX can never be reached, so reading stops only when the window ends.
    return ReadCount(SIZE_MAX, window);
}

Bytes RawPort::ReadCount(std::size_t count, std::chrono::milliseconds limit)
{
    Bytes got;
    for (const Burst& burst : ReadBursts(count, limit)) got.insert(got.end(), burst.bytes.begin(), burst.bytes.end());
    return got;
}

std::vector<Burst> RawPort::ReadBursts(std::size_t count, std::chrono::milliseconds limit)
{
    std::vector<Burst> bursts;
    std::size_t got = 0;
    const Clock::time_point end = Clock::now() + limit;
    while (got < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd fd{fd_, POLLIN, 0};
        // A timeout or error goes back to the deadline check, which ends the loop.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) continue;
        bursts.push_back({Clock::now(), Bytes(buffer, buffer + n)});
        // got can exceed count, since one read takes up to 256 bytes: with a count of 8, a single
        // 10-byte read returns all 10.
        got += static_cast<std::size_t>(n);
    }
    return bursts;
}

void ModbusCloser::operator()(modbus_t* context) const
{
    modbus_close(context);
    modbus_free(context);
}

ModbusClient ConnectClient(const std::filesystem::path& path, const LineSettings& line, int slave,
                           std::chrono::milliseconds responseTimeout)
{
    ModbusClient client(modbus_new_rtu(path.c_str(), line.baud, ParityLetter(line.parity), 8, line.stopBits));
    if (!client) return client;
    modbus_set_slave(client.get(), slave);
    const auto ms = responseTimeout.count();
    // The timeout is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    modbus_set_response_timeout(client.get(), static_cast<std::uint32_t>(ms / 1000), static_cast<std::uint32_t>(ms % 1000 * 1000));
    // If connecting fails, the client is reset, which frees the context through ModbusCloser, and
    // the caller receives null.
    if (modbus_connect(client.get()) != 0) client.reset();
    return client;
}

Bytes ReadRequest(std::uint8_t slave, std::uint16_t reg) { return Request(slave, kReadHoldingRegisters, reg, 1); }

Bytes WriteRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value)
{
    return Request(slave, kWriteSingleRegister, reg, value);
}

bool CrcMatches(const Bytes& frame)
{
    // A frame too short to hold at least one byte plus the CRC never matches.
    if (frame.size() < kCrcLength + 1) return false;
    Bytes copy = frame;
    RestampCrc(copy);
    return copy == frame;
}

void SimulatorTest::StartSimulator(const LineSettings& line, std::uint8_t slave)
{
    SimulatorOptions options;
    options.line = line;
    options.slaveAddress = slave;
    StartSimulator(options);
}

void SimulatorTest::StartSimulator(SimulatorOptions options)
{
    // The old simulator is destroyed before the new one is built in the same port directory.
    simulator_.reset();
    options.portDirectory = ports_.Path();
    options.drift = false;
    simulator_ = std::make_unique<RelaySimulator>(options);
    std::string error;
    ASSERT_TRUE(simulator_->Start(error)) << error;
}

} // namespace kelvo::sim::testing
