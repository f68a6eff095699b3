// kelvo-relay-sim: serves the simulated relay on COM<n> or a network address until interrupted,
// playing a scenario and putting faults on the line as the flags ask.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "command_line.h"

namespace {

// Exit codes.
constexpr int kExitOk = 0;
// Used after the command line was accepted, when the log cannot be opened or the simulator fails
// to start.
constexpr int kExitFailure = 1;
// Returned when the command line is refused; the usage is printed after the error.
constexpr int kExitUsage = 2;

// How often the scenario and the silence windows are brought up to date: finer than a person
// or the program's half-second indicator can tell.
constexpr long kTickNanoseconds = 50'000'000;

using Clock = std::chrono::steady_clock;

// Fractional seconds; for example 1.5 seconds after start gives 1.5. The log's times and the
// scenario's clock share this zero.
double SecondsSince(Clock::time_point start, Clock::time_point time)
{
    return std::chrono::duration<double>(time - start).count();
}

} // namespace

// main parses the flags and handles help and printing first. It then blocks the stop signals,
// opens the log and builds and starts the simulator. After that it loops every 50 ms, advancing
// the scenario and the silence windows until a stop signal arrives.
int main(int argc, char** argv)
{
    using namespace kelvo::sim;
    std::string error;
    std::optional<ToolOptions> options = ParseCommandLine(argc, argv, error);
    if (!options) {
        std::cerr << "kelvo-relay-sim: " << error << "\n\n" << Usage();
        return kExitUsage;
    }
    if (options->help) {
        std::cout << Usage();
        return kExitOk;
    }
    if (options->printScenario) {
        std::cout << DayInTheLifeScenario();
        return kExitOk;
    }

    // Blocked before any thread starts, so every thread inherits the mask and the signals
    // wait for sigtimedwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared before the simulator, so it is destroyed after it and the log pointer the observer
    // holds stays valid for the simulator's lifetime.
    std::ofstream logFile;
    std::ostream* log = nullptr;
    if (options->logPath == "-") {
        log = &std::cout;
    } else if (!options->logPath.empty()) {
        // Opened for appending, so lines from earlier runs are kept.
        logFile.open(options->logPath, std::ios::app);
        if (!logFile) {
            std::cerr << "kelvo-relay-sim: cannot write the log " << options->logPath << '\n';
            return kExitFailure;
        }
        log = &logFile;
    }

    // The scenario sets the temperatures itself, so drift is turned off whether or not --no-drift
    // was given.
    if (options->scenario) options->simulator.drift = false;
    RelaySimulator simulator(options->simulator);
    // Counting starts at 1 because the simulator already holds the relay at slaveAddress;
    // --address 5 --relays 3 adds 6 and 7.
    for (int further = 1; further < options->relays; ++further)
        simulator.AddRelay(static_cast<std::uint8_t>(options->simulator.slaveAddress + further));
    const Clock::time_point start = Clock::now();
    if (log) {
        simulator.Log().SetObserver([log, start](const RequestRecord& record) {
            // Each record's line is built in full first, then written with endl, which flushes it
            // so a file log stays current.
            std::ostringstream line;
            line << std::fixed << std::setprecision(3) << std::setw(10) << SecondsSince(start, record.time) << "  "
                 << Describe(record);
            const std::string name = RegisterName(record.reg);
            if (!name.empty()) line << "  [" << name << ']';
            *log << line.str() << std::endl;
        });
    }
    // Network events always go to standard output, with or without a log.
    simulator.SetNetworkObserver([start](const std::string& event) {
        std::ostringstream line;
        line << std::fixed << std::setprecision(3) << std::setw(10) << SecondsSince(start, Clock::now()) << "  "
             << event << '\n';
        std::cout << line.str() << std::flush;
    });
    simulator.Faults().SetRates(options->rates, options->simulator.seed);
    if (!simulator.Start(error)) {
        std::cerr << "kelvo-relay-sim: " << error << '\n';
        return kExitFailure;
    }
    const SimulatorOptions& sim = simulator.Options();
    // For example, address 1 with three relays gives "addresses 1 to 3".
    const std::string addresses =
        options->relays == 1 ? "address " + std::to_string(sim.slaveAddress)
                             : "addresses " + std::to_string(sim.slaveAddress) + " to " +
                                   std::to_string(sim.slaveAddress + options->relays - 1);
    if (sim.network) {
        std::cout << "Relay simulator: " << simulator.ListeningUrl() << " (" << Describe(sim.network->address.role)
                  << "), " << Describe(sim.line) << ", " << addresses << std::endl;
        if (sim.network->idleTimeout.count() > 0)
            std::cout << "Idle clients dropped after " << sim.network->idleTimeout.count() << " s" << std::endl;
    } else {
        std::cout << "Relay simulator: COM" << sim.comNumber << " -> " << simulator.DevicePath() << " (link "
                  << simulator.LinkPath().string() << "), " << Describe(sim.line) << ", " << addresses
                  << std::endl;
    }
    if (options->scenario)
        std::cout << "Scenario: " << (options->scenarioName == "day" ? "the built-in day" : options->scenarioName)
                  << std::endl;
    // Printed only when the adapter differs from the ideal one in latency, echo or turnaround
    // byte.
    if (sim.adapter.latency.count() > 0 || sim.adapter.echo || sim.adapter.turnaroundByte != TurnaroundByte::None) {
        std::cout << "Adapter: latency " << sim.adapter.latency.count() << " ms, "
                  << (sim.adapter.echo ? "echo" : "no echo");
        switch (sim.adapter.turnaroundByte) {
        case TurnaroundByte::None: break;
        case TurnaroundByte::Before: std::cout << ", turnaround byte before the answer"; break;
        case TurnaroundByte::After: std::cout << ", turnaround byte after the answer"; break;
        }
        std::cout << std::endl;
    }

    std::unique_ptr<ScenarioPlayer> player;
    if (options->scenario) player = std::make_unique<ScenarioPlayer>(std::move(*options->scenario));
    // Remembers the state last given to SetSilent, so the call and its message happen only when
    // the state changes.
    bool windowSilent = false;
    const timespec tick{0, kTickNanoseconds};
    while (true) {
        const double elapsed = SecondsSince(start, Clock::now());
        if (player) player->Advance(elapsed, simulator.Model(), simulator.Faults());
        bool inWindow = false;
        // Windows may overlap, and one that contains the time is enough. The end is excluded:
        // 30+10 is silent from 30.0 s up to, but not including, 40.0 s.
        for (const SilenceWindow& window : options->silences)
            inWindow = inWindow || (elapsed >= window.start && elapsed < window.start + window.seconds);
        if (inWindow != windowSilent) {
            simulator.Faults().SetSilent(inWindow);
            windowSilent = inWindow;
            std::cout << (inWindow ? "Silent" : "Answering again") << " at " << std::fixed << std::setprecision(1)
                      << elapsed << " s" << std::endl;
        }
        // Waits up to 50 ms for one of the stop signals blocked above. The signal's number, which
        // is positive, ends the loop, while -1 on a timeout or interruption goes round again.
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) break;
    }
    // The simulator stops before main returns, and the log file closes after it.
    simulator.Stop();
    return kExitOk;
}
