#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>

class QAction;
class QTextBrowser;

namespace kelvo {

// The manual's window: a text browser under a small tool bar with "Назад", "Вперёд" and
// "Содержание". Links inside the manual are followed here; any other link goes to the desktop.
class CHelpWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit CHelpWindow(QWidget *parent = nullptr);

    // Shows the manual at filePath. Returns false, and shows a message in the window instead,
    // when the file cannot be read.
    bool OpenManual(const QString &filePath);

    // Scrolls to the named anchor of the manual; used by "Содержание" with "contents".
    void GoToAnchor(const QString &anchor);

    QTextBrowser *Browser() const { return browser; }

private:
    void FollowLink(const QUrl &link);
    void ShowUnreadable(const QString &filePath, const QString &reason);

    QTextBrowser *browser = nullptr;
    QAction *backAction = nullptr;
    QAction *forwardAction = nullptr;
    QAction *contentsAction = nullptr;
    QUrl manualUrl;
};

} // namespace kelvo
