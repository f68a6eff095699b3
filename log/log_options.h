// What kelvo-log is told to do: the serial line and the relays from the program's settings file,
// changed by the command line, and where the history and the metrics go.
#pragma once

#include "network_schemes.h"
#include "settings_record.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::log {

// How often a line that is held by another program, missing or unreachable is tried again.
inline constexpr std::chrono::seconds kRetryPeriod{3};

inline constexpr char kDefaultListen[] = "127.0.0.1:9466";
// A row every few seconds is history enough, and keeps the line, the disk and the processor
// quiet; 0 polls without a pause, as the program does.
inline constexpr int kDefaultIntervalMs = 5000;
inline constexpr char kDefaultMqttPrefix[] = "kelvo";
// Home Assistant's own default discovery prefix.
inline constexpr char kDefaultMqttDiscoveryPrefix[] = "homeassistant";

struct LogOptions {
    int port = 1;       // COM<port>, unless the line is a URL
    std::string url;    // non-empty: the line is this network address (socket://, rfc2217://, modbus-tcp://)
    int baudIndex = 0;  // the settings' list positions, handed to the library as the program does
    int dataBitsIndex = 0;
    int stopBitsIndex = 0;
    int parityIndex = 0;
    int readDelayMs = 10;
    int writeDelayMs = 50;
    std::vector<int> addresses; // polled in turn, each one a relay of its own
    std::string csvDirectory;
    std::string listen = kDefaultListen;
    // Shortest time from the start of one round of the relays to the start of the next.
    int intervalMs = kDefaultIntervalMs;
    std::string settingsDirectory; // empty: where the program finds Kelvo.dat
    std::string libraryName = "libKelvoLink.so";
    // The exporters' web configuration file (TLS, passwords, headers); empty: plain HTTP, as before.
    std::string webConfigFile;
    // The MQTT broker the relays are published to (mqtt://HOST:PORT, mqtts://HOST:PORT); empty:
    // none. Its user and password come from a file, never from the command line.
    std::string mqttUrl;
    std::string mqttCredentialsFile;
    std::string mqttCaFile, mqttCertFile, mqttKeyFile; // mqtts only; no CA file: the system's
    std::string mqttPrefix = kDefaultMqttPrefix;
    std::string mqttDiscoveryPrefix = kDefaultMqttDiscoveryPrefix;
};

// The options from a loaded settings record: the five list positions, the address and the
// delays, held to the ranges the program holds them to.
LogOptions OptionsFromSettings(const SettingsRecord& record);

struct ParsedCommandLine {
    bool help = false;
    std::string error; // non-empty: the command line is refused, with this reason
    // Overrides, applied over the settings once these are loaded.
    std::optional<std::string> url; // --port given a URL rather than a COM port
    std::optional<int> port, baudIndex, stopBitsIndex, parityIndex, readDelayMs, writeDelayMs, intervalMs;
    std::optional<std::vector<int>> addresses;
    std::optional<std::string> csvDirectory, listen, settingsDirectory, webConfigFile;
    std::optional<std::string> mqttUrl, mqttCredentialsFile, mqttCaFile, mqttCertFile, mqttKeyFile, mqttPrefix,
        mqttDiscoveryPrefix;
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);
void ApplyOverrides(const ParsedCommandLine& parsed, LogOptions& options);

// The line as kelvo-log's lines and its status page name it: "COM5", or the URL.
std::string LineLabel(const LogOptions& options);
// The network lines kelvo-log takes, as a person writes them: "socket://HOST:PORT, ... or ...".
inline std::string NetworkLineForms() { return link::NetworkLineForms("HOST", "PORT", "or"); }

// The line speed and the parity of the settings' list positions, as the options name them.
int BaudRate(int baudIndex);
std::string ParityName(int parityIndex);

// The parts of the line and the relay that the command line left to a missing or damaged
// Kelvo.dat, with the defaults they take ("COM1", "2400 bit/s", ...); empty when the options give
// them all. The data bits are no choice: the relay's frames are 8 bits, whatever the file says.
std::vector<std::string> DefaultsInUse(const ParsedCommandLine& parsed, const LogOptions& defaults);

// $XDG_STATE_HOME/kelvo, or ~/.local/state/kelvo.
std::string DefaultCsvDirectory();

// --help: made from the same declarations the command line is parsed with.
std::string UsageText();

} // namespace kelvo::log
