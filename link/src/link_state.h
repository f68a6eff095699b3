// The library's state, once per process. Internal: the entry
// points use it, and tests that link kelvo_link_core read and set it directly.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KelvoLink.h"
#include "modbus_frame.h"
#include "serial_port.h"

namespace kelvo::link {

inline constexpr std::uint32_t kReadDelayAfterOpenMs = 10;
inline constexpr std::uint32_t kWriteDelayAfterOpenMs = 50;

// What the line may still bring from one slave. A Modbus RTU answer does not name the register it
// answers, so an answer is only taken while no earlier request to the same slave can still be
// answered: see link_transaction.cpp.
struct SlaveWatch {
    // A request went without a completed answer, and its answer may still come until quietBy.
    bool answerOwed = false;
    std::chrono::steady_clock::time_point quietBy{};
    // Requests went out while an answer was owed, so more than one answer may still come.
    bool severalOwed = false;
    // The last listen heard nothing at all: the slave is not answering, and the line is not
    // listened to for it again until something is heard.
    bool silent = false;
};

// One watch per slave address: a slave that does not answer costs the others nothing.
using LineWatch = std::array<SlaveWatch, 256>;

// Whether the line returns every request to the master before the answer (half-duplex adapters
// without echo suppression). Learnt anew on every open port.
enum class LineEcho {
    Unknown, // no evidence yet
    Present, // a request's exact copy arrived where its answer was read
    Absent,  // a read answer came without one, or nothing came at all
};

// How the open reaches a device; tests put a fake port here.
using SerialDeviceOpener = std::unique_ptr<SerialPort> (*)(const std::string& path, int& error);

struct LinkState {
    // The one open port, owned. Deliberately a plain pointer: unloading the library does not
    // close the port, so the state has nothing to destroy.
    SerialPort* port = nullptr;
    std::uint32_t readDelayMs = 0;
    std::uint32_t writeDelayMs = 0;
    KelvoMessageOwner* owner = nullptr;
    std::array<std::uint8_t, kRequestSize> request{};
    std::size_t requestLength = 0;
    std::array<std::uint8_t, kResponseCapacity> response{};
    std::size_t responseLength = 0;
    PortTimeouts timeouts;      // as handed to the open port
    LineWatch watch{};
    LineEcho echo = LineEcho::Unknown;
    int lastOutcome = KELVO_OUTCOME_NONE; // fnLastOutcome
    int lastException = 0;                // fnLastException: the code of the last exception answer
    int lastStray = -1;                   // fnLastStray: whose bytes the last probe met, -1 none
    LineSettings line;                    // the open port's line, as last set
    // A probe's read window (fnProbe03), from the request's first byte; nothing: the read window
    // of the time-outs.
    std::optional<std::chrono::nanoseconds> readWindow;
    KelvoOpenReport lastOpen{};           // fnLastOpen
    SerialDeviceOpener openDevice = &OpenSerialDevice;
};

LinkState& State();

} // namespace kelvo::link
