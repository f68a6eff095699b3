// Flags of kelvo-relay-sim. Room is left for a scenario file beside them.
#pragma once

#include <optional>
#include <string>

#include "kelvo/sim/relay_simulator.h"

namespace kelvo::sim {

struct ToolOptions {
    SimulatorOptions simulator;
    bool verbose = false;
    bool help = false;
};

extern const char* const kUsage;

// nullopt with `error` set for an unknown flag or a value the relay cannot take.
std::optional<ToolOptions> ParseCommandLine(int argc, const char* const* argv, std::string& error);

} // namespace kelvo::sim
