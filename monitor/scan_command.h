// The bus scan's tool by name, for whoever points a user to it (kelvo-log's hint for a relay that
// has never answered): named here once.
#pragma once

#include <string>

namespace kelvo::scan {

inline constexpr char kScanToolName[] = "kelvo-scan";

// The command that scans a line: "kelvo-scan --port COM3", "kelvo-scan --port socket://host:4001".
inline std::string ScanCommand(const std::string& line)
{
    return std::string(kScanToolName) + " --port " + line;
}

} // namespace kelvo::scan
