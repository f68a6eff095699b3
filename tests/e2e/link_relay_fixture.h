// A relay simulator in a port directory of its own, the link library opened on it, and an
// owner that records the library's message boxes instead of showing them.
#pragma once

#include <KelvoLink.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/sim/relay_simulator.h"

namespace kelvo::e2e {

struct ShownBox {
    std::string text;
    std::string caption;
    unsigned int type = 0;
};

// Port number the tests use; any COM<n> works, the link lives in the test's own directory.
inline constexpr int kTestCom = 7;
inline constexpr int kRelayAddress = 1;

// List positions of the speed list, as the settings dialog numbers them.
int BaudIndex(int baud);

class LinkRelayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the running simulator by one with these line settings; drift is off so every
    // register holds what the test set. Whole answers unless a test is about pacing: at
    // 19200 bit/s the reader's end-of-frame gap is under 2 ms, which a busy machine can
    // stretch between two paced bytes.
    // `adapter` is the USB adapter the library reads the line through (none by default).
    void StartRelay(const sim::LineSettings& line,
                    sim::SimulatorOptions::Delivery delivery = sim::SimulatorOptions::Delivery::Whole,
                    const sim::SimulatorOptions::Adapter& adapter = {});
    // fnCOM_Open on the test's port with the speed of `baud` and these other positions.
    int Open(int baud, int stopBitsIndex = 0, int parityIndex = 0);

    // Reads `reg`; the value is left at `untouched` when the library stores nothing.
    struct Read {
        int result;
        std::uint16_t value;
    };
    static constexpr std::uint16_t kUntouched = 0xA5A5;
    Read ReadRegister(int reg, int slave = kRelayAddress);

    sim::RelaySimulator& Relay() { return *relay_; }
    const std::vector<ShownBox>& Boxes() const { return boxes_; }

private:
    static void Record(KelvoMessageOwner* owner, const char* text, const char* caption, unsigned int type);

    std::filesystem::path home_;
    std::unique_ptr<sim::RelaySimulator> relay_;
    KelvoMessageOwner owner_{};
    std::vector<ShownBox> boxes_;
};

} // namespace kelvo::e2e
