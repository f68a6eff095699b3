/*
 * Publishes each relay's latest cycle to an MQTT broker from a thread of its own, so polling does
 * not wait on the broker. The poll loop hands records to Offer, which keeps only the newest per
 * relay in a locked slot and wakes the thread through an eventfd. The thread connects with a
 * doubling retry, turns the libmosquitto client about once a second and publishes retained QoS 1
 * messages, with at most one unacknowledged state per relay. Acceptance, refusal, loss and
 * acknowledgements arrive through libmosquitto's callbacks during those turns. Stop asks the
 * thread to announce itself offline and waits a bounded time for it to end.
 */
#include "mqtt_bridge.h"

#include "mqtt_discovery.h"
#include "say.h"
#include "status_page.h"

#include <mosquitto.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace kelvo::log {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The broker hears from kelvo-log at least this often, and gives the line's status to the last
// will when it has not heard for one and a half times as long.
constexpr int kKeepaliveSeconds = 30;
// After a failed or lost connection the wait doubles from this up to kLongestRetry (1, 2, 4, 8,
// 16, then 30 s) and starts over when the broker accepts.
constexpr auto kFirstRetry = 1s;
constexpr auto kLongestRetry = 30s;
// A broker that has taken the connection but not answered it by then is as good as away.
constexpr auto kConnectAnswer = 10s;
// How long one turn of the client waits for the network or a new record: the keepalive and the
// periodic states are looked after at least this often.
constexpr int kTurnMs = 1000;
// An unchanged state is published again at least this often.
constexpr auto kLongestSilence = 60s;
// QoS 1: the broker acknowledges each publish, which is what Acknowledged counts and what clears a
// relay's inFlight.
constexpr int kQos = 1;
// The CA directory handed to mosquitto_tls_set when no CA file is given.
constexpr char kSystemCertificates[] = "/etc/ssl/certs";

// The expiry handed to the discovery messages spans this many poll rounds, and is never less than
// kShortestExpiry.
constexpr int kCurrentRounds = 3;
constexpr auto kShortestExpiry = 15s;

} // namespace

// Adding 999 ms before truncating to seconds rounds up: 5000 ms gives 15999 ms, so 15 s; 7000 ms
// gives 21 s; an interval of 0 gives 0 s and so the floor of 15 s.
int MqttExpireAfterSeconds(std::chrono::milliseconds interval)
{
    const auto rounds = std::chrono::duration_cast<std::chrono::seconds>(kCurrentRounds * interval + 999ms);
    return int(std::max<std::chrono::seconds>(rounds, kShortestExpiry).count());
}

// Shared by the thread, Offer and Stop through a shared_ptr, so the detached thread can outlive
// the MqttBridge.
struct MqttBridge::State {
    // With expireAfter 15, refresh is 5 s; with 300 it is capped at kLongestSilence, 60 s. The
    // gauge and both counters carry the broker's URL as a label.
    State(const MqttBridgeSettings& given, prometheus::Registry& registry)
        : settings(given),
          topics(given.prefix, given.discoveryPrefix, given.line),
          expireAfter(MqttExpireAfterSeconds(given.interval)),
          // Often enough that Home Assistant never lets a relay that answers expire.
          refresh(std::min<Clock::duration>(std::chrono::seconds(expireAfter) / kCurrentRounds, kLongestSilence)),
          connectedGauge(prometheus::BuildGauge()
                             .Name("kelvo_mqtt_connected")
                             .Help("1 while kelvo-log is connected to its MQTT broker, else 0")
                             .Register(registry)
                             .Add({{"broker", given.url}})),
          sent(prometheus::BuildCounter()
                   .Name("kelvo_mqtt_messages_sent_total")
                   .Help("MQTT messages the broker has acknowledged")
                   .Register(registry)
                   .Add({{"broker", given.url}})),
          dropped(prometheus::BuildCounter()
                      .Name("kelvo_mqtt_messages_dropped_total")
                      .Help("relay states replaced by a newer one before they were published")
                      .Register(registry)
                      .Add({{"broker", given.url}}))
    {
    }
    // Also reached on Start's early failures, where mosquitto_new or eventfd may have succeeded
    // without the other.
    ~State()
    {
        if (client != nullptr)
            mosquitto_destroy(client);
        if (wake >= 0)
            ::close(wake);
    }

    void Run();
    bool TryConnect();
    // Waits for the broker or a new record, then lets the client read, write and keep alive.
    int Loop(int waitMs);
    void Turn();
    // Says once that the broker is away, or that it refuses kelvo-log, with the first reason; a
    // broker that is away and then refuses (it came back with another password file) is said again.
    void Away(bool refuses, const std::string& why);
    void Publish();
    void PublishAll();
    std::optional<int> Send(const std::string& topic, const std::string& payload);
    void GoOffline();

    void Connected(int code);
    void Disconnected();
    void Acknowledged(int mid);
    void Heard(const mosquitto_message& message);

    const MqttBridgeSettings settings;
    MqttBroker broker;
    const MqttTopics topics;
    // Seconds, handed to each relay's discovery messages.
    const int expireAfter;
    const Clock::duration refresh;
    std::string clientId;
    // Created with this State as its user pointer, which Of turns back into a State in each
    // callback.
    mosquitto* client = nullptr;
    prometheus::Gauge& connectedGauge;
    prometheus::Counter& sent;
    prometheus::Counter& dropped;

    // Between the poll loop and the thread, under `lock`.
    struct Slot {
        // Only the newest record: Offer replaces an unpublished one and counts it in dropped.
        std::optional<CycleRecord> pending;
        // Handed to RelayStateText with each record, so a silent relay's state still tells when it
        // last answered.
        std::optional<std::chrono::system_clock::time_point> lastAnswer;
    };
    std::mutex lock;
    std::condition_variable changed;
    int wake = -1; // an eventfd: the poll loop's new record, or the stop
    // Made in Start for each configured address before the thread runs; afterwards only their
    // contents change, and Offer ignores any other address.
    std::map<int, Slot> slots;
    bool stopping = false;
    // GoOffline's deadline for its offline message: two thirds of Stop's wait.
    Clock::time_point stopBy;
    bool ended = false;

    // The thread's alone.
    struct Published {
        std::optional<bool> available;
        std::string values, document; // of the last state published
        Clock::time_point at;
        std::optional<int> inFlight; // its message id until the broker acknowledged it
    };
    std::map<int, Published> published;
    // socketOpen: mosquitto_connect succeeded and Turn has not given the socket up; connected: the
    // broker has also accepted (Connected with code 0); republish asks the next Publish for
    // everything again.
    bool socketOpen = false, connected = false, everConnected = false, republish = false;
    std::string refusal;  // why the broker refused the last connection
    enum class Said { Nothing, Away, Refuses };
    Said said = Said::Nothing; // of the broker's absence; Nothing while it is connected
    Clock::time_point connectStarted, nextTry;
    Clock::duration retry = kFirstRetry;
    // The id of GoOffline's message, cleared by Acknowledged; GoOffline keeps turning until then.
    std::optional<int> offlineMid;
};

namespace {

MqttBridge::State& Of(void* user) { return *static_cast<MqttBridge::State*>(user); }

// MOSQ_ERR_ERRNO means the reason is in errno, which TryConnect passes in right after
// mosquitto_connect.
std::string ConnectError(int code, int error)
{
    if (code == MOSQ_ERR_ERRNO)
        return std::string("is away (") + std::strerror(error) + ")";
    if (code == MOSQ_ERR_EAI)
        return "is away (its name does not resolve)";
    return std::string("is away (") + mosquitto_strerror(code) + ")";
}

} // namespace

void MqttBridge::State::Connected(int code)
{
    // A refusal only keeps its reason; Turn says it once the loop fails or the answer is overdue.
    if (code != 0) {
        refusal = mosquitto_connack_string(code);
        return;
    }
    connected = true;
    connectedGauge.Set(1);
    retry = kFirstRetry;
    republish = true;
    // Subscribed on every acceptance: the client was made with a clean session, so the broker
    // keeps no subscription across connections.
    mosquitto_subscribe(client, nullptr, topics.HomeAssistantStatus().c_str(), kQos);
    // Spoken after a reported absence, or on the very first acceptance; a reconnection nobody was
    // told about stays quiet.
    if (said != Said::Nothing)
        Say("MQTT broker " + settings.url + " is back; publishing again");
    else if (!everConnected)
        Say("publishing to the MQTT broker " + settings.url + " as " + clientId);
    said = Said::Nothing;
    everConnected = true;
}

void MqttBridge::State::Disconnected()
{
    connected = false;
    connectedGauge.Set(0);
    // Messages on the lost connection will not be acknowledged, so no relay may keep waiting on
    // one; the next acceptance republishes everything.
    for (auto& [address, relay] : published)
        relay.inFlight.reset();
}

void MqttBridge::State::Acknowledged(int mid)
{
    // Every acknowledgement counts, whether of a state, a discovery or an availability message.
    sent.Increment();
    if (offlineMid == mid)
        offlineMid.reset();
    for (auto& [address, relay] : published) {
        if (relay.inFlight == mid)
            relay.inFlight.reset();
    }
}

void MqttBridge::State::Heard(const mosquitto_message& message)
{
    // A negative payloadlen is clamped to 0 before it becomes a length.
    const std::string payload(static_cast<const char*>(message.payload), std::size_t(std::max(message.payloadlen, 0)));
    // Home Assistant announcing itself online asks for discovery and the last states again.
    if (topics.HomeAssistantStatus() == message.topic && payload == kMqttOnline)
        republish = true;
}

void MqttBridge::State::Away(bool refuses, const std::string& why)
{
    connectedGauge.Set(0);
    const Said now = refuses ? Said::Refuses : Said::Away;
    // Away then Away is said once; Away then Refuses is said twice; Connected resets said to
    // Nothing, so the next absence is said again.
    if (now == said)
        return;
    Say("MQTT broker " + settings.url + " " + why + "; trying again, polling goes on");
    said = now;
}

bool MqttBridge::State::TryConnect()
{
    const Clock::time_point now = Clock::now();
    refusal.clear();
    // Cleared so that ConnectError reads only this call's errno.
    errno = 0;
    const int code = mosquitto_connect(client, broker.host.c_str(), broker.port, kKeepaliveSeconds);
    if (code != MOSQ_ERR_SUCCESS) {
        Away(false, ConnectError(code, errno));
        nextTry = now + retry;
        retry = std::min<Clock::duration>(retry * 2, kLongestRetry);
        return false;
    }
    // An open socket is not yet acceptance; Connected reports that later, and Turn gives up after
    // kConnectAnswer without it.
    socketOpen = true;
    connectStarted = now;
    return true;
}

// libmosquitto's own mosquitto_loop waits on its socket only; this waits on the eventfd too, so a
// new record goes out at once and an idle connection costs one wake a second.
int MqttBridge::State::Loop(int waitMs)
{
    const int socket = mosquitto_socket(client);
    if (socket < 0)
        return MOSQ_ERR_NO_CONN;
    // POLLOUT only while the client has bytes queued; otherwise poll would return at once on every
    // turn.
    pollfd waits[2] = {{socket, short(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
    if (::poll(waits, 2, waitMs) < 0 && errno != EINTR)
        return MOSQ_ERR_ERRNO;
    if ((waits[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        // Reading resets the eventfd's counter, however many records were offered; only the wake
        // matters.
        [[maybe_unused]] const ssize_t got = ::read(wake, &count, sizeof count);
    }
    int code = MOSQ_ERR_SUCCESS;
    // Hang-up and error are read too, so the failure comes back as the read's code.
    if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        code = mosquitto_loop_read(client, 1);
    if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
        code = mosquitto_loop_write(client, 1);
    // mosquitto_loop_misc looks after the keepalive, which is why a turn waits at most kTurnMs.
    if (code == MOSQ_ERR_SUCCESS)
        code = mosquitto_loop_misc(client);
    return code;
}

void MqttBridge::State::Turn()
{
    const int code = Loop(kTurnMs);
    const bool unanswered = !connected && Clock::now() - connectStarted > kConnectAnswer;
    if (code == MOSQ_ERR_SUCCESS && !unanswered) {
        if (connected)
            Publish();
        return;
    }
    // Taken before any other call can change errno.
    const int error = errno;
    std::string why;
    // A refusal outranks the other reasons and is said as Refuses, so a broker that goes from away
    // to refusing is reported again.
    if (!refusal.empty())
        why = "refuses the connection (" + refusal + ")";
    else if (unanswered)
        why = "is away (it accepts the connection but does not answer)";
    else
        why = "is away (the connection is lost: " + std::string(code == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(code)) + ")";
    Disconnected();
    // The client is kept; the next TryConnect calls mosquitto_connect on it again.
    socketOpen = false;
    Away(!refusal.empty(), why);
    nextTry = Clock::now() + retry;
    retry = std::min<Clock::duration>(retry * 2, kLongestRetry);
}

// Retained, so a subscriber arriving later gets the last message of each topic. No id when the
// client does not take the message; nothing then waits for it.
std::optional<int> MqttBridge::State::Send(const std::string& topic, const std::string& payload)
{
    int mid = 0;
    if (mosquitto_publish(client, &mid, topic.c_str(), int(payload.size()), payload.data(), kQos, true)
        != MOSQ_ERR_SUCCESS)
        return std::nullopt;
    return mid;
}

// The bridge's online first, then per relay its discovery, its availability and its last document;
// a relay with no entry in published gets discovery only. A resent document becomes inFlight and
// holds back that relay's next record.
void MqttBridge::State::PublishAll()
{
    Send(topics.Bridge(), kMqttOnline);
    for (const int address : settings.addresses) {
        for (const MqttMessage& message : DiscoveryMessages(topics, settings.line, address, expireAfter))
            Send(message.topic, message.payload);
        const auto found = published.find(address);
        if (found == published.end())
            continue;
        Published& relay = found->second;
        if (relay.available)
            Send(topics.RelayAvailability(address), *relay.available ? kMqttOnline : kMqttOffline);
        if (!relay.document.empty()) {
            relay.inFlight = Send(topics.RelayState(address), relay.document);
            relay.at = Clock::now();
        }
    }
}

void MqttBridge::State::Publish()
{
    if (republish) {
        republish = false;
        PublishAll();
    }
    std::vector<std::pair<CycleRecord, std::optional<std::chrono::system_clock::time_point>>> taken;
    {
        // Records are moved out under the lock and published after it, so Offer never waits on the
        // network.
        const std::lock_guard<std::mutex> guard(lock);
        for (auto& [address, slot] : slots) {
            // A relay whose last state the broker has not acknowledged yet waits: a slow broker
            // gets one message a relay at a time, never a growing queue.
            if (slot.pending && !published[address].inFlight) {
                taken.emplace_back(std::move(*slot.pending), slot.lastAnswer);
                slot.pending.reset();
            }
        }
    }
    const Clock::time_point now = Clock::now();
    for (const auto& [record, lastAnswer] : taken) {
        Published& relay = published[record.address];
        const bool available = record.Answered();
        // Sent only on change; available starts empty, so the first record always sends it.
        if (relay.available != available) {
            relay.available = available;
            Send(topics.RelayAvailability(record.address), available ? kMqttOnline : kMqttOffline);
        }
        std::string values = RelayValuesText(record);
        // With refresh 5 s, an unchanged relay polled every 2 s is resent at the record 6 s after
        // the last send: about every third record.
        if (values != relay.values || now - relay.at >= refresh) {
            relay.document = RelayStateText(record, lastAnswer);
            relay.values = std::move(values);
            relay.inFlight = Send(topics.RelayState(record.address), relay.document);
            relay.at = now;
        }
    }
    // Without new records, as while the poll loop stalls, a relay's last document is still resent
    // every kLongestSilence unless one is in flight.
    for (auto& [address, relay] : published) {
        if (!relay.document.empty() && !relay.inFlight && now - relay.at >= kLongestSilence) {
            relay.inFlight = Send(topics.RelayState(address), relay.document);
            relay.at = now;
        }
    }
}

// A clean disconnect does not fire the will, so the offline is published here and awaited in 10 ms
// turns until acknowledged, stopBy passes or the loop fails; the last Loop lets the disconnect go
// out.
void MqttBridge::State::GoOffline()
{
    offlineMid = Send(topics.Bridge(), kMqttOffline);
    while (offlineMid && Clock::now() < stopBy && Loop(10) == MOSQ_ERR_SUCCESS) {
    }
    mosquitto_disconnect(client);
    Loop(10);
}

void MqttBridge::State::Run()
{
    // Named, so that what publishing costs can be told apart in /proc/PID/task.
    pthread_setname_np(pthread_self(), kMqttThreadName);
    // Between tries the thread sleeps on the condition variable until nextTry or the stop; with a
    // socket open it does not, since Loop waits on the socket and the eventfd.
    while (true) {
        {
            std::unique_lock<std::mutex> guard(lock);
            if (!socketOpen && Clock::now() < nextTry)
                changed.wait_until(guard, nextTry, [&] { return stopping; });
            if (stopping)
                break;
        }
        if (socketOpen || TryConnect())
            Turn();
    }
    if (connected)
        GoOffline();
    const std::lock_guard<std::mutex> guard(lock);
    // Set under the lock and notified, so Stop's wait sees it.
    ended = true;
    changed.notify_all();
}

// The URL, the credentials file and the readability of each given TLS file are checked before any
// client exists; a failure sets error and returns null.
std::unique_ptr<MqttBridge> MqttBridge::Start(const MqttBridgeSettings& settings, prometheus::Registry& registry,
                                              std::string& error)
{
    const std::optional<MqttBroker> broker = ParseMqttUrl(settings.url);
    if (!broker) {
        error = "not an MQTT broker's URL: " + settings.url;
        return nullptr;
    }
    std::optional<MqttCredentials> credentials;
    if (!settings.credentialsFile.empty() && !(credentials = ReadMqttCredentials(settings.credentialsFile, error)))
        return nullptr;
    for (const std::string& file : {settings.caFile, settings.certFile, settings.keyFile}) {
        if (!file.empty() && ::access(file.c_str(), R_OK) != 0) {
            error = "the MQTT TLS file " + file + " cannot be read: " + std::strerror(errno);
            return nullptr;
        }
    }
    mosquitto_lib_init();
    // Until state_ is assigned at the end, an early return destroys a bridge without state, so its
    // Stop returns at once, and the State's destructor frees the client and the eventfd.
    std::unique_ptr<MqttBridge> bridge(new MqttBridge);
    auto state = std::make_shared<State>(settings, registry);
    state->broker = *broker;
    state->clientId = "kelvo-log-" + state->topics.LineWord();
    state->client = mosquitto_new(state->clientId.c_str(), true, state.get());
    // Non-blocking, so Offer's write and Loop's read never wait.
    state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->client == nullptr || state->wake < 0) {
        error = std::string("MQTT client: ") + std::strerror(errno);
        return nullptr;
    }
    mosquitto* client = state->client;
    const std::string will = state->topics.Bridge();
    // Should kelvo-log drop off without a clean disconnect, the broker publishes offline,
    // retained, on the bridge topic; PublishAll overwrites it with online after each acceptance.
    int code = mosquitto_will_set(client, will.c_str(), int(std::strlen(kMqttOffline)), kMqttOffline, kQos, true);
    if (code == MOSQ_ERR_SUCCESS && credentials)
        code = mosquitto_username_pw_set(client, credentials->user.c_str(), credentials->password.c_str());
    if (code == MOSQ_ERR_SUCCESS && broker->tls) {
        const auto named = [](const std::string& file) { return file.empty() ? nullptr : file.c_str(); };
        // Without a CA file the system's directory is used.
        code = mosquitto_tls_set(client, named(settings.caFile), settings.caFile.empty() ? kSystemCertificates : nullptr,
                                 named(settings.certFile), named(settings.keyFile), nullptr);
    }
    if (code != MOSQ_ERR_SUCCESS) {
        error = std::string("MQTT client: ") + mosquitto_strerror(code);
        return nullptr;
    }
    mosquitto_connect_callback_set(client, [](mosquitto*, void* user, int rc) { Of(user).Connected(rc); });
    mosquitto_disconnect_callback_set(client, [](mosquitto*, void* user, int) { Of(user).Disconnected(); });
    mosquitto_publish_callback_set(client, [](mosquitto*, void* user, int mid) { Of(user).Acknowledged(mid); });
    mosquitto_message_callback_set(client, [](mosquitto*, void* user, const mosquitto_message* message) {
        Of(user).Heard(*message);
    });
    for (const int address : settings.addresses)
        state->slots[address];
    // Exported as disconnected from the start, before the first try.
    state->connectedGauge.Set(0);
    // The thread holds the state too: when Stop gives up waiting for it, it ends with the process.
    std::thread([state] { state->Run(); }).detach();
    bridge->state_ = std::move(state);
    return bridge;
}

// 300 ms, of which 200 ms may go to the offline message.
MqttBridge::~MqttBridge() { Stop(300ms); }

void MqttBridge::Offer(const CycleRecord& record)
{
    State& state = *state_;
    const std::lock_guard<std::mutex> guard(state.lock);
    const auto found = state.slots.find(record.address);
    if (found == state.slots.end())
        return;
    State::Slot& slot = found->second;
    // While a relay's state awaits acknowledgement its pending record is not taken, so each
    // further record for it replaces the last and counts as dropped.
    if (slot.pending)
        state.dropped.Increment();
    slot.pending = record;
    // Advanced only by an answering record, so a silent relay keeps its last answer's time.
    if (record.Answered())
        slot.lastAnswer = record.time;
    const std::uint64_t one = 1;
    // Adds one to the eventfd's counter, waking Loop's poll; the write's result is not needed.
    [[maybe_unused]] const ssize_t put = ::write(state.wake, &one, sizeof one);
}

void MqttBridge::Stop(std::chrono::milliseconds within)
{
    if (!state_)
        return;
    std::unique_lock<std::mutex> guard(state_->lock);
    // Only the first call sets the stop and its deadline; later calls only wait again. With 300
    // ms, stopBy is 200 ms ahead.
    if (!state_->stopping) {
        state_->stopping = true;
        state_->stopBy = Clock::now() + within * 2 / 3;
        // The thread may sleep on the condition variable before a try or in poll inside Loop, so
        // both are signalled.
        state_->changed.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(state_->wake, &one, sizeof one);
    }
    // If the thread has not ended in time Stop returns anyway; the detached thread keeps its share
    // of the state.
    state_->changed.wait_for(guard, within, [&] { return state_->ended; });
}

} // namespace kelvo::log
