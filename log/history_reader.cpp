#include "history_reader.h"

#include "csv_history.h"
#include "number_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <ctime>
#include <fstream>

namespace kelvo::log {

namespace {

constexpr std::size_t kCellsPerRow = csv_cell::kCount;

// The cells of one row; false when it has not the history's number of cells.
bool Cells(std::string_view line, std::array<std::string_view, kCellsPerRow>& cells)
{
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (count == kCellsPerRow)
            return false;
        cells[count++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (comma == std::string_view::npos)
            return count == kCellsPerRow;
        start = comma + 1;
    }
}

std::optional<std::int64_t> RowTime(std::string_view line) { return ParseIsoTime(line.substr(0, line.find(','))); }

constexpr std::size_t kFirstTail = 64 * 1024;

// The file's whole rows from the last one at or before `fromMs` on (or from its start). Rows are
// in time order, so they are looked for from the end, reading more of the file only as needed:
// the page's requests for its last few seconds read a few rows, however long the day is.
std::string RowsAfter(const std::filesystem::path& path, std::int64_t fromMs)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return {};
    const std::size_t size = std::size_t(file.tellg());
    for (std::size_t tail = kFirstTail;; tail *= 4) {
        const std::size_t offset = size > tail ? size - tail : 0;
        std::string text(size - offset, '\0');
        file.seekg(std::streamoff(offset));
        file.read(text.data(), std::streamsize(text.size()));
        text.resize(std::size_t(file.gcount()));
        file.clear();
        // Whole rows only: a row still being written has no line end yet.
        const std::size_t lastEnd = text.rfind('\n');
        text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
        // Within a piece that does not begin the file, the first line may be cut.
        const std::size_t first = offset == 0 ? 0 : std::min(text.size(), text.find('\n') + 1);
        std::size_t start = text.size();
        while (start > first) {
            const std::size_t previous = start >= 2 ? text.rfind('\n', start - 2) : std::string::npos;
            const std::size_t lineStart = previous == std::string::npos || previous < first ? first : previous + 1;
            const std::optional<std::int64_t> time = RowTime(std::string_view(text).substr(lineStart, start - lineStart));
            if (time && *time <= fromMs)
                return text.substr(lineStart);
            start = lineStart;
        }
        if (offset == 0)
            return text;
    }
}

} // namespace

std::filesystem::path HistoryFilePath(const std::string& directory, const std::string& line, int address,
                                      const std::string& day)
{
    return std::filesystem::path(directory) / CsvFileName(line, address, day);
}

std::optional<std::int64_t> ParseIsoTime(std::string_view text)
{
    // "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM", fixed widths; read by hand, as a day's history holds
    // thousands of them.
    constexpr std::string_view kShape = "0000-00-00T00:00:00.000+00:00";
    if (text.size() != kShape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == '0' ? !digit : kShape[i] == '+' ? (text[i] != '+' && text[i] != '-') : text[i] != kShape[i])
            return std::nullopt;
    }
    const auto field = [&](std::size_t at, std::size_t width) {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const std::chrono::sys_days date = std::chrono::year_month_day(
        std::chrono::year(year), std::chrono::month(unsigned(month)), std::chrono::day(unsigned(day)));
    const std::int64_t offsetSeconds = (text[23] == '-' ? -1 : 1) * (field(24, 2) * 3600 + field(27, 2) * 60);
    const std::int64_t seconds = std::int64_t(date.time_since_epoch().count()) * 86400 + field(11, 2) * 3600
        + field(14, 2) * 60 + field(17, 2) - offsetSeconds;
    return seconds * 1000 + field(20, 3);
}

std::vector<HistoryPoint> ReadHistory(const std::string& directory, const std::string& lineName, int address,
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
        const std::string text = RowsAfter(HistoryFilePath(directory, lineName, address, day), fromMs);
        const std::size_t start = 0;
        const std::size_t end = text.size();
        std::array<std::string_view, kCellsPerRow> cells;
        for (std::size_t at = start; at < end;) {
            const std::size_t lineEnd = text.find('\n', at);
            const std::string_view line = std::string_view(text).substr(at, lineEnd - at);
            at = lineEnd + 1;
            if (!Cells(line, cells))
                continue;
            const std::optional<std::int64_t> time = ParseIsoTime(cells[csv_cell::kTime]);
            if (!time || *time <= fromMs || *time > toMs)
                continue;
            HistoryPoint point;
            point.epochMs = *time;
            for (std::size_t i = 0; i < kSensorCount; ++i)
                point.temperature[i] = NumberOfText<int>(cells[csv_cell::Temperature(i)]);
            point.answered = cells[csv_cell::kAnswered] == "1";
            points.push_back(point);
        }
    }
    // Oldest first also when the clock was set back while a day's rows were written: in file order
    // the chart would draw back in time.
    std::stable_sort(points.begin(), points.end(),
                     [](const HistoryPoint& a, const HistoryPoint& b) { return a.epochMs < b.epochMs; });
    return points;
}

} // namespace kelvo::log
