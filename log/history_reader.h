// Reading the CSV history back for the status page's chart: the rows of one relay between two
// moments, from the day files that cover them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay_register.h"

namespace kelvo::log {

struct HistoryPoint {
    std::int64_t epochMs = 0;
    std::array<std::optional<int>, kSensorCount> temperature;
    bool answered = false;
};

// The day file of a relay of `line` ("COM3") in the history directory: the one place the page
// names it.
std::filesystem::path HistoryFilePath(const std::string& directory, const std::string& line, int address,
                                      const std::string& day);

// A moment as milliseconds since the epoch, as the page's times and ParseIsoTime count.
constexpr std::int64_t EpochMs(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// "2024-03-07T09:05:03.250+01:00" as milliseconds since the epoch; nothing for any other text.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

// The relay's rows with from < time <= to, oldest first; a file that is missing, a header and a
// row that is not whole are passed over.
std::vector<HistoryPoint> ReadHistory(const std::string& directory, const std::string& lineName, int address,
                                      std::chrono::system_clock::time_point from,
                                      std::chrono::system_clock::time_point to);

} // namespace kelvo::log
