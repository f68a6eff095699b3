// The wire between the program's port and the device: hands each request to the device once
// it has fully crossed the line, paces the answer back one character time per byte, and applies
// the injected faults. Both ways the bytes cross as bits (uart_model.h): the request sent at the
// master's settings and received at the relay's, the answer the other way round, so at other
// line settings the relay hears what its UART makes of the request (and acts only on a frame
// without framing or parity errors that is for it and checks out), and the master gets what its
// UART makes of an answer.
// What reaches the program's side passes through the model of its USB adapter, echo included.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "kelvo/sim/line_faults.h"
#include "kelvo/sim/line_settings.h"
#include "kelvo/sim/relay_simulator.h"
#include "kelvo/sim/request_log.h"
#include "modbus_device.h"
#include "uart_model.h"
#include "usb_adapter.h"

namespace kelvo::sim {

class MasterLine;

struct LineEmulatorConfig {
    int portMaster = -1;   // where the program's requests arrive and its answers go
    int portSlave = -1;    // the program's side, for the line settings it has set
    // Where a network client sets the master's line settings (RFC 2217); null: the program's
    // side of the port says them.
    MasterLine* masterLine = nullptr;
    int deviceMaster = -1; // the device's side
    int stopFd = -1;       // readable once the emulator is to end
    LineSettings relayLine;
    std::uint8_t slaveAddress = 1;
    std::vector<std::uint8_t> otherAddresses; // further relays on the line
    std::chrono::nanoseconds turnaround{0};
    bool wholeAnswers = false; // deliver each part of an answer at once, at its last byte's time
    std::chrono::nanoseconds adapterLatency{0}; // see UsbAdapter; 0 for none
    std::chrono::nanoseconds adapterPhase{0};
    bool echo = false; // the program's own bytes come back to it as they cross the line
    TurnaroundByte turnaroundByte = TurnaroundByte::None;
};

class LineEmulator {
public:
    LineEmulator(const LineEmulatorConfig& config, ModbusDevice& device, FaultPlan& faults, RequestLog& log);

    // Thread body: runs until the stop descriptor becomes readable.
    void Run();

private:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        Clock::time_point start;
        Clock::duration characterTime{};
        UartSettings master;             // what the master sent and receives at
        std::vector<std::uint8_t> bytes; // as the master sent them
        std::vector<std::uint8_t> heard; // as the relay's UART made them out
        int characterErrors = 0;         // of those, received with a framing or parity error

        Clock::time_point End() const { return start + characterTime * static_cast<long>(bytes.size()); }
    };
    // An answer on its way out: its characters from `start` on, at the relay's settings; a split
    // answer's second part begins at `secondPartFrom`.
    struct Answer {
        Clock::time_point start;
        std::vector<SentCharacter> sent;
        std::chrono::nanoseconds secondPartFrom{};
    };
    struct Transmission {
        Clock::time_point start;
        Clock::time_point end;
    };

    bool WaitForEvents(std::optional<Clock::time_point> deadline);
    std::optional<Clock::time_point> NextDeadline() const;
    void ReadPort(Clock::time_point now);
    UartSettings MasterSettings(std::uint64_t byte) const;
    void Hear(Frame& frame) const;
    void ReadDevice();
    void HandToDevice(Clock::time_point now);
    void CollectAnswer(Clock::time_point now);
    void Schedule(std::vector<std::uint8_t> answer, Clock::time_point start, std::optional<AnswerFault> fault);
    void ReleaseAnswers(Clock::time_point now);
    Clock::time_point FreeSlot(Clock::time_point start, Clock::duration length) const;
    void Deliver(Clock::time_point now);
    void TurnAround(const Frame& request);
    RequestRecord RecordOf(const Frame& frame, Outcome outcome) const;
    bool Serves(std::uint8_t address) const;

    LineEmulatorConfig config_;
    ModbusDevice& device_;
    FaultPlan& faults_;
    RequestLog& log_;
    Clock::duration relayCharacterTime_;
    UartSettings relayUart_;
    std::uint64_t portBytes_ = 0; // read from the port since the start

    std::optional<Frame> incoming_;
    std::deque<Frame> complete_;
    std::optional<Frame> atDevice_;
    Clock::time_point handedAt_;
    std::optional<DeviceResult> result_;
    std::vector<std::uint8_t> deviceOutput_;
    std::multimap<Clock::time_point, Answer> answers_;
    std::multimap<Clock::time_point, std::uint8_t> outgoing_;
    std::vector<Transmission> busy_;
    UsbAdapter adapter_;
};

} // namespace kelvo::sim
