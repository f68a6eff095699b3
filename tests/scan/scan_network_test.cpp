// kelvo-scan over network lines, as a technician runs it: a relay hidden at a random address,
// speed, parity and stop bits behind Debian's ser2net in RFC 2217 mode (ser2net forwards the line
// settings the scan negotiates to the simulator's UART, so a wrong parity gets no answer there, as
// on a real line), and a relay at a random address behind the simulator's Modbus TCP gateway, which
// answers 0x0B for every unit id nobody answers at. The seed of a run is printed;
// KELVO_TEST_SEED repeats it.
#include "hidden_relay.h"
#include "kelvo/sim/listen_address.h"
#include "kelvo/sim/relay_simulator.h"
#include "line_choices.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

using sim::Parity;

std::uint32_t Seed()
{
    const char* given = std::getenv("KELVO_TEST_SEED");
    const std::uint32_t seed = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                                : std::random_device{}();
    std::printf("seed %u (KELVO_TEST_SEED=%u repeats this run)\n", seed, seed);
    return seed;
}

// kelvo-scan beside this test.
std::string ScanTool()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelvo-scan").string();
}

struct ScanRun {
    int status = -1;
    std::vector<nlohmann::json> devices;
};

// Runs kelvo-scan with --json on `url` (a URL the test made, so the command line is ours alone).
ScanRun Scan(const std::string& url, const std::string& options = {})
{
    // Room for a simulator and a server that a busy machine (a sanitizer build, tests side by side)
    // makes answer late, as a technician gives a slow converter: what is tested is what is found.
    const std::string command =
        ScanTool() + " --port '" + url + "' --json --no-settings --latency 25 " + options + " 2>/dev/null";
    ScanRun run;
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr)
        return run;
    std::string text;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), output) != nullptr)
        text += buffer.data();
    const int status = pclose(output);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty())
            run.devices.push_back(nlohmann::json::parse(line));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return run;
}

TEST(ScanNetwork, FindsARelayHiddenBehindSer2netInRfc2217Mode)
{
    std::mt19937 random(Seed());
    const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<std::uint32_t>(count)); };
    const int baud = line::kBaudRates[static_cast<std::size_t>(pick(int(line::kBaudRates.size())))];
    const int parityIndex = pick(int(line::kParityNames.size()));
    const int stopBits = line::kStopBits[static_cast<std::size_t>(pick(int(line::kStopBits.size())))];
    const auto address = static_cast<std::uint8_t>(1 + pick(247));
    std::printf("relay at address %d, %d bit/s, parity %s, %d stop bits\n", address, baud,
                std::string(line::kParityNames[static_cast<std::size_t>(parityIndex)]).c_str(), stopBits);

    sim::testing::HiddenRelay relay({.front = sim::testing::HiddenRelay::Front::Ser2net,
                                     .line = {baud, Parity(parityIndex), stopBits},
                                     .address = address});
    std::string error;
    ASSERT_TRUE(relay.Start(error)) << error;
    const ScanRun run = Scan(relay.Url());
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.devices.size(), 1u);
    const nlohmann::json& found = run.devices.front();
    EXPECT_EQ(found["address"], address);
    EXPECT_EQ(found["baud"], baud);
    EXPECT_EQ(found["parity"], std::string(line::kParityNames[static_cast<std::size_t>(parityIndex)]));
    EXPECT_EQ(found["kind"], "relay");
    // A receiver checks the first stop bit only: one stop bit reaches a relay at either.
    EXPECT_TRUE(found["stop_bits"] == 1 || found["stop_bits"] == stopBits) << found.dump();
    // The relay heard the scan at the settings it reports.
    ASSERT_TRUE(relay.NegotiatedLine().has_value());
    EXPECT_EQ(relay.NegotiatedLine()->line.baud, baud);
    EXPECT_EQ(relay.NegotiatedLine()->line.parity, Parity(parityIndex));
}

TEST(ScanNetwork, FindsOnlyTheUnitThatAnswersBehindAModbusTcpGateway)
{
    std::mt19937 random(Seed());
    const auto address = static_cast<std::uint8_t>(1 + random() % 247);
    std::printf("relay at unit id %d\n", address);
    sim::SimulatorOptions options;
    options.line = {19200, Parity::None, 1};
    options.slaveAddress = address;
    options.drift = false;
    options.delivery = sim::SimulatorOptions::Delivery::Whole;
    options.portDirectory = std::filesystem::temp_directory_path() / ("kelvo-scan-gateway-" + std::to_string(getpid()));
    sim::SimulatorOptions::Network network;
    network.address = *sim::ParseListenAddress("modbus-tcp://127.0.0.1:0");
    // A gateway set to wait 100 ms for its serial device, as sites set them for a line of relays.
    network.gatewayTimeout = std::chrono::milliseconds(100);
    options.network = network;
    sim::RelaySimulator relay(options);
    std::string error;
    ASSERT_TRUE(relay.Start(error)) << error;

    const ScanRun run = Scan(relay.ListeningUrl());
    relay.Stop();
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.devices.size(), 1u) << "a gateway's 0x0B was taken for a device";
    EXPECT_EQ(run.devices.front()["address"], address);
    EXPECT_EQ(run.devices.front()["kind"], "relay");
}

} // namespace
} // namespace kelvo::test
