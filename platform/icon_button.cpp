#include "icon_button.h"

#include "balloon_tip.h"
#include "picture_copies.h"

namespace kelvo::platform {

CIconButton::CIconButton(QWidget* parent) : CIconButton(Kind::PushButton, parent) {}

CIconButton::CIconButton(Kind buttonKind, QWidget* parent) : QAbstractButton(parent), kind(buttonKind)
{
    setCheckable(IsCheckKind());
}

CIconButton::~CIconButton() = default;

void CIconButton::SetPictures(const QPixmap& active, const QPixmap& inactive)
{
    activePicture = active;
    inactivePicture = inactive;
    update();
}

void CIconButton::SetPictures(const QPixmap& active, Copy inactive)
{
    SetPictures(active, inactive == Copy::Darker ? DarkerCopy(active) : GreyCopy(active));
}

void CIconButton::SetPictureRight(bool right) { pictureRight = right; update(); }
void CIconButton::SetBalloonTip(const QString& text) { setToolTip(text); }
void CIconButton::DrawTransparent() { transparent = true; backgroundCopy = QPixmap(); update(); }
void CIconButton::SetCheck(int check) { checkState.store(check != 0 ? 1 : 0); }
QSize CIconButton::sizeHint() const { return QSize(24, 24); }
bool CIconButton::event(QEvent* e) { return QAbstractButton::event(e); }
void CIconButton::paintEvent(QPaintEvent*) {}
void CIconButton::enterEvent(QEnterEvent* e) { QAbstractButton::enterEvent(e); }
void CIconButton::leaveEvent(QEvent* e) { QAbstractButton::leaveEvent(e); }
void CIconButton::changeEvent(QEvent* e) { QAbstractButton::changeEvent(e); }
void CIconButton::nextCheckState() { QAbstractButton::nextCheckState(); }
void CIconButton::checkStateSet() { QAbstractButton::checkStateSet(); }
bool CIconButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

} // namespace kelvo::platform
