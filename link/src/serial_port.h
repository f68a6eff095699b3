// The port as the link needs it, a serial device or a network line: its set-up at the open, and
// the operations of a transaction. The link's logic (link_port.cpp, link_transaction.cpp) calls
// only this interface; each platform implements the serial port in a file of its own
// (serial_port_posix.cpp here) together with OpenSerialDevice, and each network transport has its
// own file behind network_port.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "line_settings.h"
#include "network_failure.h"

namespace kelvo::link {

// The port's time-outs (all five 1 ms), with the read interval replaced by the quiet gap of the
// line. A read of N bytes lasts at most N * readPerByte + readConstant (the read window; the
// transaction ends a read earlier, see link_transaction.cpp); a write of N bytes gives up after
// N * writePerByte + writeConstant.
struct PortTimeouts {
    std::chrono::nanoseconds readQuietGap{std::chrono::milliseconds(1)};
    std::chrono::nanoseconds readPerByte{std::chrono::milliseconds(1)};
    std::chrono::nanoseconds readConstant{std::chrono::milliseconds(1)};
    std::chrono::nanoseconds writePerByte{std::chrono::milliseconds(1)};
    std::chrono::nanoseconds writeConstant{std::chrono::milliseconds(1)};
    // One character on the wire: no two arrive closer than this. Zero where no character timing
    // survives (a network line).
    std::chrono::nanoseconds characterTime{0};

    bool operator==(const PortTimeouts&) const = default;
};

// How a wait for received bytes ended.
enum class InputWait {
    Arrived,  // bytes are waiting to be read
    TimedOut, // the deadline passed with none
    Failed,   // the device reports an error (unplugged, hung up); the deadline has been waited out
};

// What a port keeps of a serial line's properties. A local serial port keeps both defaults; a
// network transport neither.
struct PortNature {
    // Bytes arrive with the line's character timing, so a silence may end a frame. Over TCP the
    // bytes come in segments of the sender's choosing, and only an answer's own length ends it.
    bool characterTiming = true;
    // Each answer names the request it answers (Modbus TCP's transaction identifier) and the port
    // passes on no other, so a late answer can never land in a later request's read.
    bool answersNamed = false;
    // The port has line settings of its own to set (speed, parity, stop bits). A Modbus TCP
    // gateway has none: its serial side is the gateway's, and only the unit id reaches a device.
    bool lineSettings = true;
};

// The steps of a port's set-up in the order the open takes them. A serial port has the six of
// fnCOM_Open, each with its own message; a network line has one, the connection, made with the line
// settings because RFC 2217 sets them on the server's port.
enum class SetupStep {
    Connect,
    ReadLineSettings,
    WriteLineSettings,
    ReadTimeouts,
    WriteTimeouts,
    SetQueueSizes,
    WaitUntilSent, // FlushFileBuffers: bytes received stay queued
};

// What the open asks of a port before its first transaction.
struct PortSetup {
    LineSettings line;
    PortTimeouts timeouts;
    std::size_t receiveQueueBytes = 0;
    std::size_t sendQueueBytes = 0;
};

// The step at which a set-up stopped, and why.
struct SetupFailure {
    SetupStep step = SetupStep::Connect;
    NetworkFailure network = NetworkFailure::None; // for SetupStep::Connect
    int error = 0;                                 // the errno, where the system gave one
};

class SerialPort {
public:
    virtual ~SerialPort() = default; // closes the port

    virtual PortNature Nature() const { return {}; }

    // Makes the port ready for transactions; the step that failed, or nothing.
    virtual std::optional<SetupFailure> SetUp(const PortSetup& setup) = 0;

    // Returns once the bytes written have left (tcdrain); bytes received stay queued.
    virtual bool WaitUntilSent() = 0;
    // Drops the bytes waiting in the receive queue.
    virtual bool DiscardReceived() = 0;
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // Whatever has been received, without waiting: the number of bytes delivered (possibly 0,
    // never more than buffer.size()), or nothing when the device reports an error (unplugged,
    // hung up). How long a read lasts is decided by the caller, with WaitForInput.
    virtual std::optional<std::size_t> ReadReceived(std::span<std::uint8_t> buffer) = 0;
    // Waits until bytes have been received or the deadline has passed. An error does not end the
    // wait before the deadline, so that a caller that repeats transactions on a vanished port
    // never spins.
    virtual InputWait WaitForInput(std::chrono::steady_clock::time_point deadline) = 0;

    // Sets new line settings on the open port, which stays open: the step that failed, or nothing.
    // A port without line settings of its own (PortNature::lineSettings false) has nothing to do.
    virtual std::optional<SetupFailure> ChangeLine(const LineSettings& /*line*/) { return std::nullopt; }
    // What the port adds to every answer's arrival beyond the wire, as far as it knows it: a USB
    // adapter's latency timer, a network line's round trip as its connection measured it.
    virtual std::optional<std::chrono::microseconds> Latency() const { return std::nullopt; }

    // The clock of the deadlines above, and a sleep on it (a scripted port keeps its own).
    virtual std::chrono::steady_clock::time_point Now() const = 0;
    virtual void SleepUntil(std::chrono::steady_clock::time_point deadline) = 0;
};

// Opens the device at path for exclusive use; null when that fails, with `error` set to the
// errno that says why (EBUSY for a port another opener holds, ENOTTY for no character device).
std::unique_ptr<SerialPort> OpenSerialDevice(const std::string& path, int& error);

} // namespace kelvo::link
