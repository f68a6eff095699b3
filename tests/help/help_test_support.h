#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kelvo::test {

// The manual as written, and the copy the build places beside the program.
QString ManualSourcePath();
QString ManualBuildCopyPath();
QString ViewerPath();
QString ShowHelpProbePath();

QByteArray ReadBytes(const QString &path);
bool WriteBytes(const QString &path, const QByteArray &bytes);

// Every target of href="#..." in the manual's text, in order of appearance.
QStringList InternalLinkTargets(const QString &html);

// An environment for a child with windows but no display: the offscreen platform, and a
// runtime directory of its own so that Qt does not complain about a missing one.
QProcessEnvironment OffscreenEnvironment(const QString &runtimeDirectory);

} // namespace kelvo::test
