// kelvo-log's MQTT settings on their own: the broker's URL, the credentials file and its
// permissions, the line's topic word, the options that go together, and the discovery's ids.
#include "log_options.h"
#include "mqtt_bridge.h"
#include "mqtt_discovery.h"
#include "mqtt_settings.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace kelvo::log {

TEST(MqttSettings, BrokerUrls)
{
    struct Case {
        const char* url;
        bool accepted;
        bool tls;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"mqtt://broker.example.net", true, false, "broker.example.net", 1883},
        {"mqtt://192.0.2.7:1884", true, false, "192.0.2.7", 1884},
        {"mqtts://broker:8884/", true, true, "broker", 8884},
        {"mqtts://broker", true, true, "broker", 8883},
        {"mqtt://[::1]:1883", true, false, "::1", 1883},
        {"mqtts://[2001:db8::7]", true, true, "2001:db8::7", 8883},
        {"mqtt://::1:1883", false, false, "", 0},          // an IPv6 address without brackets
        {"mqtt://user:secret@broker", false, false, "", 0}, // never a password on the command line
        {"mqtt://broker:0", false, false, "", 0},
        {"mqtt://broker:65536", false, false, "", 0},
        {"mqtt://broker:", false, false, "", 0},
        {"mqtt://broker/topic", false, false, "", 0},
        {"mqtt://", false, false, "", 0},
        {"tcp://broker:1883", false, false, "", 0},
        {"broker:1883", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<MqttBroker> broker = ParseMqttUrl(c.url);
        ASSERT_EQ(broker.has_value(), c.accepted);
        if (broker) {
            EXPECT_EQ(broker->tls, c.tls);
            EXPECT_EQ(broker->host, c.host);
            EXPECT_EQ(broker->port, c.port);
        }
    }
}

TEST(MqttSettings, TopicWordsHoldNoWildcardOrLevel)
{
    EXPECT_EQ(TopicWord("COM5"), "COM5");
    EXPECT_EQ(TopicWord("socket://192.0.2.7:4001"), "socket___192_0_2_7_4001");
    EXPECT_EQ(TopicWord("modbus-tcp://[::1]:502"), "modbus-tcp______1__502");
    EXPECT_EQ(TopicWord("a+b#c/d e"), "a_b_c_d_e");
}

TEST(MqttSettings, CredentialsFile)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kelvo-mqtt-credentials-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        const char* text;
        mode_t mode;
        const char* user;     // nullptr: refused
        const char* password; // or what the refusal says
    };
    const Case cases[] = {
        {"owner only", "kelvo:right horse\n", 0600, "kelvo", "right horse"},
        {"group may read", "kelvo:s:e:c\n", 0640, "kelvo", "s:e:c"},
        {"line end of another system", "kelvo:pw\r\nsecond line\n", 0600, "kelvo", "pw"},
        {"no line end", "kelvo:pw", 0400, "kelvo", "pw"},
        {"empty password", "kelvo:\n", 0600, "kelvo", ""},
        {"anyone may read", "kelvo:pw\n", 0644, nullptr, "(mode 0644)"},
        {"group may write", "kelvo:pw\n", 0660, nullptr, "(mode 0660)"},
        {"anyone may write", "kelvo:pw\n", 0602, nullptr, "(mode 0602)"},
        {"no colon", "kelvo pw\n", 0600, nullptr, "does not begin with a line USER:PASSWORD"},
        {"no user", ":pw\n", 0600, nullptr, "does not begin with a line USER:PASSWORD"},
        {"empty", "", 0600, nullptr, "does not begin with a line USER:PASSWORD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / "credentials").string();
        std::filesystem::remove(path);
        std::ofstream(path) << c.text;
        ::chmod(path.c_str(), c.mode);
        std::string error;
        const std::optional<MqttCredentials> read = ReadMqttCredentials(path, error);
        ASSERT_EQ(read.has_value(), c.user != nullptr) << error;
        if (read) {
            EXPECT_EQ(read->user, c.user);
            EXPECT_EQ(read->password, c.password);
        } else {
            EXPECT_NE(error.find(c.password), std::string::npos) << error;
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
    // A link is not followed, a directory is no file, a missing file is named.
    const std::string link = (folder / "link").string();
    std::filesystem::create_symlink(folder / "credentials", link);
    for (const std::string& path : {link, folder.string(), (folder / "missing").string()}) {
        std::string error;
        EXPECT_FALSE(ReadMqttCredentials(path, error).has_value()) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    std::filesystem::remove_all(folder);
}

TEST(MqttSettings, OptionsThatGoTogether)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* refusal; // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {{"--mqtt", "mqtts://b", "--mqtt-ca", "ca.crt", "--mqtt-credentials", "f"}, nullptr},
        {{"--mqtt", "mqtts://b", "--mqtt-cert", "c.crt", "--mqtt-key", "c.key"}, nullptr},
        {{"--mqtt", "mqtt://b", "--mqtt-prefix", "site/hall", "--mqtt-discovery-prefix", "ha"}, nullptr},
        {{"--mqtt-credentials", "f"}, "need --mqtt URL"},
        {{"--mqtt", "mqtt://b", "--mqtt-ca", "ca.crt"}, "need an mqtts:// broker"},
        {{"--mqtt", "mqtts://b", "--mqtt-cert", "c.crt"}, "go together"},
        {{"--mqtt", "mqtt://b", "--mqtt-prefix", "kelvo/#"}, "--mqtt-prefix"},
        {{"--mqtt", "mqtt://b", "--mqtt-prefix", "/kelvo"}, "--mqtt-prefix"},
        {{"--mqtt", "mqtt://b", "--mqtt-discovery-prefix", "ha/+"}, "--mqtt-discovery-prefix"},
        {{"--mqtt", "http://b"}, "--mqtt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
        if (c.refusal == nullptr) {
            EXPECT_EQ(parsed.error, "");
            LogOptions options;
            ApplyOverrides(parsed, options);
            EXPECT_EQ(options.mqttUrl, c.arguments[1]);
        } else {
            EXPECT_NE(parsed.error.find(c.refusal), std::string::npos) << parsed.error;
        }
    }
    LogOptions defaults;
    ApplyOverrides(ParseCommandLine({"--mqtt", "mqtt://b"}), defaults);
    EXPECT_EQ(defaults.mqttPrefix, "kelvo");
    EXPECT_EQ(defaults.mqttDiscoveryPrefix, "homeassistant");
}

// The ids Home Assistant keys its registry on: the same for the same line and relay, unique, made
// of the characters it allows, and the config topics in its per-entity form.
TEST(MqttDiscovery, IdsAreStableUniqueAndTopicSafe)
{
    const std::string line = "socket://192.0.2.7:4001";
    const MqttTopics topics("kelvo", "homeassistant", line);
    EXPECT_EQ(topics.Bridge(), "kelvo/socket___192_0_2_7_4001/status");
    EXPECT_EQ(topics.RelayState(2), "kelvo/socket___192_0_2_7_4001/2/state");
    EXPECT_EQ(topics.RelayAvailability(2), "kelvo/socket___192_0_2_7_4001/2/availability");
    const std::regex id("[A-Za-z0-9_-]+");
    const std::regex configTopic("homeassistant/(sensor|binary_sensor)/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/config");
    std::set<std::string> uniqueIds, configTopics;
    for (const int address : {1, 2, 247}) {
        const std::vector<MqttMessage> messages = DiscoveryMessages(topics, line, address, 15);
        EXPECT_EQ(messages.size(), 8u + 7u + 16u);
        for (const MqttMessage& message : messages) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(message.topic, parts, configTopic)) << message.topic;
            EXPECT_EQ(parts[2].str(), topics.Node(address));
            const auto config = nlohmann::json::parse(message.payload);
            const std::string uniqueId = config.at("unique_id");
            EXPECT_TRUE(std::regex_match(uniqueId, id)) << uniqueId;
            EXPECT_TRUE(uniqueIds.insert(uniqueId).second) << uniqueId;
            EXPECT_TRUE(configTopics.insert(message.topic).second) << message.topic;
            EXPECT_EQ(config.at("state_topic"), topics.RelayState(address));
            EXPECT_EQ(config.at("expire_after"), 15);
        }
        EXPECT_EQ(messages.front().payload, DiscoveryMessages(topics, line, address, 15).front().payload);
    }
}

TEST(MqttDiscovery, ExpiryIsThreeRoundsAndAtLeastFifteenSeconds)
{
    EXPECT_EQ(MqttExpireAfterSeconds(std::chrono::milliseconds(0)), 15);
    EXPECT_EQ(MqttExpireAfterSeconds(std::chrono::milliseconds(1000)), 15);
    EXPECT_EQ(MqttExpireAfterSeconds(std::chrono::milliseconds(5000)), 15);
    EXPECT_EQ(MqttExpireAfterSeconds(std::chrono::milliseconds(10000)), 30);
    EXPECT_EQ(MqttExpireAfterSeconds(std::chrono::milliseconds(1500)), 15);
    EXPECT_EQ(MqttExpireAfterSeconds(std::chrono::milliseconds(60000)), 180);
}

} // namespace kelvo::log
