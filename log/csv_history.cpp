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

void AppendNumber(std::string& row, const std::optional<int>& value)
{
    row += ',';
    if (value)
        row += std::to_string(*value);
}

std::string ErrorText(int error) { return std::strerror(error); }

} // namespace

std::string IsoLocalTime(std::chrono::system_clock::time_point time)
{
    const std::tm local = LocalTm(time);
    const auto sinceEpoch = time.time_since_epoch();
    const long milliseconds =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000 + 1000) % 1000;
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

std::string CsvFileName(int address, const std::string& day)
{
    return "relay-" + std::to_string(address) + "-" + day + ".csv";
}

std::string CsvHeader()
{
    std::string header = "time";
    for (int sensor = 1; sensor <= kSensorCount; ++sensor)
        header += ",temperature_" + std::to_string(sensor) + ",maximum_" + std::to_string(sensor);
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
        for (int kind = 0; kind < kAlarmKindCount; ++kind)
            header += std::string(",") + KindName(AlarmKind(kind)) + "_" + std::to_string(sensor);
    }
    return header + ",answered\n";
}

std::string CsvRow(const CycleRecord& record)
{
    std::string row = IsoLocalTime(record.time);
    for (std::size_t i = 0; i < kSensorCount; ++i) {
        AppendNumber(row, record.temperature[i]);
        AppendNumber(row, record.maximum[i]);
    }
    for (std::size_t i = 0; i < kSensorCount; ++i) {
        for (int kind = 0; kind < kAlarmKindCount; ++kind) {
            row += ',';
            if (record.states[i])
                row += record.states[i]->IsActive(AlarmKind(kind)) ? '1' : '0';
        }
    }
    row += record.Answered() ? ",1\n" : ",0\n";
    return row;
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
    while (end > 0) {
        const off_t start = end > kTailChunk ? end - kTailChunk : 0;
        const ssize_t got = ::pread(fd, chunk, std::size_t(end - start), start);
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

CsvHistory::CsvHistory(std::string directory) : directory_(std::move(directory)) {}

CsvHistory::~CsvHistory()
{
    for (auto& [address, file] : files_) {
        if (file.fd >= 0)
            ::close(file.fd);
    }
}

bool CsvHistory::WriteWhole(int fd, const std::string& text)
{
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written == ssize_t(text.size()))
        return true;
    const int error = written < 0 ? errno : ENOSPC;
    // A part of the row that did reach the file is taken back, so the next row starts a line.
    if (written > 0 && regular)
        [[maybe_unused]] const int cut = ::ftruncate(fd, status.st_size);
    errno = error;
    return false;
}

bool CsvHistory::OpenDay(DayFile& file, int address, const std::string& day, std::string& error)
{
    if (file.fd >= 0) {
        ::close(file.fd);
        file.fd = -1;
    }
    std::error_code ignored;
    std::filesystem::create_directories(directory_, ignored);
    const std::string path = directory_ + "/" + CsvFileName(address, day);
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        error = path + ": " + ErrorText(errno);
        return false;
    }
    struct stat status {};
    // A row cut short by an earlier kill is taken away before new ones follow it.
    if (!CutPartialLastLine(fd) || ::fstat(fd, &status) != 0) {
        error = path + ": " + ErrorText(errno);
        ::close(fd);
        return false;
    }
    if (status.st_size == 0 && !WriteWhole(fd, CsvHeader())) {
        error = path + ": " + ErrorText(errno);
        ::close(fd);
        return false;
    }
    file.fd = fd;
    file.day = day;
    return true;
}

bool CsvHistory::Append(const CycleRecord& record, std::string& error)
{
    const std::string day = LocalDay(record.time);
    DayFile& file = files_[record.address];
    if ((file.fd < 0 || file.day != day) && !OpenDay(file, record.address, day, error))
        return false;
    if (WriteWhole(file.fd, CsvRow(record)))
        return true;
    error = directory_ + "/" + CsvFileName(record.address, day) + ": " + ErrorText(errno);
    // Opened again for the next row, which mends the file first.
    ::close(file.fd);
    file.fd = -1;
    return false;
}

} // namespace kelvo::log
