// The line settings of the master's end of the line where a network client sets them (RFC 2217),
// each tied to the byte of the client's stream from which it holds: bytes sent before a change
// crossed the line at the old settings, however late the line emulator reads them. Thread-safe:
// the network front sets, the line emulator reads.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "uart_model.h"

namespace kelvo::sim {

class MasterLine {
public:
    explicit MasterLine(const UartSettings& initial) : current_(initial), latest_(initial) {}

    // From the byte numbered `fromByte` on (bytes put on the line are counted from 0 at the
    // start), `uart` holds.
    void Set(std::uint64_t fromByte, const UartSettings& uart);
    // Bytes from `count` on that were counted will never come (the server dropped them): changes
    // waiting beyond take effect at `count`.
    void Truncate(std::uint64_t count);
    // The settings byte `byte` crossed at; bytes are asked for in order.
    UartSettings At(std::uint64_t byte);
    // What the client set last.
    UartSettings Latest() const;

private:
    struct Change {
        std::uint64_t fromByte;
        UartSettings uart;
    };

    mutable std::mutex mutex_;
    UartSettings current_;
    UartSettings latest_;
    std::deque<Change> pending_;
};

} // namespace kelvo::sim
