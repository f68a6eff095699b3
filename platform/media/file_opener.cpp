#include "file_opener.h"

#include "desktop_entry.h"
#include "media_thread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::media {
namespace {

// The path as given when it is absolute, else below the current directory. QProcess would look
// a bare name up along PATH; turning it into a full path first makes the file that was checked
// the file that is started.
std::string Absolute(const std::string& path)
{
    if (path.front() == '/')
        return path;
    std::error_code error;
    std::string directory = std::filesystem::current_path(error).native();
    if (error || directory.empty())
        return {};
    if (directory.back() != '/')
        directory += '/';
    return directory + path;
}

// The entries of PATH in order, "" for the current directory; unset, the system's default.
std::vector<std::string> SearchDirectories()
{
    std::string list;
    if (const char* path = std::getenv("PATH"))
        list = path;
    else if (const std::size_t size = ::confstr(_CS_PATH, nullptr, 0); size > 0) {
        list.resize(size);
        ::confstr(_CS_PATH, list.data(), size);
        list.resize(size - 1);
    }
    std::vector<std::string> directories;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = list.find(':', begin);
        const std::string entry = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        directories.push_back(entry);
        if (end == std::string::npos)
            return directories;
        begin = end + 1;
    }
}

// Runs on the application's thread, which owns the desktop services.
void OpenWithDesktop(const QUrl& url)
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QDesktopServices::openUrl(url);
}

void OpenNow(const std::string& path)
{
    const std::string absolute = ResolvePath(path);
    if (absolute.empty())
        return;
    const OpenRoute route = RouteFor(absolute);
    if (route == OpenRoute::Nothing)
        return;
    if (route == OpenRoute::StartDesktopEntry) {
        StartDesktopEntry(absolute);
        return;
    }
    const QString file = QFile::decodeName(QByteArray::fromStdString(absolute));
    // No arguments, the current directory, and no shell between: the path names one file.
    if (route == OpenRoute::StartProgram && QProcess::startDetached(file, {}))
        return;
    // A document, or an executable the system could not run (a script without an interpreter
    // line, a binary of another machine, a file on a disk that marks every file executable).
    QObject* application = MediaThreadApplication();
    if (!application)
        return;
    const QUrl url = QUrl::fromLocalFile(file);
    QMetaObject::invokeMethod(application, [url] { OpenWithDesktop(url); }, Qt::QueuedConnection);
}

} // namespace

std::string ResolvePath(const std::string& path)
{
    if (path.empty())
        return {};
    if (path.find('/') == std::string::npos) {
        for (const std::string& directory : SearchDirectories()) {
            const std::string candidate = directory.empty() ? path : directory + '/' + path;
            if (RouteFor(candidate) == OpenRoute::StartProgram)
                return Absolute(candidate);
        }
    }
    return Absolute(path);
}

OpenRoute RouteFor(const std::string& path)
{
    if (path.empty())
        return OpenRoute::Nothing;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return OpenRoute::Nothing;
    if (S_ISREG(info.st_mode) && IsDesktopEntryName(path))
        return OpenRoute::StartDesktopEntry;
    if (S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0)
        return OpenRoute::StartProgram;
    return OpenRoute::OpenDocument;
}

void OpenPath(std::string path)
{
    if (path.empty())
        return;
    PostMediaJob([path = std::move(path)] { OpenNow(path); });
}

} // namespace kelvo::media
