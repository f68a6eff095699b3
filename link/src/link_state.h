// The library's state, once per process. Internal: the entry
// points use it, and tests that link kelvo_link_core read and set it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "KelvoLink.h"
#include "modbus_frame.h"
#include "serial_port.h"

namespace kelvo::link {

inline constexpr std::uint32_t kReadDelayAfterOpenMs = 10;
inline constexpr std::uint32_t kWriteDelayAfterOpenMs = 50;

// How the open reaches a device; tests put a fake port here.
using SerialDeviceOpener = std::unique_ptr<SerialPort> (*)(const std::string& path);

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
    SerialDeviceOpener openDevice = &OpenSerialDevice;
};

LinkState& State();

} // namespace kelvo::link
