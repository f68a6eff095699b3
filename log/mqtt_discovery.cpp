#include "mqtt_discovery.h"

#include "mqtt_settings.h"
#include "relay_register_table.h"
#include "relay_watch.h"

#include <nlohmann/json.hpp>

namespace kelvo::log {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kCelsius[] = "°C";

// How a relay's entity reads its value from the state document, and what Home Assistant makes of it.
struct Entity {
    std::string component; // "sensor" or "binary_sensor"
    std::string object;    // "temperature_1": the object id, and the unique id's end
    std::string name;
    std::string valueTemplate;
    Json extra; // device_class, unit, state class, entity category
};

// A value that the state document gives as null (a sensor switched off, a read that failed)
// renders "None", which Home Assistant shows as unknown rather than as a number.
std::string SensorValue(const std::string& path) { return "{{ value_json." + path + " }}"; }

std::string BinaryValue(const std::string& alarms, const std::string& kind)
{
    return "{{ 'None' if value_json." + alarms + " is none else ('ON' if value_json." + alarms + "." + kind
        + " else 'OFF') }}";
}

// Trip: the relay has switched its load off; alarm: too hot; ventilation: the fan runs; failure:
// the sensor is broken.
const char* BinaryClass(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::Trip: return "problem";
    case AlarmKind::Alarm: return "heat";
    case AlarmKind::Ventilation: return "running";
    default: return "problem";
    }
}

std::string Capitalised(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = char(text[0] - 'a' + 'A');
    return text;
}

std::vector<Entity> RelayEntities()
{
    std::vector<Entity> entities;
    const Json temperature = {{"device_class", "temperature"}, {"unit_of_measurement", kCelsius},
                              {"state_class", "measurement"}};
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        const std::string index = std::to_string(info.sensor - 1);
        const std::string sensor = std::to_string(info.sensor);
        if (info.name == RelayRegister::SensorTemp)
            entities.push_back({"sensor", "temperature_" + sensor, "Temperature " + sensor,
                                SensorValue("sensors[" + index + "].temperature"), temperature});
        else if (info.name == RelayRegister::SensorMaxTemp)
            entities.push_back({"sensor", "maximum_" + sensor, "Maximum " + sensor,
                                SensorValue("sensors[" + index + "].maximum"), temperature});
        else if (info.decoding == Decoding::Plain && !info.key.empty()) {
            // Thresholds are temperatures; a differential is a difference of them, which Home
            // Assistant must not convert as one; the relay delay has no unit the relay states.
            Json extra = {{"entity_category", "diagnostic"}};
            if (info.limit == Limit::Threshold)
                extra.update({{"device_class", "temperature"}, {"unit_of_measurement", kCelsius}});
            else if (info.limit == Limit::Differential)
                extra["unit_of_measurement"] = kCelsius;
            entities.push_back({"sensor", std::string(info.key), Capitalised(std::string(info.what)),
                                SensorValue("settings." + std::string(info.key)), extra});
        }
    }
    for (int sensor = 1; sensor <= int(kSensorCount); ++sensor) {
        const std::string alarms = "sensors[" + std::to_string(sensor - 1) + "].alarms";
        for (int kind = 0; kind < kAlarmKindCount; ++kind) {
            const std::string word = KindName(AlarmKind(kind));
            entities.push_back({"binary_sensor", word + "_" + std::to_string(sensor),
                                Capitalised(word) + " " + std::to_string(sensor), BinaryValue(alarms, word),
                                {{"device_class", BinaryClass(AlarmKind(kind))}}});
        }
    }
    return entities;
}

} // namespace

MqttTopics::MqttTopics(const std::string& prefix, const std::string& discoveryPrefix, const std::string& line)
    : prefix_(prefix), discoveryPrefix_(discoveryPrefix), lineWord_(TopicWord(line))
{
}

std::string MqttTopics::Bridge() const { return prefix_ + "/" + lineWord_ + "/status"; }

std::string MqttTopics::RelayAvailability(int address) const
{
    return prefix_ + "/" + lineWord_ + "/" + std::to_string(address) + "/availability";
}

std::string MqttTopics::RelayState(int address) const
{
    return prefix_ + "/" + lineWord_ + "/" + std::to_string(address) + "/state";
}

std::string MqttTopics::HomeAssistantStatus() const { return discoveryPrefix_ + "/status"; }

std::string MqttTopics::Node(int address) const { return "kelvo_" + lineWord_ + "_" + std::to_string(address); }

std::vector<MqttMessage> DiscoveryMessages(const MqttTopics& topics, const std::string& line, int address,
                                           int expireAfterSeconds)
{
    const std::string node = topics.Node(address);
    const Json device = {{"identifiers", Json::array({node})},
                         {"name", "Kelvo relay " + std::to_string(address) + " on " + line},
                         {"manufacturer", "Kelvo"},
                         {"model", "four-sensor temperature relay"}};
    const Json availability = Json::array({{{"topic", topics.Bridge()}}, {{"topic", topics.RelayAvailability(address)}}});
    std::vector<MqttMessage> messages;
    for (const Entity& entity : RelayEntities()) {
        Json config = {{"name", entity.name},
                       {"unique_id", node + "_" + entity.object},
                       {"object_id", node + "_" + entity.object},
                       {"state_topic", topics.RelayState(address)},
                       {"value_template", entity.valueTemplate}};
        config.update(entity.extra);
        config["availability"] = availability;
        config["availability_mode"] = "all";
        config["expire_after"] = expireAfterSeconds;
        config["device"] = device;
        messages.push_back({topics.DiscoveryPrefix() + "/" + entity.component + "/" + node + "/" + entity.object + "/config",
                            config.dump(-1, ' ', false, Json::error_handler_t::replace)});
    }
    return messages;
}

} // namespace kelvo::log
