/*
 * The about box, built from a dialog template, whose title label and Help and OK buttons are
 * looked up by id and wired once construction has built them. Colours and title styling wait for
 * the first show, so values read from settings are those present at that moment. The Help button
 * and F1 both reach ShowHelp, and every way of closing passes through done.
 */
#include "about_dlg.h"

#include "about_dialog_ids.h"
#include "color_ref.h"
#include "dialog_builder.h"
#include "dialog_colors.h"
#include "dialog_resources.h"
#include "label.h"
#include "show_help.h"
#include "static_picture.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace kelvo {

namespace {

using namespace about_dlg;

constexpr Qt::WindowFlags kWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                         | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

constexpr std::uint32_t kTitleColor = 0x00FF0000; // blue, 0x00BBGGRR
constexpr int kTitlePoints = 13;

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, kWindowFlags)
{
    setObjectName(QStringLiteral("about"));
    platform::BuildOptions build;
    build.labels = {kTitleLabel};
    build.pictures = &StaticPicture;
    // The controls are created here, so every Control lookup below must come after this call.
    platform::BuildDialog(this, AboutDialogTemplate(), build);

    titleLabel = platform::Control<platform::CLabel>(this, kTitleLabel);
    if (auto* help = platform::Control<QAbstractButton>(this, kHelpButton))
        connect(help, &QAbstractButton::clicked, this, &CAboutDlg::ShowHelp);
    if (auto* ok = platform::Control<QAbstractButton>(this, kOkButton)) {
        connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
        // The box opens with OK in focus, so that Enter closes it rather than opening the help.
        ok->setFocus();
    }
}

void CAboutDlg::setVisible(bool visible)
{
    // Runs OnInitDialog on the first show only; later shows and hides just change visibility.
    if (visible && !initialised) {
        initialised = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

void CAboutDlg::OnInitDialog()
{
    titleLabel->SetTextColor(platform::FromColorRef(kTitleColor));
    titleLabel->SetBold(true);
    titleLabel->SetTransparent(true);
    titleLabel->SetFontSize(kTitlePoints);

    // Without settings the dialog keeps its default colours and backBrush stays empty.
    if (settings != nullptr) {
        backBrush = QBrush(platform::FromColorRef(settings->backColor));
        platform::ApplyDialogColors(this, backBrush.color(), platform::FromColorRef(settings->textColor));
    }
}

void CAboutDlg::ShowHelp()
{
    // An empty helpDirectory selects the overload that takes no directory.
    if (helpDirectory.isEmpty())
        kelvo::ShowHelp();
    else
        kelvo::ShowHelp(helpDirectory);
}

void CAboutDlg::keyPressEvent(QKeyEvent* event)
{
    // F1 is consumed here and never reaches QDialog; other keys keep their usual handling.
    if (event->key() == Qt::Key_F1) {
        ShowHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CAboutDlg::done(int result)
{
    // However the box closes, its brush goes with it.
    backBrush = QBrush();
    QDialog::done(result);
}

} // namespace kelvo
