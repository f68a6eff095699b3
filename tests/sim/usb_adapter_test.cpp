// The USB-RS485 adapter between the line and the program: when what crossed the line reaches the
// program, first on the model's own clock, then on a real pseudo-terminal against the simulator.
#include "usb_adapter.h"

#include <thread>

#include "rtu_frame.h"

#include "sim_fixture.h"

namespace kelvo::sim::testing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// One hand-over to the host: when, and how many bytes.
struct HandOver {
    microseconds at;
    std::size_t bytes;
    friend bool operator==(const HandOver&, const HandOver&) = default;
};

std::ostream& operator<<(std::ostream& out, const HandOver& handOver)
{
    return out << handOver.bytes << " bytes at " << handOver.at.count() << " us";
}

// Steps the adapter through time in steps of 500 us, as the line emulator wakes: bytes that have
// crossed by each step first, then the timer.
std::vector<HandOver> Play(UsbAdapter& adapter, const std::vector<microseconds>& crossings, microseconds until)
{
    std::vector<HandOver> handOvers;
    std::size_t next = 0;
    for (microseconds now{0}; now <= until; now += microseconds(500)) {
        std::vector<std::uint8_t> toHost;
        for (; next < crossings.size() && crossings[next] <= now; ++next)
            adapter.Receive(Clock::time_point(crossings[next]), std::uint8_t(next), toHost);
        adapter.Tick(Clock::time_point(now), toHost);
        if (!toHost.empty()) handOvers.push_back({now, toHost.size()});
    }
    return handOvers;
}

// `count` bytes from `first` on, `spacing` apart.
std::vector<microseconds> Spaced(std::size_t count, microseconds first, microseconds spacing)
{
    std::vector<microseconds> times;
    for (std::size_t i = 0; i < count; ++i) times.push_back(first + spacing * static_cast<long>(i));
    return times;
}

TEST(UsbAdapterModel, HandsOverAtTicksOrAFullPacket)
{
    const microseconds ms(1000);
    const struct {
        const char* what;
        microseconds latency;
        microseconds phase;
        std::vector<microseconds> crossings;
        std::vector<HandOver> expected;
    } cases[] = {
        {"no latency: every byte as it crosses", {}, {}, Spaced(3, ms, 4 * ms),
         {{ms, 1}, {5 * ms, 1}, {9 * ms, 1}}},
        {"a 7-byte answer at 2400 bit/s", 16 * ms, {}, Spaced(7, ms, 4 * ms), {{16 * ms, 4}, {32 * ms, 3}}},
        {"the phase moves the ticks", 16 * ms, 4 * ms, Spaced(7, ms, 4 * ms),
         {{4 * ms, 1}, {20 * ms, 4}, {36 * ms, 2}}},
        {"a phase of more than the latency", 16 * ms, 20 * ms, Spaced(7, ms, 4 * ms),
         {{4 * ms, 1}, {20 * ms, 4}, {36 * ms, 2}}},
        {"a byte crossing at a tick goes with it", 16 * ms, {}, {16 * ms}, {{16 * ms, 1}}},
        {"a quiet tick hands over nothing", 16 * ms, {}, {40 * ms}, {{48 * ms, 1}}},
        {"62 bytes go at once, the rest at the tick", 255 * ms, {}, Spaced(70, ms, ms / 2),
         {{ms * 63 / 2, 62}, {255 * ms, 8}}},
        {"the count starts again after a full packet", 255 * ms, {}, Spaced(130, ms, ms / 2),
         {{ms * 63 / 2, 62}, {ms * 125 / 2, 62}, {255 * ms, 6}}},
        {"a tick or a full packet, whichever comes first", 16 * ms, {}, Spaced(130, ms, ms / 4),
         {{16 * ms, 61}, {ms * 63 / 2, 62}, {32 * ms, 2}, {48 * ms, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsbAdapter adapter(c.latency, c.phase);
        EXPECT_EQ(Play(adapter, c.crossings, 300 * ms), c.expected);
        EXPECT_FALSE(adapter.NextHandOver()) << "nothing is left held";
    }
}

// Limits for bytes that are expected, and the watch for bytes that must not come.
constexpr milliseconds kPatience{2000};
constexpr milliseconds kQuietWatch{600};
constexpr milliseconds kLatency{16};
// Ticks where steady_clock's time since its zero is a whole number of latencies.
constexpr microseconds kPhase{0};

const Bytes kAnswer80 = {0x01, 0x03, 0x02, 0x00, 0x50, 0xB8, 0x78};

Clock::time_point FirstTickFrom(Clock::time_point time, milliseconds latency)
{
    if (latency.count() == 0) return time;
    const auto period = std::chrono::duration_cast<Clock::duration>(latency).count();
    const auto since = time.time_since_epoch().count();
    return Clock::time_point(Clock::duration((since + period - 1) / period * period));
}

class UsbAdapterLine : public SimulatorTest {
protected:
    void Start(milliseconds latency, bool echo, int baud = 2400)
    {
        SimulatorOptions options;
        options.line.baud = baud;
        options.adapter = {latency, echo, kPhase};
        StartSimulator(options);
        port_ = std::make_unique<RawPort>(simulator_->LinkPath(), options.line);
        ASSERT_TRUE(port_->IsOpen());
    }

    std::unique_ptr<RawPort> port_;
};

// What the program reads after a request, read by read. However late this process or the
// simulator runs, a byte cannot reach the program before the first tick after it has crossed
// the line, nor before it can have crossed; lateness only merges bursts, never splits them.
TEST_F(UsbAdapterLine, AnswersAndEchoesArriveInBurstsAtTheTicks)
{
    const struct {
        const char* what;
        milliseconds latency;
        bool echo;
        std::uint8_t slave; // 1 is the relay
        bool silent;
    } cases[] = {
        {"no adapter", {}, false, 1, false},
        {"latency 16", kLatency, false, 1, false},
        {"echo", {}, true, 1, false},
        {"latency 16 and echo", kLatency, true, 1, false},
        {"echo of a silent relay", kLatency, true, 1, true},
        {"echo with no relay at the address", kLatency, true, 7, false},
    };
    const Clock::duration character = CharacterTime(LineSettings{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.latency, c.echo);
        simulator_->Faults().SetSilent(c.silent);
        const Bytes request = ReadRequest(c.slave, 256);
        const bool answered = c.slave == 1 && !c.silent;
        Bytes expected = c.echo ? request : Bytes{};
        if (answered) expected.insert(expected.end(), kAnswer80.begin(), kAnswer80.end());
        // The wire position of each expected byte: the request's 8 bytes come first.
        const std::size_t firstPosition = c.echo ? 1 : kRequestLength + 1;

        bool splitSeen = false;
        constexpr int kExchanges = 3;
        for (int exchange = 0; exchange < kExchanges; ++exchange) {
            SCOPED_TRACE(exchange);
            const Clock::time_point sent = Clock::now();
            port_->Send(request);
            const std::vector<Burst> bursts = port_->ReadBursts(expected.size(), kPatience);
            Bytes got;
            std::size_t echoBursts = 0;
            std::size_t answerBursts = 0;
            for (const Burst& burst : bursts) {
                const std::size_t before = got.size();
                got.insert(got.end(), burst.bytes.begin(), burst.bytes.end());
                const long position = static_cast<long>(firstPosition + got.size() - 1);
                const auto sinceSent = [&](Clock::time_point time) {
                    return std::chrono::duration_cast<microseconds>(time - sent).count();
                };
                EXPECT_GE(sinceSent(burst.at), sinceSent(FirstTickFrom(sent + character * position, c.latency)))
                    << "us after sending: a burst ending with byte " << got.size() << " came before its tick";
                if (c.echo && before < kRequestLength) ++echoBursts;
                if (got.size() > (c.echo ? kRequestLength : 0)) ++answerBursts;
            }
            ASSERT_EQ(got, expected);
            if (c.latency.count() > 0) {
                // Bytes crossing within a stretch of time reach the program at the ticks in it
                // and the one after it: no more bursts than that.
                const auto mostBursts = [&](std::size_t bytes) {
                    return static_cast<std::size_t>(character * static_cast<long>(bytes - 1) / c.latency) + 2;
                };
                if (c.echo) {
                    EXPECT_LE(echoBursts, mostBursts(kRequestLength));
                }
                if (answered) {
                    EXPECT_LE(answerBursts, mostBursts(kAnswer80.size()));
                }
                splitSeen = splitSeen || (answered ? answerBursts : echoBursts) > 1;
            }
        }
        if (c.latency.count() > 0) {
            EXPECT_TRUE(splitSeen) << "answer or echo never came in more than one burst";
        }
        if (!answered) {
            EXPECT_TRUE(port_->ReadFor(kQuietWatch).empty()) << "only the echo comes";
        }
    }
}

// An echo longer than a USB packet: the first 62 bytes go as soon as they are in, the rest
// waits for the timer.
TEST_F(UsbAdapterLine, AFullPacketDoesNotWaitForTheTimer)
{
    const milliseconds latency{255};
    Start(latency, true, 19200);
    Bytes noise(100);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t(0x80 + i);
    noise[kSlaveOffset] = 9; // no relay there
    // Sent early in a period, so that the 100 bytes cross before its tick.
    while (FirstTickFrom(Clock::now(), latency) - Clock::now() < latency / 2) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    const Clock::time_point sent = Clock::now();
    port_->Send(noise);
    const std::vector<Burst> bursts = port_->ReadBursts(noise.size(), kPatience);
    Bytes got;
    bool packetBoundary = false;
    for (const Burst& burst : bursts) {
        got.insert(got.end(), burst.bytes.begin(), burst.bytes.end());
        packetBoundary = packetBoundary || got.size() == UsbAdapter::kPacketPayload;
    }
    EXPECT_EQ(got, noise);
    EXPECT_TRUE(packetBoundary) << "no burst ended with byte 62";
    ASSERT_FALSE(bursts.empty());
    const Clock::duration character = CharacterTime(LineSettings{19200});
    EXPECT_GE(bursts.back().at, FirstTickFrom(sent + character * static_cast<long>(noise.size()), latency))
        << "the bytes after the packet waited for the tick";
}

} // namespace
} // namespace kelvo::sim::testing
