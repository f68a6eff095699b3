// What kelvo-log needs to reach an MQTT broker: its address from the --mqtt URL, the user and
// password from a file of their own, and the words that name a line in a topic.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::log {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttTlsPort = 8883;

struct MqttBroker {
    bool tls = false;
    std::string host; // a name, an IPv4 address or an IPv6 address without its brackets
    int port = kMqttPort;
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], HOST a name, an IPv4 address or [an IPv6 address];
// nothing for anything else (a path, a user in the URL, a port out of range).
std::optional<MqttBroker> ParseMqttUrl(std::string_view url);

struct MqttCredentials {
    std::string user;
    std::string password;
};

// The file's first line, USER:PASSWORD (split at the first colon; a line end and a CR after it are
// not part of the password). Refused, with `error` naming the file and the reason, when it is not
// a regular file, when users other than its owner and group may read or write it, or when the line
// is not of that form: a password that anyone on the host can read is no secret.
std::optional<MqttCredentials> ReadMqttCredentials(const std::string& path, std::string& error);

// A line's name as one topic level and a Home Assistant id: letters, digits, '-' and '_' kept,
// everything else '_' ("socket://192.0.2.7:4001" is "socket___192_0_2_7_4001"). Never holds a
// wildcard or a level separator, and stays the same for the same line.
std::string TopicWord(std::string_view text);

} // namespace kelvo::log
