// kelvo-log's relays on an MQTT broker: each relay's state, whether it answers, and Home
// Assistant's discovery of it (topics in mqtt_discovery.h), through Debian's libmosquitto.
//
// The line comes first. The poll loop hands each cycle's record to Offer, which keeps the newest
// record per relay in a slot of its own (a record that is replaced before it went out counts as
// dropped) and returns: nothing the poll loop does waits for the broker, and what waits is at most
// one record per relay, never a queue. A thread of the bridge's own connects, publishes and keeps
// the connection alive (libmosquitto's mosquitto_loop, called on that thread alone, so the client
// is never touched by two threads).
//
// It connects with a stable client id per line, a keepalive and a last will that sets the line's
// status topic offline, and tries again after a failure with a delay that doubles from 1 s up to
// 30 s. On every connection (a broker that restarted may have lost its retained messages) and
// whenever Home Assistant says it started, it publishes everything again: the status, the
// discovery, each relay's availability and last state. QoS 1 throughout; nothing is subscribed
// to but Home Assistant's status: no topic commands anything.
//
// It says once on standard error that the broker is away or refuses it (and why), and once when
// it is back. Its series: kelvo_mqtt_connected, kelvo_mqtt_messages_sent_total (acknowledged by
// the broker) and kelvo_mqtt_messages_dropped_total.
#pragma once

#include "mqtt_settings.h"
#include "relay_watch.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace prometheus {
class Registry;
} // namespace prometheus

namespace kelvo::log {

// The publisher thread's name, as /proc/PID/task/TID/comm shows it.
inline constexpr char kMqttThreadName[] = "kelvo-mqtt";

struct MqttBridgeSettings {
    std::string url;  // as given, for what is said
    std::string line; // as kelvo-log names it
    std::vector<int> addresses;
    std::chrono::milliseconds interval; // least time between two rounds of the relays
    std::string prefix = "kelvo";
    std::string discoveryPrefix = "homeassistant";
    std::string credentialsFile; // empty: no user and password
    std::string caFile, certFile, keyFile;
};

// Home Assistant shows a relay's entities unavailable when no state came for this long: three
// rounds, and at least 15 s, as the status page stops showing a relay's values (a round with a
// relay that does not answer takes seconds however short the interval).
int MqttExpireAfterSeconds(std::chrono::milliseconds interval);

class MqttBridge {
public:
    // Reads the credentials file and sets up the client (the TLS files are checked here); nothing,
    // with `error` said by the caller, when that fails. Connects on its own thread afterwards: a
    // broker that is away at the start is no reason not to start.
    static std::unique_ptr<MqttBridge> Start(const MqttBridgeSettings& settings, prometheus::Registry& registry,
                                             std::string& error);
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // The poll loop's hand-over; takes a lock for a moment and returns.
    void Offer(const CycleRecord& record);
    // Publishes the line's status offline and disconnects, waiting `within` at most; a broker that
    // does not answer by then learns it from the last will once the process is gone.
    void Stop(std::chrono::milliseconds within);

    struct State;

private:
    MqttBridge() = default;
    std::shared_ptr<State> state_;
};

} // namespace kelvo::log
