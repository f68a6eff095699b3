/*
 * Shared helpers for the help tests: the manual's source path, its build copy, the viewer and the
 * probe program, all taken from macros the build defines as string literals. It also covers
 * reading and writing whole files, collecting in-page link targets, and building a child
 * environment for windows without a display. A gtest global environment, registered during static
 * initialisation, creates the process's one QApplication before the first test and deletes it
 * after the last.
 */
#include "help_test_support.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kelvo::test {

namespace {

// One QApplication for every test of this executable; windows need it, and it must exist
// before the first test and outlive the last.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A platform already chosen in the environment is kept; offscreen is only the default.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete app;
        app = nullptr;
    }

private:
    // Static storage, because QApplication keeps referring to argc and argv for as long as it
    // lives.
    static inline int argc = 1;
    static inline char name[] = "help_test";
    static inline char *argv[] = {name, nullptr};
    QApplication *app = nullptr;
};

// Registered during static initialisation, so it is in place before RUN_ALL_TESTS runs; gtest
// takes ownership of the object and deletes it.
const auto *const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

QString ManualSourcePath() { return QStringLiteral(KELVO_MANUAL_SOURCE); }
QString ManualBuildCopyPath() { return QStringLiteral(KELVO_MANUAL_BUILD_COPY); }
QString ViewerPath() { return QStringLiteral(KELVO_HELP_VIEWER); }
QString ShowHelpProbePath() { return QStringLiteral(KELVO_SHOW_HELP_PROBE); }

QByteArray ReadBytes(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // True only if every byte was written; an empty array creates or empties the file and returns
    // true, since 0 == 0.
    return file.write(bytes) == bytes.size();
}

QStringList InternalLinkTargets(const QString &html)
{
    // Only double-quoted hrefs starting with # count, so href = "#a" yields a, while href='#a' or
    // href="help.html#a" yield nothing.
    static const QRegularExpression link(QStringLiteral(R"re(href\s*=\s*"#([^"]*)")re"));
    QStringList targets;
    for (auto it = link.globalMatch(html); it.hasNext();)
        targets << it.next().captured(1);
    return targets;
}

QProcessEnvironment OffscreenEnvironment(const QString &runtimeDirectory)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory);
    // Removed so that values set in the test's own environment never reach a child; the screenshot
    // test inserts them itself.
    environment.remove(QStringLiteral("KELVO_HELP_SCREENSHOT"));
    environment.remove(QStringLiteral("KELVO_HELP_ANCHOR"));
    return environment;
}

} // namespace kelvo::test
