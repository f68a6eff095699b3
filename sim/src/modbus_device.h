// The relay's device side: a libmodbus RTU server on one end of a pseudo-terminal, answering
// from the relay model. Its thread serves one request at a time and reports each outcome.
#pragma once

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/sim/line_settings.h"
#include "kelvo/sim/relay_model.h"
#include "unique_fd.h"

namespace kelvo::sim {

struct DeviceResult {
    enum class Kind { Answered, Ignored, Malformed };
    Kind kind = Kind::Malformed;
    std::size_t answerLength = 0; // bytes the device wrote
    std::uint8_t exceptionCode = 0;
    std::uint16_t value = 0;
};

class ModbusDevice {
public:
    ModbusDevice(RelayModel& model, int stopFd);
    ~ModbusDevice();
    ModbusDevice(const ModbusDevice&) = delete;
    ModbusDevice& operator=(const ModbusDevice&) = delete;

    bool Open(const std::string& path, const LineSettings& line, std::uint8_t slave, std::string& error);
    // Thread body: serves requests until the stop descriptor becomes readable.
    void Run();

    // Further relays on the same line, each answering at its own address from its own model;
    // added before Run. The line hands over only requests for an address it serves, and names
    // that address before the request's bytes.
    void AddRelay(std::uint8_t slave, RelayModel& model);
    void ExpectSlave(std::uint8_t slave);

    // Readable while results wait to be taken.
    int ResultFd() const { return resultReady_.Get(); }
    std::optional<DeviceResult> TakeResult();

private:
    DeviceResult Serve(const std::uint8_t* request, int length);
    void Post(const DeviceResult& result);
    void ServeExpectedSlave();
    RelayModel& ModelFor(std::uint8_t slave);

    RelayModel& model_;
    std::map<std::uint8_t, RelayModel*> otherRelays_;
    std::atomic<int> expectedSlave_{-1};
    int stopFd_;
    modbus_t* context_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    UniqueFd resultReady_;
    std::mutex mutex_;
    std::optional<DeviceResult> result_;
};

} // namespace kelvo::sim
