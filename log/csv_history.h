// The history: one CSV file per day and relay. Every row goes to disk in one write() on a file
// opened for appending, so a kill at any moment leaves whole rows behind; the rare remains of a
// row cut short (a full disk, a write interrupted half-way) are cut back before the next row.
#pragma once

#include "relay_watch.h"

#include <chrono>
#include <map>
#include <string>

namespace kelvo::log {

// "2024-03-07T09:05:03.250+01:00": local time with its offset from UTC.
std::string IsoLocalTime(std::chrono::system_clock::time_point time);
// The local date of a moment, "2024-03-07".
std::string LocalDay(std::chrono::system_clock::time_point time);
// "relay-<address>-<day>.csv".
std::string CsvFileName(int address, const std::string& day);

std::string CsvHeader();
std::string CsvRow(const CycleRecord& record);

// Cuts a trailing line without its line end off a file open for reading and writing; false
// when that fails.
bool CutPartialLastLine(int fd);

class CsvHistory {
public:
    explicit CsvHistory(std::string directory);
    ~CsvHistory();
    CsvHistory(const CsvHistory&) = delete;
    CsvHistory& operator=(const CsvHistory&) = delete;

    // Writes the cycle's row, whole or not at all. False with `error` set when it could not.
    bool Append(const CycleRecord& record, std::string& error);

private:
    struct DayFile {
        std::string day;
        int fd = -1;
    };

    bool OpenDay(DayFile& file, int address, const std::string& day, std::string& error);
    static bool WriteWhole(int fd, const std::string& text);

    std::string directory_;
    std::map<int, DayFile> files_;
};

} // namespace kelvo::log
