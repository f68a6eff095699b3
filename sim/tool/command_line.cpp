/*
 * Turns the tool's command line into ToolOptions. Declare registers every flag with CLI11 into a
 * Values struct that holds only text, and each flag carries a check that accepts or refuses that
 * text on its own. ParseCommandLine runs the parser, then converts the texts that passed with the
 * same readers the checks used. It then applies the rules that span several flags: --listen
 * against --com and --port-dir, --idle-timeout needing --listen, the relays fitting the address
 * range, and the fault rates together staying within 100%. Usage builds its own app through the
 * same Declare, so the help and the parser share one set of declarations.
 */
#include "command_line.h"

#include "line_choices.h"
#include "number_text.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <fstream>
#include <functional>
#include <string_view>

namespace kelvo::sim {

namespace {

// UsageFirst places this text right after the usage line and before the flag groups.
constexpr const char* kDescription =
    "Simulates the Kelvo temperature relay on a pseudo-terminal linked as COM<n>, or behind a\n"
    "network address (--listen), for trying Kelvo, training and testing without hardware. Runs\n"
    "until interrupted (Ctrl+C, SIGTERM), then removes its link.\n";

// This footer is only text for --help; the 1 MiB it names is the kLargestScenarioFile limit that
// ReadScenarioFile applies.
constexpr const char* kFooter =
    "The relay hears Kelvo as a real one would: Kelvo's bytes are sent bit by bit at Kelvo's\n"
    "line settings and sampled by the relay's UART at its own, and the answer the other way\n"
    "round, so at another speed or parity the relay hears garbage and answers nothing (a\n"
    "pseudo-terminal cannot keep even parity: there even and none look alike), while stop\n"
    "bits do not matter (only the first is checked).\n"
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

// Width of the flag column of the help.
constexpr std::size_t kFlagColumn = 24;

// The range of an FTDI chip's latency timer; 0 stands for an adapter without one.
constexpr int kLongestAdapterLatencyMs = 255;
// Larger than any scenario a person writes; reading stops there, so a device or a huge file
// named by mistake is refused rather than read.
constexpr std::size_t kLargestScenarioFile = 1 << 20;

// Addresses a Modbus slave may have; 0 is broadcast.
constexpr int kFirstSlaveAddress = 1;
// Also bounds --relays: the first address plus the number of relays less one must not pass it,
// which ParseCommandLine checks after parsing.
constexpr int kLastSlaveAddress = 247;

// A flag's number, once its check has passed.
constexpr auto Number = NumberOfText<int>;
// Turns a percentage's text into a fraction, for example "25" into 0.25, the form the fault rates
// take. The --lose, --corrupt and --late checks have already held the text to 0..100 before this
// runs.
std::optional<double> Percentage(std::string_view text)
{
    const std::optional<double> value = NumberOfText<double>(text);
    if (!value) return std::nullopt;
    return *value / 100;
}

// Takes only the exact lower-case words. TurnaroundByte::None never comes from here; it stays the
// default when the flag is absent.
std::optional<TurnaroundByte> ParseTurnaround(std::string_view text)
{
    if (text == "before") return TurnaroundByte::Before;
    if (text == "after") return TurnaroundByte::After;
    return std::nullopt;
}

// The form of the numbers, before CLI11 checks their range: CLI11 reads integers with any
// base ("010" would be 8, "0x10" 16) and lets "nan" through a range.
const CLI::Validator kWholeNumber(
    [](std::string& v) { return Number(v) ? std::string() : std::string("not a whole number"); }, "");
// Paired with CLI::Range(0, 100) for the percentages, so the form is checked before the range is.
const CLI::Validator kDecimalNumber(
    [](std::string& v) { return NumberOfText<double>(v) ? std::string() : std::string("not a number"); }, "");

// A whole number from `lowest` to `highest`. The range reads the text as a double: a decimal
// integer is the same number there, and it takes no octal.
CLI::Validator WholeNumberIn(int lowest, int highest)
{
    // Both checks must pass. Accepts wraps the pair and replaces CLI11's wording with its own.
    return kWholeNumber & CLI::Range(double(lowest), double(highest));
}

// "30+10" or "1:30+10": the same time syntax as a scenario's, read by the scenario reader.
std::optional<SilenceWindow> Silence(std::string_view text)
{
    // Without a '+' there is no length, so the text is refused at once.
    const std::size_t plus = text.find('+');
    if (plus == std::string_view::npos) return std::nullopt;
    std::string ignored;
    // Builds a one-line scenario such as "1:30 silence 10" and lets ParseScenario judge both
    // numbers. The flag therefore takes exactly the time forms and length limits a file takes. Its
    // error text is dropped, because the flag's check gives its own message.
    const std::optional<Scenario> probe =
        ParseScenario(std::string(text.substr(0, plus)) + " silence " + std::string(text.substr(plus + 1)), ignored);
    if (!probe) return std::nullopt;
    // The silence event the line produced is the first one; its at and seconds give the window's
    // start and length in seconds.
    return SilenceWindow{probe->events[0].at, probe->events[0].seconds};
}

// The scenario of the file at `path`, or nullopt with what is wrong in `error`.
std::optional<Scenario> ReadScenarioFile(const std::string& path, std::string& error)
{
    // Opened as binary, so the count read is the file's bytes, unchanged.
    std::ifstream file(path, std::ios::binary);
    // Asks for one byte more than the limit. Reading stops there, so a larger file or a device is
    // never read further.
    std::string text(kLargestScenarioFile + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eof along with fail, which is the normal case. Only a
    // failure without eof, such as a missing or unreadable file, counts as an error.
    if (!file && !file.eof()) {
        error = "cannot read the scenario " + path;
        return std::nullopt;
    }
    // gcount is the number of bytes that actually arrived; a 300-byte file leaves 300 characters.
    text.resize(static_cast<std::size_t>(file.gcount()));
    // True only when all kLargestScenarioFile + 1 bytes arrived, that is, when the file holds more
    // than 1 MiB.
    if (text.size() > kLargestScenarioFile) {
        error = "the scenario " + path + " is larger than 1 MiB";
        return std::nullopt;
    }
    std::optional<Scenario> scenario = ParseScenario(text, error);
    // The result reads "path: " followed by ParseScenario's own message.
    if (!scenario) error = path + ": " + error;
    return scenario;
}

// A check of a flag's value: the refusal says what the value should have been.
CLI::Validator Accepts(const std::string& what, std::function<bool(const std::string&)> valid)
{
    // Returning an empty string means the value is accepted. A refusal reads, for example, "abc"
    // is not a port number of 1 or more. The empty description adds nothing to the flag's line in
    // the help.
    return CLI::Validator(
        [what, valid](std::string& value) { return valid(value) ? std::string() : "\"" + value + "\" is not " + what; },
        "");
}

// Runs the CLI11 check on a copy, because a validator takes its argument by non-const reference.
// Only whether its message is empty counts; its wording is replaced.
CLI::Validator Accepts(const std::string& what, const CLI::Validator& check)
{
    return Accepts(what, [check](const std::string& value) {
        std::string checked = value;
        return check(checked).empty();
    });
}

// Help in the order a reader wants it: how to call, what it does, the flags, the file format.
class UsageFirst : public CLI::Formatter {
public:
    // Joins the parts as usage, description, flag groups, footer, in place of CLI11's own order.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        std::string help = make_usage(app, name) + "\n" + make_description(app) + make_groups(app, mode) + "\n" +
                           make_footer(app);
        // One blank line between the parts, where the library puts two.
        for (std::size_t at; (at = help.find("\n\n\n")) != std::string::npos;) help.erase(at, 1);
        return help;
    }
};

// What the parser fills in; values stay text until every one has passed its check.
struct Values {
    // Empty text means the flag was not given, so the defaults in SimulatorOptions and ToolOptions
    // stay. ParseCommandLine dereferences the readers' results without testing them, which relies
    // on each text having passed its check.
    std::string com, portDirectory, baud, parity, stopBits, address, scenario, seed, adapterLatency, turnaround, log;
    std::string lose, corrupt, late;
    std::vector<std::string> silences;
    // The flags set these to true; each stays false when its flag is absent.
    bool day = false, printScenario = false, noDrift = false, echo = false, verbose = false;
    std::string listen, idleTimeout, relays;
};

// Every flag of the tool, once, for the parser and for --help.
void Declare(CLI::App& app, Values& values)
{
    app.description(kDescription);
    app.footer(kFooter);
    auto formatter = std::make_shared<UsageFirst>();
    formatter->column_width(kFlagColumn);
    app.formatter(formatter);
    app.set_help_flag(); // declared with the log flags below, where the help lists it

    // group(name) makes a function that files an option under that heading of the help.
    const auto group = [&app](const char* name) { return [&app, name](CLI::Option* option) { option->group(name); }; };
    const auto line = group("Port and line");
    line(app.add_option("--com", values.com, "serve COM<N> (default 1)")
             ->type_name("N")
             ->check(Accepts("a port number of 1 or more", WholeNumberIn(1, INT_MAX))));
    line(app.add_option("--port-dir", values.portDirectory,
                        "directory of the COM links (default $XDG_CONFIG_HOME/kelvo/ports\n"
                        "or ~/.config/kelvo/ports, where Kelvo looks)")
             ->type_name("DIR")
             ->check(Accepts("a directory", [](const std::string& v) { return !v.empty(); })));
    line(app.add_option("--baud", values.baud, kelvo::line::BaudRateList() + " bit/s (default 2400)")
             ->type_name("B")
             ->check(Accepts(kelvo::line::BaudRateList(), [](const std::string& v) {
                 const std::optional<int> baud = Number(v);
                 return baud && IsRelayBaud(*baud); // the simulator's own list of speeds
             })));
    line(app.add_option("--parity", values.parity, kelvo::line::ParityList() + " (default none)")
             ->type_name("P")
             ->check(Accepts(kelvo::line::ParityList(), [](const std::string& v) { return ParseParity(v).has_value(); })));
    line(app.add_option("--stop-bits", values.stopBits, "1 or 2 (default 1)")
             ->type_name("S")
             ->check(Accepts("1 or 2", WholeNumberIn(1, 2))));
    line(app.add_option("--address", values.address, "slave address 1..247 (default 1)")
             ->type_name("A")
             ->check(Accepts("a slave address 1..247", WholeNumberIn(kFirstSlaveAddress, kLastSlaveAddress))));

    // The default drift follows from sim.drift, which stays true unless --no-drift is given.
    const auto measured =
        group("What the relay measures (default: temperatures drift by a degree now and then, 20..30 °C)");
    // --day may be given together with --scenario; ParseCommandLine keeps whichever of the two
    // came later.
    measured(app.add_flag("--day", values.day,
                          "play the built-in day in the life: every sensor crosses the\n"
                          "ventilation, alarm and trip thresholds and fails once, 2.5 minutes\n"
                          "a round, over and over, so every lamp and sound of Kelvo shows"));
    // There is no check here: the file is read only after parsing, and ReadScenarioFile reports an
    // unreadable or invalid file itself.
    measured(app.add_option("--scenario", values.scenario, "play a scenario file (format below)")->type_name("FILE"));
    // main prints the text and returns before it starts the simulator.
    measured(app.add_flag("--print-scenario", values.printScenario,
                          "print the built-in day as a scenario file, to start one's own"));
    measured(app.add_flag("--no-drift", values.noDrift, "keep the temperatures still"));

    const auto faults = group("Faults of the line (rates are percentages of answers, chosen at random)");
    // One check serves all three rates. Their sum is checked only after parsing, since each check
    // sees one value.
    const auto percentage = Accepts("a percentage 0..100", kDecimalNumber & CLI::Range(0.0, 100.0));
    faults(app.add_option("--lose", values.lose, "answers that never arrive")->type_name("PCT")->check(percentage));
    faults(app.add_option("--corrupt", values.corrupt, "answers with a damaged byte (the CRC no longer matches)")
               ->type_name("PCT")
               ->check(percentage));
    faults(app.add_option("--late", values.late, "answers that come 400 ms late, after the reader gave up")
               ->type_name("PCT")
               ->check(percentage));
    // expected(1) together with allow_extra_args(false) takes one value per occurrence, and
    // TakeAll keeps every occurrence in order. For example, --silence 30+10 --silence 1:30+5 gives
    // two windows.
    faults(app.add_option("--silence", values.silences,
                          "no answer at all for S seconds from T seconds after the start\n"
                          "(T may be minutes:seconds); may be given several times")
               ->type_name("T+S")
               ->expected(1)
               ->allow_extra_args(false)
               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
               ->check(Accepts("a start and a length, such as 1:30+10",
                               [](const std::string& v) { return Silence(v).has_value(); })));
    faults(app.add_option("--seed", values.seed, "seed of the random faults and the drift (default 1)")
               ->type_name("N")
               ->check(Accepts("a seed of 0 or more", WholeNumberIn(0, INT_MAX))));

    const auto adapter = group("The USB-RS485 adapter at Kelvo's end of the line (default: an ideal one)");
    // The value is in milliseconds and ParseCommandLine stores it as std::chrono::milliseconds; 0
    // stands for an adapter without a timer.
    adapter(app.add_option("--adapter-latency", values.adapterLatency,
                           "hand the relay's bytes to Kelvo in bursts, at the ticks of the\n"
                           "adapter's latency timer every MS milliseconds (0..255; FTDI chips:\n"
                           "16 by default, 1 in low-latency mode) or 62 bytes at a time")
                ->type_name("MS")
                ->check(Accepts("a latency of 0..255 ms", WholeNumberIn(0, kLongestAdapterLatencyMs))));
    adapter(app.add_flag("--echo", values.echo,
                         "echo every byte Kelvo sends back to it, before the answer, as a\n"
                         "half-duplex adapter does (also when no relay answers); a half-duplex\n"
                         "FTDI adapter as it comes: --adapter-latency 16 --echo"));
    adapter(app.add_option("--turnaround-byte", values.turnaround,
                           "put a 0x00 on the line as an RS-485 transceiver turns around, as\n"
                           "many adapters do: before (the adapter's, in front of every answer)\n"
                           "or after (the relay's, behind its answer)")
                ->type_name("WHEN")
                ->check(Accepts("before or after", [](const std::string& v) { return ParseTurnaround(v).has_value(); })));

    const auto network = group("Over the network (instead of a COM link)");
    // Kept as a pointer, so the group and the check can be added after the long help text.
    CLI::Option* listen = app.add_option(
        "--listen", values.listen,
        "serve the line at URL, one client at a time (a second one is closed\n"
        "at once), with the line's speed and faults behind it:\n"
        "socket://HOST:PORT      as a serial server in raw TCP mode: RTU\n"
        "                        frames as they cross the line\n"
        "rfc2217://HOST:PORT     as a serial server speaking Telnet with the\n"
        "                        COM Port Control option (RFC 2217): the\n"
        "                        client's speed, data bits, parity and stop\n"
        "                        bits are what the relay hears it at (the\n"
        "                        relay stays at --baud, --parity, --stop-bits)\n"
        "modbus-tcp://HOST:PORT  as a Modbus TCP gateway: the unit\n"
        "                        identifier is the bus address, the answer\n"
        "                        carries its request's transaction identifier;\n"
        "                        a unit that does not answer within a second\n"
        "                        gets exception 11 (0x0B, gateway target failed\n"
        "                        to respond), as real gateways answer\n"
        "HOST: an IPv4 address, a name or [an IPv6 address]; PORT 0: any free\n"
        "port (the start line says which)");
    network(listen->type_name("URL")
                ->check(Accepts("a URL such as socket://127.0.0.1:4001 or modbus-tcp://[::1]:502",
                                [](const std::string& v) { return ParseListenAddress(v).has_value(); })));
    network(app.add_option("--idle-timeout", values.idleTimeout,
                           "drop a client when nothing has crossed either way for S seconds\n"
                           "(default 0: never)")
                ->type_name("S")
                ->check(Accepts("a number of seconds of 0 or more", WholeNumberIn(0, INT_MAX))));

    // Declared after the network group but filed under "Port and line". The range 1..247 is only a
    // first bound; whether all the addresses fit from --address on is checked after parsing.
    line(app.add_option("--relays", values.relays,
                        "N relays on the line, at the addresses from --address on\n"
                        "(default 1), each with temperatures of its own")
             ->type_name("N")
             ->check(Accepts("a number of relays 1..247", WholeNumberIn(1, kLastSlaveAddress))));

    const auto log = group("Log");
    // "-" stands for the terminal; any other non-empty text is a path that main opens for
    // appending.
    log(app.add_option("--log", values.log, "write every request and its answer to FILE (- for the terminal)")
            ->type_name("FILE")
            ->check(Accepts("a file", [](const std::string& v) { return !v.empty(); })));
    log(app.add_flag("--verbose", values.verbose, "the same as --log -"));
    // Added last, so it appears in the help at the end of the Log group.
    log(app.set_help_flag("--help", "show this text"));
}

// Of two flags that set the same thing, the one given last.
bool GivenAfter(const CLI::App& app, const std::string& flag, const std::string& other)
{
    // Searches parse_order from its end for each flag's last occurrence. A flag that was not given
    // counts as -1, so any given flag comes after it. For example, "--log f --verbose" puts
    // --verbose at 1 and --log at 0, so the result is true.
    const std::vector<CLI::Option*>& order = app.parse_order();
    const auto last = [&](const std::string& name) {
        for (std::size_t i = order.size(); i-- > 0;)
            if (order[i]->check_name(name)) return static_cast<long>(i);
        return -1L;
    };
    return last(flag) > last(other);
}

} // namespace

std::string Usage()
{
    // A fresh app whose declarations fill a throwaway Values; nothing is parsed.
    CLI::App app("", "kelvo-relay-sim");
    Values values;
    Declare(app, values);
    return app.help();
}

std::optional<ToolOptions> ParseCommandLine(int argc, const char* const* argv, std::string& error)
{
    CLI::App app("", "kelvo-relay-sim");
    Values values;
    Declare(app, values);
    ToolOptions options;
    try {
        // --help raises CallForHelp. A refused value or an unknown flag raises ParseError, whose
        // what() carries CLI11's text, including the wording from Accepts.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Every other field stays at its default; main only prints the usage.
        options.help = true;
        return options;
    } catch (const CLI::ParseError& refusal) {
        error = refusal.what();
        return std::nullopt;
    }

    SimulatorOptions& sim = options.simulator;
    // Each text option is copied only when it was given, so unset fields keep their defaults.
    if (!values.com.empty()) sim.comNumber = *Number(values.com);
    if (!values.portDirectory.empty()) sim.portDirectory = values.portDirectory;
    if (!values.baud.empty()) sim.line.baud = *Number(values.baud);
    if (!values.parity.empty()) sim.line.parity = *ParseParity(values.parity);
    if (!values.stopBits.empty()) sim.line.stopBits = *Number(values.stopBits);
    // Addresses are checked to be at most 247, so they fit in std::uint8_t.
    if (!values.address.empty()) sim.slaveAddress = static_cast<std::uint8_t>(*Number(values.address));
    if (!values.seed.empty()) sim.seed = static_cast<std::uint32_t>(*Number(values.seed));
    if (!values.adapterLatency.empty()) sim.adapter.latency = std::chrono::milliseconds(*Number(values.adapterLatency));
    // Plain flags are assigned unconditionally: false when absent.
    sim.adapter.echo = values.echo;
    if (!values.turnaround.empty()) sim.adapter.turnaroundByte = *ParseTurnaround(values.turnaround);
    // main turns drift off again whenever a scenario plays.
    sim.drift = !values.noDrift;
    // Rules across several flags; a CLI11 check sees only its own flag's value, so they live here.
    if (!values.listen.empty() && (!values.com.empty() || !values.portDirectory.empty())) {
        error = "--listen serves no COM link: --com and --port-dir do not go with it";
        return std::nullopt;
    }
    if (values.listen.empty() && !values.idleTimeout.empty()) {
        error = "--idle-timeout needs --listen";
        return std::nullopt;
    }
    if (!values.listen.empty()) {
        // emplace starts from the network options' defaults, so idleTimeout keeps its default when
        // the flag is absent.
        sim.network.emplace();
        sim.network->address = *ParseListenAddress(values.listen);
        if (!values.idleTimeout.empty()) sim.network->idleTimeout = std::chrono::seconds(*Number(values.idleTimeout));
    }
    if (!values.relays.empty()) {
        options.relays = *Number(values.relays);
        // Uses the slaveAddress already set from --address above. For example, --address 240
        // --relays 10 reaches 240 + 10 - 1 = 249, which is refused, while --relays 8 ends at 247
        // and passes. The std::uint8_t is promoted to int, so the sum does not wrap.
        if (sim.slaveAddress + options.relays - 1 > kLastSlaveAddress) {
            error = "--relays: " + values.relays + " relays from address " + std::to_string(sim.slaveAddress) +
                    " go beyond address " + std::to_string(kLastSlaveAddress);
            return std::nullopt;
        }
    }
    options.printScenario = values.printScenario;
    if (!values.lose.empty()) options.rates.lose = *Percentage(values.lose);
    if (!values.corrupt.empty()) options.rates.corrupt = *Percentage(values.corrupt);
    if (!values.late.empty()) options.rates.late = *Percentage(values.late);
    for (const std::string& window : values.silences) options.silences.push_back(*Silence(window));
    // --verbose alone gives "-", and --log FILE alone gives FILE. With both, the one given later
    // decides.
    if (values.verbose || !values.log.empty())
        options.logPath = values.log.empty() || GivenAfter(app, "--verbose", "--log") ? "-" : values.log;

    // The built-in day goes through the same reader as a file, so an error in its text fails in
    // the same way.
    if (values.day && (values.scenario.empty() || GivenAfter(app, "--day", "--scenario"))) {
        options.scenario = ParseScenario(DayInTheLifeScenario(), error);
        if (!options.scenario) return std::nullopt;
        options.scenarioName = "day";
    } else if (!values.scenario.empty()) {
        options.scenario = ReadScenarioFile(values.scenario, error);
        if (!options.scenario) return std::nullopt;
        options.scenarioName = values.scenario;
    }
    // The rates are fractions by now, so 60, 30 and 20 percent sum to 1.1 and are refused. This
    // check runs after the scenario is read, so a scenario error is reported first.
    if (options.rates.lose + options.rates.corrupt + options.rates.late > 1.0) {
        error = "--lose, --corrupt and --late together exceed 100%";
        return std::nullopt;
    }
    return options;
}

std::string RegisterName(std::uint16_t reg)
{
    // For a register FindRegister does not know, the result is empty, and main's log then leaves
    // out the bracketed name.
    const RelayRegisterInfo* info = FindRegister(reg);
    return info != nullptr ? std::string(info->what) : std::string();
}

} // namespace kelvo::sim
