/*
 * Keeps one CSV file per relay and local day, named from the line, the relay address and the date,
 * with one row per cycle record. Append finds the relay's DayFile and starts a new file when the
 * day changes or when the open file was moved or removed. It writes each row whole or not at all
 * and fsyncs each file at most once per kSyncPeriod. Sync flushes everything pending, and the
 * destructor syncs and closes every file. A file cut short by a kill is trimmed back to its last
 * full line when it is opened again.
 */
#include "csv_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace kelvo::log {

namespace {

constexpr off_t kTailChunk = 4096;
constexpr mode_t kFileMode = 0644;

std::tm LocalTm(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

// The cells with commas between, and the line's end.
std::string JoinCells(const std::array<std::string, csv_cell::kCount>& cells)
{
    std::string row = cells.front();
    for (std::size_t i = 1; i < cells.size(); ++i)
        row += "," + cells[i];
    return row + "\n";
}

std::string ErrorText(int error) { return std::strerror(error); }

} // namespace

std::string IsoLocalTime(std::chrono::system_clock::time_point time)
{
    const std::tm local = LocalTm(time);
    const auto sinceEpoch = time.time_since_epoch();
    // The remainder is made non-negative for times before the epoch: -1500 ms gives -500, then
    // 500.
    const long milliseconds =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000 + 1000) % 1000;
    // tm_gmtoff is in seconds east of UTC; -19800 gives -330 minutes, written as -05:30.
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[128];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds,
                  offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string LocalDay(std::chrono::system_clock::time_point time)
{
    const std::tm local = LocalTm(time);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

std::string HistoryLineName(const std::string& line)
{
    const std::size_t schemeEnd = line.find("://");
    if (schemeEnd == std::string::npos)
        return line;
    const auto keep = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    };
    std::string name;
    for (char c : line.substr(0, schemeEnd) + "_" + line.substr(schemeEnd + 3))
        name += keep(c) ? c : '_';
    return name;
}

std::string CsvFileName(const std::string& line, int address, const std::string& day)
{
    return HistoryLineName(line) + "-relay-" + std::to_string(address) + "-" + day + ".csv";
}

std::string CsvHeader()
{
    std::array<std::string, csv_cell::kCount> cells;
    cells[csv_cell::kTime] = "time";
    for (std::size_t i = 0; i < kSensorCount; ++i) {
        const std::string sensor = std::to_string(i + 1);
        cells[csv_cell::Temperature(i)] = "temperature_" + sensor;
        cells[csv_cell::Maximum(i)] = "maximum_" + sensor;
        for (int kind = 0; kind < kAlarmKindCount; ++kind)
            cells[csv_cell::Alarm(i, kind)] = std::string(KindName(AlarmKind(kind))) + "_" + sensor;
    }
    cells[csv_cell::kAnswered] = "answered";
    return JoinCells(cells);
}

std::string CsvRow(const CycleRecord& record)
{
    std::array<std::string, csv_cell::kCount> cells;
    cells[csv_cell::kTime] = IsoLocalTime(record.time);
    const auto number = [](const std::optional<int>& value) { return value ? std::to_string(*value) : std::string(); };
    for (std::size_t i = 0; i < kSensorCount; ++i) {
        cells[csv_cell::Temperature(i)] = number(record.temperature[i]);
        cells[csv_cell::Maximum(i)] = number(record.maximum[i]);
        for (int kind = 0; kind < kAlarmKindCount; ++kind) {
            // A sensor with no state leaves its alarm cells empty, just as a missing temperature
            // or maximum leaves its cell empty.
            if (record.states[i])
                cells[csv_cell::Alarm(i, kind)] = record.states[i]->IsActive(AlarmKind(kind)) ? "1" : "0";
        }
    }
    cells[csv_cell::kAnswered] = record.Answered() ? "1" : "0";
    return JoinCells(cells);
}

bool CutPartialLastLine(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return true; // nothing to mend on a device
    off_t end = status.st_size;
    char last = '\n';
    if (end == 0)
        return true;
    if (::pread(fd, &last, 1, end - 1) != 1)
        return false;
    if (last == '\n')
        return true;
    // Back to the last line end; a file without one holds no whole line and is emptied.
    char chunk[kTailChunk];
    // Scans backwards in chunks of kTailChunk: in the file "a\nbc" the newline at offset 1 is
    // found and the file is cut to 2 bytes, "a\n".
    while (end > 0) {
        const off_t start = end > kTailChunk ? end - kTailChunk : 0;
        const ssize_t got = ::pread(fd, chunk, std::size_t(end - start), start);
        // A short read counts as a failure and is not retried, so the file is left as it was.
        if (got != end - start)
            return false;
        for (off_t i = got - 1; i >= 0; --i) {
            if (chunk[i] == '\n')
                return ::ftruncate(fd, start + i + 1) == 0;
        }
        end = start;
    }
    return ::ftruncate(fd, 0) == 0;
}

CsvHistory::CsvHistory(std::string directory, std::string line, std::function<void(const std::string&)> say)
    : directory_(std::move(directory)), line_(std::move(line)), say_(std::move(say))
{
}

CsvHistory::~CsvHistory()
{
    for (auto& [address, file] : files_)
        CloseDay(file);
}

void CsvHistory::CloseDay(DayFile& file)
{
    if (file.fd < 0)
        return;
    if (file.unsynced)
        ::fsync(file.fd);
    ::close(file.fd);
    file.fd = -1;
    file.unsynced = false;
}

void CsvHistory::Sync() { SyncDue(kSyncPeriod); }

void CsvHistory::SyncDue(std::chrono::steady_clock::duration pauseAhead)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto& [address, file] : files_) {
        // With a pauseAhead of kSyncPeriod the test holds for every unsynced file, so Sync flushes
        // them all. Append passes zero, so it syncs only a file last synced kSyncPeriod or more
        // ago. A failed fsync leaves unsynced set, so the file is tried again.
        if (file.fd >= 0 && file.unsynced && now + pauseAhead - file.synced >= kSyncPeriod && ::fsync(file.fd) == 0) {
            file.unsynced = false;
            file.synced = now;
        }
    }
}

void CsvHistory::SyncDirectory()
{
    const int fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool CsvHistory::StillInPlace(const DayFile& file)
{
    struct stat open {};
    struct stat named {};
    // Compares the device and inode of the open file with what the path names now, without
    // following a link; a missing path or a different file gives false.
    return ::fstat(file.fd, &open) == 0 && ::lstat(file.path.c_str(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

bool CsvHistory::WriteWhole(int fd, const std::string& text)
{
    struct stat status {};
    // Taken before the write, so st_size is the length to cut back to if only part of the text
    // goes in.
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written == ssize_t(text.size()))
        return true;
    // A short write sets no errno, so it is reported as a full disk.
    const int error = written < 0 ? errno : ENOSPC;
    // A part of the row that did reach the file is taken back, so the next row starts a line.
    if (written > 0 && regular)
        [[maybe_unused]] const int cut = ::ftruncate(fd, status.st_size);
    errno = error;
    return false;
}

bool CsvHistory::OpenDay(DayFile& file, int address, const std::string& day, std::string& error)
{
    CloseDay(file);
    std::error_code ignored;
    std::filesystem::create_directories(directory_, ignored);
    const std::string path = directory_ + "/" + CsvFileName(line_, address, day);
    // Non-blocking, so that a FIFO under the name cannot hold the open; no link is followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
    if (fd < 0) {
        error = path + ": " + (errno == ELOOP ? std::string("a symbolic link, not followed") : ErrorText(errno));
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = path + ": not a regular file, not written";
        ::close(fd);
        return false;
    }
    // A row cut short by an earlier kill is taken away before new ones follow it.
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0 || !CutPartialLastLine(fd) || ::fstat(fd, &status) != 0) {
        error = path + ": " + ErrorText(errno);
        ::close(fd);
        return false;
    }
    // F_SETFL above replaces the status flags, so O_NONBLOCK is already off before any write.
    // After the cut, status holds the trimmed size, and zero means a new or wholly emptied file.
    if (status.st_size == 0) {
        // A new file: its name and header reach the disk at once, the rows in their turn.
        if (!WriteWhole(fd, CsvHeader()) || ::fsync(fd) != 0) {
            error = path + ": " + ErrorText(errno);
            ::close(fd);
            return false;
        }
        // Syncing the directory that holds the file makes its new name durable.
        SyncDirectory();
    }
    file.fd = fd;
    file.day = day;
    file.path = path;
    // The file counts as just synced, so the first fsync of its rows waits a full kSyncPeriod.
    file.synced = std::chrono::steady_clock::now();
    return true;
}

bool CsvHistory::Append(const CycleRecord& record, std::string& error)
{
    const std::string day = LocalDay(record.time);
    // A relay not seen before gets a new DayFile here.
    DayFile& file = files_[record.address];
    if (file.fd >= 0 && file.day == day && !StillInPlace(file)) {
        say_(file.path + " was moved or removed; a new one is started");
        CloseDay(file);
    }
    // A day change goes through OpenDay, which closes the previous day's file, syncing it if rows
    // are pending, before it opens the new one.
    if ((file.fd < 0 || file.day != day) && !OpenDay(file, record.address, day, error))
        return false;
    if (!WriteWhole(file.fd, CsvRow(record))) {
        error = file.path + ": " + ErrorText(errno);
        // Opened again for the next row, which mends the file first.
        CloseDay(file);
        return false;
    }
    // The row is written, so the file is now due for a sync, which SyncDue does at once only if
    // the period has passed.
    file.unsynced = true;
    SyncDue(std::chrono::steady_clock::duration::zero());
    return true;
}

} // namespace kelvo::log
