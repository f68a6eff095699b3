// The look of the main window's kit controls: the pictures, tooltips and pointer of the icon
// buttons, the colours and turns of the labels, and the state icons.
#include "kelvo_dlg.h"

#include "color_ref.h"
#include "dialog_builder.h"
#include "dialog_resources.h"
#include "icon_button.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "pictures.h"

#include <QLabel>

#include <array>

namespace kelvo {

namespace {

using namespace main_dlg;
using platform::CIconButton;
using platform::CLabel;
using Copy = CIconButton::Copy;

// The picture shown while pressed, hovered or checked, and the one shown otherwise: a picture of
// its own, or a copy made from the first.
struct IconButtonSetUp {
    int id;
    int activePicture;
    int inactivePicture; // 0: the copy below
    Copy copy;
    int tip; // string id
};

constexpr std::array<IconButtonSetUp, 18> kIconButtonSetUps = {{
    {kCloseButton, kPictureClose, 0, Copy::Darker, kStrTipClose},
    {kAboutButton, kPictureAbout, 0, Copy::Darker, kStrTipAbout},
    {kSettingsButton, kPictureSettings, 0, Copy::Darker, kStrTipSettings},
    {kConnectButton, kPictureConnect, 0, Copy::Darker, kStrTipConnect},
    {kSensor1Check, kPictureLampOn, kPictureLampOff, Copy::Darker, kStrTipSensor},
    {kSensor2Check, kPictureLampOn, kPictureLampOff, Copy::Darker, kStrTipSensor},
    {kSensor3Check, kPictureLampOn, kPictureLampOff, Copy::Darker, kStrTipSensor},
    {kSensor4Check, kPictureLampOn, kPictureLampOff, Copy::Darker, kStrTipSensor},
    {kVentControlCheck, kPictureLampOn, kPictureLampOff, Copy::Darker, kStrTipVentControl},
    {kSound1Toggle, kPictureSound, 0, Copy::Grey, kStrTipSoundToggle},
    {kSound2Toggle, kPictureSound, 0, Copy::Grey, kStrTipSoundToggle},
    {kSound3Toggle, kPictureSound, 0, Copy::Grey, kStrTipSoundToggle},
    {kSound4Toggle, kPictureSound, 0, Copy::Grey, kStrTipSoundToggle},
    {kApp1Toggle, kPictureRunProgram, 0, Copy::Grey, kStrTipAppToggle},
    {kApp2Toggle, kPictureRunProgram, 0, Copy::Grey, kStrTipAppToggle},
    {kApp3Toggle, kPictureRunProgram, 0, Copy::Grey, kStrTipAppToggle},
    {kApp4Toggle, kPictureRunProgram, 0, Copy::Grey, kStrTipAppToggle},
    {kResetMaximaButton, kPictureResetMaximum, 0, Copy::Darker, kStrTipResetMaxima},
}};

// Colours are 0x00BBGGRR.
constexpr std::uint32_t kRed = 0x000000FF;
constexpr std::uint32_t kAlarmOrange = 0x00139BD1;
constexpr std::uint32_t kVentGreen = 0x002C7308;
constexpr std::uint32_t kFailureRed = 0x000032FF;
constexpr std::uint32_t kBlue = 0x00FF0000;

struct LabelSetUp {
    int id;
    std::uint32_t textColor;
    bool turned;
};

constexpr std::array<LabelSetUp, 10> kLabelSetUps = {{
    {kTripHeading, kRed, true},
    {kAlarmHeading, kAlarmOrange, true},
    {kVentHeading, kVentGreen, true},
    {kFailureHeading, kFailureRed, true},
    {kSoundHeading, kBlue, true},
    {kAppHeading, kBlue, true},
    {kDurationLabel, kBlue, false},
    {kSpeedLabel, kBlue, false},
    {kStateLabel, kBlue, false},
    {kClockLabel, kBlue, false},
}};

// Pixel sizes the window asks for its state icons.
constexpr QSize kAlarmIconSize(16, 16);
constexpr QSize kLinkIconSize(32, 32);

// A picture at its stored size, or smaller where the button has no room for it (the sound
// picture is stored at 32 pixels for a toggle that is not as high).
QPixmap ButtonPicture(int picture, const QWidget* button)
{
    QSize size = PictureStoredSize(picture);
    const QSize room = button->size();
    if (size.width() > room.width() || size.height() > room.height())
        size = size.scaled(room, Qt::KeepAspectRatio);
    return PicturePixmap(picture, size);
}

} // namespace

void CKelvoDlg::SetUpIconButtons()
{
    const QCursor hand = PictureCursor(kCursorHand);
    for (const IconButtonSetUp& setUp : kIconButtonSetUps) {
        CIconButton* button = platform::Control<CIconButton>(this, setUp.id);
        if (button == nullptr)
            continue;
        const QPixmap active = ButtonPicture(setUp.activePicture, button);
        if (setUp.inactivePicture != 0)
            button->SetPictures(active, ButtonPicture(setUp.inactivePicture, button));
        else
            button->SetPictures(active, setUp.copy);
        button->SetBalloonTip(QString::fromUtf8(LoadString(setUp.tip)));
        button->SetPointer(hand);
        button->DrawTransparent();
        if (setUp.id == kResetMaximaButton)
            button->SetPictureRight(true);
    }
}

void CKelvoDlg::SetUpLabels()
{
    for (const LabelSetUp& setUp : kLabelSetUps) {
        CLabel* label = platform::Control<CLabel>(this, setUp.id);
        if (label == nullptr)
            continue;
        label->SetTextColor(platform::FromColorRef(setUp.textColor));
        label->SetBold(true);
        label->SetTransparent(true);
        if (setUp.turned)
            label->SetRotated(true);
    }
}

void CKelvoDlg::LoadStateIcons()
{
    alarmOffIcon = PicturePixmap(kPictureLampOff, kAlarmIconSize);
    alarmOnIcon = PicturePixmap(kPictureLampOn, kAlarmIconSize);
    linkIdleIcon = PicturePixmap(kPictureLinkIdle, kLinkIconSize);
    linkOkIcon = PicturePixmap(kPictureLinkOk, kLinkIconSize);
    linkFailedIcon = PicturePixmap(kPictureLinkFailed, kLinkIconSize);
}

} // namespace kelvo
