// The relay of the soak run (scripts/soak.sh): the relay simulator in this process, with a fault
// on its line every few seconds for as long as the run lasts, and a state file that says what the
// relay holds and whether the line has been clean since the last fault, for the run's checker.
//
//   kelvo-soak-relay --port-dir DIR --com N --baud B --seconds S --state FILE [--seed N]
//
// Faults, taken in turn at random: a lost, a corrupted, a late, a split answer, an answer from
// another slave, an exception answer, the relay silent for a few seconds, and the pseudo-terminal
// gone for a few seconds and back. Each one is printed as it starts.
//
// The state file, replaced whole each time:
//   clean <seconds of clean line so far, 0 while a fault is on>
//   vanished <count of times the pseudo-terminal went away>
//   reg <register> <value now> <every value it has held, comma-separated>
#include "kelvo/sim/relay_simulator.h"
#include "relay_register.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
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
constexpr std::size_t kAnswersAfterAFault = 3;

struct Options {
    std::string portDirectory;
    int com = 1;
    int baud = 19200;
    int seconds = 120;
    std::string stateFile;
    unsigned seed = 1;
};

// Every register the window shows, each with a value no other one has, so that a value shown in
// another register's place cannot pass for its own.
const std::map<std::uint16_t, std::uint16_t> kStartValues = {
    {Address(RelayRegister::AlarmOnTemp), 81}, {Address(RelayRegister::AlarmDiff), 5},
    {Address(RelayRegister::TripOnTemp), 92},  {Address(RelayRegister::TripDiff), 6},
    {Address(RelayRegister::VentOnTemp), 45},  {Address(RelayRegister::VentDiff), 4},
    {Address(RelayRegister::RelayDelay), 7},   {Address(RelayRegister::VentMode), 0},
};
const int kTemperatures[kSensorCount] = {21, 23, 25, 27};

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--port-dir")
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
    return !options.portDirectory.empty() && !options.stateFile.empty() && options.seconds > 0;
}

class SoakRelay {
public:
    explicit SoakRelay(const Options& options) : options_(options), random_(options.seed)
    {
        values_ = kStartValues;
        for (int sensor = 1; sensor <= kSensorCount; ++sensor)
            values_[SensorEnabledRegister(sensor)] = 1;
    }

    bool Start()
    {
        sim::SimulatorOptions simOptions;
        simOptions.comNumber = options_.com;
        simOptions.portDirectory = options_.portDirectory;
        simOptions.line = {options_.baud, sim::Parity::None, 1};
        simOptions.drift = false;
        simOptions.seed = options_.seed;
        relay_ = std::make_unique<sim::RelaySimulator>(simOptions);
        for (const auto& [reg, value] : values_)
            relay_->Model().Set(reg, value);
        for (int sensor = 1; sensor <= kSensorCount; ++sensor)
            relay_->Model().SetTemperature(sensor, kTemperatures[sensor - 1]);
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
        while (Clock::now() < end) {
            std::this_thread::sleep_for(kTick);
            Note();
            if (relay_->Faults().Silent() || !Quiet())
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
    // Whether the fault put on the line has been used up: a few answers have gone out since.
    bool Quiet() { return relay_->Running() && relay_->Log().WaitForCount(kAnswersAfterAFault, 0ms); }

    void Fault()
    {
        std::uniform_int_distribution<int> pick(0, 7);
        const int which = pick(random_);
        const char* names[] = {"lose", "corrupt", "late", "split", "wrong-slave", "exception", "silence", "vanish"};
        std::printf("%8.1f fault %s\n", Elapsed(), names[which]);
        std::fflush(stdout);
        cleanSince_ = Clock::now();
        relay_->Log().Clear();
        switch (which) {
        case 0: relay_->Faults().Inject(sim::AnswerFault::Lose); break;
        case 1: relay_->Faults().Inject(sim::AnswerFault::CorruptByte); break;
        case 2: relay_->Faults().Inject(sim::AnswerFault::Late); break;
        case 3: relay_->Faults().Inject(sim::AnswerFault::Split); break;
        case 4: relay_->Faults().Inject(sim::AnswerFault::WrongSlave); break;
        case 5: {
            // On a register the worker reads every cycle; the window shows the box, and the soak
            // answers it.
            std::vector<std::uint16_t> registers;
            for (const auto& [reg, value] : values_)
                registers.push_back(reg);
            std::uniform_int_distribution<std::size_t> at(0, registers.size() - 1);
            relay_->Model().InjectException(registers[at(random_)], 4, 1);
            break;
        }
        case 6:
            relay_->Faults().SetSilent(true);
            Wait(kSilence);
            relay_->Faults().SetSilent(false);
            break;
        case 7:
            Note();
            relay_->Stop();
            ++vanished_;
            Wait(kGone);
            if (!Start())
                std::exit(1);
            break;
        }
        cleanSince_ = Clock::now();
    }

    // Sleeps while keeping the state file current.
    void Wait(Clock::duration time)
    {
        const Clock::time_point until = Clock::now() + time;
        while (Clock::now() < until) {
            std::this_thread::sleep_for(kTick);
            cleanSince_ = Clock::now();
            WriteState();
        }
    }

    // What the relay holds now, and every value each register has held.
    void Note()
    {
        if (!relay_->Running())
            return;
        for (auto& [reg, value] : values_)
            value = relay_->Model().Get(reg);
        for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
            values_[SensorTempRegister(sensor)] = relay_->Model().Get(SensorTempRegister(sensor));
            values_[SensorMaxTempRegister(sensor)] = relay_->Model().Get(SensorMaxTempRegister(sensor));
        }
        for (const auto& [reg, value] : values_)
            held_[reg].insert(value);
    }

    void WriteState()
    {
        const std::string temp = options_.stateFile + ".tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << "clean " << std::chrono::duration<double>(Clock::now() - cleanSince_).count() << "\n";
            out << "vanished " << vanished_ << "\n";
            for (const auto& [reg, value] : values_) {
                out << "reg " << reg << " " << value << " ";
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

    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    Options options_;
    std::mt19937 random_;
    std::unique_ptr<sim::RelaySimulator> relay_;
    std::map<std::uint16_t, std::uint16_t> values_;
    std::map<std::uint16_t, std::set<std::uint16_t>> held_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point cleanSince_ = Clock::now();
    int vanished_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: kelvo-soak-relay --port-dir DIR --com N --baud B --seconds S --state FILE [--seed N]\n");
        return 2;
    }
    SoakRelay relay(options);
    if (!relay.Start())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    relay.Run();
    return 0;
}
