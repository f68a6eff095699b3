// The history: one CSV file per line, relay and day. Every row goes to disk in one write() on a
// file opened for appending, so a kill at any moment leaves whole rows behind; the rare remains
// of a row cut short (a full disk, a write interrupted half-way) are cut back before the next
// row. Only regular files are written: a symbolic link or a FIFO planted under a file's name is
// refused, and a day file moved or removed is started again under its name. Rows reach the disk
// itself about kSyncPeriod after they were written at most (one relay's cycle more when a row
// is due meanwhile), so a power cut loses no more than that.
#pragma once

#include "relay_watch.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace kelvo::log {

// "2024-03-07T09:05:03.250+01:00": local time with its offset from UTC.
std::string IsoLocalTime(std::chrono::system_clock::time_point time);
// The local date of a moment, "2024-03-07".
std::string LocalDay(std::chrono::system_clock::time_point time);
// How long a written row may wait for fsync.
inline constexpr std::chrono::seconds kSyncPeriod{10};

// The line as the history's file names carry it: "COM3", or a network line's URL with what a file
// name should not hold made '_' ("socket_192.0.2.7_4001"). The writer, the status page's reader
// and the history's lock all name the files through it, from the line as kelvo-log names it.
std::string HistoryLineName(const std::string& line);

// "<line>-relay-<address>-<day>.csv", e.g. "COM3-relay-1-2024-03-07.csv"; `line` as kelvo-log
// names it ("COM3", "socket://192.0.2.7:4001").
std::string CsvFileName(const std::string& line, int address, const std::string& day);

// The places of a row's cells, for the writer and the reader alike: the time, each sensor's
// temperature and maximum, each sensor's alarm kinds in AlarmKind's order, whether the relay
// answered.
namespace csv_cell {
inline constexpr std::size_t kTime = 0;
constexpr std::size_t Temperature(std::size_t sensorIndex) { return 1 + 2 * sensorIndex; }
constexpr std::size_t Maximum(std::size_t sensorIndex) { return 2 + 2 * sensorIndex; }
constexpr std::size_t Alarm(std::size_t sensorIndex, int kind)
{
    return 1 + 2 * kSensorCount + sensorIndex * kAlarmKindCount + std::size_t(kind);
}
inline constexpr std::size_t kAnswered = 1 + 2 * kSensorCount + kSensorCount * kAlarmKindCount;
inline constexpr std::size_t kCount = kAnswered + 1;
} // namespace csv_cell

std::string CsvHeader();
std::string CsvRow(const CycleRecord& record);

// Cuts a trailing line without its line end off a file open for reading and writing; false
// when that fails.
bool CutPartialLastLine(int fd);

class CsvHistory {
public:
    // `line` as kelvo-log names it; `say` takes the one-line notices of files started again.
    CsvHistory(std::string directory, std::string line, std::function<void(const std::string&)> say);
    ~CsvHistory();
    CsvHistory(const CsvHistory&) = delete;
    CsvHistory& operator=(const CsvHistory&) = delete;

    // Writes the cycle's row, whole or not at all. False with `error` set when it could not.
    bool Append(const CycleRecord& record, std::string& error);
    // Every row written so far onto the disk itself.
    void Sync();
    // Sync, when the rows would otherwise wait kSyncPeriod or more: a pause of `pauseAhead`
    // before the next row is written counts.
    void SyncDue(std::chrono::steady_clock::duration pauseAhead);

private:
    struct DayFile {
        std::string day;
        std::string path;
        int fd = -1;
        bool unsynced = false;
        std::chrono::steady_clock::time_point synced;
    };

    bool OpenDay(DayFile& file, int address, const std::string& day, std::string& error);
    static void CloseDay(DayFile& file);
    static bool StillInPlace(const DayFile& file);
    static bool WriteWhole(int fd, const std::string& text);
    void SyncDirectory();

    std::string directory_;
    std::string line_;
    std::function<void(const std::string&)> say_;
    std::map<int, DayFile> files_;
};

} // namespace kelvo::log
