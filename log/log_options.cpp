/*
 * Turns the command line into a ParsedCommandLine whose optional fields are set only for options
 * actually given, and merges it over options built from the stored settings. Declare names every
 * option once, each with a parser that either stores a value or makes CLI11 refuse the argument
 * with the option's name. UsageText and ParseCommandLine both build their app through Declare, so
 * help and parsing share one list. OptionsFromSettings comes first; ApplyOverrides then replaces
 * only what was given and fills in the history directory, and DefaultsInUse lists the stored
 * values still in force.
 */
#include "log_options.h"

#include "line_choices.h"
#include "mqtt_settings.h"
#include "link_arguments.h"
#include "network_schemes.h"
#include "number_text.h"
#include "relay_decode.h"
#include "settings_ranges.h"

#include <CLI/CLI.hpp>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>
#include <string_view>

namespace kelvo::log {

namespace {

// The line speeds in the order of the settings' list positions.
using line::kBaudRates;
using line::kParityNames;
// Bounds for ParsePort and ParseInterval; the interval's 3600 s becomes 3600000 ms.
constexpr int kMaxPort = 255;
constexpr int kMaxIntervalSeconds = 3600;

constexpr auto ParseInteger = NumberOfText<int>;

// Takes "COM7", "com7" or "7" as 7. The prefix is stripped only in all upper or all lower case,
// and only with something after it, so "Com7" and a bare "COM" go to ParseInteger whole and fail.
// 0 and anything above kMaxPort are refused.
std::optional<int> ParsePort(std::string_view text)
{
    if (text.size() > 3 && (text.substr(0, 3) == "COM" || text.substr(0, 3) == "com"))
        text.remove_prefix(3);
    const std::optional<int> port = ParseInteger(text);
    if (!port || *port < 1 || *port > kMaxPort)
        return std::nullopt;
    return port;
}

// The network lines the link library opens by URL; anything else with a scheme is refused here,
// where the option can say so, rather than at every try to open it.
using link::kNetworkSchemes;


// Kept only when the text begins with one of the schemes' prefixes, has more after it, and its
// last colon lies past the prefix with a number after it. A prefix followed by "host:502" passes;
// one followed by "host" alone has no port to read. The URL is kept exactly as written.
std::optional<std::string> ParseUrl(std::string_view text)
{
    for (const link::NetworkSchemeName& name : kNetworkSchemes) {
        const std::string_view scheme = name.prefix;
        if (text.starts_with(scheme) && text.size() > scheme.size() && text.rfind(':') > scheme.size()
            && ParseInteger(text.substr(text.rfind(':') + 1)))
            return std::string(text);
    }
    return std::nullopt;
}

// Reads "1,2,5" as {1, 2, 5}, keeping the given order; the set only spots repeats. "1,2,1" is
// refused as a whole, as is any item outside kDeviceAddressRange. Each item, including whatever
// follows the last comma, must parse.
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

// Turns a value into its position in the settings' lists. For --baud, the number must equal an
// entry of kBaudRates exactly. For --parity, a full name matches, or one letter that, folded to
// lower case by the 0x20 bit, equals a name's first character; the first match wins. Any other
// option is --stop-bits: "1" is position 0 and "2" is position 1.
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
    // This is the same range that OptionsFromSettings clamps stored delays to, but here a value
    // outside it is refused rather than clamped.
    const std::optional<int> delay = ParseInteger(text);
    if (!delay || !range.Contains(*delay))
        return std::nullopt;
    return delay;
}

std::optional<std::string> NonEmpty(std::string_view text)
{
    // Used for file and directory options: an empty value is refused instead of being stored,
    // which for --csv would otherwise be replaced by the default in ApplyOverrides.
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A topic level or two that a subscriber's filter can name: no wildcard, no empty level.
std::optional<std::string> ParseTopicPrefix(std::string_view text)
{
    // "kelvo/site1" passes, while "/kelvo", "kelvo/", "kelvo//a" and "kelvo/#" are refused.
    if (text.empty() || text.find_first_of("+#") != std::string_view::npos || text.front() == '/'
        || text.back() == '/' || text.find("//") != std::string_view::npos)
        return std::nullopt;
    return std::string(text);
}

// The MQTT options that make sense only together.
std::string MqttOptionsError(const ParsedCommandLine& parsed)
{
    const std::optional<MqttBroker> broker = parsed.mqttUrl ? ParseMqttUrl(*parsed.mqttUrl) : std::nullopt;
    const bool any = parsed.mqttCredentialsFile || parsed.mqttCaFile || parsed.mqttCertFile || parsed.mqttKeyFile
        || parsed.mqttPrefix || parsed.mqttDiscoveryPrefix;
    if (!broker && any)
        return "the --mqtt-* options need --mqtt URL";
    if (broker && !broker->tls && (parsed.mqttCaFile || parsed.mqttCertFile || parsed.mqttKeyFile))
        return "--mqtt-ca, --mqtt-cert and --mqtt-key need an mqtts:// broker";
    if (parsed.mqttCertFile.has_value() != parsed.mqttKeyFile.has_value())
        return "--mqtt-cert and --mqtt-key go together";
    return {};
}

std::optional<std::string> ParseListen(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || !ParseInteger(text.substr(colon + 1)))
        return std::nullopt;
    return std::string(text);
}

// Seconds on the command line, milliseconds in the options.
std::optional<int> ParseInterval(std::string_view text)
{
    // "5" gives 5000 ms and "0" gives 0, a round started right after the last one; negative values
    // and values above kMaxIntervalSeconds are refused.
    const std::optional<int> seconds = ParseInteger(text);
    if (!seconds || *seconds < 0 || *seconds > kMaxIntervalSeconds)
        return std::nullopt;
    return *seconds * 1000;
}

std::string HomeDirectory()
{
    // HOME counts only when it is an absolute path. Otherwise the account's entry is used, and "/"
    // when even that gives nothing.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    const passwd* account = getpwuid(getuid());
    return account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "/";
}

} // namespace

LogOptions OptionsFromSettings(const SettingsRecord& record)
{
    // The stored indexes are copied as they are; only the delays are clamped into their ranges.
    // The URL, interval, history directory and the rest keep what LogOptions starts with until
    // ApplyOverrides.
    LogOptions options;
    options.port = LinkPortNumber(record);
    options.baudIndex = record.baudIndex;
    options.dataBitsIndex = record.dataBitsIndex;
    options.stopBitsIndex = record.stopBitsIndex;
    options.parityIndex = record.parityIndex;
    options.readDelayMs = kReadDelayRange.Clamp(record.readDelayMs);
    options.writeDelayMs = kWriteDelayRange.Clamp(record.writeDelayMs);
    // As the program does: the stored address reaches the relay by its low 8 bits (257 is slave 1).
    options.addresses = {SlaveAddress(record.deviceAddress)};
    return options;
}

namespace {

constexpr char kDescription[] = R"(Watches Kelvo temperature relays on one line (serial, or a network line through a
serial server or Modbus TCP gateway) without a desktop: one CSV file per line, relay
and day, alarm episodes on standard error, metrics for Prometheus.

The line and the relay are read from the Kelvo.dat the program Kelvo uses (never
written: a missing or damaged file gives the defaults); the options change them for
this run only.)";

std::string Footer()
{
    // The period is taken from kRetryPeriod, so the help text follows any change to it.
    return "A port held by a running Kelvo is reported once and tried again every " + std::to_string(kRetryPeriod.count())
        + R"( s; so is a
port whose adapter went away, or a network line whose server closed the connection.
One kelvo-log per line (a network line by its URL); lines share a history directory.
A second one on a line says so and ends with status 1.
SIGTERM or SIGINT end it within a second, however the line behaves; every finished
cycle is already in its file.)";
}

// Declares every option once, for parsing and for --help alike. Each value goes through the
// parser of its own that refuses it with the option's name.
void Declare(CLI::App& app, ParsedCommandLine& parsed)
{
    app.description(kDescription);
    app.footer(Footer());
    // When an option is given twice, the later one counts: "--baud 9600 --baud 19200" keeps 19200.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(24);
    // Each option takes its value as a string and hands it to its parser. A parser returning false
    // throws ValidationError, which reaches ParseCommandLine as a ParseError naming both the value
    // and the option.
    const auto option = [&](const char* name, const char* value, const std::string& meaning, auto parse) {
        app.add_option_function<std::string>(
               name,
               [name, parse](const std::string& text) {
                   if (!parse(text))
                       throw CLI::ValidationError("invalid value '" + text + "' for " + name);
               },
               meaning)
            ->type_name(value);
    };
    // Adapts a parser that returns an optional into one that stores the result in `field` and
    // reports whether it held a value. `field` is captured by reference, so the ParsedCommandLine
    // given to Declare must outlive the app's parse.
    const auto into = [](auto& field, auto parser) {
        return [&field, parser](const std::string& text) { return (field = parser(text)).has_value(); };
    };
    option("--port", "COMn|URL",
           "serial port (COM1 .. COM255, or just the number), or a network line: " + NetworkLineForms(),
           [&parsed](const std::string& text) {
               // A URL is tried first. Each value sets one of the two and empties the other, so
               // this option never leaves both set.
               parsed.url = ParseUrl(text);
               parsed.port = parsed.url ? std::nullopt : ParsePort(text);
               return parsed.url || parsed.port;
           });
    option("--baud", "RATE", line::BaudRateList(),
           into(parsed.baudIndex, [](std::string_view t) { return ParseListIndex(t, "--baud"); }));
    option("--parity", "P", line::ParityList(),
           into(parsed.parityIndex, [](std::string_view t) { return ParseListIndex(t, "--parity"); }));
    option("--stop-bits", "N", "1 or 2",
           into(parsed.stopBitsIndex, [](std::string_view t) { return ParseListIndex(t, "--stop-bits"); }));
    option("--read-delay", "MS", "wait after a read request, 0 .. 2000 ms",
           into(parsed.readDelayMs, [](std::string_view t) { return ParseDelay(t, kReadDelayRange); }));
    option("--write-delay", "MS", "wait after a write request, 0 .. 2000 ms",
           into(parsed.writeDelayMs, [](std::string_view t) { return ParseDelay(t, kWriteDelayRange); }));
    option("--address", "LIST", "bus addresses polled in turn, e.g. 1,2,5 (1 .. 247)",
           into(parsed.addresses, ParseAddresses));
    option("--csv", "DIR", "history directory (default $XDG_STATE_HOME/kelvo, else ~/.local/state/kelvo)",
           into(parsed.csvDirectory, NonEmpty));
    option("--listen", "HOST:PORT", "metrics at /metrics and the status page at / (default 127.0.0.1:9466)",
           into(parsed.listen, ParseListen));
    option("--interval", "SECONDS",
           "least time between the starts of two rounds of all relays (default 5; 0 polls without a pause, as "
           "the program does)",
           into(parsed.intervalMs, ParseInterval));
    option("--web.config.file", "FILE",
           "TLS, passwords and headers of the HTTP endpoint, in the web configuration file of Prometheus "
           "exporters (check it with: promtool check web-config FILE)",
           into(parsed.webConfigFile, NonEmpty));
    option("--mqtt", "URL",
           "publish the relays to an MQTT broker, with Home Assistant's discovery: mqtt://HOST[:PORT] or "
           "mqtts://HOST[:PORT] (TLS)",
           into(parsed.mqttUrl, [](std::string_view t) {
               return ParseMqttUrl(t) ? std::optional<std::string>(t) : std::nullopt;
           }));
    option("--mqtt-credentials", "FILE",
           "the broker's user and password, one line USER:PASSWORD, in a file only its owner and group may read",
           into(parsed.mqttCredentialsFile, NonEmpty));
    option("--mqtt-ca", "FILE", "CA certificates that sign the broker's (mqtts; default: the system's)",
           into(parsed.mqttCaFile, NonEmpty));
    option("--mqtt-cert", "FILE", "client certificate for an mqtts broker that asks for one (with --mqtt-key)",
           into(parsed.mqttCertFile, NonEmpty));
    option("--mqtt-key", "FILE", "the client certificate's key", into(parsed.mqttKeyFile, NonEmpty));
    option("--mqtt-prefix", "TOPIC", std::string("first level of the relays' topics (default ") + kDefaultMqttPrefix + ")",
           into(parsed.mqttPrefix, ParseTopicPrefix));
    option("--mqtt-discovery-prefix", "TOPIC",
           std::string("Home Assistant's discovery prefix (default ") + kDefaultMqttDiscoveryPrefix + ")",
           into(parsed.mqttDiscoveryPrefix, ParseTopicPrefix));
    option("--settings-dir", "DIR", "read Kelvo.dat from DIR instead of where Kelvo finds it",
           into(parsed.settingsDirectory, NonEmpty));
}

} // namespace

std::string UsageText()
{
    // The parsers would write into `ignored`, which is dropped; only the help text built from the
    // declarations is kept.
    ParsedCommandLine ignored;
    CLI::App app("", "kelvo-log");
    Declare(app, ignored);
    return app.help();
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    CLI::App app("", "kelvo-log");
    Declare(app, parsed);
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // CallForHelp is caught before ParseError, since CLI11 derives it from ParseError. After
    // --help, `help` is set and `error` stays empty; any other refusal leaves its message in
    // `error`.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        parsed.help = true;
    } catch (const CLI::ParseError& refused) {
        parsed.error = refused.what();
    }
    // The MQTT combinations are checked only on an otherwise clean parse, so they never replace a
    // parse error or hide --help.
    if (parsed.error.empty() && !parsed.help)
        parsed.error = MqttOptionsError(parsed);
    return parsed;
}

void ApplyOverrides(const ParsedCommandLine& parsed, LogOptions& options)
{
    // Replaces a field only when its option was given; every other field keeps the stored setting.
    const auto take = [](const auto& from, auto& to) {
        if (from)
            to = *from;
    };
    take(parsed.port, options.port);
    take(parsed.url, options.url);
    // A --port COMn drops any URL already in the options. LineLabel prefers a non-empty URL, so a
    // left-over URL would otherwise win over the given port.
    if (parsed.port)
        options.url.clear();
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
    take(parsed.webConfigFile, options.webConfigFile);
    take(parsed.mqttUrl, options.mqttUrl);
    take(parsed.mqttCredentialsFile, options.mqttCredentialsFile);
    take(parsed.mqttCaFile, options.mqttCaFile);
    take(parsed.mqttCertFile, options.mqttCertFile);
    take(parsed.mqttKeyFile, options.mqttKeyFile);
    take(parsed.mqttPrefix, options.mqttPrefix);
    take(parsed.mqttDiscoveryPrefix, options.mqttDiscoveryPrefix);
    // Filled in last, so the default applies only when neither the options nor --csv gave a
    // directory; --csv itself cannot give an empty one.
    if (options.csvDirectory.empty())
        options.csvDirectory = DefaultCsvDirectory();
}

std::string LineLabel(const LogOptions& options)
{
    // Port 5 with no URL gives "COM5"; a URL is shown exactly as written.
    return options.url.empty() ? "COM" + std::to_string(options.port) : options.url;
}

int BaudRate(int baudIndex)
{
    // An index outside the list falls back to the first entry, so a damaged setting still names a
    // speed. ParityName does the same for parity.
    return baudIndex >= 0 && std::size_t(baudIndex) < kBaudRates.size() ? kBaudRates[std::size_t(baudIndex)]
                                                                          : kBaudRates[0];
}

std::string ParityName(int parityIndex)
{
    return std::string(parityIndex >= 0 && std::size_t(parityIndex) < kParityNames.size()
                           ? kParityNames[std::size_t(parityIndex)]
                           : kParityNames[0]);
}

std::vector<std::string> DefaultsInUse(const ParsedCommandLine& parsed, const LogOptions& defaults)
{
    // Lists, in readable words, each stored setting that the command line left in force. For
    // example, no --stop-bits with stopBitsIndex 1 adds "2 stop bits". An empty address list shows
    // as address 0, and every option given on the command line is left out.
    std::vector<std::string> used;
    if (!parsed.port && !parsed.url)
        used.push_back(LineLabel(defaults));
    if (!parsed.baudIndex)
        used.push_back(std::to_string(BaudRate(defaults.baudIndex)) + " bit/s");
    if (!parsed.parityIndex)
        used.push_back("parity " + ParityName(defaults.parityIndex));
    if (!parsed.stopBitsIndex)
        used.push_back(std::string(defaults.stopBitsIndex == 0 ? "1 stop bit" : "2 stop bits"));
    if (!parsed.addresses)
        used.push_back("address " + std::to_string(defaults.addresses.empty() ? 0 : defaults.addresses.front()));
    if (!parsed.readDelayMs)
        used.push_back("read delay " + std::to_string(defaults.readDelayMs) + " ms");
    if (!parsed.writeDelayMs)
        used.push_back("write delay " + std::to_string(defaults.writeDelayMs) + " ms");
    return used;
}

std::string DefaultCsvDirectory()
{
    // XDG_STATE_HOME counts only when it is absolute. With it unset and HOME=/home/op, the result
    // is "/home/op/.local/state/kelvo".
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/kelvo";
    return HomeDirectory() + "/.local/state/kelvo";
}

} // namespace kelvo::log
