// The real link library on network lines: a COM link whose target is a URL, reached through
// Debian's ser2net (raw TCP and telnet with RFC 2217) in front of the relay simulator's
// pseudo-terminal, and through a Modbus TCP gateway of libmodbus. Every value must be its
// register's, every failure counted and explained, and reads must come back by themselves.
#include <KelvoLink.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <map>
#include <memory>
#include <ostream>
#include <tuple>

#include "link_network_fixture.h"
#include "link_relay_fixture.h"
#include "relay_register.h"

namespace kelvo::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kNetworkCom = 9; // the relay fixture's own link is COM7, in the same directory
constexpr const char* kOpenFailed = "Ошибка открытия COM порта. ";

// Registers read round and round, each holding a value no other one holds.
const std::map<std::uint16_t, std::uint16_t> kValues = {
    {Address(RelayRegister::AlarmOnTemp), 81}, {Address(RelayRegister::AlarmDiff), 3},
    {Address(RelayRegister::TripOnTemp), 92},  {Address(RelayRegister::TripDiff), 4},
    {Address(RelayRegister::VentOnTemp), 55},  {Address(RelayRegister::VentDiff), 6},
    {Address(RelayRegister::RelayDelay), 7},
};
constexpr std::uint16_t kFirst = Address(RelayRegister::AlarmOnTemp);
constexpr std::uint16_t kSecond = Address(RelayRegister::TripOnTemp);

enum class Transport { Raw, Rfc2217, ModbusTcp };

const char* NameOf(Transport t)
{
    switch (t) {
    case Transport::Raw: return "socket";
    case Transport::Rfc2217: return "rfc2217";
    case Transport::ModbusTcp: return "modbus_tcp";
    }
    return "?";
}

class LinkNetwork : public LinkRelayTest {
protected:
    std::filesystem::path Directory() { return Relay().Options().portDirectory.parent_path(); }

    // COM<kNetworkCom> -> url, as a user links it.
    void LinkTo(const std::string& url)
    {
        const std::filesystem::path link = Relay().Options().portDirectory / ("COM" + std::to_string(kNetworkCom));
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(url, link);
    }

    int OpenNetwork(int baud = 19200) { return fnCOM_Open(kNetworkCom, BaudIndex(baud), 0, 0, 0); }

    // The open failed with the open message, what was tried and the reason in one line.
    void ExpectOpenFailure(const std::string& url, const std::string& why)
    {
        ASSERT_FALSE(Boxes().empty());
        const ShownBox& box = Boxes().back();
        const std::string first = kOpenFailed + url + "\r\n";
        EXPECT_EQ(box.text.substr(0, first.size()), first) << box.text;
        EXPECT_NE(box.text.find(why, first.size()), std::string::npos) << box.text;
        EXPECT_EQ(box.text.find('\n', first.size()), std::string::npos) << "one line of reason: " << box.text;
        EXPECT_EQ(box.caption, "Ошибка COM");
        EXPECT_EQ(box.type, KELVO_MB_ICONERROR);
    }

    static bool HaveSer2net() { return !Ser2net::Program().empty(); }
};

// The relay behind one transport: ser2net in front of the simulator, or the gateway.
class Peer {
public:
    Peer(Transport transport, sim::RelaySimulator& relay, const std::filesystem::path& directory,
         std::chrono::milliseconds idleDrop = 0ms)
        : transport_(transport), relay_(relay), port_(FreeLoopbackPort())
    {
        if (transport == Transport::ModbusTcp) {
            gateway_ = std::make_unique<ModbusTcpGateway>(port_);
            gateway_->DropIdleAfter(idleDrop);
        } else {
            Ser2net::Options options;
            options.mode = transport == Transport::Raw ? Ser2net::Mode::Raw : Ser2net::Mode::Rfc2217;
            options.idleTimeoutSeconds = static_cast<int>((idleDrop + 999ms) / 1s);
            options.baud = relay.Options().line.baud;
            ser2net_ = std::make_unique<Ser2net>(directory, relay.DevicePath(), port_, options);
        }
        for (const auto& [reg, value] : kValues) {
            Set(reg, value);
        }
    }

    bool Start(std::string& error) { return gateway_ ? gateway_->Start(error) : ser2net_->Start(error); }
    void Stop() { gateway_ ? gateway_->Stop() : ser2net_->Stop(); }
    std::string Url() const { return gateway_ ? gateway_->Url() : ser2net_->Url(); }
    std::uint16_t Port() const { return port_; }

    void Set(std::uint16_t reg, std::uint16_t value)
    {
        if (gateway_) {
            gateway_->Set(reg, value);
        } else {
            ASSERT_TRUE(relay_.Model().Set(reg, value));
        }
    }
    std::uint16_t Holds(std::uint16_t reg) { return gateway_ ? gateway_->Get(reg) : relay_.Model().Get(reg); }

    // The next answer comes after the read window has closed.
    void LateNextAnswer()
    {
        if (gateway_) {
            gateway_->AnswerLate(400ms);
        } else {
            relay_.Faults().Inject(sim::AnswerFault::Late);
        }
    }
    // The next answer is damaged: a byte changed on the line, or bytes that are no frame at all.
    void GarbageNextAnswer()
    {
        if (gateway_) {
            gateway_->GarbageInstead();
        } else {
            relay_.Faults().Inject(sim::AnswerFault::CorruptByte);
        }
    }

private:
    Transport transport_;
    sim::RelaySimulator& relay_;
    std::uint16_t port_;
    std::unique_ptr<Ser2net> ser2net_;
    std::unique_ptr<ModbusTcpGateway> gateway_;
};

// ---- every register, both ser2net modes and the gateway

class LinkNetworkTransport : public LinkNetwork, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override
    {
        LinkNetwork::SetUp();
        if (GetParam() != Transport::ModbusTcp && !HaveSer2net()) {
            GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
        }
    }
};

TEST_P(LinkNetworkTransport, ReadsEveryRegisterAndWritesAsTheRelayHoldsThem)
{
    Peer peer(GetParam(), Relay(), Directory());
    std::string error;
    ASSERT_TRUE(peer.Start(error)) << error;
    Relay().Model().SetTemperature(2, -40);
    peer.Set(SensorTempRegister(2), 0xFFD8);
    LinkTo(peer.Url());
    ASSERT_EQ(OpenNetwork(), 0) << (Boxes().empty() ? "" : Boxes().back().text);
    for (const std::uint16_t reg : kAllRelayRegisters) {
        const Read read = ReadRegister(reg);
        EXPECT_EQ(read.result, 1) << "register " << reg;
        EXPECT_EQ(read.value, peer.Holds(reg)) << "register " << reg;
        EXPECT_EQ(fnLastOutcome(), KELVO_OUTCOME_ANSWERED) << "register " << reg;
    }
    EXPECT_EQ(ReadRegister(SensorTempRegister(2)).value, 0xFFD8);
    // A value with a 0xFF byte: RFC 2217 doubles it on the wire.
    const int reg = SensorMaxTempRegister(1);
    ASSERT_EQ(fnFunction06(kRelayAddress, reg, -1), 1);
    EXPECT_EQ(fnLastOutcome(), KELVO_OUTCOME_ANSWERED);
    EXPECT_EQ(peer.Holds(static_cast<std::uint16_t>(reg)), 0xFFFF);
    EXPECT_EQ(ReadRegister(reg).value, 0xFFFF);
    EXPECT_TRUE(Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkNetworkTransport,
                         ::testing::Values(Transport::Raw, Transport::Rfc2217, Transport::ModbusTcp),
                         [](const ::testing::TestParamInfo<Transport>& p) { return std::string(NameOf(p.param)); });

// ---- RFC 2217: the line settings reach the server's device

TEST_F(LinkNetwork, Rfc2217SetsTheSpeedOfTheSettingsOnTheServersDevice)
{
    if (!HaveSer2net()) {
        GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
    }
    for (const int baud : {2400, 9600}) {
        SCOPED_TRACE(baud);
        // The relay speaks at `baud`; ser2net opens its device at 19200 unless told otherwise.
        StartRelay({baud, sim::Parity::None, 1});
        Ser2net server(Directory(), Relay().DevicePath(), FreeLoopbackPort(), {Ser2net::Mode::Rfc2217, 0, 19200});
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        ASSERT_NE(DeviceSpeed(Relay().DevicePath()), std::to_string(baud));
        ASSERT_TRUE(Relay().Model().Set(kFirst, 81));
        LinkTo(server.Url());
        ASSERT_EQ(OpenNetwork(baud), 0) << (Boxes().empty() ? "" : Boxes().back().text);
        EXPECT_EQ(DeviceSpeed(Relay().DevicePath()), std::to_string(baud));
        const Read read = ReadRegister(kFirst);
        EXPECT_EQ(read.result, 1);
        EXPECT_EQ(read.value, 81);
        fnCOM_Close();
    }
}

// fnSetLine on an open RFC 2217 line: the server's device takes the new speed on the same
// connection, and the relay at that speed answers the probe that the old speed could not reach.
TEST_F(LinkNetwork, Rfc2217SetLineRenegotiatesOnTheOpenConnection)
{
    if (!HaveSer2net()) {
        GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
    }
    StartRelay({9600, sim::Parity::None, 1});
    Ser2net server(Directory(), Relay().DevicePath(), FreeLoopbackPort(), {Ser2net::Mode::Rfc2217, 0, 19200});
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    ASSERT_TRUE(Relay().Model().Set(kFirst, 81));
    LinkTo(server.Url());
    ASSERT_EQ(OpenNetwork(2400), 0) << (Boxes().empty() ? "" : Boxes().back().text);
    ASSERT_EQ(DeviceSpeed(Relay().DevicePath()), "2400");
    std::uint16_t value = 0;
    EXPECT_EQ(fnProbe03(kRelayAddress, kFirst, 100, &value), KELVO_OUTCOME_NO_ANSWER);
    ASSERT_EQ(fnSetLine(BaudIndex(9600), 0, 0, 0), 0);
    EXPECT_EQ(DeviceSpeed(Relay().DevicePath()), "9600");
    EXPECT_FALSE(ServerClosedAConnection(server.Port())) << "the same connection, not a new one";
    EXPECT_EQ(fnProbe03(kRelayAddress, kFirst, 100, &value), KELVO_OUTCOME_ANSWERED);
    EXPECT_EQ(value, 81);
    KelvoLineInfo info{};
    ASSERT_EQ(fnLineInfo(&info), 1);
    EXPECT_GE(info.latencyUs, 0) << "a network line's round trip is measured";
    EXPECT_EQ(info.gateway, 0);
    fnCOM_Close();
}

// ---- Modbus TCP: the transaction identifier

TEST_F(LinkNetwork, ModbusTcpTakesOnlyTheAnswerWithItsOwnTransactionIdentifier)
{
    ModbusTcpGateway gateway(FreeLoopbackPort());
    std::string error;
    ASSERT_TRUE(gateway.Start(error)) << error;
    gateway.Set(kFirst, 81);
    gateway.Set(kSecond, 92);
    LinkTo(gateway.Url());
    ASSERT_EQ(OpenNetwork(), 0);
    ASSERT_EQ(ReadRegister(kSecond).value, 92);
    // The answer of the request before (the value of kSecond) arrives first, whole and valid.
    gateway.StaleAnswerFirst(92);
    Read read = ReadRegister(kFirst);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.value, 81);
    // Its own transaction identifier, but another relay's unit.
    gateway.OtherUnitFirst(92);
    read = ReadRegister(kFirst);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.value, 81);
    // Also on a write: the stale answer is no confirmation.
    gateway.StaleAnswerFirst(92);
    EXPECT_EQ(fnFunction06(kRelayAddress, kFirst, 70), 1);
    EXPECT_EQ(gateway.Get(kFirst), 70);
    read = ReadRegister(kFirst);
    EXPECT_EQ(read.value, 70);
    EXPECT_TRUE(Boxes().empty());
}

// ---- raw TCP: no character timing, and nothing after a whole answer is the next one's start

TEST_F(LinkNetwork, BytesAfterAWholeAnswerAreNeverTheNextAnswer)
{
    TrailingAnswerServer server(FreeLoopbackPort());
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    for (const auto& [reg, value] : kValues) {
        server.Set(reg, value);
    }
    LinkTo(server.Url());
    ASSERT_EQ(OpenNetwork(), 0);
    // No read delay: each read ends with its answer, and a valid frame that follows it waits on
    // the connection when the next request goes out.
    fnSetTimeOut(0, 0);
    for (int round = 0; round < 3; ++round) {
        for (const auto& [reg, value] : kValues) {
            const Read read = ReadRegister(reg);
            EXPECT_EQ(read.result, 1) << "register " << reg;
            EXPECT_EQ(read.value, value) << "register " << reg;
            server.SendTrailing(0xBEEF);
            ASSERT_TRUE(WaitUntil([&] { return BytesWaitingFrom(server.Port()) > 0; }));
        }
    }
}

// ---- the table: transport x what the network does

enum class Situation { Normal, IdleDrop, Restart, NothingListening, NeverAnswers, LateAnswer, Garbage };

const char* NameOf(Situation s)
{
    switch (s) {
    case Situation::Normal: return "normal";
    case Situation::IdleDrop: return "server_drops_an_idle_client";
    case Situation::Restart: return "server_restarted_while_connected";
    case Situation::NothingListening: return "nothing_listening";
    case Situation::NeverAnswers: return "accepts_and_never_answers";
    case Situation::LateAnswer: return "late_answer";
    case Situation::Garbage: return "garbage_bytes";
    }
    return "?";
}

using TableCase = std::tuple<Transport, Situation>;

class LinkNetworkFaults : public LinkNetwork, public ::testing::WithParamInterface<TableCase> {
protected:
    void SetUp() override
    {
        LinkNetwork::SetUp();
        transport_ = std::get<0>(GetParam());
        if (transport_ != Transport::ModbusTcp && !HaveSer2net()) {
            GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
        }
        const bool idle = std::get<1>(GetParam()) == Situation::IdleDrop;
        peer_ = std::make_unique<Peer>(transport_, Relay(), Directory(), idle ? 300ms : 0ms);
        std::string error;
        ASSERT_TRUE(peer_->Start(error)) << error;
        LinkTo(peer_->Url());
        ASSERT_EQ(OpenNetwork(), 0) << (Boxes().empty() ? "" : Boxes().back().text);
        ExpectRight(kSecond);
    }
    void TearDown() override
    {
        fnCOM_Close();
        peer_.reset();
        LinkNetwork::TearDown();
    }

    // A read that brings its register's value.
    void ExpectRight(std::uint16_t reg)
    {
        const Read read = ReadRegister(reg);
        EXPECT_EQ(read.result, 1) << "register " << reg << ", outcome " << fnLastOutcome();
        EXPECT_EQ(read.value, peer_->Holds(reg)) << "register " << reg;
        EXPECT_EQ(fnLastOutcome(), KELVO_OUTCOME_ANSWERED) << "register " << reg;
    }
    // A read that fails with this outcome and stores nothing.
    void ExpectFailed(std::uint16_t reg, int outcome)
    {
        const Read read = ReadRegister(reg);
        EXPECT_EQ(read.result, 0) << "register " << reg;
        EXPECT_EQ(read.value, kUntouched) << "register " << reg;
        EXPECT_EQ(fnLastOutcome(), outcome) << "register " << reg;
    }

    Transport transport_ = Transport::Raw;
    std::unique_ptr<Peer> peer_;
};

TEST_P(LinkNetworkFaults, EveryValueItsRegistersEveryFailureCountedReadsComeBack)
{
    switch (std::get<1>(GetParam())) {
    case Situation::Normal:
        for (const auto& [reg, value] : kValues) {
            ExpectRight(reg);
        }
        break;
    case Situation::IdleDrop:
        // The server closes the idle connection; the next request reconnects at once and goes on.
        ASSERT_TRUE(WaitUntil([this] { return ServerClosedAConnection(peer_->Port()); }));
        ExpectRight(kFirst);
        ExpectRight(kSecond);
        break;
    case Situation::Restart: {
        peer_->Stop();
        std::string error;
        ASSERT_TRUE(peer_->Start(error)) << error;
        ExpectRight(kFirst);
        ExpectRight(kSecond);
        break;
    }
    case Situation::NothingListening: {
        peer_->Stop();
        // A failed reconnect is a failed read, as on an unplugged adapter; every request tries again.
        ExpectFailed(kFirst, KELVO_OUTCOME_PORT_GONE);
        ExpectFailed(kSecond, KELVO_OUTCOME_PORT_GONE);
        std::string error;
        ASSERT_TRUE(peer_->Start(error)) << error;
        ExpectRight(kFirst);
        ExpectRight(kSecond);
        // The open says why it fails.
        fnCOM_Close();
        peer_->Stop();
        EXPECT_EQ(OpenNetwork(), 1);
        ExpectOpenFailure(peer_->Url(), "Соединение отклонено: по этому адресу ничего не слушает");
        break;
    }
    case Situation::NeverAnswers: {
        peer_->Stop();
        SilentServer silent(peer_->Port());
        std::string error;
        ASSERT_TRUE(silent.Start(error)) << error;
        // The reconnect reaches a server that never answers: no answer (RFC 2217: its settings are
        // never confirmed, so the connection is not made).
        ExpectFailed(kFirst, transport_ == Transport::Rfc2217 ? KELVO_OUTCOME_PORT_GONE : KELVO_OUTCOME_NO_ANSWER);
        silent.Stop();
        ASSERT_TRUE(peer_->Start(error)) << error;
        ExpectRight(kFirst);
        ExpectRight(kSecond);
        break;
    }
    case Situation::LateAnswer:
        peer_->LateNextAnswer();
        ExpectFailed(kFirst, KELVO_OUTCOME_NO_ANSWER);
        // The late answer (kFirst's value) arrives in or before this read: never taken for it.
        ExpectRight(kSecond);
        ExpectRight(kFirst);
        break;
    case Situation::Garbage:
        peer_->GarbageNextAnswer();
        ExpectFailed(kFirst, KELVO_OUTCOME_DAMAGED);
        ExpectRight(kSecond);
        ExpectRight(kFirst);
        break;
    }
    if (std::get<1>(GetParam()) != Situation::NothingListening) {
        EXPECT_TRUE(Boxes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkNetworkFaults,
    ::testing::Combine(::testing::Values(Transport::Raw, Transport::Rfc2217, Transport::ModbusTcp),
                       ::testing::Values(Situation::Normal, Situation::IdleDrop, Situation::Restart,
                                         Situation::NothingListening, Situation::NeverAnswers,
                                         Situation::LateAnswer, Situation::Garbage)),
    [](const ::testing::TestParamInfo<TableCase>& p) {
        return std::string(NameOf(std::get<0>(p.param))) + "_" + NameOf(std::get<1>(p.param));
    });

// ---- why an open fails, in one line

TEST_F(LinkNetwork, TheOpenSaysWhyTheLineCannotBeReached)
{
    // Nothing listens: refused, for every scheme.
    const std::uint16_t closedPort = FreeLoopbackPort();
    for (const char* scheme : {"socket", "rfc2217", "modbus-tcp"}) {
        const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(closedPort);
        LinkTo(url);
        EXPECT_EQ(OpenNetwork(), 1) << url;
        ExpectOpenFailure(url, "Соединение отклонено: по этому адресу ничего не слушает");
    }
    // The name has no address.
    LinkTo("socket://no-such-host.invalid:4001");
    EXPECT_EQ(OpenNetwork(), 1);
    ExpectOpenFailure("socket://no-such-host.invalid:4001", "Имя узла no-such-host.invalid не найдено");
    // Not an address the link knows.
    LinkTo("socket://127.0.0.1");
    EXPECT_EQ(OpenNetwork(), 1);
    ExpectOpenFailure("socket://127.0.0.1", "Адрес не понят");
    // A link to a device that is gone keeps its line.
    LinkTo("/dev/ttyUSB-not-here");
    EXPECT_EQ(OpenNetwork(), 1);
    ExpectOpenFailure(Relay().Options().portDirectory.string() + "/COM9",
                      "Устройства нет: ссылка COM9 указывает на /dev/ttyUSB-not-here");
}

TEST_F(LinkNetwork, TheOpenSaysWhenTheServerDoesNotAnswerTheConnect)
{
    // A full backlog drops the connection attempt, as a filter would: the connect's bound ends it.
    SilentServer filtered(FreeLoopbackPort());
    std::string error;
    ASSERT_TRUE(filtered.Start(error)) << error;
    ASSERT_TRUE(filtered.FillBacklog());
    const std::string url = "socket://127.0.0.1:" + std::to_string(filtered.Port());
    LinkTo(url);
    EXPECT_EQ(OpenNetwork(), 1);
    ExpectOpenFailure(url, "Сервер не ответил за 3 с");
}

TEST_F(LinkNetwork, Rfc2217OpensOnlyWhenTheServerConfirmsEverySetting)
{
    OneSpeedRfc2217Server server(FreeLoopbackPort(), 9600);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    LinkTo(server.Url());
    EXPECT_EQ(OpenNetwork(19200), 1);
    ExpectOpenFailure(server.Url(), "Сервер не принял настройки линии");
    const std::size_t boxes = Boxes().size();
    EXPECT_EQ(OpenNetwork(9600), 0);
    EXPECT_EQ(Boxes().size(), boxes);
}

TEST_F(LinkNetwork, TheOpenSaysWhenASerialServerRefusesOrIsTaken)
{
    if (!HaveSer2net()) {
        GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
    }
    Ser2net raw(Directory(), Relay().DevicePath(), FreeLoopbackPort(), {});
    std::string error;
    ASSERT_TRUE(raw.Start(error)) << error;
    // RFC 2217 asked of a port in raw mode: the settings are never confirmed.
    const std::string telnetUrl = "rfc2217://127.0.0.1:" + std::to_string(raw.Port());
    LinkTo(telnetUrl);
    EXPECT_EQ(OpenNetwork(), 1);
    ExpectOpenFailure(telnetUrl, "Сервер не принял настройки линии");
    // The server's one client is someone else.
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(raw.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Served: its request is answered (a read of register 348).
    const std::uint8_t request[] = {0x01, 0x03, 0x01, 0x5C, 0x00, 0x01, 0x45, 0xE4};
    ASSERT_EQ(send(other, request, sizeof request, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request));
    std::uint8_t answer[7] = {};
    ASSERT_EQ(recv(other, answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(sizeof answer));
    LinkTo(raw.Url());
    EXPECT_EQ(OpenNetwork(), 1);
    ExpectOpenFailure(raw.Url(), "Сервер сразу закрыл соединение");
    close(other);
}

// A serial server hands a new connection what its line brought since the last one closed: the
// answer to a request that was still on the line when the connection ended comes right after the
// next connection's first request. It is never taken for that request's answer.
TEST_F(LinkNetwork, AnAnswerLeftOnTheLineWhenTheConnectionEndedIsNeverTheNextConnectionsAnswer)
{
    if (!HaveSer2net()) {
        GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
    }
    for (const auto& [reg, value] : kValues) {
        ASSERT_TRUE(Relay().Model().Set(reg, value));
    }
    Ser2net::Options options;
    options.baud = Relay().Options().line.baud;
    Ser2net raw(Directory(), Relay().DevicePath(), FreeLoopbackPort(), options);
    std::string error;
    ASSERT_TRUE(raw.Start(error)) << error;
    LinkTo(raw.Url());
    ASSERT_EQ(OpenNetwork(options.baud), 0) << (Boxes().empty() ? "" : Boxes().back().text);
    EXPECT_EQ(ReadRegister(kSecond).value, kValues.at(kSecond));

    // kFirst's answer comes after its read window, and the connection ends before it comes: it
    // waits on the server's line.
    const auto lateAnswers = [this] {
        std::size_t count = 0;
        for (const sim::RequestRecord& record : Relay().Log().Records()) {
            count += record.outcome == sim::Outcome::Answered && record.fault == sim::AnswerFault::Late ? 1 : 0;
        }
        return count;
    };
    Relay().Faults().SetTiming({500ms, 30ms});
    Relay().Faults().Inject(sim::AnswerFault::Late);
    EXPECT_EQ(ReadRegister(kFirst).result, 0);
    raw.Stop();
    ASSERT_TRUE(WaitUntil([&] { return lateAnswers() == 1; }));
    ASSERT_TRUE(raw.Start(error)) << error;

    // The next read makes a new connection, which the server hands kFirst's answer first.
    const Read read = ReadRegister(kSecond);
    if (read.result == 1) {
        EXPECT_EQ(read.value, kValues.at(kSecond)) << "another register's answer taken for " << kSecond;
    }
    EXPECT_EQ(ReadRegister(kSecond).value, kValues.at(kSecond));
    EXPECT_EQ(ReadRegister(kFirst).value, kValues.at(kFirst));
    EXPECT_TRUE(Boxes().empty());
}

// A relay behind a raw serial server, scripted so that an answer that was owed when the program
// closed the line comes inside the reopened line's first read window, ahead of that read's own
// answer: on the first connection every read is answered at once but one, whose answer is held;
// on the next connection the held answer comes 100 ms after the first request, or 1 s after the
// held request if that is sooner (a relay answering late: the time of its answer is its own), and
// each request of that connection is answered 200 ms after it came (well inside its window).
class OwedAnswerServer : public LoopbackServer {
public:
    explicit OwedAnswerServer(std::uint16_t port) : LoopbackServer(port) {}
    ~OwedAnswerServer() override { Stop(); }
    std::string Url() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    void Set(std::uint16_t reg, std::uint16_t value)
    {
        const std::lock_guard lock(mutex_);
        registers_[reg] = value;
    }
    // The next read of `reg` is not answered on its connection.
    void HoldNextAnswerOf(std::uint16_t reg) { held_ = reg; }

private:
    using Clock = std::chrono::steady_clock;

    static std::vector<std::uint8_t> Answer(std::uint8_t slave, std::uint16_t value)
    {
        std::vector<std::uint8_t> frame{slave, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8),
                                        static_cast<std::uint8_t>(value)};
        std::uint16_t crc = 0xFFFF;
        for (const std::uint8_t byte : frame) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
            }
        }
        frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
        return frame;
    }

    void Serve() override
    {
        int client = -1;
        int connection = 0;
        std::vector<std::uint8_t> received;
        std::vector<std::uint8_t> owed;    // the held answer
        Clock::time_point owedBy{};        // when it comes at the latest
        std::optional<Clock::time_point> owedAt; // when it comes on the next connection
        std::vector<std::pair<Clock::time_point, std::vector<std::uint8_t>>> due; // answers to send
        for (;;) {
            Clock::time_point next = Clock::now() + std::chrono::seconds(1);
            for (const auto& [at, bytes] : due) {
                next = std::min(next, at);
            }
            if (owedAt) {
                next = std::min(next, *owedAt);
            }
            if (connection >= 2 && owedBy != Clock::time_point{}) {
                next = std::min(next, owedBy);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            std::array<pollfd, 3> fds{{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {client, POLLIN, 0}}};
            if (poll(fds.data(), client >= 0 ? 3 : 2, static_cast<int>(std::max<long long>(wait, 0))) < 0 && errno != EINTR) {
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                if (client >= 0) {
                    close(client);
                }
                client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                ++connection;
                received.clear();
                due.clear();
            }
            const Clock::time_point now = Clock::now();
            if (connection >= 2 && !owed.empty() && owedBy != Clock::time_point{} && now >= owedBy) {
                owedAt = now; // no request came before: it comes by itself
                owedBy = {};
            }
            if (client >= 0 && owedAt && now >= *owedAt) {
                send(client, owed.data(), owed.size(), MSG_NOSIGNAL);
                owedAt.reset();
            }
            for (auto it = due.begin(); it != due.end();) {
                if (client >= 0 && now >= it->first) {
                    send(client, it->second.data(), it->second.size(), MSG_NOSIGNAL);
                    it = due.erase(it);
                } else {
                    ++it;
                }
            }
            if (client < 0 || (fds[2].revents & POLLIN) == 0) {
                continue;
            }
            std::array<std::uint8_t, 64> chunk{};
            const ssize_t got = recv(client, chunk.data(), chunk.size(), 0);
            if (got <= 0) {
                close(client);
                client = -1;
                continue;
            }
            received.insert(received.end(), chunk.begin(), chunk.begin() + got);
            while (received.size() >= 8) {
                const std::uint8_t slave = received[0];
                const std::uint16_t reg = static_cast<std::uint16_t>((received[2] << 8) | received[3]);
                received.erase(received.begin(), received.begin() + 8);
                std::uint16_t value = 0;
                {
                    const std::lock_guard lock(mutex_);
                    value = registers_[reg];
                }
                if (held_ == reg && owed.empty()) {
                    owed = Answer(slave, value);
                    owedBy = now + std::chrono::seconds(1);
                    held_ = 0;
                    continue;
                }
                if (connection == 1) {
                    const std::vector<std::uint8_t> answer = Answer(slave, value);
                    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                    continue;
                }
                if (!owed.empty() && !owedAt && owedBy != Clock::time_point{}) {
                    owedAt = std::min(now + std::chrono::milliseconds(100), owedBy);
                    owedBy = {};
                }
                due.emplace_back(now + std::chrono::milliseconds(200), Answer(slave, value));
            }
        }
        if (client >= 0) {
            close(client);
        }
    }

    std::mutex mutex_;
    std::map<std::uint16_t, std::uint16_t> registers_;
    std::atomic<std::uint16_t> held_{0};
};

// An answer still on its way when the program closes the line and opens it again at once (a
// disconnect and a connect in the window) comes after the reopened line's first request went out:
// it was owed when the line closed and stays owed until its time is over, so it is never taken.
TEST_F(LinkNetwork, AnAnswerOwedWhenTheLineClosedIsNeverTheReopenedLinesAnswer)
{
    OwedAnswerServer server(FreeLoopbackPort());
    for (const auto& [reg, value] : kValues) {
        server.Set(reg, value);
    }
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    LinkTo(server.Url());
    ASSERT_EQ(OpenNetwork(), 0) << (Boxes().empty() ? "" : Boxes().back().text);
    EXPECT_EQ(ReadRegister(kSecond).value, kValues.at(kSecond));
    server.HoldNextAnswerOf(kFirst);
    EXPECT_EQ(ReadRegister(kFirst).result, 0);
    fnCOM_Close();
    ASSERT_EQ(OpenNetwork(), 0) << (Boxes().empty() ? "" : Boxes().back().text);
    const Read read = ReadRegister(kSecond);
    if (read.result == 1) {
        EXPECT_EQ(read.value, kValues.at(kSecond)) << "another register's answer taken for " << kSecond;
    }
    EXPECT_EQ(ReadRegister(kSecond).value, kValues.at(kSecond));
    EXPECT_EQ(ReadRegister(kFirst).value, kValues.at(kFirst));
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
} // namespace kelvo::e2e
