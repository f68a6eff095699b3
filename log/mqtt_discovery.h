// What kelvo-log publishes to an MQTT broker, by topic, and Home Assistant's discovery of it.
//
//   <prefix>/<line>/status             "online" while kelvo-log is connected; "offline" when it
//                                      ends, or (its last will) when the broker loses it
//   <prefix>/<line>/<address>/availability  "online" while the relay answers, else "offline"
//   <prefix>/<line>/<address>/state    the relay's last cycle: its member of /state.json
//   <discovery>/<component>/<node>/<object>/config   an entity of the relay for Home Assistant
//
// All of them retained. <line> is the line's name as a topic word (TopicWord), <node> is
// "kelvo_<line>_<address>". Discovery is Home Assistant's per-entity form, one config message
// per entity: every release that has MQTT discovery reads it, where the device form (one message
// with all the entities) is known only to releases from 2024 on.
#pragma once

#include <string>
#include <vector>

namespace kelvo::log {

inline constexpr char kMqttOnline[] = "online";
inline constexpr char kMqttOffline[] = "offline";

class MqttTopics {
public:
    // `line` as kelvo-log names it ("COM5", or the URL).
    MqttTopics(const std::string& prefix, const std::string& discoveryPrefix, const std::string& line);

    const std::string& LineWord() const { return lineWord_; }
    std::string Bridge() const;
    std::string RelayAvailability(int address) const;
    std::string RelayState(int address) const;
    // Where Home Assistant says "online" when it starts (its birth message).
    std::string HomeAssistantStatus() const;
    // "kelvo_<line>_<address>": the relay's device identifier, node id and unique ids' stem.
    std::string Node(int address) const;
    const std::string& DiscoveryPrefix() const { return discoveryPrefix_; }

private:
    std::string prefix_, discoveryPrefix_, lineWord_;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
};

// Every entity of the relay at `address`, one config message each. `line` names the device for a
// person ("Kelvo relay 2 on COM5"); an entity that hears nothing for `expireAfterSeconds` is shown
// unavailable.
std::vector<MqttMessage> DiscoveryMessages(const MqttTopics& topics, const std::string& line, int address,
                                           int expireAfterSeconds);

} // namespace kelvo::log
