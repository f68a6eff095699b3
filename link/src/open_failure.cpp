/*
 * Turns a failed open of a serial device, or a failed network connect, into a cause code and a
 * Russian explanation. ExplainOpenFailure maps errno to a cause through CauseOf, then words it
 * with the matching helper. It examines device access or scans /proc for holders only when the
 * cause calls for it. NetworkFailureReason words NetworkFailure values the same way, falling back
 * to the system's errno text.
 */
#include "open_failure.h"

#include "network_schemes.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "device_access.h"
#include "network_address.h"

namespace kelvo::link {

namespace {

// Returns the link's target as written, or empty when the path is no link or readlink fails. The
// string is built from the returned length because readlink writes no terminator.
std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// lstat examines the path itself, so a link whose target is gone still counts as a link.
bool IsLink(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The device's owner, group and mode against the process's user and groups, and what follows
// from them: usermod only for a group the user lacks.
std::string NoAccess(const DeviceAccess& access)
{
    // With no known remedy, the ownership facts are left out and only the user is named.
    if (access.remedy == AccessRemedy::Unknown) {
        return "Нет доступа к устройству: пользователю " + access.user + " система его не открывает.";
    }
    std::string groups;
    for (const std::string& name : access.userGroups) {
        groups += (groups.empty() ? "" : " ") + name;
    }
    const std::string facts = "Нет доступа к устройству (владелец " + access.owner + ", группа " + access.group +
                              ", права " + access.mode + "; программа работает как " + access.user + ", группы: " +
                              groups + "): ";
    switch (access.remedy) {
    case AccessRemedy::JoinGroup:
        return facts + "пользователь " + access.user + " не входит в группу " + access.group +
               ". Добавьте его командой sudo usermod -aG " + access.group + " " + access.user +
               " и войдите в систему заново.";
    case AccessRemedy::LogInAgain:
        return facts + "пользователь " + access.user + " уже в группе " + access.group +
               ", но программа запущена до того. Войдите в систему заново.";
    case AccessRemedy::NoGroupHelps:
        return facts + "права устройства не дают пользователю " + access.user +
               " чтения и записи, и вступление в группу не поможет: нужны другие права устройства (правило udev).";
    // Only RefusedAnyway reaches the text below, since Unknown has already returned above.
    case AccessRemedy::RefusedAnyway:
    case AccessRemedy::Unknown: break;
    }
    return facts + "права устройства разрешают чтение и запись, но система отказывает (ACL или политика безопасности).";
}

std::string NoSuchDevice(const std::string& path, int port, int cause)
{
    const std::string com = "COM" + std::to_string(port);
    // A dangling link names its target, so the user sees which device is missing. LinkTarget gives
    // empty text if the link has vanished meanwhile.
    if (cause == KELVO_OPEN_DANGLING_LINK) {
        return "Устройства нет: ссылка " + com + " указывает на " + LinkTarget(path) +
               ", а его нет (адаптер отключён?).";
    }
    return "Устройства нет: " + path + " не найден (адаптер отключён, или ссылка " + com +
           " в каталоге портов не создана).";
}

std::string InUse(const std::vector<DeviceHolder>& holders)
{
    // Empty when the /proc scan found no process, for example when the holder belongs to another
    // user.
    if (holders.empty()) {
        return "Порт занят другой программой.";
    }
    std::string names;
    for (const DeviceHolder& holder : holders) {
        names += (names.empty() ? "" : ", ") + holder.name + " (PID " + std::to_string(holder.pid) + ")";
    }
    return "Порт занят другой программой: " + names + ".";
}

int CauseOf(const std::string& path, int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
        // A missing device is told apart by whether the path itself is a link. A COMn link to an
        // unplugged adapter is dangling; a missing plain path is no device.
        return IsLink(path) ? KELVO_OPEN_DANGLING_LINK : KELVO_OPEN_NO_DEVICE;
    case EACCES:
    case EPERM:
        return KELVO_OPEN_PERMISSION;
    case EBUSY:
        return KELVO_OPEN_IN_USE;
    case ENOTTY:
    case EISDIR:
        return KELVO_OPEN_NOT_SERIAL;
    // ELOOP and every unlisted errno end here; ExplainOpenFailure words ELOOP on its own.
    default:
        return KELVO_OPEN_OTHER;
    }
}

} // namespace

std::vector<DeviceHolder> DeviceHolders(const std::string& devicePath)
{
    std::vector<DeviceHolder> holders;
    char resolved[PATH_MAX];
    // The resolved path is what /proc/<pid>/fd links show, so a link name in devicePath still
    // matches. If the path cannot be resolved, no holders are searched.
    if (realpath(devicePath.c_str(), resolved) == nullptr) {
        return holders;
    }
    const std::string device = resolved;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return holders;
    }
    const int self = getpid();
    while (const dirent* entry = readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Non-numeric entries are not processes, and this process is left out of the list.
        if (pid <= 0 || *end != '\0' || pid == self) {
            continue;
        }
        const std::string fdDirectory = std::string("/proc/") + entry->d_name + "/fd";
        DIR* descriptors = opendir(fdDirectory.c_str());
        if (descriptors == nullptr) {
            continue; // another user's process: not ours to see
        }
        bool holds = false;
        while (const dirent* fd = readdir(descriptors)) {
            // Skips "." and ".."; one descriptor on the device is enough to list the process.
            if (fd->d_name[0] != '.' && LinkTarget(fdDirectory + "/" + fd->d_name) == device) {
                holds = true;
                break;
            }
        }
        closedir(descriptors);
        if (holds) {
            std::string name;
            // The stream's >> takes only the first word of comm; an empty or unreadable comm gives
            // "?".
            std::ifstream(std::string("/proc/") + entry->d_name + "/comm") >> name;
            holders.push_back({static_cast<int>(pid), name.empty() ? "?" : name});
        }
    }
    closedir(processes);
    return holders;
}

OpenFailure ExplainOpenFailure(const std::string& path, int port, int error)
{
    OpenFailure failure;
    failure.cause = CauseOf(path, error);
    switch (failure.cause) {
    case KELVO_OPEN_NO_DEVICE:
    case KELVO_OPEN_DANGLING_LINK:
        failure.reason = NoSuchDevice(path, port, failure.cause);
        break;
    case KELVO_OPEN_PERMISSION:
        // Access is examined only for permission errors, and holders are scanned only for EBUSY,
        // so these costlier checks run just when their text is needed.
        failure.reason = NoAccess(ExamineDeviceAccess(path));
        break;
    case KELVO_OPEN_IN_USE:
        failure.holders = DeviceHolders(path);
        failure.reason = InUse(failure.holders);
        break;
    case KELVO_OPEN_NOT_SERIAL:
        failure.reason = "Это не последовательный порт: " + path + " не устройство.";
        break;
    default:
        // CauseOf maps ELOOP to the default cause, so a link loop is worded here rather than with
        // the generic errno text.
        failure.reason = error == ELOOP ? "Ссылка " + path + " указывает сама на себя."
                                        : std::string("Система сообщает: ") + std::strerror(error) + ".";
        break;
    }
    return failure;
}

std::string NetworkFailureReason(const std::string& url, NetworkFailure failure, int error)
{
    switch (failure) {
    case NetworkFailure::ConnectionRefused:
        return "Соединение отклонено: по этому адресу ничего не слушает (проверьте порт сервера и его режим).";
    case NetworkFailure::TimedOut:
        return "Сервер не ответил за " + std::to_string(kConnectLimit.count())
            + " с: узел недоступен, или соединение отфильтровано брандмауэром.";
    case NetworkFailure::NameNotResolved: {
        // The URL is parsed again only to name its host; if it does not parse, the whole URL is
        // shown.
        const std::optional<NetworkAddress> address = ParseNetworkAddress(url);
        return "Имя узла " + (address ? address->host : url) + " не найдено (проверьте имя и DNS).";
    }
    case NetworkFailure::SettingsRefused:
        return "Сервер не принял настройки линии (скорость, биты данных, чётность, стоповые биты): "
               "порт сервера не в режиме RFC 2217, или он не умеет этих настроек.";
    case NetworkFailure::ClosedAtOnce:
        return "Сервер сразу закрыл соединение: он обслуживает одного клиента, и этот клиент у него уже есть.";
    case NetworkFailure::AddressNotUnderstood:
        return "Адрес не понят: ожидается " + NetworkLineForms("УЗЕЛ", "ПОРТ", "или")
            + " (адрес IPv6 в квадратных скобках).";
    // System, and None if it is ever passed, fall through to the strerror text of error.
    case NetworkFailure::System:
    case NetworkFailure::None: break;
    }
    return std::string("Система сообщает: ") + std::strerror(error) + ".";
}

} // namespace kelvo::link
