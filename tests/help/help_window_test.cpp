// The viewer's window in this process: the manual's links, the tool bar, external links and
// the message for a manual that cannot be read.
#include "help_test_support.h"
#include "help_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

// Receives the links that the window hands to the desktop instead of following them itself.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    // Every URL handed over, in order of arrival.
    QList<QUrl> urls;

public slots:
    // Qt calls this by name through the meta-object system, because setUrlHandler takes the slot
    // as the string "Open"; that needs Q_OBJECT and the moc include at the end of the file.
    void Open(const QUrl &url) { urls << url; }
};

// Compares the action's text exactly, so a changed caption or an added ampersand mnemonic makes
// this return nullptr; the first match among all descendants wins.
QAction *ActionNamed(const CHelpWindow &window, const QString &text)
{
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Each test gets a new temporary directory holding a copy of the source manual, in a folder whose
// name has blanks and Cyrillic letters, plus a shown window.
class HelpWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        const QString folder = directory.filePath(QStringLiteral("папка со справкой"));
        ASSERT_TRUE(QDir().mkpath(folder));
        manualPath = folder + QStringLiteral("/help.html");
        ASSERT_TRUE(QFile::copy(ManualSourcePath(), manualPath));
        html = QString::fromUtf8(ReadBytes(manualPath));
        // A fixed size keeps the scroll positions that the tests compare the same from run to run.
        window.resize(1000, 700);
        window.show();
        // Layout and shortcuts need a mapped window; this waits until it is exposed and fails the
        // test if that does not happen in time.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Empty at the top of the manual, and e.g. "settings" after following #settings.
    QString Fragment() const { return window.Browser()->source().fragment(); }

    QTemporaryDir directory;
    QString manualPath;
    QString html;
    CHelpWindow window;
};

TEST_F(HelpWindowTest, TitleNamesTheProgram)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Справка — Kelvo"));
}

TEST_F(HelpWindowTest, ShowsTheManual)
{
    ASSERT_TRUE(window.OpenManual(manualPath));
    EXPECT_EQ(window.Browser()->source(), QUrl::fromLocalFile(manualPath));
    EXPECT_TRUE(window.Browser()->toPlainText().contains(QStringLiteral("Kelvo — руководство пользователя")));
}

// Emitting anchorClicked stands in for a click without finding the link on screen; each target
// must change only the fragment, never the file shown.
TEST_F(HelpWindowTest, EveryLinkOfTheManualGoesToItsPlace)
{
    ASSERT_TRUE(window.OpenManual(manualPath));
    QTextBrowser *browser = window.Browser();
    for (const QString &target : InternalLinkTargets(html)) {
        emit browser->anchorClicked(QUrl(QLatin1Char('#') + target));
        EXPECT_EQ(Fragment(), target);
        EXPECT_EQ(browser->source().path(), QUrl::fromLocalFile(manualPath).path());
    }
}

// Starting at 0, #messages must scroll down and #purpose must scroll back up, so purpose lies
// above messages in the manual.
TEST_F(HelpWindowTest, FollowingALinkScrollsToItsChapter)
{
    ASSERT_TRUE(window.OpenManual(manualPath));
    QScrollBar *bar = window.Browser()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    emit window.Browser()->anchorClicked(QUrl(QStringLiteral("#messages")));
    const int atMessages = bar->value();
    EXPECT_GT(atMessages, 0);
    emit window.Browser()->anchorClicked(QUrl(QStringLiteral("#purpose")));
    EXPECT_LT(bar->value(), atMessages);
}

// Trace: the history holds top, settings, simulator; Back gives settings and enables Forward;
// Forward returns to simulator and disables itself; Contents then adds a new entry, so Back leads
// to simulator again.
TEST_F(HelpWindowTest, BackForwardAndContents)
{
    ASSERT_TRUE(window.OpenManual(manualPath));
    QAction *back = ActionNamed(window, QStringLiteral("Назад"));
    QAction *forward = ActionNamed(window, QStringLiteral("Вперёд"));
    QAction *contents = ActionNamed(window, QStringLiteral("Содержание"));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(contents, nullptr);
    // Right after opening, the history holds one entry, so neither direction is possible.
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_TRUE(contents->isEnabled());

    emit window.Browser()->anchorClicked(QUrl(QStringLiteral("#settings")));
    emit window.Browser()->anchorClicked(QUrl(QStringLiteral("#simulator")));
    ASSERT_TRUE(back->isEnabled());

    back->trigger();
    EXPECT_EQ(Fragment(), QStringLiteral("settings"));
    ASSERT_TRUE(forward->isEnabled());
    forward->trigger();
    EXPECT_EQ(Fragment(), QStringLiteral("simulator"));
    EXPECT_FALSE(forward->isEnabled());

    contents->trigger();
    EXPECT_EQ(Fragment(), QStringLiteral("contents"));
    back->trigger();
    EXPECT_EQ(Fragment(), QStringLiteral("simulator"));
}

TEST_F(HelpWindowTest, KeysMoveBackAndForward)
{
    ASSERT_TRUE(window.OpenManual(manualPath));
    emit window.Browser()->anchorClicked(QUrl(QStringLiteral("#alarms")));
    emit window.Browser()->anchorClicked(QUrl(QStringLiteral("#keys")));
    // Window shortcuts fire only while their window is active.
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Fragment(), QStringLiteral("alarms"));
    QTest::keyClick(&window, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Fragment(), QStringLiteral("keys"));
}

TEST_F(HelpWindowTest, ExternalLinksGoToTheDesktop)
{
    // Qt's own hook for the desktop's URL handling stands in for a web browser, which this
    // machine does not have.
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
    ASSERT_TRUE(window.OpenManual(manualPath));
    const QUrl before = window.Browser()->source();

    emit window.Browser()->anchorClicked(QUrl(QStringLiteral("https://example.org/relay")));
    // Removed before the assertions, so a failing ASSERT does not leave the handler pointing at a
    // destroyed catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.front(), QUrl(QStringLiteral("https://example.org/relay")));
    // The browser must not have navigated by itself.
    EXPECT_EQ(window.Browser()->source(), before);
}

TEST_F(HelpWindowTest, MissingManualShowsAMessageNamingTheFile)
{
    const QString missing = directory.filePath(QStringLiteral("нет такой папки/help.html"));
    EXPECT_FALSE(window.OpenManual(missing));
    const QString text = window.Browser()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Справка недоступна")));
    EXPECT_TRUE(text.contains(missing)) << qPrintable(text);
    // Without a manual there are no contents to jump to.
    EXPECT_FALSE(ActionNamed(window, QStringLiteral("Содержание"))->isEnabled());
}

TEST_F(HelpWindowTest, ADirectoryIsNoManual)
{
    // The path exists but is a directory, and it must be treated like a missing file.
    EXPECT_FALSE(window.OpenManual(directory.path()));
    EXPECT_TRUE(window.Browser()->toPlainText().contains(QStringLiteral("Справка недоступна")));
}

TEST_F(HelpWindowTest, NoFileNamedSaysSo)
{
    // An empty path has its own message, not the one for a missing file.
    EXPECT_FALSE(window.OpenManual(QString()));
    EXPECT_TRUE(window.Browser()->toPlainText().contains(QStringLiteral("Файл справки не указан.")));
}

TEST_F(HelpWindowTest, MarkupInTheFileNameIsShownAsText)
{
    // A name holding <b> and & must come through literally in the plain text, which holds only if
    // the window shows it as text instead of reading it as markup.
    const QString missing = directory.filePath(QStringLiteral("<b>не</b> & справка.html"));
    EXPECT_FALSE(window.OpenManual(missing));
    EXPECT_TRUE(window.Browser()->toPlainText().contains(missing));
}

} // namespace
} // namespace kelvo::test

#include "help_window_test.moc"
