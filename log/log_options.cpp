#include "log_options.h"

#include "link_arguments.h"
#include "settings_ranges.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <set>
#include <string_view>

namespace kelvo::log {

namespace {

// The line speeds in the order of the settings' list positions.
constexpr std::array<int, 4> kBaudRates = {2400, 4800, 9600, 19200};
constexpr std::array<std::string_view, 3> kParityNames = {"none", "even", "odd"};
constexpr int kMaxPort = 255;
constexpr int kMaxIntervalSeconds = 3600;

std::optional<int> ParseInteger(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<int> ParsePort(std::string_view text)
{
    if (text.size() > 3 && (text.substr(0, 3) == "COM" || text.substr(0, 3) == "com"))
        text.remove_prefix(3);
    const std::optional<int> port = ParseInteger(text);
    if (!port || *port < 1 || *port > kMaxPort)
        return std::nullopt;
    return port;
}

std::optional<std::vector<int>> ParseAddresses(std::string_view text)
{
    std::vector<int> addresses;
    std::set<int> seen;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::optional<int> address = ParseInteger(text.substr(0, comma));
        if (!address || !kDeviceAddressRange.Contains(*address) || !seen.insert(*address).second)
            return std::nullopt;
        addresses.push_back(*address);
        if (comma == std::string_view::npos)
            return addresses;
        text.remove_prefix(comma + 1);
    }
}

std::optional<int> ParseListIndex(std::string_view text, std::string_view option)
{
    if (option == "--baud") {
        const std::optional<int> baud = ParseInteger(text);
        for (std::size_t i = 0; baud && i < kBaudRates.size(); ++i) {
            if (kBaudRates[i] == *baud)
                return int(i);
        }
        return std::nullopt;
    }
    if (option == "--parity") {
        for (std::size_t i = 0; i < kParityNames.size(); ++i) {
            if (kParityNames[i] == text || (text.size() == 1 && (text[0] | 0x20) == kParityNames[i][0]))
                return int(i);
        }
        return std::nullopt;
    }
    // --stop-bits
    if (text == "1" || text == "2")
        return text == "1" ? 0 : 1;
    return std::nullopt;
}

std::optional<int> ParseDelay(std::string_view text, const IntegerRange& range)
{
    const std::optional<int> delay = ParseInteger(text);
    if (!delay || !range.Contains(*delay))
        return std::nullopt;
    return delay;
}

std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    const passwd* account = getpwuid(getuid());
    return account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "/";
}

} // namespace

const char kUsageText[] = R"(Usage: kelvo-log [OPTION]...
Watches Kelvo temperature relays on one serial line without a desktop: one CSV file
per day and relay, alarm episodes on standard error, metrics for Prometheus.

The line and the relay are read from the Kelvo.dat the program Kelvo uses; these
options change them for this run only (the file is not written):
  --port COMn          serial port (COM1 .. COM255, or just the number)
  --baud RATE          2400, 4800, 9600 or 19200
  --parity P           none, even or odd
  --stop-bits N        1 or 2
  --read-delay MS      wait after a read request, 0 .. 2000 ms
  --write-delay MS     wait after a write request, 0 .. 2000 ms
  --address LIST       bus addresses polled in turn, e.g. 1,2,5 (1 .. 247)
Where things go:
  --csv DIR            history directory (default $XDG_STATE_HOME/kelvo,
                       else ~/.local/state/kelvo)
  --listen HOST:PORT   metrics at /metrics and the status page at / (default 127.0.0.1:9466)
  --interval SECONDS   least time between the starts of two rounds of all relays
                       (default 5; 0 polls without a pause, as the program does)
  --settings-dir DIR   read Kelvo.dat from DIR instead of where Kelvo finds it
  --help               show this text and end
A port held by a running Kelvo is reported once and tried again every few seconds.
SIGTERM or SIGINT end it within a second; every finished cycle is already on disk.
)";

LogOptions OptionsFromSettings(const SettingsRecord& record)
{
    LogOptions options;
    options.port = LinkPortNumber(record);
    options.baudIndex = record.baudIndex;
    options.dataBitsIndex = record.dataBitsIndex;
    options.stopBitsIndex = record.stopBitsIndex;
    options.parityIndex = record.parityIndex;
    options.readDelayMs = kReadDelayRange.Clamp(record.readDelayMs);
    options.writeDelayMs = kWriteDelayRange.Clamp(record.writeDelayMs);
    options.addresses = {kDeviceAddressRange.Clamp(record.deviceAddress)};
    return options;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> value;
        if (const std::size_t equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        if (option == "--help" || option == "-h") {
            parsed.help = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                parsed.error = "option " + option + " needs a value";
                return parsed;
            }
            value = arguments[++i];
        }
        bool valid = true;
        if (option == "--port") {
            valid = (parsed.port = ParsePort(*value)).has_value();
        } else if (option == "--baud") {
            valid = (parsed.baudIndex = ParseListIndex(*value, option)).has_value();
        } else if (option == "--parity") {
            valid = (parsed.parityIndex = ParseListIndex(*value, option)).has_value();
        } else if (option == "--stop-bits") {
            valid = (parsed.stopBitsIndex = ParseListIndex(*value, option)).has_value();
        } else if (option == "--read-delay") {
            valid = (parsed.readDelayMs = ParseDelay(*value, kReadDelayRange)).has_value();
        } else if (option == "--write-delay") {
            valid = (parsed.writeDelayMs = ParseDelay(*value, kWriteDelayRange)).has_value();
        } else if (option == "--address") {
            valid = (parsed.addresses = ParseAddresses(*value)).has_value();
        } else if (option == "--interval") {
            const std::optional<int> seconds = ParseInteger(*value);
            valid = seconds && *seconds >= 0 && *seconds <= kMaxIntervalSeconds;
            if (valid)
                parsed.intervalMs = *seconds * 1000;
        } else if (option == "--csv") {
            valid = !value->empty();
            parsed.csvDirectory = *value;
        } else if (option == "--listen") {
            const std::size_t colon = value->rfind(':');
            valid = colon != std::string::npos && colon > 0 && ParseInteger(value->substr(colon + 1)).has_value();
            parsed.listen = *value;
        } else if (option == "--settings-dir") {
            valid = !value->empty();
            parsed.settingsDirectory = *value;
        } else {
            parsed.error = "unknown option " + option;
            return parsed;
        }
        if (!valid) {
            parsed.error = "invalid value '" + *value + "' for " + option;
            return parsed;
        }
    }
    return parsed;
}

void ApplyOverrides(const ParsedCommandLine& parsed, LogOptions& options)
{
    const auto take = [](const auto& from, auto& to) {
        if (from)
            to = *from;
    };
    take(parsed.port, options.port);
    take(parsed.baudIndex, options.baudIndex);
    take(parsed.stopBitsIndex, options.stopBitsIndex);
    take(parsed.parityIndex, options.parityIndex);
    take(parsed.readDelayMs, options.readDelayMs);
    take(parsed.writeDelayMs, options.writeDelayMs);
    take(parsed.intervalMs, options.intervalMs);
    take(parsed.addresses, options.addresses);
    take(parsed.csvDirectory, options.csvDirectory);
    take(parsed.listen, options.listen);
    take(parsed.settingsDirectory, options.settingsDirectory);
    if (options.csvDirectory.empty())
        options.csvDirectory = DefaultCsvDirectory();
}

std::string DefaultCsvDirectory()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/kelvo";
    return HomeDirectory() + "/.local/state/kelvo";
}

} // namespace kelvo::log
