/*
 * Builds the help viewer's window: a QTextBrowser that never follows links by itself, with Back,
 * Forward and Contents actions wired to its history. OpenManual checks the file, loads it and
 * keeps its URL in manualUrl. GoToAnchor and FollowLink use manualUrl to stay inside the manual.
 * ShowUnreadable clears it and shows an error page instead, so Contents is enabled only while a
 * manual is loaded.
 */
#include "help_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QKeySequence>
#include <QStyle>
#include <QTextDocument>
#include <QTextBrowser>
#include <QToolBar>

namespace kelvo {

namespace {

// Names the anchor of the manual's table of contents.
constexpr auto kContentsAnchor = "contents";

// Keeps a path or error text that contains < or & from being taken as markup on the error page.
QString Escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

CHelpWindow::CHelpWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Справка — Kelvo"));

    browser = new QTextBrowser(this);
    // Every click then reaches FollowLink, which decides between a place in the manual and an
    // outside opener.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setFrameShape(QFrame::NoFrame);
    browser->document()->setDocumentMargin(14);
    // Qt sizes headings relative to the document's default font rather than by the page's style
    // sheet, so the default is the page's body size.
    QFont readingFont = browser->font();
    readingFont.setPointSizeF(11.0);
    browser->setFont(readingFont);
    setCentralWidget(browser);
    connect(browser, &QTextBrowser::anchorClicked, this, &CHelpWindow::FollowLink);

    QToolBar *bar = addToolBar(QStringLiteral("Переходы"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    backAction = bar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Назад"));
    backAction->setShortcuts({QKeySequence(QKeySequence::Back), QKeySequence(Qt::Key_Backspace)});
    backAction->setToolTip(QStringLiteral("Вернуться к предыдущему месту справки (Alt+Влево)"));
    backAction->setEnabled(false);
    connect(backAction, &QAction::triggered, browser, &QTextBrowser::backward);
    // The button follows the browser's history, so it is enabled exactly when there is a place to
    // go back to.
    connect(browser, &QTextBrowser::backwardAvailable, backAction, &QAction::setEnabled);

    forwardAction = bar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Вперёд"));
    forwardAction->setShortcut(QKeySequence(QKeySequence::Forward));
    forwardAction->setToolTip(QStringLiteral("Перейти вперёд по истории переходов (Alt+Вправо)"));
    forwardAction->setEnabled(false);
    connect(forwardAction, &QAction::triggered, browser, &QTextBrowser::forward);
    connect(browser, &QTextBrowser::forwardAvailable, forwardAction, &QAction::setEnabled);

    contentsAction = bar->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), QStringLiteral("Содержание"));
    contentsAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
    contentsAction->setToolTip(QStringLiteral("Перейти к содержанию (Alt+Home)"));
    // Enabled only by a successful OpenManual.
    contentsAction->setEnabled(false);
    connect(contentsAction, &QAction::triggered, this,
            [this] { GoToAnchor(QString::fromLatin1(kContentsAnchor)); });

    auto *closeAction = new QAction(this);
    closeAction->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)});
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    // Added to the window rather than the toolbar, so Esc closes the window without a visible
    // button.
    addAction(closeAction);
}

bool CHelpWindow::OpenManual(const QString &filePath)
{
    if (filePath.isEmpty()) {
        ShowUnreadable(filePath, QStringLiteral("Файл справки не указан."));
        return false;
    }
    const QFileInfo info(filePath);
    QFile file(info.absoluteFilePath());
    if (!info.exists()) {
        ShowUnreadable(info.absoluteFilePath(), QStringLiteral("Такого файла нет."));
        return false;
    }
    // The file is opened only to learn whether it can be read and, if not, why; the browser loads
    // it itself.
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        ShowUnreadable(info.absoluteFilePath(), file.errorString());
        return false;
    }
    file.close();

    manualUrl = QUrl::fromLocalFile(info.absoluteFilePath());
    // HtmlResource makes the browser parse the file as HTML whatever its name.
    browser->setSource(manualUrl, QTextDocument::HtmlResource);
    contentsAction->setEnabled(true);
    return true;
}

void CHelpWindow::GoToAnchor(const QString &anchor)
{
    // After a failed open there is no manual to scroll in.
    if (manualUrl.isEmpty())
        return;
    QUrl target = manualUrl;
    // For the anchor "contents" the source becomes the manual's URL ending in #contents, and the
    // browser scrolls there.
    target.setFragment(anchor);
    browser->setSource(target, QTextDocument::HtmlResource);
}

void CHelpWindow::FollowLink(const QUrl &link)
{
    // A link such as "#setup" resolves against the current page to the manual plus that fragment.
    const QUrl resolved = browser->source().resolved(link);
    QUrl withoutFragment = resolved;
    withoutFragment.setFragment(QString());
    // Comparing without the fragment lets any place in the same manual match; with manualUrl
    // empty, every link goes outside.
    if (!manualUrl.isEmpty() && withoutFragment == manualUrl) {
        // A place in the manual: followed here, so "Назад" can return from it.
        browser->setSource(resolved, QTextDocument::HtmlResource);
        return;
    }
    // Anything else goes to the desktop's default handler.
    QDesktopServices::openUrl(resolved);
}

void CHelpWindow::ShowUnreadable(const QString &filePath, const QString &reason)
{
    // Clearing it turns GoToAnchor into a no-op and sends every link to the desktop.
    manualUrl.clear();
    contentsAction->setEnabled(false);
    QString html = QStringLiteral(
        "<div style=\"font-size: 12pt;\">"
        "<h2 style=\"color: #0b3d91;\">Справка недоступна</h2>"
        "<p>Не удалось прочитать файл справки:</p>"
        "<p><b>%1</b></p>"
        "<p>%2</p>"
        "<p>Файл справки <b>help.html</b> должен лежать в одной папке с программой Kelvo. "
        "Установите программу заново или скопируйте в её папку файл <b>help.html</b>.</p>"
        "</div>")
                       .arg(filePath.isEmpty() ? QStringLiteral("(не указан)") : Escaped(filePath),
                            Escaped(reason));
    browser->setHtml(html);
}

} // namespace kelvo
