#include "show_help.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace kelvo {

namespace {

constexpr auto kHelpFileName = "help.html";
constexpr auto kViewerFileName = "kelvo-help";

// The directory of the running program, or an empty string when the path cannot be read.
QString RunningProgramDirectory()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    if (target.isEmpty())
        return {};
    return QFileInfo(target).absolutePath();
}

} // namespace

void ShowHelp()
{
    ShowHelp(RunningProgramDirectory());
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(helpPath));
}

} // namespace kelvo
