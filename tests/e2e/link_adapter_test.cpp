// The real link library reading the relay through the USB adapters users have: answers handed
// over in bursts by the adapter's latency timer, requests echoed by half-duplex adapters, and the
// 0x00 that transceivers put on the line as they turn around.
// Every speed with every adapter: each value read is its own register's, and no read fails.
#include "link_relay_fixture.h"

#include <KelvoLink.h>

#include <chrono>
#include <sstream>

#include "relay_register.h"

namespace kelvo::e2e {
namespace {

using std::chrono::milliseconds;

// No relay listens here.
constexpr int kAbsentAddress = 9;
// Rounds over the whole register map per case.
constexpr int kRounds = 2;

using sim::TurnaroundByte;

struct AdapterCase {
    milliseconds latency;
    bool echo;
    TurnaroundByte turnaround = TurnaroundByte::None;
};

const AdapterCase kAdapters[] = {
    {milliseconds(0), false},  {milliseconds(0), true},  {milliseconds(16), false},
    {milliseconds(16), true}, {milliseconds(40), false}, {milliseconds(40), true},
    // Transceivers that put a 0x00 on the line as they turn around.
    {milliseconds(0), false, TurnaroundByte::Before},  {milliseconds(0), true, TurnaroundByte::After},
    {milliseconds(16), false, TurnaroundByte::Before}, {milliseconds(16), true, TurnaroundByte::Before},
    {milliseconds(16), false, TurnaroundByte::After},  {milliseconds(16), true, TurnaroundByte::After},
    {milliseconds(40), true, TurnaroundByte::Before},  {milliseconds(40), false, TurnaroundByte::After},
};

std::string Describe(int baud, const AdapterCase& adapter)
{
    std::ostringstream text;
    text << baud << " bit/s, latency " << adapter.latency.count() << " ms, " << (adapter.echo ? "echo" : "no echo");
    switch (adapter.turnaround) {
    case TurnaroundByte::None: break;
    case TurnaroundByte::Before: text << ", turnaround byte before the answer"; break;
    case TurnaroundByte::After: text << ", turnaround byte after the answer"; break;
    }
    return text.str();
}

class LinkAdapter : public LinkRelayTest {
protected:
    // Every register gets a value of its own, so a value in another register's place shows.
    void GiveEachRegisterItsOwnValue()
    {
        sim::RelayModel& model = Relay().Model();
        // Temperatures first: a maximum follows its temperature as it is set.
        for (int n = 1; n <= kSensorCount; ++n) model.SetTemperature(n, OwnValue(SensorTempRegister(n)));
        for (const std::uint16_t reg : kAllRelayRegisters) {
            if (reg < SensorTempRegister(1)) model.Set(reg, OwnValue(reg));
        }
    }
    static std::uint16_t OwnValue(std::uint16_t reg) { return static_cast<std::uint16_t>(1000 + reg); }

    // A write to an address nobody answers: an echo of the request is no confirmation.
    void ExpectUnansweredWriteRefused(const char* when)
    {
        const int reg = Address(RelayRegister::TripOnTemp);
        EXPECT_EQ(fnFunction06(kAbsentAddress, reg, 95), 0) << "write to an absent relay " << when;
    }

    void RunEveryAdapterAt(int baud)
    {
        for (const AdapterCase& adapter : kAdapters) {
            const std::string what = Describe(baud, adapter);
            SCOPED_TRACE(what);
            StartRelay({baud, sim::Parity::None, 1}, sim::SimulatorOptions::Delivery::Paced,
                       {adapter.latency, adapter.echo, std::nullopt, adapter.turnaround});
            GiveEachRegisterItsOwnValue();
            ASSERT_EQ(Open(baud), 0);
            ExpectUnansweredWriteRefused("before the first read");
            int failed = 0;
            int misplaced = 0;
            // Which reads failed, how (fnLastOutcome) and how long each took: a line that the
            // machine's load starved and a fault of the reading look alike in a count.
            std::ostringstream failures;
            for (int round = 0; round < kRounds; ++round) {
                for (const std::uint16_t reg : kAllRelayRegisters) {
                    const auto begin = std::chrono::steady_clock::now();
                    const Read read = ReadRegister(reg);
                    if (read.result != 1) {
                        ++failed;
                        failures << "\n  register " << reg << ": outcome " << fnLastOutcome() << " after "
                                 << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin).count()
                                 << " ms";
                        EXPECT_EQ(read.value, kUntouched) << "register " << reg << ": a failed read stored a value";
                    } else if (read.value != OwnValue(reg)) {
                        ++misplaced;
                        ADD_FAILURE() << "register " << reg << " read " << read.value << ", its value is " << OwnValue(reg);
                    }
                }
            }
            EXPECT_EQ(failed, 0) << "failed reads of " << kRounds * kAllRelayRegisters.size() << failures.str();
            EXPECT_EQ(misplaced, 0);
            ExpectUnansweredWriteRefused("after reads");
            EXPECT_EQ(Relay().Model().Get(Address(RelayRegister::TripOnTemp)), OwnValue(Address(RelayRegister::TripOnTemp)));
            EXPECT_TRUE(Boxes().empty()) << Boxes().front().text;
            fnCOM_Close();
        }
    }
};

TEST_F(LinkAdapter, ReadsEveryRegisterThroughEveryAdapterAt2400) { RunEveryAdapterAt(2400); }
TEST_F(LinkAdapter, ReadsEveryRegisterThroughEveryAdapterAt9600) { RunEveryAdapterAt(9600); }
TEST_F(LinkAdapter, ReadsEveryRegisterThroughEveryAdapterAt19200) { RunEveryAdapterAt(19200); }

} // namespace
} // namespace kelvo::e2e
