#include "single_instance_lock.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::platform {
namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kLockFileMode = 0600;

// A directory of our own that nobody else can write into: the lock must not be a file another
// user placed or can take.
bool IsPrivateDirectory(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

QString FallbackDirectory()
{
    const QByteArray path = QByteArray("/tmp/kelvo-") + QByteArray::number(::getuid());
    if (::mkdir(path.constData(), kPrivateDirectoryMode) != 0 && errno != EEXIST)
        return {};
    return IsPrivateDirectory(path) ? QString::fromLocal8Bit(path) : QString();
}

} // namespace

QString SingleInstanceLock::LockDirectory()
{
    // Qt makes the directory when XDG_RUNTIME_DIR is unset, and answers empty when what it finds
    // is not private to the user.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    return FallbackDirectory();
}

SingleInstanceLock::SingleInstanceLock(const QString& name)
{
    const QString directory = LockDirectory();
    if (directory.isEmpty())
        return;
    path = directory + QLatin1Char('/') + name;
    // Opening never truncates or follows a link, and the descriptor is not handed to programs
    // the copy starts: a started alarm application must not keep the lock alive.
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                kLockFileMode);
    if (fd < 0)
        return;
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK)
        alreadyRunning = true;
    if (result != 0) {
        ::close(fd);
        fd = -1;
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd >= 0)
        ::close(fd);
}

bool SecondCopyAllowed(const QStringList& arguments)
{
    constexpr qsizetype kLeastArguments = 2;
    if (arguments.size() < kLeastArguments)
        return false;
    return arguments.contains(QString::fromLatin1(kSecondCopySwitch), Qt::CaseSensitive);
}

} // namespace kelvo::platform
