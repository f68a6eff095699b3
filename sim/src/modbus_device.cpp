#include "modbus_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "rtu_frame.h"

namespace kelvo::sim {

namespace {

// The mapping covers the relay's whole address range; the model decides which addresses exist.
constexpr std::uint16_t kFirstRegister = 256;
constexpr std::uint16_t kRegisterSpan = 354 - 256 + 1;

// The line emulator hands a request over in one piece, so a pause between its bytes means the
// frame is broken; waiting long for the rest would only hold up the next request.
constexpr int kByteTimeoutUs = 50'000;

// The device's pseudo-terminal carries bytes, not bits: parity and stop bits belong to the
// emulated wire, which checks them against the program's port.
constexpr char kDeviceParity = 'N';
constexpr int kDeviceStopBits = 1;

} // namespace

ModbusDevice::ModbusDevice(RelayModel& model, int stopFd)
    : model_(model), stopFd_(stopFd), resultReady_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ModbusDevice::~ModbusDevice()
{
    if (context_) {
        modbus_close(context_);
        modbus_free(context_);
    }
    if (mapping_) modbus_mapping_free(mapping_);
}

bool ModbusDevice::Open(const std::string& path, const LineSettings& line, std::uint8_t slave, std::string& error)
{
    if (!resultReady_) return error = std::string("eventfd: ") + std::strerror(errno), false;
    context_ = modbus_new_rtu(path.c_str(), line.baud, kDeviceParity, kRelayDataBits, kDeviceStopBits);
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister, kRegisterSpan, 0, 0);
    if (!context_ || !mapping_) return error = "libmodbus: out of memory", false;
    if (modbus_set_slave(context_, slave) != 0 || modbus_connect(context_) != 0) {
        return error = "libmodbus on " + path + ": " + modbus_strerror(errno), false;
    }
    modbus_set_byte_timeout(context_, 0, kByteTimeoutUs);
    return true;
}

void ModbusDevice::Run()
{
    std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    const int fd = modbus_get_socket(context_);
    for (;;) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if ((fds[1].revents & POLLIN) == 0) continue;
        ServeExpectedSlave();
        const int length = modbus_receive(context_, request);
        DeviceResult result;
        if (length == 0) {
            result.kind = DeviceResult::Kind::Ignored;
        } else if (length > 0) {
            result = Serve(request, length);
        }
        // Whatever libmodbus left of an overlong frame must not start the next request.
        tcflush(fd, TCIFLUSH);
        Post(result);
    }
}

DeviceResult ModbusDevice::Serve(const std::uint8_t* request, int length)
{
    const std::span<const std::uint8_t> frame(request, static_cast<std::size_t>(length));
    const std::uint8_t function = frame[kFunctionOffset];
    const std::uint16_t reg = Field16(frame, kRegisterOffset);
    const DeviceReply reply = ModelFor(frame[kSlaveOffset]).Handle(function, reg, Field16(frame, kWordOffset));
    DeviceResult result{DeviceResult::Kind::Answered, 0, reply.exceptionCode, reply.value};
    int sent = 0;
    if (reply.exceptionCode != 0) {
        sent = modbus_reply_exception(context_, request, reply.exceptionCode);
    } else {
        if (function == kReadHoldingRegisters) mapping_->tab_registers[reg - kFirstRegister] = reply.value;
        sent = modbus_reply(context_, request, length, mapping_);
    }
    if (sent <= 0) return {DeviceResult::Kind::Malformed};
    result.answerLength = static_cast<std::size_t>(sent);
    return result;
}

void ModbusDevice::AddRelay(std::uint8_t slave, RelayModel& model) { otherRelays_[slave] = &model; }

void ModbusDevice::ExpectSlave(std::uint8_t slave) { expectedSlave_.store(slave); }

// libmodbus serves one slave address per context: the one the line has named becomes it.
void ModbusDevice::ServeExpectedSlave()
{
    const int slave = expectedSlave_.exchange(-1);
    if (slave >= 0) modbus_set_slave(context_, slave);
}

RelayModel& ModbusDevice::ModelFor(std::uint8_t slave)
{
    const auto other = otherRelays_.find(slave);
    return other != otherRelays_.end() ? *other->second : model_;
}

void ModbusDevice::Post(const DeviceResult& result)
{
    {
        std::lock_guard lock(mutex_);
        result_ = result;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(resultReady_.Get(), &one, sizeof one);
}

std::optional<DeviceResult> ModbusDevice::TakeResult()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto drained = read(resultReady_.Get(), &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(result_, std::nullopt);
}

} // namespace kelvo::sim
