// The relay of the soak run (scripts/soak.sh): the relay simulator in this process, with
// temperatures that move every few seconds, a fault on its line every few seconds for as long as
// the run lasts, and a state file that tells the run's checker what the relay holds, since when,
// and what the line has been through.
//
//   kelvo-soak-relay --port-dir DIR --com N --baud B --seconds S --state FILE [--seed N]
//                    [--listen URL | --behind-server]
//
// --listen socket://HOST:PORT or modbus-tcp://HOST:PORT serves the relay's line over the network
// (the simulator's serial server or Modbus TCP gateway) instead of a COM link; SIGUSR1 then takes
// the server away (its listener and its client closed), SIGUSR2 brings it back on the same port.
// --behind-server: the COM link is opened by a serial server (ser2net), not by the program.
// Either way the line is a serial server's port, not a USB adapter (no latency timer, no echo),
// and the pseudo-terminal never goes away (the network's faults are the run's, not the relay's).
//
// Faults, in a fresh random order in every round of eight: a lost, a corrupted, a late, a split
// answer, an answer from another slave, an exception answer, the relay silent for a few seconds,
// and the pseudo-terminal gone for a few seconds and back. Each one is printed as it starts, with
// the time of the monotonic clock.
//
// The state file, replaced whole (written beside it, then renamed) every tenth of a second, so
// that the checker never reads half of it and the relay never waits for the checker. Times are
// seconds of the monotonic clock (CLOCK_MONOTONIC), the clock of Python's time.monotonic().
//   now <time of writing>
//   clean <seconds of clean line so far: 0 while a fault is pending or on>
//   vanished <count of times the pseudo-terminal went away>
//   requests <requests that reached the line so far> <time of the last one, 0 before the first>
//   cycle <seconds of the last whole poll cycle with every answer clean, 0 before the first>
//   silence <start> <end>   the last silence (0 0 before the first; end 0 while it lasts)
//   vanish <start> <end>    the last time the pseudo-terminal was away, the same way
//   fault <kind> <count>    each kind, how often it reached the program
//   reg <register> <value now> <value before> <time of the change, 0 for none>
//       <time of the first read of it since the change, whatever became of it; 0 for none>
//       <every value held, comma-separated>
#include "kelvo/sim/relay_simulator.h"
#include "relay_register.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that the line is clean for a while between faults: the window needs about two
// seconds after a fault (the library listens the line out, then a whole cycle) before the checker
// compares what it shows.
constexpr auto kFaultInterval = 3500ms;
constexpr auto kSilence = 3s;
constexpr auto kGone = 3s;
constexpr auto kTick = 100ms;
// Temperatures move this often, so that a window that stops showing new values is caught.
constexpr auto kMoveInterval = 3s;
constexpr int kAnswersAfterAFault = 3;
// A gap between two requests longer than this is a pause of the worker (a write, a box), and the
// cycle around it is no measure of the cycle time.
constexpr auto kLongestRequestGap = 300ms;

enum FaultKind { Lose, Corrupt, Late, Split, WrongSlave, Exception, Silence, Vanish, kFaultKinds };
constexpr std::array<const char*, kFaultKinds> kFaultNames = {
    "lose", "corrupt", "late", "split", "wrong-slave", "exception", "silence", "vanish"};

struct Options {
    std::string portDirectory;
    int com = 1;
    int baud = 19200;
    int seconds = 120;
    std::string stateFile;
    unsigned seed = 1;
    std::string listen; // empty: a COM link
    bool behindServer = false;
    bool Network() const { return behindServer || !listen.empty(); }
};

// Set by SIGUSR1 (the server away) and SIGUSR2 (back), taken by the run's loop.
volatile std::sig_atomic_t serverWanted = 1;
void OnServerSignal(int signal) { serverWanted = signal == SIGUSR2 ? 1 : 0; }

// Every register the window shows has values no other one has, so that a value shown in another
// register's place cannot pass for its own: the settings apart, and each sensor's temperature in
// a range of its own, all below every threshold (no alarms, no sounds).
const std::map<std::uint16_t, std::uint16_t> kStartValues = {
    {Address(RelayRegister::AlarmOnTemp), 81}, {Address(RelayRegister::AlarmDiff), 5},
    {Address(RelayRegister::TripOnTemp), 92},  {Address(RelayRegister::TripDiff), 6},
    {Address(RelayRegister::VentOnTemp), 45},  {Address(RelayRegister::VentDiff), 4},
    {Address(RelayRegister::RelayDelay), 7},   {Address(RelayRegister::VentMode), 0},
};
struct Range {
    int low;
    int high;
};
constexpr Range kTemperatureRanges[kSensorCount] = {{13, 19}, {23, 29}, {33, 39}, {-19, -13}};

double Seconds(Clock::time_point time)
{
    return time == Clock::time_point{} ? 0.0 : std::chrono::duration<double>(time.time_since_epoch()).count();
}

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--behind-server") {
            options.behindServer = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[i + 1];
        if (flag == "--listen")
            options.listen = value;
        else if (flag == "--port-dir")
            options.portDirectory = value;
        else if (flag == "--com")
            options.com = std::atoi(value);
        else if (flag == "--baud")
            options.baud = std::atoi(value);
        else if (flag == "--seconds")
            options.seconds = std::atoi(value);
        else if (flag == "--state")
            options.stateFile = value;
        else if (flag == "--seed")
            options.seed = unsigned(std::atoi(value));
        else
            return false;
    }
    if (!options.listen.empty() && (options.behindServer || !sim::ParseListenAddress(options.listen)))
        return false;
    return !options.portDirectory.empty() && !options.stateFile.empty() && options.seconds > 0;
}

struct Interval {
    Clock::time_point start;
    Clock::time_point end;
};

class SoakRelay {
public:
    explicit SoakRelay(const Options& options) : options_(options), random_(options.seed)
    {
        values_ = kStartValues;
        for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
            values_[SensorEnabledRegister(sensor)] = 1;
            temperatures_[sensor - 1] = (kTemperatureRanges[sensor - 1].low + kTemperatureRanges[sensor - 1].high) / 2;
            // The maximum starts in the sensor's own range too.
            values_[SensorTempRegister(sensor)] = std::uint16_t(std::int16_t(temperatures_[sensor - 1]));
            values_[SensorMaxTempRegister(sensor)] = values_[SensorTempRegister(sensor)];
        }
    }

    bool Start()
    {
        sim::SimulatorOptions simOptions;
        simOptions.comNumber = options_.com;
        simOptions.portDirectory = options_.portDirectory;
        simOptions.line = {options_.baud, sim::Parity::None, 1};
        simOptions.drift = false;
        simOptions.seed = options_.seed;
        // The line as most users have it: bytes paced at the line speed, through a USB-RS485
        // adapter that hands them over in bursts at its 16 ms latency timer and echoes every
        // request before the answer.
        simOptions.delivery = sim::SimulatorOptions::Delivery::Paced;
        if (!options_.Network()) {
            simOptions.adapter.latency = std::chrono::milliseconds(16);
            simOptions.adapter.echo = true;
        }
        if (!options_.listen.empty()) {
            simOptions.network = sim::SimulatorOptions::Network{};
            simOptions.network->address = *sim::ParseListenAddress(options_.listen);
        }
        relay_ = std::make_unique<sim::RelaySimulator>(simOptions);
        for (const auto& [reg, value] : values_)
            relay_->Model().Set(reg, value);
        for (int sensor = 1; sensor <= kSensorCount; ++sensor)
            relay_->Model().SetTemperature(sensor, temperatures_[sensor - 1]);
        {
            // Faults of a simulator taken away with its server are gone with it.
            std::lock_guard lock(mutex_);
            pending_ = 0;
        }
        relay_->Log().SetObserver([this](const sim::RequestRecord& record) { Observe(record); });
        relay_->SetNetworkObserver([](const std::string& event) {
            std::printf("%.3f %s\n", Seconds(Clock::now()), event.c_str());
            std::fflush(stdout);
        });
        std::string error;
        if (!relay_->Start(error)) {
            std::fprintf(stderr, "soak relay: %s\n", error.c_str());
            return false;
        }
        Note();
        return true;
    }

    void Run()
    {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(options_.seconds);
        Clock::time_point nextFault = Clock::now() + kFaultInterval;
        Clock::time_point nextMove = Clock::now() + kMoveInterval;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(kTick);
            if (!options_.listen.empty() && (serverWanted != 0) != relay_->Running()) {
                if (serverWanted != 0) {
                    if (!Start())
                        std::exit(1);
                } else {
                    Note();
                    relay_->Stop();
                }
                std::printf("%.3f server %s\n", Seconds(Clock::now()), serverWanted != 0 ? "back" : "away");
                std::fflush(stdout);
            }
            if (Clock::now() >= nextMove) {
                Move();
                nextMove = Clock::now() + kMoveInterval;
            }
            Note();
            if (!Quiet())
                cleanSince_ = Clock::now();
            WriteState();
            if (Clock::now() >= nextFault) {
                Fault();
                nextFault = Clock::now() + kFaultInterval;
            }
        }
        relay_->Stop();
    }

private:
    // Called on the simulator's line thread for every request that reached the line.
    void Observe(const sim::RequestRecord& record)
    {
        std::lock_guard lock(mutex_);
        if (trace_)
            std::printf("%.3f %s\n", Seconds(record.time), sim::Describe(record).c_str());
        ++requests_;
        const bool answered = record.outcome == sim::Outcome::Answered;
        const bool clean = answered && !record.fault && record.exceptionCode == 0;
        if (lastRequest_ != Clock::time_point{} && record.time - lastRequest_ > kLongestRequestGap)
            cycleClean_ = false;
        lastRequest_ = record.time;
        cycleClean_ = cycleClean_ && clean;
        if (record.function == sim::kReadHoldingRegisters && record.reg == Address(RelayRegister::AlarmOnTemp)) {
            if (cycleClean_ && cycleStart_ != Clock::time_point{})
                cycle_ = record.time - cycleStart_;
            cycleStart_ = record.time;
            cycleClean_ = clean;
        }
        if (record.outcome == sim::Outcome::Silenced)
            silenced_ = true;
        // A write changes the register. Once the worker has read a register after a change,
        // whatever became of the read, the window no longer shows the value before.
        if (clean && record.function == sim::kWriteSingleRegister && values_.contains(record.reg))
            Change(record.reg, record.answerValue, record.time);
        if (record.function == sim::kReadHoldingRegisters && values_.contains(record.reg)) {
            auto& read = readAt_[record.reg];
            if (read == Clock::time_point{})
                read = record.time;
        }
        if (!answered)
            return;
        if (record.fault) {
            switch (*record.fault) {
            case sim::AnswerFault::Lose: Taken(Lose); break;
            case sim::AnswerFault::CorruptByte: Taken(Corrupt); break;
            case sim::AnswerFault::WrongSlave: Taken(WrongSlave); break;
            case sim::AnswerFault::Late: Taken(Late); break;
            case sim::AnswerFault::Split: Taken(Split); break;
            }
        }
        // Faults put in while no request reached the line (a network line's server away) meet
        // the same answer: an exception answer may also come split, late, ...
        if (record.exceptionCode != 0) {
            Taken(Exception);
        } else if (!record.fault && pending_ == 0) {
            ++answersSinceFault_;
        }
    }

    // A fault has reached the program; the line counts as clean again after a few clean answers.
    void Taken(FaultKind kind)
    {
        ++happened_[kind];
        pending_ = std::max(0, pending_ - 1);
        answersSinceFault_ = 0;
    }

    bool Quiet()
    {
        if (!relay_->Running() || relay_->Faults().Silent())
            return false;
        std::lock_guard lock(mutex_);
        return pending_ == 0 && answersSinceFault_ >= kAnswersAfterAFault;
    }

    void Fault()
    {
        if (order_.empty()) {
            // Behind a network server the port stays; the network's faults take its place.
            order_.resize(options_.Network() ? kFaultKinds - 1 : kFaultKinds);
            static_assert(Vanish == kFaultKinds - 1);
            std::iota(order_.begin(), order_.end(), 0);
            std::shuffle(order_.begin(), order_.end(), random_);
        }
        const auto which = FaultKind(order_.back());
        order_.pop_back();
        std::printf("%.3f fault %s\n", Seconds(Clock::now()), kFaultNames[which]);
        std::fflush(stdout);
        relay_->Log().Clear();
        {
            std::lock_guard lock(mutex_);
            answersSinceFault_ = 0;
            if (which != Silence && which != Vanish)
                ++pending_;
        }
        cleanSince_ = Clock::now();
        switch (which) {
        case Lose: relay_->Faults().Inject(sim::AnswerFault::Lose); break;
        case Corrupt: relay_->Faults().Inject(sim::AnswerFault::CorruptByte); break;
        case Late: relay_->Faults().Inject(sim::AnswerFault::Late); break;
        case Split: relay_->Faults().Inject(sim::AnswerFault::Split); break;
        case WrongSlave: relay_->Faults().Inject(sim::AnswerFault::WrongSlave); break;
        case Exception: {
            // On a register the worker reads every cycle; the window shows the box, and the soak
            // answers it.
            std::vector<std::uint16_t> registers;
            {
                std::lock_guard lock(mutex_);
                for (const auto& [reg, value] : values_)
                    registers.push_back(reg);
            }
            std::uniform_int_distribution<std::size_t> at(0, registers.size() - 1);
            relay_->Model().InjectException(registers[at(random_)], 4, 1);
            break;
        }
        case Silence: {
            {
                std::lock_guard lock(mutex_);
                silenced_ = false;
                silence_ = {Clock::now(), {}};
            }
            relay_->Faults().SetSilent(true);
            Wait(kSilence);
            relay_->Faults().SetSilent(false);
            std::lock_guard lock(mutex_);
            silence_.end = Clock::now();
            // A silence no request ran into never reached the program.
            if (silenced_)
                ++happened_[Silence];
            break;
        }
        case Vanish:
            Note();
            {
                std::lock_guard lock(mutex_);
                vanish_ = {Clock::now(), {}};
            }
            relay_->Stop();
            ++vanished_;
            Wait(kGone);
            if (!Start())
                std::exit(1);
            {
                std::lock_guard lock(mutex_);
                vanish_.end = Clock::now();
                ++happened_[Vanish];
            }
            break;
        case kFaultKinds: break;
        }
        cleanSince_ = Clock::now();
    }

    // Each sensor's temperature a step or two up or down within its range.
    void Move()
    {
        std::uniform_int_distribution<int> step(1, 2);
        std::bernoulli_distribution up(0.5);
        std::lock_guard lock(mutex_);
        for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
            const Range range = kTemperatureRanges[sensor - 1];
            int& t = temperatures_[sensor - 1];
            const int by = step(random_);
            t = (up(random_) ? t + by <= range.high : t - by < range.low) ? t + by : t - by;
            if (!relay_->Running())
                continue;
            // Noted with the change itself, so that no read answers the new value before the
            // state knows of it.
            relay_->Model().SetTemperature(sensor, t);
            const Clock::time_point now = Clock::now();
            Change(SensorTempRegister(sensor), relay_->Model().Get(SensorTempRegister(sensor)), now);
            Change(SensorMaxTempRegister(sensor), relay_->Model().Get(SensorMaxTempRegister(sensor)), now);
        }
    }

    // With mutex_ held.
    void Change(std::uint16_t reg, std::uint16_t value, Clock::time_point time)
    {
        std::uint16_t& known = values_[reg];
        held_[reg].insert(value);
        if (known == value)
            return;
        previous_[reg] = known;
        changedAt_[reg] = time;
        readAt_[reg] = {};
        known = value;
    }

    // Sleeps while keeping the state file current.
    void Wait(Clock::duration time)
    {
        const Clock::time_point until = Clock::now() + time;
        while (Clock::now() < until) {
            std::this_thread::sleep_for(kTick);
            cleanSince_ = Clock::now();
            Note();
            WriteState();
        }
    }

    // What the relay holds now, for any change the moves and the writes did not tell of.
    void Note()
    {
        if (!relay_->Running())
            return;
        std::lock_guard lock(mutex_);
        for (auto& [reg, value] : values_)
            Change(reg, relay_->Model().Get(reg), Clock::now());
    }

    void WriteState()
    {
        const std::string temp = options_.stateFile + ".tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            std::lock_guard lock(mutex_);
            out.precision(3);
            out << std::fixed;
            out << "now " << Seconds(Clock::now()) << "\n";
            out << "clean " << std::chrono::duration<double>(Clock::now() - cleanSince_).count() << "\n";
            out << "vanished " << vanished_ << "\n";
            out << "requests " << requests_ << " " << Seconds(lastRequest_) << "\n";
            out << "cycle " << std::chrono::duration<double>(cycle_).count() << "\n";
            out << "silence " << Seconds(silence_.start) << " " << Seconds(silence_.end) << "\n";
            out << "vanish " << Seconds(vanish_.start) << " " << Seconds(vanish_.end) << "\n";
            for (int kind = 0; kind < kFaultKinds; ++kind)
                out << "fault " << kFaultNames[kind] << " " << happened_[kind] << "\n";
            for (const auto& [reg, value] : values_) {
                const auto before = previous_.find(reg);
                out << "reg " << reg << " " << value << " " << (before == previous_.end() ? value : before->second)
                    << " " << Seconds(changedAt_[reg]) << " " << Seconds(readAt_[reg]) << " ";
                bool first = true;
                for (const std::uint16_t h : held_[reg]) {
                    out << (first ? "" : ",") << h;
                    first = false;
                }
                out << "\n";
            }
        }
        std::rename(temp.c_str(), options_.stateFile.c_str());
    }

    Options options_;
    std::mt19937 random_;
    std::unique_ptr<sim::RelaySimulator> relay_;
    std::vector<int> order_;
    int temperatures_[kSensorCount] = {};
    // KELVO_SOAK_TRACE set: every request is printed too.
    const bool trace_ = std::getenv("KELVO_SOAK_TRACE") != nullptr;
    Clock::time_point cleanSince_ = Clock::now();
    int vanished_ = 0;

    // Shared with the line thread's Observe.
    std::mutex mutex_;
    std::map<std::uint16_t, std::uint16_t> values_;
    std::map<std::uint16_t, std::uint16_t> previous_;
    std::map<std::uint16_t, Clock::time_point> changedAt_;
    std::map<std::uint16_t, Clock::time_point> readAt_;
    std::map<std::uint16_t, std::set<std::uint16_t>> held_;
    long long requests_ = 0;
    Clock::time_point lastRequest_;
    Clock::time_point cycleStart_;
    Clock::duration cycle_{};
    bool cycleClean_ = false;
    int pending_ = 0;
    int answersSinceFault_ = kAnswersAfterAFault;
    bool silenced_ = false;
    Interval silence_;
    Interval vanish_;
    std::array<int, kFaultKinds> happened_ = {};
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: kelvo-soak-relay --port-dir DIR --com N --baud B --seconds S --state FILE [--seed N] "
                             "[--listen socket://HOST:PORT|modbus-tcp://HOST:PORT | --behind-server]\n");
        return 2;
    }
    std::signal(SIGUSR1, OnServerSignal);
    std::signal(SIGUSR2, OnServerSignal);
    SoakRelay relay(options);
    if (!relay.Start())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    relay.Run();
    return 0;
}
