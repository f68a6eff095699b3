// CAboutDlg, the about box (dialog 100): the relay picture, the device's name, the program's
// description and version, and the way to the help.
#pragma once

#include "settings_record.h"

#include <QBrush>
#include <QDialog>
#include <QString>

namespace kelvo {

namespace platform {
class CLabel;
} // namespace platform

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    void setVisible(bool visible) override;

    // Opens the help beside the program; the about box stays open.
    void ShowHelp();

    // Set by the opener before the box is shown; only its two colours are used.
    const SettingsRecord* settings = nullptr;
    // The directory whose help is opened; empty for the running program's own.
    QString helpDirectory;
    platform::CLabel* titleLabel = nullptr;
    QBrush backBrush;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void OnInitDialog();

    bool initialised = false;
};

} // namespace kelvo
