/*
 * Opens the manual beside the program: the first form finds the program's directory and passes it
 * on; the second starts the executable viewer detached with the manual's path, else hands the
 * manual's file URL to the desktop.
 */
#include "show_help.h"

#include "program_directory.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <string>

namespace kelvo {

namespace {

constexpr auto kHelpFileName = "help.html";
constexpr auto kViewerFileName = "kelvo-help";

} // namespace

void ShowHelp()
{
    const std::optional<std::string> directory = platform::ProgramDirectory();
    // QFile::decodeName turns the 8-bit local path into a QString; an unknown directory becomes
    // empty, which the overload ignores.
    ShowHelp(directory ? QFile::decodeName(QByteArray::fromStdString(*directory)) : QString());
}

void ShowHelp(const QString &programDirectory)
{
    if (programDirectory.isEmpty())
        return;
    const QDir dir(programDirectory);
    const QString helpPath = dir.absoluteFilePath(QString::fromLatin1(kHelpFileName));
    const QString viewerPath = dir.absoluteFilePath(QString::fromLatin1(kViewerFileName));

    const QFileInfo viewer(viewerPath);
    if (viewer.isFile() && viewer.isExecutable()) {
        // No shell is involved: the path travels as one argument, blanks and all.
        if (QProcess::startDetached(viewerPath, QStringList{helpPath}, dir.absolutePath()))
            return;
    }
    // Also reached when the viewer exists but fails to start; the result of openUrl is not
    // checked.
    QDesktopServices::openUrl(QUrl::fromLocalFile(helpPath));
}

} // namespace kelvo
