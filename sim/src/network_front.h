// The relay's line reached over the network, as sites reach their RS-485 lines: an Ethernet
// serial server in raw TCP mode (the client's bytes go onto the line as they come, the line's
// bytes back as they arrive), the same speaking Telnet with the COM Port Control option (RFC
// 2217: the client sets the line settings its bytes cross at), or a Modbus TCP gateway (each
// MBAP request becomes an RTU frame on the line, its answer goes back under the request's
// transaction identifier and unit; a relay that does not answer in time gets exception 0x0B,
// a request beyond the gateway's queue 0x0A).
//
//   TCP client <-> network front <-> slave | master <-> line emulator <-> device
//
// The front takes the place of the program on the port pseudo-terminal, which it sets to the
// relay's line settings as a serial server's port is set up for its line, so pacing and faults
// stay the line emulator's. Under RFC 2217 the settings the client negotiates go to the line
// emulator directly (MasterLine), tied to the byte of the stream they hold from: a
// pseudo-terminal would lose even parity. One client at a time: a second one is accepted and closed at once,
// as a serial server configured for one connection does. One thread; Run ends when the stop
// descriptor becomes readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/sim/line_settings.h"
#include "kelvo/sim/listen_address.h"
#include "telnet_com_port.h"
#include "unique_fd.h"

namespace kelvo::sim {

class MasterLine;

struct NetworkFrontConfig {
    ListenAddress address;
    std::string portPath; // the port pseudo-terminal's slave
    LineSettings line;    // what the port is set to (under RFC 2217: at each connection's start)
    MasterLine* masterLine = nullptr; // RFC 2217: where the client's line settings go
    int stopFd = -1;
    // A client with no byte crossing either way for this long is dropped; 0: never.
    std::chrono::seconds idleTimeout{0};
    // How long the gateway waits for the relay's answer before it gives up on a request.
    std::chrono::milliseconds gatewayTimeout{1000};
    // Told of each client that comes, is refused, leaves or is dropped; called on the front's
    // thread.
    std::function<void(const std::string&)> observer;
};

class NetworkFront : private TelnetComPort::Sink {
public:
    explicit NetworkFront(NetworkFrontConfig config);

    // Listens and opens the port. False with `error` saying why in plain words.
    bool Open(std::string& error);
    // The port listened on (the one chosen when the address asked for 0).
    std::uint16_t Port() const { return listenPort_; }

    void Run();

private:
    using Clock = std::chrono::steady_clock;

    struct GatewayRequest {
        std::uint16_t transaction = 0;
        std::uint8_t unit = 0;
        std::vector<std::uint8_t> pdu;
    };

    void Accept(Clock::time_point now);
    void CloseClient(const std::string& why);
    void ReadClient(Clock::time_point now);
    void ReadPort(Clock::time_point now);
    void SendToClient(Clock::time_point now);
    void WriteToPort();
    bool TakeGatewayRequests();
    void DispatchGatewayRequest(Clock::time_point now);
    void CollectGatewayAnswer();
    std::optional<Clock::time_point> NextDeadline() const;
    void Tell(const std::string& event) const;
    void AnswerGatewayException(const GatewayRequest& request, std::uint8_t code);
    void DropToPort(); // what waits to go onto the line never will
    // What the RFC 2217 client sent, in order.
    void Data(std::uint8_t byte) override;
    void Reply(const std::vector<std::uint8_t>& bytes) override;
    void LineSet(const UartSettings& line) override;
    void Purge(bool fromLine, bool toLine) override;

    NetworkFrontConfig config_;
    UniqueFd listener_;
    std::uint16_t listenPort_ = 0;
    UniqueFd line_; // the port pseudo-terminal

    UniqueFd client_;
    std::string peer_;
    Clock::time_point lastActivity_;
    std::vector<std::uint8_t> fromClient_;
    std::vector<std::uint8_t> toClient_;
    std::vector<std::uint8_t> toPort_;
    std::uint64_t queuedForPort_ = 0; // bytes ever put in toPort_, less those dropped from it
    TelnetComPort telnet_;
    UartSettings toldLine_; // the line settings last told of

    std::deque<GatewayRequest> queue_;
    std::optional<GatewayRequest> inFlight_;
    Clock::time_point answerDeadline_;
    std::vector<std::uint8_t> answer_;
};

} // namespace kelvo::sim
