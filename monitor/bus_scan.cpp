// The bus scan. What it costs and why it goes in this order:
//
// A probe reads one register of the relay's map (fnProbe03). Its wait is what the frames need at
// the line setting, never the polling read window: the request on the wire (the library counts
// it), then the relay's end-of-frame silence of 3.5 characters, the first character of its answer,
// the line's latency (an adapter's timer, a network's round trip) and a small margin for the
// device's own turnaround. Only the answer's first byte must come within that wait: an answer
// that has begun is read whole by the library's usual rules. So an empty address costs 12.5
// characters and the margin: 54 ms at 2400 bit/s, 15 ms at 9600. Behind a serial server the wait
// holds the request and the whole answer too (the server may hand the answer over only once it is
// whole), 77 ms at 2400 bit/s; behind a Modbus TCP gateway each unit id waits for the gateway's own
// answer, its exception 0x0B for nobody there.
//
// Order: the settings in use and the defaults first, each at its own address; then every other
// setting, parity none before even and odd, and within a parity the speeds whose sweep is
// fastest first (with nothing known of where a relay is, the cheapest tries first find it
// soonest on average); stop bits only as the caller lists them, since a receiver checks only the
// first stop bit and a master at one stop bit hears and is heard by a relay at either. Addresses
// 1 to 10, where relays are usually put, are tried at every setting before 11 to 247 at any.
//
// Where a valid answer came (a value or an exception: someone is there), every address of that
// setting is tried, each device found is confirmed against the whole register map, and the scan
// ends: the relays of one line share its setting. Bytes that are no valid answer only note the
// setting as one where something was heard; so that a device slower than the probe's margin (or a
// stalled one) is not lost, the address those bytes began with (the library tells it: a late
// answer's slave) and the last few addresses are tried once more with the polling window: up to
// three times a setting while searching, every time while a setting where devices answer is swept.
#include "bus_scan.h"

#include "line_choices.h"
#include "relay_decode.h"
#include "relay_register_table.h"

#include <algorithm>
#include <cmath>

namespace kelvo::scan {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The register every probe reads: the first of the map.
constexpr int kProbeRegister = kRelayRegisterTable[0].address();
// Added to every probe's wait for the device's own time to turn a request into an answer.
// Measured through the library against the relay simulator (bench/scan/probe_margin.py, a machine
// loaded 7 times over): at 2400 and 4800 bit/s a wait of 4.5 characters alone answers as many
// probes as one 8 ms longer; at 9600 and 19200 bit/s 2 ms more answers 80 to 90 per cent, 5 ms
// more 95, and what is left is the loaded machine's stalls of tens or hundreds of milliseconds,
// which no margin short of the polling window covers. A missed answer lands in a later probe as
// bytes that are no answer, where the second look below finds its device. Modbus RTU asks a
// slave to wait the 3.5-character silence before it answers, which the wait has already. Each
// millisecond here costs a full sweep of every speed and parity 3 s (2964 probes).
constexpr milliseconds kMargin{2};
// The probes a second look goes back over: a stalled answer may land a few probes later.
constexpr std::size_t kLookBack = 3;
// Second looks at one setting while searching: noise at a wrong setting costs no more.
constexpr int kLooksPerSetting = 3;
// The wait of a second look, and of the confirming reads: the library's polling read window.
constexpr milliseconds kSlowWindow{260};
// Addresses tried at every setting before the others at any.
constexpr int kUsualLastAddress = 10;
// How long a Modbus TCP gateway may take to say that nobody answered a unit id (its 0x0B): the
// response time-out gateways come with is a second or less. The gateway passes its requests to its
// serial line one at a time, so a probe that gave up sooner would leave the next one queued behind
// the gateway's wait; a probe ends as soon as the gateway's answer or exception comes.
constexpr milliseconds kGatewayPatience{1500};
constexpr int kHighestAddress = 247;
// A Modbus TCP gateway's own exceptions: no device at that unit id.
constexpr int kGatewayPathUnavailable = 0x0A;
constexpr int kGatewayTargetFailed = 0x0B;

int Bits(const LineSetting& line)
{
    return 1 + line::kDataBits + (line.parityIndex == line::kParityNone ? 0 : 1) +
           line::kStopBits[std::size_t(line.stopBitsIndex)];
}

// One character on the wire at the setting.
double CharacterMs(const LineSetting& line)
{
    return 1000.0 * Bits(line) / line::kBaudRates[std::size_t(line.baudIndex)];
}

struct Probe {
    LineSetting line;
    int address = 0;
};

class Scan {
public:
    Scan(LinkSession& session, const ScanTarget& target, const ScanPlan& plan, const ScanCallbacks& callbacks,
         const std::atomic<bool>& stop)
        : session_(session), target_(target), plan_(plan), callbacks_(callbacks), stop_(stop)
    {
    }

    ScanResult Run();

private:
    enum class Heard { Nothing, Garbage, Device, Missing };

    std::vector<LineSetting> OtherSettings() const;
    std::vector<Probe> Plan();
    bool Open(const LineSetting& line);
    bool SetLine(const LineSetting& line);
    int WindowMs(const LineSetting& line) const;
    milliseconds Cost(const LineSetting& line) const;
    Heard Try(const Probe& probe, int windowMs);
    bool Confirm(int address, DeviceKind& kind);
    // Every address of the setting where a device answered; false when the scan must end.
    bool SweepFound(const LineSetting& line, int windowMs);
    void Found(int address, const LineSetting& line, DeviceKind kind);
    // After bytes that were no valid answer: the address before (whose late answer they may
    // have been) and this one once more, with the polling window. The address that answered.
    std::vector<int> SecondLook(const LineSetting& line, const std::vector<int>& addresses);
    // The last addresses probed at the setting in use, the latest last.
    void Remember(const LineSetting& line, int address);
    std::vector<int> recent_;
    std::optional<LineSetting> recentLine_;
    // The slave address that bytes met by the last probe began with, when it names one.
    std::optional<int> lastStray_;
    // The addresses a second look tries: whose answer came late, if that is known, then the last.
    std::vector<int> LookAgainAt() const;
    void NoteHeard(const LineSetting& line);
    void Tell(const Probe& probe);
    bool Stopping() const { return stop_.load(std::memory_order_relaxed); }
    bool Probed(const LineSetting& line, int address) const;

    LinkSession& session_;
    const ScanTarget& target_;
    const ScanPlan& plan_;
    const ScanCallbacks& callbacks_;
    const std::atomic<bool>& stop_;

    ScanResult result_;
    Clock::time_point started_ = Clock::now();
    std::optional<LineSetting> current_;
    bool gateway_ = false;
    microseconds latency_{0};
    std::vector<Probe> planned_;
    std::size_t next_ = 0;
    int done_ = 0;
    std::vector<Probe> probed_;
    std::vector<LineSetting> lookedTwice_;
    bool missing_ = false;
};

// Every setting of the candidates, ordered: parity none, even, odd; within one, the fastest
// sweep first; the stop bits as listed.
std::vector<LineSetting> Scan::OtherSettings() const
{
    const auto all = [](std::size_t count) {
        std::vector<int> indexes;
        for (std::size_t i = 0; i < count; ++i)
            indexes.push_back(int(i));
        return indexes;
    };
    std::vector<int> bauds = plan_.baudIndexes.empty() ? all(line::kBaudRates.size()) : plan_.baudIndexes;
    std::vector<int> parities = plan_.parityIndexes.empty() ? all(line::kParityNames.size()) : plan_.parityIndexes;
    // One stop bit hears a relay at either count; the other count only when asked for.
    const std::vector<int> stops = plan_.stopBitsIndexes.empty() ? std::vector<int>{0} : plan_.stopBitsIndexes;
    std::sort(parities.begin(), parities.end());
    std::vector<LineSetting> settings;
    for (const int parity : parities) {
        std::vector<LineSetting> level;
        for (const int baud : bauds) {
            for (const int stop : stops)
                level.push_back({baud, parity, stop});
        }
        std::stable_sort(level.begin(), level.end(),
                         [this](const LineSetting& a, const LineSetting& b) { return Cost(a) < Cost(b); });
        settings.insert(settings.end(), level.begin(), level.end());
    }
    return settings;
}

std::vector<Probe> Scan::Plan()
{
    std::vector<Probe> probes;
    const auto add = [&probes](const LineSetting& line, int address) {
        for (const Probe& p : probes) {
            if (p.line == line && p.address == address)
                return;
        }
        probes.push_back({line, address});
    };
    const int first = std::clamp(plan_.firstAddress, 1, kHighestAddress);
    const int last = std::clamp(plan_.lastAddress, first, kHighestAddress);
    const LineSetting gatewayLine = plan_.first.empty() ? LineSetting{} : plan_.first.front().line;
    for (const ScanPlan::Known& known : plan_.first) {
        if (known.address >= first && known.address <= last)
            add(gateway_ ? gatewayLine : known.line, known.address);
    }
    std::vector<LineSetting> settings;
    if (gateway_) {
        settings.push_back(gatewayLine); // a gateway has no line settings: unit ids only
    } else {
        for (const ScanPlan::Known& known : plan_.first)
            settings.push_back(known.line);
        for (const LineSetting& line : OtherSettings()) {
            if (std::find(settings.begin(), settings.end(), line) == settings.end())
                settings.push_back(line);
        }
    }
    // The usual addresses at every setting, then the rest.
    for (const LineSetting& line : settings) {
        for (int address = first; address <= std::min(last, kUsualLastAddress); ++address)
            add(line, address);
    }
    for (const LineSetting& line : settings) {
        for (int address = std::max(first, kUsualLastAddress + 1); address <= last; ++address)
            add(line, address);
    }
    return probes;
}

int Scan::WindowMs(const LineSetting& line) const
{
    const double latencyMs = double(latency_.count()) / 1000.0;
    if (gateway_)
        return int(std::ceil(double(kGatewayPatience.count()) + latencyMs + double(kMargin.count())));
    if (!target_.url.empty()) {
        // A serial server: the library cannot see the request's end on the server's line, and many
        // servers hand an answer over only once it is whole (their packing interval). The request,
        // the relay's silence and the whole answer at this setting, before the first byte here.
        return int(std::ceil((8 + 3.5 + 7) * CharacterMs(line) + latencyMs + double(kMargin.count())));
    }
    const double ms = 4.5 * CharacterMs(line) + latencyMs + double(kMargin.count());
    return int(std::ceil(ms));
}

milliseconds Scan::Cost(const LineSetting& line) const
{
    return milliseconds(int(std::ceil(8 * CharacterMs(line))) + WindowMs(line));
}

bool Scan::Open(const LineSetting& line)
{
    const std::optional<int> opened =
        target_.url.empty() ? session_.Open(target_.comPort, line.baudIndex, 0, line.stopBitsIndex, line.parityIndex)
                            : session_.OpenUrl(target_.url, line.baudIndex, 0, line.stopBitsIndex, line.parityIndex);
    if (!opened) {
        missing_ = true;
        return false;
    }
    if (*opened != 0) {
        result_.openReport = session_.LastOpen();
        return false;
    }
    current_ = line;
    if (const std::optional<KelvoLineInfo> info = session_.LineInfo()) {
        gateway_ = info->gateway != 0;
        latency_ = microseconds(std::max(info->latencyUs, 0));
    } else {
        missing_ = true;
        return false;
    }
    if (plan_.latency)
        latency_ = *plan_.latency;
    return true;
}

bool Scan::SetLine(const LineSetting& line)
{
    if (gateway_ || (current_ && *current_ == line))
        return true;
    const std::optional<int> set = session_.SetLine(line.baudIndex, 0, line.stopBitsIndex, line.parityIndex);
    if (!set) {
        missing_ = true;
        return false;
    }
    if (*set != 0)
        return false;
    current_ = line;
    return true;
}

void Scan::Tell(const Probe& probe)
{
    if (!callbacks_.progress)
        return;
    ScanProgress progress;
    progress.line = probe.line;
    progress.address = probe.address;
    progress.probesDone = done_;
    progress.probesPlanned = done_ + int(planned_.size() - std::min(next_, planned_.size()));
    progress.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started_);
    milliseconds remaining{0};
    for (std::size_t i = next_; i < planned_.size(); ++i)
        remaining += Cost(planned_[i].line);
    progress.remaining = remaining;
    callbacks_.progress(progress);
}

bool Scan::Probed(const LineSetting& line, int address) const
{
    return std::any_of(probed_.begin(), probed_.end(),
                       [&](const Probe& p) { return p.line == line && p.address == address; });
}

Scan::Heard Scan::Try(const Probe& probe, int windowMs)
{
    if (!SetLine(probe.line))
        return missing_ ? Heard::Missing : Heard::Nothing;
    probed_.push_back(probe);
    ++done_;
    const std::optional<LinkSession::Probe> answer = session_.ProbeRead(probe.address, kProbeRegister, windowMs);
    if (!answer) {
        missing_ = true;
        return Heard::Missing;
    }
    lastStray_ = answer->stray >= 1 && answer->stray <= kHighestAddress && answer->stray != probe.address
                     ? std::optional<int>(answer->stray)
                     : std::nullopt;
    if (answer->stray >= 0 && answer->outcome != KELVO_OUTCOME_ANSWERED && answer->outcome != KELVO_OUTCOME_EXCEPTION)
        return Heard::Garbage; // bytes that were no answer, before this probe's request or in its read
    switch (answer->outcome) {
    case KELVO_OUTCOME_ANSWERED: return Heard::Device;
    case KELVO_OUTCOME_EXCEPTION:
        if (answer->exceptionCode == kGatewayPathUnavailable || answer->exceptionCode == kGatewayTargetFailed)
            return Heard::Nothing;
        return Heard::Device;
    case KELVO_OUTCOME_DAMAGED: return Heard::Garbage;
    default: return Heard::Nothing;
    }
}

// Every register of the map read, each value within its encoding's range: this relay.
bool Scan::Confirm(int address, DeviceKind& kind)
{
    kind = DeviceKind::Relay;
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        std::optional<LinkSession::Probe> read;
        // A read lost on the line is tried once more; a refusal is an answer.
        for (int attempt = 0; attempt < 2; ++attempt) {
            read = session_.ProbeRead(address, info.address(), int(kSlowWindow.count()));
            if (!read) {
                missing_ = true;
                return false;
            }
            if (read->outcome == KELVO_OUTCOME_ANSWERED || read->outcome == KELVO_OUTCOME_EXCEPTION)
                break;
        }
        if (read->outcome != KELVO_OUTCOME_ANSWERED) {
            kind = DeviceKind::Other;
            return true;
        }
        bool inRange = true;
        switch (info.decoding) {
        case Decoding::Temperature: inRange = TemperatureInRange(read->value); break;
        case Decoding::State: inRange = StateInRange(read->value); break;
        case Decoding::VentMode: inRange = VentModeInRange(read->value); break;
        case Decoding::Plain:
        case Decoding::SensorEnabled: break;
        }
        if (!inRange) {
            kind = DeviceKind::Other;
            return true;
        }
    }
    return true;
}

void Scan::Found(int address, const LineSetting& line, DeviceKind kind)
{
    const FoundDevice device{address, line, kind};
    result_.found.push_back(device);
    if (callbacks_.found)
        callbacks_.found(device);
}

bool Scan::SweepFound(const LineSetting& line, int windowMs)
{
    // The addresses of the setting still to try, in order, replace the rest of the plan.
    std::vector<Probe> sweep;
    const int first = std::clamp(plan_.firstAddress, 1, kHighestAddress);
    const int last = std::clamp(plan_.lastAddress, first, kHighestAddress);
    for (int address = first; address <= last; ++address) {
        if (!Probed(line, address))
            sweep.push_back({line, address});
    }
    planned_ = sweep;
    next_ = 0;
    while (next_ < planned_.size()) {
        const Probe probe = planned_[next_];
        Tell(probe);
        if (Stopping())
            return false;
        ++next_;
        Remember(line, probe.address);
        const Heard heard = Try(probe, windowMs);
        std::vector<int> answered;
        if (heard == Heard::Device) {
            answered.push_back(probe.address);
        } else if (heard == Heard::Garbage) {
            // On a line where devices answer, a slow one is the likeliest cause.
            NoteHeard(line);
            answered = SecondLook(line, LookAgainAt());
        }
        if (missing_)
            return false;
        for (const int address : answered) {
            if (std::any_of(result_.found.begin(), result_.found.end(),
                            [&](const FoundDevice& d) { return d.address == address; }))
                continue;
            DeviceKind kind{};
            if (!Confirm(address, kind))
                return false;
            Found(address, line, kind);
        }
    }
    return true;
}

void Scan::NoteHeard(const LineSetting& line)
{
    if (std::find(result_.heardSomething.begin(), result_.heardSomething.end(), line) == result_.heardSomething.end())
        result_.heardSomething.push_back(line);
}

void Scan::Remember(const LineSetting& line, int address)
{
    if (!recentLine_ || !(*recentLine_ == line))
        recent_.clear();
    recentLine_ = line;
    recent_.push_back(address);
    if (recent_.size() > kLookBack)
        recent_.erase(recent_.begin());
}

std::vector<int> Scan::LookAgainAt() const
{
    std::vector<int> addresses;
    if (lastStray_)
        addresses.push_back(*lastStray_);
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
        if (std::find(addresses.begin(), addresses.end(), *it) == addresses.end())
            addresses.push_back(*it);
    }
    return addresses;
}

std::vector<int> Scan::SecondLook(const LineSetting& line, const std::vector<int>& addresses)
{
    std::vector<int> answered;
    for (const int candidate : addresses) {
        if (Stopping())
            break;
        const Heard heard = Try({line, candidate}, int(kSlowWindow.count()));
        if (heard == Heard::Missing)
            break;
        if (heard == Heard::Device)
            answered.push_back(candidate);
    }
    return answered;
}

ScanResult Scan::Run()
{
    const LineSetting firstLine = plan_.first.empty() ? LineSetting{} : plan_.first.front().line;
    if (!Open(firstLine)) {
        result_.end = missing_ ? ScanEnd::LibraryMissing : ScanEnd::OpenFailed;
        return result_;
    }
    planned_ = Plan();
    while (next_ < planned_.size()) {
        const Probe probe = planned_[next_];
        Tell(probe);
        if (Stopping())
            break;
        ++next_;
        const int windowMs = WindowMs(probe.line);
        const std::optional<LineSetting> before = recentLine_;
        Remember(probe.line, probe.address);
        const Heard heard = Try(probe, windowMs);
        if (heard == Heard::Missing)
            break;
        LineSetting foundAt = probe.line;
        std::vector<int> answered;
        if (heard == Heard::Device) {
            answered.push_back(probe.address);
        } else if (heard == Heard::Garbage) {
            NoteHeard(probe.line);
            if (lastStray_ && before && !(*before == probe.line)) {
                // Bytes that waited when the setting had just changed: a late answer to the last
                // probe at the setting before, looked at there.
                const LineSetting back = *before;
                answered = SecondLook(back, {*lastStray_});
                if (!answered.empty())
                    foundAt = back;
            }
            if (answered.empty() && !gateway_ &&
                std::count(lookedTwice_.begin(), lookedTwice_.end(), probe.line) < kLooksPerSetting) {
                lookedTwice_.push_back(probe.line);
                answered = SecondLook(probe.line, LookAgainAt());
            }
            if (missing_)
                break;
        }
        if (!answered.empty()) {
            bool confirmed = true;
            for (const int address : answered) {
                DeviceKind kind{};
                if (!(confirmed = Confirm(address, kind)))
                    break;
                Found(address, foundAt, kind);
            }
            if (confirmed)
                SweepFound(foundAt, WindowMs(foundAt));
            break;
        }
    }
    session_.Close();
    if (missing_)
        result_.end = ScanEnd::LibraryMissing;
    else if (Stopping() && next_ < planned_.size())
        result_.end = ScanEnd::Stopped;
    else
        result_.end = result_.found.empty() ? ScanEnd::NothingFound : ScanEnd::Found;
    std::sort(result_.found.begin(), result_.found.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return a.address < b.address; });
    return result_;
}

// The scan's own message owner: it shows nothing, and keeps the texts for the result.
struct Recorder {
    KelvoMessageOwner owner;
    std::vector<std::string> texts;
};

void Record(KelvoMessageOwner* owner, const char* text, const char*, unsigned int)
{
    static_cast<Recorder*>(owner->context)->texts.emplace_back(text != nullptr ? text : "");
}

// What the library keeps once the scan is over, when no owner is to be given back.
void ShowNothing(KelvoMessageOwner*, const char*, const char*, unsigned int) {}
KelvoMessageOwner silentOwner{&ShowNothing, nullptr};

} // namespace

ScanResult Run(LinkSession& session, const ScanTarget& target, const ScanPlan& plan, const ScanCallbacks& callbacks,
               const std::atomic<bool>& stop)
{
    Recorder recorder{{&Record, nullptr}, {}};
    recorder.owner.context = &recorder;
    if (!session.Loaded() || !session.SetOwner(&recorder.owner)) {
        ScanResult result;
        result.end = ScanEnd::LibraryMissing;
        return result;
    }
    Scan scan(session, target, plan, callbacks, stop);
    ScanResult result = scan.Run();
    session.SetOwner(plan.previousOwner != nullptr ? plan.previousOwner : &silentOwner);
    if (result.end == ScanEnd::OpenFailed && !recorder.texts.empty()) {
        for (const char c : recorder.texts.front()) {
            if (c == '\n')
                result.openMessage += ' ';
            else if (c != '\r')
                result.openMessage += c;
        }
    }
    return result;
}

} // namespace kelvo::scan
