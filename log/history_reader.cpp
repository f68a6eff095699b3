#include "history_reader.h"

#include "csv_history.h"

#include <cstdio>
#include <ctime>
#include <fstream>

namespace kelvo::log {

namespace {

// time, four pairs of temperature and maximum, four sensors by four alarm kinds, answered.
constexpr std::size_t kCellsPerRow = 1 + 2 * kSensorCount + kSensorCount * kAlarmKindCount + 1;
constexpr std::size_t kAnsweredCell = kCellsPerRow - 1;

std::int64_t EpochMs(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::optional<int> Number(const std::string& cell)
{
    if (cell.empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        const int value = std::stoi(cell, &used);
        return used == cell.size() ? std::optional<int>(value) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        cells.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos)
            return cells;
        start = comma + 1;
    }
}

} // namespace

std::filesystem::path HistoryFilePath(const std::string& directory, int address, const std::string& day)
{
    return std::filesystem::path(directory) / CsvFileName(address, day);
}

std::optional<std::int64_t> ParseIsoTime(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int offsetHours = 0, offsetMinutes = 0, used = 0;
    char sign = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &millisecond, &sign, &offsetHours, &offsetMinutes, &used)
            != 10
        || std::size_t(used) != text.size() || (sign != '+' && sign != '-'))
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    const std::int64_t offsetSeconds = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return (std::int64_t(::timegm(&utc)) - offsetSeconds) * 1000 + millisecond;
}

std::vector<HistoryPoint> ReadHistory(const std::string& directory, int address,
                                      std::chrono::system_clock::time_point from,
                                      std::chrono::system_clock::time_point to)
{
    const std::int64_t fromMs = EpochMs(from);
    const std::int64_t toMs = EpochMs(to);
    std::vector<std::string> days;
    // Every local day the span touches; a span of a day touches two, three around a change of
    // the clock.
    for (auto moment = from; moment < to + std::chrono::hours(1); moment += std::chrono::hours(1)) {
        const std::string day = LocalDay(std::min(moment, to));
        if (days.empty() || days.back() != day)
            days.push_back(day);
    }
    std::vector<HistoryPoint> points;
    for (const std::string& day : days) {
        std::ifstream file(HistoryFilePath(directory, address, day));
        std::string line;
        while (std::getline(file, line)) {
            if (file.eof())
                break; // a row still being written has no line end yet
            const std::vector<std::string> cells = Cells(line);
            if (cells.size() != kCellsPerRow)
                continue;
            const std::optional<std::int64_t> time = ParseIsoTime(cells[0]);
            if (!time || *time <= fromMs || *time > toMs)
                continue;
            HistoryPoint point;
            point.epochMs = *time;
            for (std::size_t i = 0; i < kSensorCount; ++i)
                point.temperature[i] = Number(cells[1 + 2 * i]);
            point.answered = cells[kAnsweredCell] == "1";
            points.push_back(point);
        }
    }
    return points;
}

} // namespace kelvo::log
