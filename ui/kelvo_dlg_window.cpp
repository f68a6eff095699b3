// The main window once it is up: the settings carried into the window, its colours, the channel
// legend, the settings and about boxes, and the close routine that ends the program.
#include "kelvo_dlg.h"

#include "about_dlg.h"
#include "color_ref.h"
#include "dialog_colors.h"
#include "icon_button.h"
#include "label.h"
#include "line_choices.h"
#include "message_box.h"
#include "system_menu.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <array>

namespace kelvo {

namespace {

// Label 1080 shows the line speed of the settings' list position.
constexpr char kSpeedText[] = "%1 бит/с";

// The line each legend label carries, in the colour of its graph series (0x00BBGGRR).
constexpr std::array<std::uint32_t, 4> kLegendColors = {0x000000FF, 0x0000FF00, 0x00FFBF00, 0x00FFFFFF};
constexpr int kLegendPenWidth = 3;
constexpr int kLegendLineStart = 50;
constexpr int kLegendLineEndGap = 5;
// Room between the legend's text and its line when the dialog font runs the text past the start.
constexpr int kLegendTextGap = 4;

// The low four bits of a system command are the platform's own.
constexpr int kSysCommandMask = 0xFFF0;

constexpr char kProgramTitle[] = "Kelvo";
constexpr char kCloseRefusedText[] =
    "В данный момент программа подключена к прибору. Отключитесь от прибора и повторите попытку.";

} // namespace

void CKelvoDlg::ApplySettings()
{
    SetTopmost(settings->alwaysOnTop != 0);

    state.addressValue = settings->deviceAddress;

    if (settings->baudIndex >= 0 && settings->baudIndex < static_cast<int>(line::kBaudRates.size()))
        speedLabel->SetText(
            QString::fromUtf8(kSpeedText).arg(line::kBaudRates[static_cast<std::size_t>(settings->baudIndex)]));

    backBrush = QBrush(platform::FromColorRef(settings->backColor));

    // Each icon button drops the copy of the old background it keeps, so that its next paint
    // takes up the new one.
    for (platform::CIconButton* button : {closeButton, settingsButton, connectButton})
        button->DrawTransparent();
    for (platform::CIconButton* check : sensorChecks)
        check->DrawTransparent();
    ventControlCheck->DrawTransparent();

    // A toggle starts on when its kind has a sound file or an application to go with it.
    for (std::size_t n = 0; n < soundToggles.size(); ++n) {
        state.soundEnabled[n] = GetString(SoundPath(*settings, static_cast<AlarmKind>(n))).empty() ? 0 : 1;
        soundToggles[n]->DrawTransparent();
    }
    for (std::size_t n = 0; n < appToggles.size(); ++n) {
        state.appEnabled[n] = GetString(AppPath(*settings, static_cast<AlarmKind>(n))).empty() ? 0 : 1;
        appToggles[n]->DrawTransparent();
    }

    resetMaximaButton->DrawTransparent();
    aboutButton->DrawTransparent();

    OnCtlColor();
    update();

    ExchangeValues(true);
}

void CKelvoDlg::SetTopmost(bool topmost)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
    if (flags == windowFlags())
        return;
    // Changing the flags of a widget hides it, and hiding a modal dialog ends its run; the window
    // system is told directly instead, and the window keeps its place and size.
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle())
        window->setFlags(flags);
}

void CKelvoDlg::OnCtlColor()
{
    platform::ApplyDialogColors(this, backBrush.color(), platform::FromColorRef(settings->textColor));
}

bool CKelvoDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        for (std::size_t i = 0; i < legendLabels.size(); ++i) {
            if (watched != legendLabels[i])
                continue;
            // The label paints its text first; its line goes over it at every repaint.
            watched->event(event);
            PaintLegendLine(legendLabels[i], static_cast<int>(i));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CKelvoDlg::PaintLegendLine(QLabel* label, int index)
{
    const QRect client = label->contentsRect();
    QPainter painter(label);
    QPen pen(platform::FromColorRef(kLegendColors[static_cast<std::size_t>(index)]), kLegendPenWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // The line starts 50 pixels in, where the text " канал n:" ends in the font the window was
    // drawn for; a wider dialog font pushes it on so that it never crosses the text.
    const int textEnd = label->indent() + label->fontMetrics().horizontalAdvance(label->text()) + kLegendTextGap;
    const int start = std::max(kLegendLineStart, textEnd);
    const int y = client.top() + client.height() / 2;
    painter.drawLine(client.left() + start, y, client.left() + client.width() - kLegendLineEndGap, y);
}

void CKelvoDlg::OnSettings()
{
    settingsDlg.exec();
    ApplySettings();
}

void CKelvoDlg::ShowAboutBox()
{
    CAboutDlg about(this);
    about.settings = settings;
    about.exec();
}

void CKelvoDlg::OnSysCommand(int command)
{
    if ((command & kSysCommandMask) == kSysCommandAbout) {
        ShowAboutBox();
        return;
    }
    systemMenu->DefaultSysCommand(command);
}

void CKelvoDlg::closeEvent(QCloseEvent* event)
{
    // The close routine decides; the window ends, if at all, by ending the dialog.
    event->ignore();
    if (!dialogEnded)
        OnClose();
}

void CKelvoDlg::OnClose()
{
    if (state.connected != 0) {
        platform::ShowMessageBox(this, QString::fromUtf8(kCloseRefusedText), QString::fromUtf8(kProgramTitle),
                                 platform::MessageIcon::Warning);
        return;
    }
    const bool workerGone = StopWorker();
    timers.Kill(*this, kClockTimerId);
    // A worker that would not stop may still run code of the library: the library then stays
    // loaded until the process ends.
    if (workerGone) {
        CloseLeftOpenPort();
        UnloadLinkLibrary();
    }
    alarmOffIcon = QPixmap();
    alarmOnIcon = QPixmap();
    linkOkIcon = QPixmap();
    linkFailedIcon = QPixmap();
    linkIdleIcon = QPixmap();
    backBrush = QBrush();
    EndDialog(QDialog::Accepted);
}

void CKelvoDlg::EndDialog(int dialogResult)
{
    dialogEnded = true;
    // During the initialisation the dialog has no run to end yet: exec and show see the flag and
    // return without showing the window.
    if (initialising) {
        setResult(dialogResult);
        return;
    }
    done(dialogResult);
}

} // namespace kelvo
