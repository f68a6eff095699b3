// Flags of kelvo-relay-sim.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelvo/sim/line_faults.h"
#include "kelvo/sim/relay_simulator.h"
#include "kelvo/sim/scenario.h"

namespace kelvo::sim {

// A stretch of time, counted from the start, in which the relay answers nothing.
struct SilenceWindow {
    double start = 0;
    double seconds = 0;
};

struct ToolOptions {
    SimulatorOptions simulator;
    std::optional<Scenario> scenario;
    std::string scenarioName; // "day" or the file's path, for the start line
    FaultRates rates;
    std::vector<SilenceWindow> silences;
    std::string logPath; // "-" for standard output; empty for no log
    int relays = 1; // on the line, at consecutive addresses from the simulator's own
    bool help = false;
    bool printScenario = false;
};

// The text of --help, made from the declarations the parser uses.
std::string Usage();

// nullopt with `error` set for an unknown flag, a value the relay cannot take, or a scenario file
// that cannot be read (its line and what is wrong with it). `help` set for --help.
std::optional<ToolOptions> ParseCommandLine(int argc, const char* const* argv, std::string& error);

// "temperature of sensor 1", "trip threshold", ... for the log; empty for a register the relay
// does not have.
std::string RegisterName(std::uint16_t reg);

} // namespace kelvo::sim
