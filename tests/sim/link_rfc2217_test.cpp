// The real link library opening rfc2217:// to a hidden relay, through the simulator's own RFC
// 2217 listener and through Debian's ser2net in front of it: the line settings the library
// negotiates reach the relay's UART (through ser2net too), and only the relay's own get an
// answer, stop bits aside. Even parity against none is here, where a pseudo-terminal cannot
// show it.
#include <KelvoLink.h>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "hidden_relay.h"
#include "line_choices.h"
#include "relay_register.h"

namespace kelvo::sim::testing {
namespace {

int BaudIndex(int baud)
{
    for (std::size_t i = 0; i < line::kBaudRates.size(); ++i) {
        if (line::kBaudRates[i] == baud) return static_cast<int>(i);
    }
    ADD_FAILURE() << "not a relay speed: " << baud;
    return 0;
}

int ParityIndex(Parity parity)
{
    return parity == Parity::Even ? line::kParityEven : parity == Parity::Odd ? line::kParityOdd : line::kParityNone;
}

int StopBitsIndex(int stopBits) { return stopBits == 2 ? 1 : 0; }

class LinkRfc2217 : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner_.showMessage = [](KelvoMessageOwner* owner, const char* text, const char*, unsigned int) {
            static_cast<LinkRfc2217*>(owner->context)->boxes_.push_back(text);
        };
        owner_.context = this;
        ASSERT_EQ(fnSetWnd(&owner_), 1);
    }
    void TearDown() override { fnCOM_Close(); }

    KelvoMessageOwner owner_{};
    std::vector<std::string> boxes_;
};

TEST_F(LinkRfc2217, OnlyTheRelaysOwnSpeedAndParityAnswerBehindEitherFront)
{
    constexpr std::uint8_t kAddress = 23;
    const std::uint16_t reg = Address(RelayRegister::TripOnTemp);
    const struct Case {
        LineSettings relay;
        LineSettings client;
        bool answered;
    } cases[] = {
        {{9600, Parity::Even, 1}, {9600, Parity::Even, 1}, true},
        {{9600, Parity::Even, 1}, {9600, Parity::None, 1}, false},
        {{9600, Parity::Even, 1}, {9600, Parity::Odd, 1}, false},
        {{9600, Parity::Even, 1}, {9600, Parity::Even, 2}, true},
        {{19200, Parity::None, 2}, {19200, Parity::None, 1}, true},
        {{19200, Parity::None, 2}, {9600, Parity::None, 2}, false},
        {{2400, Parity::Odd, 1}, {4800, Parity::Odd, 1}, false},
        {{4800, Parity::None, 1}, {4800, Parity::Even, 1}, false},
    };
    for (const HiddenRelay::Front front : {HiddenRelay::Front::Rfc2217Listener, HiddenRelay::Front::Ser2net}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(front == HiddenRelay::Front::Ser2net ? "ser2net" : "simulator") + ", relay " +
                         Describe(c.relay) + ", client " + Describe(c.client));
            HiddenRelay relay({.front = front, .line = c.relay, .address = kAddress});
            std::string error;
            ASSERT_TRUE(relay.Start(error)) << error;
            relay.Simulator().Model().Set(reg, 77);
            ASSERT_EQ(fnURL_Open(relay.Url().c_str(), BaudIndex(c.client.baud), 0, StopBitsIndex(c.client.stopBits),
                                 ParityIndex(c.client.parity)),
                      0)
                << (boxes_.empty() ? "" : boxes_.back());
            // What the library negotiated is what reached the simulator, through ser2net too.
            EXPECT_TRUE(relay.WaitForNegotiatedLine({c.client, kRelayDataBits}));
            std::uint16_t value = 0;
            const int result = fnFunction03(kAddress, reg, &value);
            if (c.answered) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(fnLastOutcome(), KELVO_OUTCOME_ANSWERED);
                EXPECT_EQ(value, 77);
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(fnLastOutcome(), KELVO_OUTCOME_NO_ANSWER);
                ASSERT_TRUE(relay.Simulator().Log().WaitForCount(1, std::chrono::seconds(5)));
                EXPECT_EQ(relay.Simulator().Log().Records()[0].outcome, Outcome::NotUnderstood);
            }
            fnCOM_Close();
        }
    }
}

} // namespace
} // namespace kelvo::sim::testing
