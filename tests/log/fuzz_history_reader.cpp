// libFuzzer target: the CSV history as a crash or a full disk leaves it, read back for the status
// page. The input writes a day file of whole rows in time order (temperatures present or not,
// answered or not, thousands of rows when it asks, so that the reader's look from the end reads
// more than its first piece), the last row torn at any byte (or followed by the zeros a power cut
// can leave), then asks for the rows between two moments. The model: exactly the whole rows in
// the span, in order, each with the values written; never a row from the torn line. A second
// form writes the input's bytes (after a control byte and two of the span) as the file: nothing
// may crash, and every row read is in the span, oldest first, also when the file's rows go back
// in time (the system clock set back). In both, cutting the partial last line off (as the writer does before its next
// row) leaves exactly the file up to its last line end.
#include "csv_history.h"
#include "history_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace kelvo;
using namespace kelvo::log;
using Clock = std::chrono::system_clock;

// A broken property names its line before the abort that libFuzzer reports.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "%s:%d: the property does not hold\n", __FILE__, line);
        std::abort();
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::size_t Left() const { return size_ - std::min(at_, size_); }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string Rest()
    {
        std::string rest(reinterpret_cast<const char*>(data_ + std::min(at_, size_)), Left());
        at_ = size_;
        return rest;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

const std::filesystem::path& Directory()
{
    static const std::filesystem::path directory = [] {
        setenv("TZ", "UTC", 1); // the day files are named by local days
        tzset();
        char name[] = "/tmp/kelvo-fuzz-history-XXXXXX";
        Require(mkdtemp(name) != nullptr);
        static std::string made; // removed when the run ends
        made = name;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(made, error);
        });
        return std::filesystem::path(name);
    }();
    return directory;
}

constexpr int kAddress = 1;
const std::string kLine = "COM3";
// Noon of a day: the rows stay within it, whatever their steps.
const Clock::time_point kNoon = Clock::time_point(std::chrono::seconds(1709812800));

struct Row {
    std::int64_t epochMs;
    std::array<std::optional<int>, kSensorCount> temperature;
    bool answered;
};

std::string RowText(const Row& row)
{
    std::array<std::string, csv_cell::kCount> cells;
    cells[csv_cell::kTime] = IsoLocalTime(Clock::time_point(std::chrono::milliseconds(row.epochMs)));
    for (std::size_t i = 0; i < kSensorCount; ++i) {
        if (row.temperature[i]) {
            cells[csv_cell::Temperature(i)] = std::to_string(*row.temperature[i]);
            cells[csv_cell::Maximum(i)] = std::to_string(*row.temperature[i] + 3);
        }
        for (int kind = 0; kind < kAlarmKindCount; ++kind)
            cells[csv_cell::Alarm(i, kind)] = row.answered ? "0" : "";
    }
    cells[csv_cell::kAnswered] = row.answered ? "1" : "0";
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i)
        text += (i == 0 ? "" : ",") + cells[i];
    return text + "\n";
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void CheckCut(const std::filesystem::path& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    Require(fd >= 0);
    Require(CutPartialLastLine(fd));
    ::close(fd);
    const std::size_t lastEnd = text.rfind('\n');
    Require(ReadFile(path) == text.substr(0, lastEnd == std::string::npos ? 0 : lastEnd + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    const std::uint8_t control = input.Byte();
    const std::filesystem::path path = HistoryFilePath(Directory().string(), kLine, kAddress, LocalDay(kNoon));
    const std::int64_t noonMs = EpochMs(kNoon);

    std::string text;
    std::vector<Row> rows;
    std::optional<std::array<std::uint8_t, 2>> spanBytes; // the raw form's span comes first
    if ((control & 1) == 0) {
        // Whole rows, then the torn one.
        text = "time,header\n";
        std::size_t count = input.Byte() % 40 + 1;
        if ((control & 0x0A) == 0x0A)
            count *= 30; // past the reader's first look from the end (64 KiB)
        std::int64_t time = noonMs - 3600 * 1000;
        std::uint32_t seed = input.Byte() * 256u + input.Byte();
        for (std::size_t i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            Row row{};
            time += 1 + (i < 40 ? input.Byte() * 37 : seed % 4000);
            row.epochMs = time;
            row.answered = (seed >> 8 & 3) != 0;
            for (std::size_t s = 0; s < kSensorCount; ++s) {
                if (row.answered && (seed >> (10 + s) & 1) != 0)
                    row.temperature[s] = int(seed >> (12 + 2 * s) % 281) - 40;
            }
            rows.push_back(row);
            text += RowText(row);
        }
        // The last row torn: none of its line end is written.
        const std::string last = RowText(rows.back());
        rows.pop_back();
        text.resize(text.size() - last.size());
        text += last.substr(0, input.Byte() % last.size());
        if ((control & 4) != 0)
            text += std::string(input.Byte() % 64, '\0');
    } else {
        spanBytes = {input.Byte(), input.Byte()};
        text = input.Rest();
    }
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
    }

    // The span: around the rows, from one row's time or between two.
    const std::int64_t firstMs = rows.empty() ? noonMs - 3600 * 1000 : rows.front().epochMs;
    const std::int64_t lastMs = rows.empty() ? noonMs : rows.back().epochMs;
    const std::int64_t width = std::max<std::int64_t>(lastMs - firstMs, 1);
    if (!spanBytes)
        spanBytes = {input.Byte(), input.Byte()};
    const std::int64_t fromMs = firstMs - 1000 + std::int64_t((*spanBytes)[0]) * (width + 2000) / 255;
    const std::int64_t toMs = fromMs + 1 + std::int64_t((*spanBytes)[1]) * (width + 2000) / 255;
    const auto moment = [](std::int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); };
    const std::vector<HistoryPoint> points = ReadHistory(Directory().string(), kLine, kAddress, moment(fromMs), moment(toMs));

    for (std::size_t i = 0; i < points.size(); ++i) {
        Require(points[i].epochMs > fromMs && points[i].epochMs <= toMs);
        Require(i == 0 || points[i - 1].epochMs <= points[i].epochMs);
    }
    if ((control & 1) == 0) {
        std::vector<const Row*> expected;
        for (const Row& row : rows) {
            if (row.epochMs > fromMs && row.epochMs <= toMs)
                expected.push_back(&row);
        }
        Require(points.size() == expected.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            Require(points[i].epochMs == expected[i]->epochMs);
            Require(points[i].temperature == expected[i]->temperature);
            Require(points[i].answered == expected[i]->answered);
        }
    }
    CheckCut(path, text);
    return 0;
}
