#include "command_line.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>

namespace kelvo::sim {

const char* const kUsage =
    "Usage: kelvo-relay-sim [options]\n"
    "Simulates the Kelvo temperature relay on a pseudo-terminal linked as COM<n>, for trying\n"
    "Kelvo, training and testing without hardware. Runs until interrupted (Ctrl+C, SIGTERM),\n"
    "then removes its link.\n"
    "\n"
    "Port and line:\n"
    "  --com N            serve COM<N> (default 1)\n"
    "  --port-dir DIR     directory of the COM links (default $XDG_CONFIG_HOME/kelvo/ports\n"
    "                     or ~/.config/kelvo/ports, where Kelvo looks)\n"
    "  --baud B           2400, 4800, 9600 or 19200 bit/s (default 2400)\n"
    "  --parity P         none, even or odd (default none)\n"
    "  --stop-bits S      1 or 2 (default 1)\n"
    "  --address A        slave address 1..247 (default 1)\n"
    "\n"
    "What the relay measures (default: temperatures drift by a degree now and then, 20..30 °C):\n"
    "  --day              play the built-in day in the life: every sensor crosses the\n"
    "                     ventilation, alarm and trip thresholds and fails once, 2.5 minutes\n"
    "                     a round, over and over, so every lamp and sound of Kelvo shows\n"
    "  --scenario FILE    play a scenario file (format below)\n"
    "  --print-scenario   print the built-in day as a scenario file, to start one's own\n"
    "  --no-drift         keep the temperatures still\n"
    "\n"
    "Faults of the line (rates are percentages of answers, chosen at random):\n"
    "  --lose PCT         answers that never arrive\n"
    "  --corrupt PCT      answers with a damaged byte (the CRC no longer matches)\n"
    "  --late PCT         answers that come 400 ms late, after the reader gave up\n"
    "  --silence T+S      no answer at all for S seconds from T seconds after the start\n"
    "                     (T may be minutes:seconds); may be given several times\n"
    "  --seed N           seed of the random faults and the drift (default 1)\n"
    "\n"
    "The USB-RS485 adapter at Kelvo's end of the line (default: an ideal one):\n"
    "  --adapter-latency MS  hand the relay's bytes to Kelvo in bursts, at the ticks of the\n"
    "                     adapter's latency timer every MS milliseconds (0..255; FTDI chips:\n"
    "                     16 by default, 1 in low-latency mode) or 62 bytes at a time\n"
    "  --echo             echo every byte Kelvo sends back to it, before the answer, as a\n"
    "                     half-duplex adapter does (also when no relay answers)\n"
    "  e.g. a half-duplex FTDI adapter as it comes: --adapter-latency 16 --echo\n"
    "\n"
    "Log:\n"
    "  --log FILE         write every request and its answer to FILE (- for the terminal)\n"
    "  --verbose          the same as --log -\n"
    "  --help             show this text\n"
    "\n"
    "A log line: seconds since the start, the request, what became of it, and the register:\n"
    "      12.345  slave 1 function 3 register 348 quantity 1 -> 23  [temperature of sensor 1]\n"
    "\n"
    "Scenario files: one event per line, the time first (seconds, or minutes:seconds from the\n"
    "start, never going back); '#' starts a comment.\n"
    "  0:00 temp 1 22       sensor 1 reads 22 °C (whole degrees, -40..240)\n"
    "  0:05 ramp 1 95 20    sensor 1 moves in a straight line to 95 °C over 20 seconds\n"
    "  0:30 fail 3 on       sensor 3 reports a failure; off ends it; 0..3 sets the two bits\n"
    "  0:40 reg 264 2       register 264 takes the value 2 (any of the relay's registers)\n"
    "  0:50 silence 10      the relay answers nothing for 10 seconds\n"
    "  2:00 repeat          start again from 0:00 (the last line, if any)\n"
    "Ramps, silences and the round last 0.1 s or more; a file holds at most 1 MiB.\n"
    "Thresholds are the relay's registers (a factory relay: ventilation on at 45 °C, alarm at\n"
    "80, trip at 90, each off again 5 below); Kelvo may change them while the scenario runs.\n";

namespace {

// The range of an FTDI chip's latency timer; 0 stands for an adapter without one.
constexpr int kLongestAdapterLatencyMs = 255;
// Larger than any scenario a person writes; reading stops there, so a device or a huge file
// named by mistake is refused rather than read.
constexpr std::size_t kLargestScenarioFile = 1 << 20;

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

std::optional<double> Decimal(std::string_view text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> Percentage(std::string_view text)
{
    const std::optional<double> value = Decimal(text);
    if (!value || *value < 0 || *value > 100) return std::nullopt;
    return *value / 100;
}

// "30+10" or "1:30+10": the same time syntax as a scenario's, read by the scenario reader.
std::optional<SilenceWindow> Silence(std::string_view text)
{
    const std::size_t plus = text.find('+');
    if (plus == std::string_view::npos) return std::nullopt;
    std::string ignored;
    const std::optional<Scenario> probe =
        ParseScenario(std::string(text.substr(0, plus)) + " silence " + std::string(text.substr(plus + 1)), ignored);
    if (!probe) return std::nullopt;
    return SilenceWindow{probe->events[0].at, probe->events[0].seconds};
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
            options.logPath = "-";
            continue;
        }
        if (flag == "--echo") {
            sim.adapter.echo = true;
            continue;
        }
        if (flag == "--print-scenario") {
            options.printScenario = true;
            continue;
        }
        if (flag == "--day") {
            options.scenario = ParseScenario(DayInTheLifeScenario(), error);
            if (!options.scenario) return std::nullopt;
            options.scenarioName = "day";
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
        } else if (flag == "--adapter-latency") {
            valid = number && *number >= 0 && *number <= kLongestAdapterLatencyMs;
            if (valid) sim.adapter.latency = std::chrono::milliseconds(*number);
        } else if (flag == "--seed") {
            valid = number && *number >= 0;
            if (valid) sim.seed = std::uint32_t(*number);
        } else if (flag == "--scenario") {
            std::ifstream file(value, std::ios::binary);
            std::string text(kLargestScenarioFile + 1, '\0');
            file.read(text.data(), static_cast<std::streamsize>(text.size()));
            if (!file && !file.eof()) {
                error = "cannot read the scenario " + value;
                return std::nullopt;
            }
            text.resize(static_cast<std::size_t>(file.gcount()));
            if (text.size() > kLargestScenarioFile) {
                error = "the scenario " + value + " is larger than 1 MiB";
                return std::nullopt;
            }
            options.scenario = ParseScenario(text, error);
            if (!options.scenario) {
                error = value + ": " + error;
                return std::nullopt;
            }
            options.scenarioName = value;
        } else if (flag == "--lose" || flag == "--corrupt" || flag == "--late") {
            const std::optional<double> rate = Percentage(value);
            valid = rate.has_value();
            if (valid) (flag == "--lose" ? options.rates.lose : flag == "--corrupt" ? options.rates.corrupt : options.rates.late) = *rate;
        } else if (flag == "--silence") {
            const std::optional<SilenceWindow> window = Silence(value);
            valid = window.has_value();
            if (valid) options.silences.push_back(*window);
        } else if (flag == "--log") {
            valid = !value.empty();
            options.logPath = value;
        } else {
            error = "unknown flag: " + std::string(flag);
            return std::nullopt;
        }
        if (!valid) {
            error = "invalid value for " + std::string(flag) + ": " + value;
            return std::nullopt;
        }
    }
    if (options.rates.lose + options.rates.corrupt + options.rates.late > 1.0) {
        error = "--lose, --corrupt and --late together exceed 100%";
        return std::nullopt;
    }
    return options;
}

std::string RegisterName(std::uint16_t reg)
{
    switch (reg) {
    case Address(RelayRegister::AlarmOnTemp): return "alarm threshold";
    case Address(RelayRegister::AlarmDiff): return "alarm differential";
    case Address(RelayRegister::TripOnTemp): return "trip threshold";
    case Address(RelayRegister::TripDiff): return "trip differential";
    case Address(RelayRegister::VentMode): return "ventilation mode";
    case Address(RelayRegister::VentOnTemp): return "ventilation threshold";
    case Address(RelayRegister::VentDiff): return "ventilation differential";
    case Address(RelayRegister::RelayDelay): return "relay delay";
    default: break;
    }
    for (int n = 1; n <= kSensorCount; ++n) {
        const std::string sensor = " sensor " + std::to_string(n);
        if (reg == SensorEnabledRegister(n)) return "use of" + sensor;
        if (reg == SensorMaxTempRegister(n)) return "maximum of" + sensor;
        if (reg == SensorStateRegister(n)) return "state of" + sensor;
        if (reg == SensorTempRegister(n)) return "temperature of" + sensor;
    }
    return {};
}

} // namespace kelvo::sim
