#include "command_line.h"

#include <charconv>
#include <string_view>

namespace kelvo::sim {

const char* const kUsage =
    "Usage: kelvo-relay-sim [options]\n"
    "Simulates the Kelvo temperature relay on a pseudo-terminal linked as COM<n>.\n"
    "\n"
    "  --com N           serve COM<N> (default 1)\n"
    "  --port-dir DIR    directory of the COM links (default $XDG_CONFIG_HOME/kelvo/ports\n"
    "                    or ~/.config/kelvo/ports)\n"
    "  --baud B          2400, 4800, 9600 or 19200 bit/s (default 2400)\n"
    "  --parity P        none, even or odd (default none)\n"
    "  --stop-bits S     1 or 2 (default 1)\n"
    "  --address A       slave address 1..247 (default 1)\n"
    "  --no-drift        keep the temperatures still\n"
    "  --verbose         print every request and its answer\n"
    "  --help            show this text\n"
    "\n"
    "Runs until interrupted (SIGINT or SIGTERM), then removes its link.\n";

namespace {

// Addresses a Modbus slave may have; 0 is broadcast.
constexpr int kFirstSlaveAddress = 1;
constexpr int kLastSlaveAddress = 247;

std::optional<int> Number(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<ToolOptions> ParseCommandLine(int argc, const char* const* argv, std::string& error)
{
    ToolOptions options;
    SimulatorOptions& sim = options.simulator;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help") {
            options.help = true;
            continue;
        }
        if (flag == "--no-drift") {
            sim.drift = false;
            continue;
        }
        if (flag == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "unknown flag or missing value: " + std::string(flag);
            return std::nullopt;
        }
        const std::string value = argv[++i];
        const std::optional<int> number = Number(value);
        bool valid = true;
        if (flag == "--com") {
            valid = number && *number >= 1;
            if (valid) sim.comNumber = *number;
        } else if (flag == "--port-dir") {
            valid = !value.empty();
            sim.portDirectory = value;
        } else if (flag == "--baud") {
            valid = number && IsRelayBaud(*number);
            if (valid) sim.line.baud = *number;
        } else if (flag == "--parity") {
            const std::optional<Parity> parity = ParseParity(value);
            valid = parity.has_value();
            if (valid) sim.line.parity = *parity;
        } else if (flag == "--stop-bits") {
            valid = number && (*number == 1 || *number == 2);
            if (valid) sim.line.stopBits = *number;
        } else if (flag == "--address") {
            valid = number && *number >= kFirstSlaveAddress && *number <= kLastSlaveAddress;
            if (valid) sim.slaveAddress = static_cast<std::uint8_t>(*number);
        } else {
            error = "unknown flag: " + std::string(flag);
            return std::nullopt;
        }
        if (!valid) {
            error = "invalid value for " + std::string(flag) + ": " + value;
            return std::nullopt;
        }
    }
    return options;
}

} // namespace kelvo::sim
