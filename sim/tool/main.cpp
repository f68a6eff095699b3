// kelvo-relay-sim: serves the simulated relay on COM<n> until interrupted.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "command_line.h"

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

} // namespace

int main(int argc, char** argv)
{
    using namespace kelvo::sim;
    std::string error;
    const std::optional<ToolOptions> options = ParseCommandLine(argc, argv, error);
    if (!options) {
        std::cerr << "kelvo-relay-sim: " << error << "\n\n" << kUsage;
        return kExitUsage;
    }
    if (options->help) {
        std::cout << kUsage;
        return kExitOk;
    }

    // Blocked before any thread starts, so every thread inherits the mask and the signals
    // wait for sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    RelaySimulator simulator(options->simulator);
    if (options->verbose) {
        simulator.Log().SetObserver([](const RequestRecord& record) {
            std::cout << Describe(record) << std::endl;
        });
    }
    if (!simulator.Start(error)) {
        std::cerr << "kelvo-relay-sim: " << error << '\n';
        return kExitFailure;
    }
    const SimulatorOptions& sim = simulator.Options();
    std::cout << "Relay simulator: COM" << sim.comNumber << " -> " << simulator.DevicePath() << " (link "
              << simulator.LinkPath().string() << "), " << Describe(sim.line) << ", address "
              << int(sim.slaveAddress) << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    simulator.Stop();
    return kExitOk;
}
