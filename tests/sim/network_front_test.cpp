// The simulator served over the network, through real sockets: as a serial server in raw TCP
// mode and as a Modbus TCP gateway, in process and as the command-line tool.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "rtu_frame.h"
#include "sim_fixture.h"
#include "uart_model.h"
#include "tool_process.h"

namespace kelvo::sim::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t kTripThreshold = Address(RelayRegister::TripOnTemp);
constexpr std::uint16_t kAlarmThreshold = Address(RelayRegister::AlarmOnTemp);

// A TCP connection as a client makes it, with bytes read as they arrive.
class TcpClient {
public:
    TcpClient(const std::string& host, std::uint16_t port)
    {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
        fd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
            close(fd_);
            fd_ = -1;
        }
        freeaddrinfo(found);
    }
    ~TcpClient()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    void Send(const Bytes& bytes)
    {
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `count` bytes are in, the peer has closed, or `limit` has passed.
    Bytes ReadCount(std::size_t count, milliseconds limit = kPatience)
    {
        Bytes got;
        const Clock::time_point end = Clock::now() + limit;
        while (got.size() < count && !closed_) {
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buffer[256];
            const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    // Waits for the peer's close; false when `limit` passed first or bytes came instead.
    bool WaitForClose(milliseconds limit)
    {
        ReadCount(1, limit);
        return closed_;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// The relay's answer to a read of one register: address, function, byte count, value, CRC.
Bytes ReadAnswer(std::uint8_t slave, std::uint16_t value)
{
    Bytes frame = {slave, kReadHoldingRegisters, 2, std::uint8_t(value >> 8), std::uint8_t(value), 0, 0};
    RestampCrc(frame);
    return frame;
}

// An MBAP request: transaction, protocol 0, length, unit, then the PDU.
Bytes MbapRequest(std::uint16_t transaction, std::uint8_t unit, std::uint8_t function, std::uint16_t reg,
                  std::uint16_t word)
{
    return {std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0, 6, unit, function,
            std::uint8_t(reg >> 8), std::uint8_t(reg), std::uint8_t(word >> 8), std::uint8_t(word)};
}

Bytes MbapReadAnswer(std::uint16_t transaction, std::uint8_t unit, std::uint16_t value)
{
    return {std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0, 5, unit, kReadHoldingRegisters, 2,
            std::uint8_t(value >> 8), std::uint8_t(value)};
}

constexpr std::size_t kMbapReadAnswerLength = 11;

// The gateway's own exception for a request: transaction, protocol 0, length 3, unit, function
// with the exception flag, code.
Bytes MbapException(std::uint16_t transaction, std::uint8_t unit, std::uint8_t code)
{
    return {std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0, 3, unit, 0x80 | kReadHoldingRegisters, code};
}
constexpr std::uint8_t kTargetFailedToRespond = 0x0B;
constexpr std::uint8_t kPathUnavailable = 0x0A;

class NetworkTest : public ::testing::Test {
protected:
    // A simulator listening on a free port of `host`, with a second relay at address 2.
    void Listen(NetworkRole role, std::string host = "127.0.0.1", std::chrono::seconds idle = {},
                milliseconds gatewayTimeout = milliseconds(1000))
    {
        SimulatorOptions options;
        options.portDirectory = ports_.Path();
        options.drift = false;
        options.network.emplace();
        options.network->address = {role, std::move(host), 0};
        options.network->idleTimeout = idle;
        options.network->gatewayTimeout = gatewayTimeout;
        simulator_ = std::make_unique<RelaySimulator>(options);
        simulator_->AddRelay(2).Set(kTripThreshold, 77);
        std::string error;
        ASSERT_TRUE(simulator_->Start(error)) << error;
        ASSERT_NE(simulator_->ListeningPort(), 0);
    }
    std::unique_ptr<TcpClient> Connect(const std::string& host = "127.0.0.1")
    {
        auto client = std::make_unique<TcpClient>(host, simulator_->ListeningPort());
        EXPECT_TRUE(client->Connected());
        return client;
    }

    TempDir ports_;
    std::unique_ptr<RelaySimulator> simulator_;
};

// Every register of both relays, read as RTU frames over raw TCP, arrives with its CRC, and no
// sooner than the request and the answer take to cross the line at its speed; a write is
// answered with its echo and reaches the relay. No COM link is placed.
TEST_F(NetworkTest, SerialServerCarriesRtuFramesAtTheLinesPace)
{
    Listen(NetworkRole::SerialServer);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(simulator_->LinkPath())));
    auto client = Connect();
    const auto character = CharacterTime(simulator_->Options().line);
    for (const std::uint8_t slave : {1, 2}) {
        for (const std::uint16_t reg : kAllRelayRegisters) {
            SCOPED_TRACE("slave " + std::to_string(slave) + " register " + std::to_string(reg));
            const Clock::time_point sent = Clock::now();
            client->Send(ReadRequest(slave, reg));
            const Bytes answer = client->ReadCount(7);
            const auto took = Clock::now() - sent;
            ASSERT_EQ(answer, ReadAnswer(slave, simulator_->ModelAt(slave)->Get(reg)));
            EXPECT_GE(took, character * (kRequestLength + answer.size()));
        }
    }
    const Bytes write = WriteRequest(1, kAlarmThreshold, 70);
    client->Send(write);
    EXPECT_EQ(client->ReadCount(write.size()), write);
    EXPECT_EQ(simulator_->Model().Get(kAlarmThreshold), 70);
}

// libmodbus's own TCP client, which takes an answer only with its request's transaction
// identifier, reads and writes through the gateway, over IPv4 and IPv6; each unit identifier
// reaches its relay.
TEST_F(NetworkTest, GatewayServesLibmodbusTcpClient)
{
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        Listen(NetworkRole::ModbusTcpGateway, host);
        ModbusClient client(modbus_new_tcp_pi(host, std::to_string(simulator_->ListeningPort()).c_str()));
        ASSERT_TRUE(client);
        ASSERT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
        for (const int slave : {1, 2}) {
            modbus_set_slave(client.get(), slave);
            for (const std::uint16_t reg : kAllRelayRegisters) {
                std::uint16_t value = 0xFFFF;
                ASSERT_EQ(modbus_read_registers(client.get(), reg, 1, &value), 1) << reg << ": " << modbus_strerror(errno);
                EXPECT_EQ(value, simulator_->ModelAt(std::uint8_t(slave))->Get(reg)) << "slave " << slave << " register " << reg;
            }
        }
        modbus_set_slave(client.get(), 1);
        EXPECT_EQ(modbus_write_register(client.get(), kAlarmThreshold, 66), 1) << modbus_strerror(errno);
        EXPECT_EQ(simulator_->Model().Get(kAlarmThreshold), 66);
        // The relay's refusal comes back as its exception.
        EXPECT_EQ(modbus_write_register(client.get(), Address(RelayRegister::VentMode), 9), -1);
        EXPECT_EQ(errno, EMBXILVAL);
    }
}

// Requests sent one after another without waiting are answered in turn, each under its own
// transaction identifier and unit; a unit no relay answers for gets exception 0x0B (the target
// failed to respond) once the gateway has given up on it, and the request after it is answered.
TEST_F(NetworkTest, GatewayAnswersUnderEachRequestsTransactionAndUnit)
{
    Listen(NetworkRole::ModbusTcpGateway, "127.0.0.1", {}, milliseconds(200));
    auto client = Connect();
    Bytes requests;
    for (const Bytes& request : {MbapRequest(0xBEEF, 1, kReadHoldingRegisters, kTripThreshold, 1),
                                 MbapRequest(0x0001, 2, kReadHoldingRegisters, kTripThreshold, 1),
                                 MbapRequest(0x0203, 9, kReadHoldingRegisters, kTripThreshold, 1),
                                 MbapRequest(0xFFFF, 1, kReadHoldingRegisters, kAlarmThreshold, 1)}) {
        requests.insert(requests.end(), request.begin(), request.end());
    }
    client->Send(requests);
    Bytes expected = MbapReadAnswer(0xBEEF, 1, 90);
    for (const Bytes& answer : {MbapReadAnswer(0x0001, 2, 77), MbapException(0x0203, 9, kTargetFailedToRespond),
                                MbapReadAnswer(0xFFFF, 1, 80)})
        expected.insert(expected.end(), answer.begin(), answer.end());
    EXPECT_EQ(client->ReadCount(expected.size()), expected);
}

// What the line does to an answer reaches the client as such a line would pass it on. A lost,
// corrupted or silenced answer never arrives on the raw line, so the next request's answer is
// the next to come; the gateway answers such a request with exception 0x0B once its time is
// up. A late one comes on the raw line after the next request's answer; the gateway waits for
// it, and it comes under its own request's transaction, ahead of the next one's.
TEST_F(NetworkTest, FaultsOfTheLineReachTheClient)
{
    const struct Case {
        const char* what;
        NetworkRole role;
        std::optional<AnswerFault> fault;
        bool silent;
        enum { Never, First, Last, GatewayException } firstArrives;
    } cases[] = {
        {"raw, lost", NetworkRole::SerialServer, AnswerFault::Lose, false, Case::Never},
        {"raw, silent", NetworkRole::SerialServer, std::nullopt, true, Case::Never},
        {"raw, late", NetworkRole::SerialServer, AnswerFault::Late, false, Case::Last},
        {"gateway, lost", NetworkRole::ModbusTcpGateway, AnswerFault::Lose, false, Case::GatewayException},
        {"gateway, corrupted", NetworkRole::ModbusTcpGateway, AnswerFault::CorruptByte, false, Case::GatewayException},
        {"gateway, another slave's", NetworkRole::ModbusTcpGateway, AnswerFault::WrongSlave, false, Case::GatewayException},
        {"gateway, silent", NetworkRole::ModbusTcpGateway, std::nullopt, true, Case::GatewayException},
        {"gateway, late", NetworkRole::ModbusTcpGateway, AnswerFault::Late, false, Case::First},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The gateway waits for a late answer, and gives up on a lost one.
        Listen(c.role, "127.0.0.1", {}, milliseconds(c.fault == AnswerFault::Late ? 1000 : 200));
        if (c.fault) simulator_->Faults().Inject(*c.fault);
        simulator_->Faults().SetSilent(c.silent);
        auto client = Connect();
        const bool raw = c.role == NetworkRole::SerialServer;
        client->Send(raw ? ReadRequest(1, kTripThreshold) : MbapRequest(1, 1, kReadHoldingRegisters, kTripThreshold, 1));
        ASSERT_TRUE(simulator_->Log().WaitForCount(1, kPatience));
        simulator_->Faults().SetSilent(false);
        client->Send(raw ? ReadRequest(1, kAlarmThreshold) : MbapRequest(2, 1, kReadHoldingRegisters, kAlarmThreshold, 1));
        Bytes expected = raw ? ReadAnswer(1, 80) : MbapReadAnswer(2, 1, 80);
        const Bytes first = raw ? ReadAnswer(1, 90) : MbapReadAnswer(1, 1, 90);
        if (c.firstArrives == Case::First) expected.insert(expected.begin(), first.begin(), first.end());
        if (c.firstArrives == Case::Last) expected.insert(expected.end(), first.begin(), first.end());
        if (c.firstArrives == Case::GatewayException) {
            const Bytes exception = MbapException(1, 1, kTargetFailedToRespond);
            expected.insert(expected.begin(), exception.begin(), exception.end());
        }
        EXPECT_EQ(client->ReadCount(expected.size()), expected);
    }
}

TEST_F(NetworkTest, RawClientSeesACorruptedAnswersBrokenCrc)
{
    Listen(NetworkRole::SerialServer);
    simulator_->Faults().Inject(AnswerFault::CorruptByte);
    auto client = Connect();
    client->Send(ReadRequest(1, kTripThreshold));
    const Bytes answer = client->ReadCount(7);
    ASSERT_EQ(answer.size(), 7u);
    EXPECT_FALSE(CrcMatches(answer));
}

// One client at a time: a second is closed at once while the first goes on being served; once
// the first has left, the next one is served.
TEST_F(NetworkTest, SecondClientIsClosedAtOnce)
{
    for (const NetworkRole role : {NetworkRole::SerialServer, NetworkRole::ModbusTcpGateway}) {
        SCOPED_TRACE(std::string(Describe(role)));
        Listen(role);
        const bool raw = role == NetworkRole::SerialServer;
        const auto readsRight = [raw](TcpClient& client) {
            client.Send(raw ? ReadRequest(1, kTripThreshold) : MbapRequest(7, 1, kReadHoldingRegisters, kTripThreshold, 1));
            const Bytes expected = raw ? ReadAnswer(1, 90) : MbapReadAnswer(7, 1, 90);
            return client.ReadCount(expected.size()) == expected;
        };
        auto first = Connect();
        EXPECT_TRUE(readsRight(*first));
        auto second = Connect();
        EXPECT_TRUE(second->WaitForClose(kPatience));
        EXPECT_TRUE(readsRight(*first));
        first.reset();
        auto third = Connect();
        EXPECT_TRUE(readsRight(*third));
    }
}

// A client that sends nothing is dropped once the idle time has passed, not before; one that
// keeps asking is not; the client after a drop is served.
TEST_F(NetworkTest, IdleClientIsDroppedAndTheNextOneServed)
{
    for (const NetworkRole role : {NetworkRole::SerialServer, NetworkRole::ModbusTcpGateway}) {
        SCOPED_TRACE(std::string(Describe(role)));
        const std::chrono::seconds idle{1};
        Listen(role, "127.0.0.1", idle);
        const bool raw = role == NetworkRole::SerialServer;
        const Bytes request = raw ? ReadRequest(1, kTripThreshold) : MbapRequest(3, 1, kReadHoldingRegisters, kTripThreshold, 1);
        const Bytes answer = raw ? ReadAnswer(1, 90) : MbapReadAnswer(3, 1, 90);

        auto busy = Connect();
        const Clock::time_point busySince = Clock::now();
        while (Clock::now() - busySince < 2 * idle) {
            busy->Send(request);
            ASSERT_EQ(busy->ReadCount(answer.size()), answer);
        }
        busy.reset();

        auto quiet = Connect();
        const Clock::time_point connected = Clock::now();
        EXPECT_TRUE(quiet->WaitForClose(kPatience));
        EXPECT_GE(Clock::now() - connected, idle);

        auto next = Connect();
        next->Send(request);
        EXPECT_EQ(next->ReadCount(answer.size()), answer);
    }
}

// What cannot be the start of an MBAP request ends the connection: nothing after it could be
// framed again.
TEST_F(NetworkTest, GatewayDropsAClientThatSpeaksNoModbusTcp)
{
    Listen(NetworkRole::ModbusTcpGateway);
    auto client = Connect();
    client->Send(ReadRequest(1, kTripThreshold)); // RTU, not MBAP: its "protocol" is not 0
    EXPECT_TRUE(client->WaitForClose(kPatience));
    EXPECT_TRUE(simulator_->Log().Records().empty());
}

// A client that sends more requests at once than the gateway queues gets exception 0x0A (path
// unavailable) for those beyond, at once; every request gets exactly one answer.
TEST_F(NetworkTest, GatewayAnswersPathUnavailableBeyondItsQueue)
{
    Listen(NetworkRole::ModbusTcpGateway);
    auto client = Connect();
    constexpr std::uint16_t kRequests = 40; // one on the line and 32 queued leave 7 at least
    Bytes requests;
    for (std::uint16_t t = 0; t < kRequests; ++t) {
        const Bytes request = MbapRequest(t, 1, kReadHoldingRegisters, kTripThreshold, 1);
        requests.insert(requests.end(), request.begin(), request.end());
    }
    client->Send(requests);
    std::map<std::uint16_t, Bytes> answers;
    while (answers.size() < kRequests) {
        const Bytes header = client->ReadCount(6, milliseconds(10'000));
        ASSERT_EQ(header.size(), 6u);
        const Bytes rest = client->ReadCount(std::size_t(header[4] << 8 | header[5]), kPatience);
        Bytes whole = header;
        whole.insert(whole.end(), rest.begin(), rest.end());
        const auto transaction = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
        ASSERT_TRUE(answers.emplace(transaction, whole).second) << "answered twice: " << transaction;
    }
    int unavailable = 0;
    for (const auto& [transaction, answer] : answers) {
        if (answer == MbapException(transaction, 1, kPathUnavailable)) {
            ++unavailable;
        } else {
            EXPECT_EQ(answer, MbapReadAnswer(transaction, 1, 90)) << transaction;
        }
    }
    EXPECT_GE(unavailable, 1);
    EXPECT_EQ(simulator_->Log().Records().size(), std::size_t(kRequests - unavailable));
}

// ---- RFC 2217 ----

// Telnet with COM-PORT-OPTION as a client speaks it over a TCP connection: the options agreed,
// the line set and each setting's reply awaited, data escaped out and unescaped in.
class Rfc2217Client {
public:
    explicit Rfc2217Client(TcpClient& tcp) : tcp_(tcp) {}

    // True once the server has agreed to the option and confirmed each setting with its value.
    bool SetLine(const LineSettings& line, int dataBits = kRelayDataBits)
    {
        tcp_.Send({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kComPort});
        const std::uint32_t baud = static_cast<std::uint32_t>(line.baud);
        const std::uint8_t parity = line.parity == Parity::None ? 1 : line.parity == Parity::Odd ? 2 : 3;
        const std::vector<std::pair<std::uint8_t, Bytes>> settings = {
            {1, {std::uint8_t(baud >> 24), std::uint8_t(baud >> 16), std::uint8_t(baud >> 8), std::uint8_t(baud)}},
            {2, {std::uint8_t(dataBits)}},
            {3, {parity}},
            {4, {std::uint8_t(line.stopBits)}}};
        for (const auto& [command, value] : settings) tcp_.Send(Sub(command, value));
        const Clock::time_point end = Clock::now() + kPatience;
        while (Clock::now() < end) {
            bool all = agreed_;
            for (const auto& [command, value] : settings) all = all && replies_[std::uint8_t(command + 100)] == value;
            if (all) return true;
            Take(tcp_.ReadCount(1, milliseconds(100)));
        }
        return false;
    }
    void Send(const Bytes& data)
    {
        Bytes wire;
        for (const std::uint8_t byte : data) {
            wire.push_back(byte);
            if (byte == kIac) wire.push_back(kIac);
        }
        tcp_.Send(wire);
    }
    // Data until `count` bytes are in or `limit` has passed.
    Bytes ReadData(std::size_t count, milliseconds limit)
    {
        const Clock::time_point end = Clock::now() + limit;
        while (data_.size() < count && Clock::now() < end) Take(tcp_.ReadCount(1, milliseconds(20)));
        return std::exchange(data_, {});
    }
    // The raw bytes as they came, commands and doubled IACs included.
    const Bytes& Raw() const { return raw_; }

    static Bytes Sub(std::uint8_t command, const Bytes& value)
    {
        Bytes out{kIac, kSb, kComPort, command};
        for (const std::uint8_t byte : value) {
            out.push_back(byte);
            if (byte == kIac) out.push_back(kIac);
        }
        out.insert(out.end(), {kIac, kSe});
        return out;
    }

private:
    static constexpr std::uint8_t kIac = 255, kDo = 253, kWill = 251, kSb = 250, kSe = 240, kBinary = 0, kComPort = 44;

    void Take(const Bytes& bytes)
    {
        raw_.insert(raw_.end(), bytes.begin(), bytes.end());
        for (const std::uint8_t byte : bytes) {
            pending_.push_back(byte);
            if (pending_[0] != kIac) {
                data_.push_back(byte);
                pending_.clear();
            } else if (pending_.size() == 2 && pending_[1] == kIac) {
                data_.push_back(kIac);
                pending_.clear();
            } else if (pending_.size() == 3 && pending_[1] != kSb) {
                if (pending_[1] == kDo && pending_[2] == kComPort) agreed_ = true;
                pending_.clear();
            } else if (pending_.size() > 4 && pending_[1] == kSb && pending_[pending_.size() - 2] == kIac &&
                       pending_.back() == kSe) {
                Bytes value; // the values here hold no 0xFF
                value.assign(pending_.begin() + 4, pending_.end() - 2);
                if (pending_[2] == kComPort) replies_[pending_[3]] = value;
                pending_.clear();
            }
        }
    }

    TcpClient& tcp_;
    Bytes raw_;
    Bytes pending_;
    Bytes data_;
    bool agreed_ = false;
    std::map<std::uint8_t, Bytes> replies_;
};

// The client's negotiated settings are what the relay's UART hears its requests at: the same
// speed and parity answer (stop bits do not matter), another speed or parity gets no answer,
// even against none too, which a pseudo-terminal could not show. The simulator knows and tells
// what the client set.
TEST_F(NetworkTest, Rfc2217ClientsLineSettingsAreWhatTheRelayHears)
{
    const struct Case {
        LineSettings relay;
        LineSettings client;
        int dataBits;
        bool answered;
    } cases[] = {
        {{2400, Parity::None, 1}, {2400, Parity::None, 1}, 8, true},
        {{2400, Parity::None, 1}, {2400, Parity::None, 2}, 8, true},
        {{9600, Parity::Even, 2}, {9600, Parity::Even, 1}, 8, true},
        {{9600, Parity::Even, 1}, {9600, Parity::None, 1}, 8, false},
        {{9600, Parity::None, 1}, {9600, Parity::Even, 1}, 8, false},
        {{19200, Parity::Odd, 1}, {19200, Parity::Even, 1}, 8, false},
        {{2400, Parity::None, 1}, {9600, Parity::None, 1}, 8, false},
        {{19200, Parity::Even, 1}, {4800, Parity::Even, 1}, 8, false},
        {{9600, Parity::None, 1}, {9600, Parity::None, 1}, 7, false},
    };
    // What the simulator's thread tells, kept alive by that thread's observer for as long as the
    // simulator may call it (it outlives this function until the fixture lets it go).
    struct Told {
        std::mutex mutex;
        std::vector<std::string> events;
    };
    const auto told = std::make_shared<Told>();
    for (const Case& c : cases) {
        SCOPED_TRACE("relay " + Describe(c.relay) + ", client " + Describe(c.client) + " with " +
                     std::to_string(c.dataBits) + " data bits");
        simulator_.reset();
        {
            const std::lock_guard lock(told->mutex);
            told->events.clear();
        }
        SimulatorOptions options;
        options.portDirectory = ports_.Path();
        options.drift = false;
        options.line = c.relay;
        options.network.emplace();
        options.network->address = {NetworkRole::Rfc2217Server, "127.0.0.1", 0};
        simulator_ = std::make_unique<RelaySimulator>(options);
        simulator_->SetNetworkObserver([told](const std::string& event) {
            const std::lock_guard lock(told->mutex);
            told->events.push_back(event);
        });
        std::string error;
        ASSERT_TRUE(simulator_->Start(error)) << error;
        ASSERT_EQ(simulator_->NegotiatedLine(), (ClientLine{c.relay, 8}));
        auto tcp = Connect();
        Rfc2217Client client(*tcp);
        ASSERT_TRUE(client.SetLine(c.client, c.dataBits));
        EXPECT_EQ(simulator_->NegotiatedLine(), (ClientLine{c.client, c.dataBits}));

        client.Send(ReadRequest(1, kTripThreshold));
        ASSERT_TRUE(simulator_->Log().WaitForCount(1, kPatience));
        const RequestRecord record = simulator_->Log().Records()[0];
        EXPECT_EQ(record.outcome, c.answered ? Outcome::Answered : Outcome::NotUnderstood);
        EXPECT_EQ(record.bytes, ReadRequest(1, kTripThreshold)) << "as the client sent it";
        if (c.answered) {
            EXPECT_EQ(client.ReadData(7, kPatience), ReadAnswer(1, 90));
        }
        const std::lock_guard lock(told->mutex);
        if (c.client != c.relay || c.dataBits != 8) {
            ASSERT_EQ(told->events.size(), 2u);
            EXPECT_TRUE(told->events[1].ends_with(" set the line to " + Describe(UartSettings{c.client.baud, c.dataBits, c.client.parity, c.client.stopBits})))
                << told->events[1];
        }
    }
}

// 0xFF crosses both ways as IAC IAC: a write of 0x00FF reaches the relay whole, and a read of
// a temperature of -1 °C (0xFFFF) comes back whole.
TEST_F(NetworkTest, Rfc2217DoublesIacBothWays)
{
    Listen(NetworkRole::Rfc2217Server);
    auto tcp = Connect();
    Rfc2217Client client(*tcp);
    ASSERT_TRUE(client.SetLine({2400, Parity::None, 1}));
    const Bytes write = WriteRequest(1, kAlarmThreshold, 0x00FF);
    client.Send(write);
    ASSERT_TRUE(simulator_->Log().WaitForCount(1, kPatience));
    EXPECT_EQ(simulator_->Log().Records()[0].word, 0x00FF);
    EXPECT_EQ(simulator_->Log().Records()[0].outcome, Outcome::Answered);
    // The echo, or the relay's refusal.
    const std::size_t answer = simulator_->Log().Records()[0].exceptionCode == 0 ? write.size() : 5;
    EXPECT_EQ(client.ReadData(answer, kPatience).size(), answer);
    simulator_->Model().SetTemperature(1, -1);
    client.Send(ReadRequest(1, SensorTempRegister(1)));
    EXPECT_EQ(client.ReadData(7, kPatience), ReadAnswer(1, 0xFFFF));
    const Bytes& raw = client.Raw();
    const Bytes doubled = {0x02, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_NE(std::search(raw.begin(), raw.end(), doubled.begin(), doubled.end()), raw.end());
}

// ---- the command-line tool ----

// The start line of a tool started with --listen ... :0, and the port it names.
std::uint16_t ListeningPort(ToolProcess& tool, const std::string& scheme)
{
    const std::string line = tool.ReadLine();
    std::smatch match;
    if (!std::regex_match(line, match, std::regex("Relay simulator: " + scheme + R"(://127\.0\.0\.1:(\d+) \(.+\), 2400 bit/s 8N1, address 1)"))) {
        ADD_FAILURE() << line;
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(match[1].str()));
}

// A simulator stopped while a client is connected closes it; started again on the same port
// at once, it serves again there.
TEST(NetworkTool, RestartedSimulatorServesOnTheSamePort)
{
    std::uint16_t port = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ToolProcess tool({"--listen", "socket://127.0.0.1:" + std::to_string(port), "--no-drift"});
        ASSERT_TRUE(tool.Started());
        const std::uint16_t listening = ListeningPort(tool, "socket");
        ASSERT_NE(listening, 0);
        if (port != 0) {
            EXPECT_EQ(listening, port);
        }
        port = listening;
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.Connected());
        client.Send(ReadRequest(1, kTripThreshold));
        EXPECT_EQ(client.ReadCount(7), ReadAnswer(1, 90));
        tool.Signal(SIGTERM);
        EXPECT_TRUE(client.WaitForClose(kPatience));
        EXPECT_EQ(tool.Wait(), 0);
    }
}

// Behind rfc2217:// the tool tells what the client set the line to, and the relay hears it so.
TEST(NetworkTool, TellsTheLineAnRfc2217ClientSets)
{
    ToolProcess tool({"--listen", "rfc2217://127.0.0.1:0", "--baud", "9600", "--parity", "even", "--verbose"});
    ASSERT_TRUE(tool.Started());
    const std::string line = tool.ReadLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(Relay simulator: rfc2217://127\.0\.0\.1:(\d+) \(serial server, RFC 2217\), 9600 bit/s 8E1, address 1)")))
        << line;
    TcpClient tcp("127.0.0.1", static_cast<std::uint16_t>(std::stoi(match[1].str())));
    ASSERT_TRUE(tcp.Connected());
    EXPECT_TRUE(std::regex_search(tool.ReadLine(), std::regex("Client .* connected")));
    Rfc2217Client client(tcp);
    ASSERT_TRUE(client.SetLine({9600, Parity::None, 1}));
    EXPECT_TRUE(std::regex_search(tool.ReadLine(), std::regex(R"(Client 127\.0\.0\.1:\d+ set the line to 9600 bit/s 8N1$)")));
    client.Send(ReadRequest(1, kTripThreshold));
    const std::string logged = tool.ReadLine();
    EXPECT_TRUE(std::regex_search(logged, std::regex(R"(-> not understood \(heard as \d+ bytes, [1-9]\d* with framing or parity errors\))")))
        << logged;
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
}

// Several relays on one line, at consecutive addresses; the one after the last is nobody's.
TEST(NetworkTool, ServesSeveralRelaysOnTheLine)
{
    ToolProcess tool({"--listen", "socket://127.0.0.1:0", "--relays", "3", "--address", "5", "--verbose"});
    ASSERT_TRUE(tool.Started());
    const std::string line = tool.ReadLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(Relay simulator: socket://127\.0\.0\.1:(\d+) \(serial server, raw TCP\), 2400 bit/s 8N1, addresses 5 to 7)")))
        << line;
    TcpClient client("127.0.0.1", static_cast<std::uint16_t>(std::stoi(match[1].str())));
    ASSERT_TRUE(client.Connected());
    EXPECT_TRUE(std::regex_search(tool.ReadLine(), std::regex("Client .* connected")));
    for (const std::uint8_t slave : {5, 6, 7}) {
        client.Send(ReadRequest(slave, kTripThreshold));
        EXPECT_EQ(client.ReadCount(7), ReadAnswer(slave, 90)) << int(slave);
        EXPECT_NE(tool.ReadLine().find("slave " + std::to_string(slave) + " function 3 register 260 quantity 1 -> 90"),
                  std::string::npos);
    }
    client.Send(ReadRequest(8, kTripThreshold));
    EXPECT_NE(tool.ReadLine().find("slave 8 function 3 register 260 quantity 1 -> ignored"), std::string::npos);
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
}

TEST(NetworkTool, RefusesAPortInUse)
{
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "modbus-tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ToolProcess tool({"--listen", url});
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.ReadLine(), "kelvo-relay-sim: cannot listen on " + url + ": the port is in use (another program listens there)");
    EXPECT_EQ(tool.Wait(), 1);
    close(taken);
}

// The tool tells of its clients, drops an idle one after the seconds of its flag, and the
// faults of its flags reach a Modbus TCP client.
TEST(NetworkTool, TellsOfItsClientsAndPutsItsFaultsOnTheLine)
{
    ToolProcess tool({"--listen", "modbus-tcp://127.0.0.1:0", "--idle-timeout", "1", "--lose", "100", "--verbose"});
    ASSERT_TRUE(tool.Started());
    const std::uint16_t port = ListeningPort(tool, "modbus-tcp");
    ASSERT_NE(port, 0);
    EXPECT_EQ(tool.ReadLine(), "Idle clients dropped after 1 s");
    ModbusClient client(modbus_new_tcp("127.0.0.1", port));
    ASSERT_TRUE(client);
    modbus_set_slave(client.get(), 1);
    modbus_set_response_timeout(client.get(), 0, 300'000);
    ASSERT_EQ(modbus_connect(client.get()), 0);
    EXPECT_TRUE(std::regex_match(tool.ReadLine(), std::regex(R"( +\d+\.\d{3}  Client 127\.0\.0\.1:\d+ connected)")));
    std::uint16_t value = 0;
    EXPECT_EQ(modbus_read_registers(client.get(), kTripThreshold, 1, &value), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const std::string logged = tool.ReadLine();
    EXPECT_NE(logged.find("register 260 quantity 1 -> 90, lost"), std::string::npos) << logged;
    EXPECT_TRUE(std::regex_match(tool.ReadLine(), std::regex(R"( +\d+\.\d{3}  Client 127\.0\.0\.1:\d+ dropped after 1 s idle)")));
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(), 0);
}

TEST(NetworkTool, RefusesWhatItCannotListenOn)
{
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--listen", "tcp://127.0.0.1:4001"}, "--listen: \"tcp://127.0.0.1:4001\" is not a URL such as socket://127.0.0.1:4001 or modbus-tcp://[::1]:502"},
        {{"--listen", "socket://127.0.0.1"}, "--listen: \"socket://127.0.0.1\" is not a URL"},
        {{"--listen", "socket://::1:4001"}, "--listen: \"socket://::1:4001\" is not a URL"},
        {{"--listen", "socket://127.0.0.1:65536"}, "--listen: \"socket://127.0.0.1:65536\" is not a URL"},
        {{"--listen", "socket://:4001"}, "--listen: \"socket://:4001\" is not a URL"},
        {{"--listen", "socket://no.such.host.invalid:4001"}, "cannot listen on socket://no.such.host.invalid:4001: the name no.such.host.invalid is not known"},
        {{"--listen", "socket://192.0.2.7:4001"}, "cannot listen on socket://192.0.2.7:4001: 192.0.2.7 is not an address of this machine"},
        {{"--idle-timeout", "5"}, "--idle-timeout needs --listen"},
        {{"--listen", "socket://127.0.0.1:0", "--idle-timeout", "-1"}, "--idle-timeout: \"-1\" is not a number of seconds of 0 or more"},
        {{"--listen", "socket://127.0.0.1:0", "--com", "2"}, "--listen serves no COM link: --com and --port-dir do not go with it"},
        {{"--port-dir", "/tmp", "--listen", "socket://127.0.0.1:0"}, "--listen serves no COM link"},
        {{"--relays", "0"}, "--relays: \"0\" is not a number of relays 1..247"},
        {{"--address", "246", "--relays", "3"}, "--relays: 3 relays from address 246 go beyond address 247"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.back());
        ToolProcess tool(c.args);
        ASSERT_TRUE(tool.Started());
        const std::string line = tool.ReadLine();
        EXPECT_EQ(line.rfind("kelvo-relay-sim: " + std::string(c.error), 0), 0u) << line;
        EXPECT_NE(tool.Wait(), 0);
    }
}

TEST(NetworkTool, HelpTellsHowToListen)
{
    ToolProcess tool({"--help"});
    ASSERT_TRUE(tool.Started());
    const std::string help = tool.ReadAll();
    for (const char* text : {"--listen URL", "socket://HOST:PORT", "rfc2217://HOST:PORT", "modbus-tcp://HOST:PORT",
                             "exception 11 (0x0B", "--idle-timeout S", "--relays N", "stop\nbits do not matter"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

} // namespace
} // namespace kelvo::sim::testing
