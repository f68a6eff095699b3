/*
 * Draws a frameless button from two pictures and an optional caption, and shows its tool-tip text
 * in a balloon. The check state is kept in an atomic so that SetCheck can store it from any
 * thread. ShowCheck then runs on the button's thread, called directly or through a queued call,
 * and brings Qt's checked flag and the drawn picture up to date. nextCheckState and checkStateSet
 * keep the two copies equal when Qt changes the state. Painting fills or copies the background,
 * picks the picture through ShowsActivePicture and PictureToDraw, fits it to the rectangle and
 * lays the caption out beside it.
 */
#include "icon_button.h"

#include "balloon_tip.h"
#include "picture_copies.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QThread>

#include <algorithm>

namespace kelvo::platform {
namespace {

// The balloon's tail points just below the pointer, so the hand does not cover it.
constexpr int kBalloonBelowPointer = 20;

// A picture that fits keeps its own size; only a larger one is scaled down with its aspect ratio
// kept, so 48x32 in a 24x24 room becomes 24x16.
QSize FittedSize(const QPixmap& picture, QSize room)
{
    const QSize size = picture.deviceIndependentSize().toSize();
    if (size.width() <= room.width() && size.height() <= room.height())
        return size;
    return size.scaled(room, Qt::KeepAspectRatio);
}

} // namespace

CIconButton::CIconButton(QWidget* parent) : CIconButton(Kind::PushButton, parent) {}

CIconButton::CIconButton(Kind buttonKind, QWidget* parent) : QAbstractButton(parent), kind(buttonKind)
{
    // The check state lives in checkState; Qt's own copy follows it so that assistive technology
    // reads the role and state of a check box.
    setCheckable(IsCheckKind());
    setAttribute(Qt::WA_Hover);
}

CIconButton::~CIconButton() = default;

void CIconButton::SetPictures(const QPixmap& active, const QPixmap& inactive)
{
    activePicture = active;
    inactivePicture = inactive;
    updateGeometry();
    update();
}

void CIconButton::SetPictures(const QPixmap& active, Copy inactive)
{
    // Any value other than Darker gives the grey copy.
    SetPictures(active, inactive == Copy::Darker ? DarkerCopy(active) : GreyCopy(active));
}

void CIconButton::SetPictureRight(bool right)
{
    pictureRight = right;
    update();
}

void CIconButton::SetBalloonTip(const QString& text)
{
    setToolTip(text);
    if (text.isEmpty())
        HideBalloon();
}

void CIconButton::DrawTransparent()
{
    transparent = true;
    // Without a kept copy, the next PaintBackground renders the parent again.
    backgroundCopy = QPixmap();
    update();
}

void CIconButton::SetCheck(int check)
{
    if (!IsCheckKind())
        return;
    // Any nonzero value counts as checked, so GetCheck returns only 0 or 1.
    checkState.store(check != 0 ? 1 : 0);
    // Off the button's thread the widget is not touched; the queued call reads the atomic, which
    // already holds the new state.
    if (QThread::currentThread() == thread())
        ShowCheck();
    else
        QMetaObject::invokeMethod(this, "ShowCheck", Qt::QueuedConnection);
}

// Runs on the button's thread; several queued calls show the latest state, whatever their order.
void CIconButton::ShowCheck()
{
    const bool checked = checkState.load() != 0;
    if (isChecked() != checked)
        setChecked(checked);
    // repaint draws at once rather than scheduling a paint, and it does so even when the checked
    // flag was already right.
    repaint();
}

void CIconButton::nextCheckState()
{
    if (!IsCheckKind())
        return;
    // The atomic is toggled first and Qt's flag is set from it, so both copies agree afterwards.
    checkState.store(checkState.load() != 0 ? 0 : 1);
    setChecked(checkState.load() != 0);
}

// Someone set Qt's copy of the state directly (an accessibility action, say).
void CIconButton::checkStateSet()
{
    QAbstractButton::checkStateSet();
    if (IsCheckKind())
        checkState.store(isChecked() ? 1 : 0);
}

QSize CIconButton::sizeHint() const
{
    // The picture plus a margin on each side. With a caption, the gap and the caption width are
    // added, and the height grows to the caption's when that is taller: a 16x16 picture and a
    // 40x14 caption give 66 by max(22, 20) = 22.
    const QSize picture = activePicture.deviceIndependentSize().toSize();
    int width = picture.width() + 2 * kEdgeMargin;
    int height = picture.height() + 2 * kEdgeMargin;
    if (!text().isEmpty()) {
        const QSize caption = fontMetrics().size(Qt::TextShowMnemonic, text());
        width += kPictureGap + caption.width();
        height = std::max(height, caption.height() + 2 * kEdgeMargin);
    }
    return QSize(width, height);
}

bool CIconButton::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ToolTip:
        if (!toolTip().isEmpty()) {
            // Created on the first tool-tip event that has text, then reused.
            if (balloon == nullptr)
                balloon = new BalloonTip(this);
            const QPoint pointer = static_cast<QHelpEvent*>(e)->globalPos();
            balloon->ShowAt(toolTip(), pointer + QPoint(0, kBalloonBelowPointer));
        }
        // Returning here without the base class keeps Qt's own tool tip from showing too, even
        // when the text is empty.
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        // A press or a hide closes the balloon; the event still goes on to the base class.
        HideBalloon();
        break;
    default:
        break;
    }
    return QAbstractButton::event(e);
}

void CIconButton::enterEvent(QEnterEvent* e)
{
    hovered = true;
    update();
    QAbstractButton::enterEvent(e);
}

void CIconButton::leaveEvent(QEvent* e)
{
    hovered = false;
    HideBalloon();
    update();
    QAbstractButton::leaveEvent(e);
}

void CIconButton::changeEvent(QEvent* e)
{
    // Only disabling closes the balloon; enabling leaves it as it is.
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        HideBalloon();
    QAbstractButton::changeEvent(e);
}

void CIconButton::HideBalloon()
{
    if (balloon != nullptr)
        balloon->hide();
}

bool CIconButton::ShowsActivePicture() const
{
    // Check kinds follow the stored state and ignore hover; push buttons count hover only while
    // enabled.
    if (IsCheckKind())
        return checkState.load() != 0 || isDown();
    return isDown() || (hovered && isEnabled());
}

QPixmap CIconButton::PictureToDraw() const
{
    // Without a second picture the first one is drawn in every state.
    QPixmap picture = ShowsActivePicture() || inactivePicture.isNull() ? activePicture : inactivePicture;
    // Only a disabled button draws the picture through the style's disabled effect.
    if (picture.isNull() || isEnabled())
        return picture;
    QStyleOption option;
    option.initFrom(this);
    return style()->generatedIconPixmap(QIcon::Disabled, picture, &option);
}

// The parent's background under the button, captured once and kept until DrawTransparent drops
// it: a colour change of the dialog shows only after the button has been told.
void CIconButton::PaintBackground(QPainter& painter)
{
    QWidget* parent = parentWidget();
    // A button that is not transparent, or that has no parent, is filled with the palette's button
    // colour.
    if (!transparent || parent == nullptr) {
        painter.fillRect(rect(), palette().button());
        return;
    }
    if (backgroundCopy.isNull()) {
        const qreal ratio = devicePixelRatioF();
        // The copy is made at the device pixel ratio. The parent paints its region under the
        // button's geometry, in parent coordinates, at the copy's origin.
        QPixmap copy(size() * ratio);
        copy.setDevicePixelRatio(ratio);
        copy.fill(Qt::transparent);
        parent->render(&copy, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
        backgroundCopy = copy;
    }
    painter.drawPixmap(0, 0, backgroundCopy);
}

void CIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintBackground(painter);

    const QRect area = rect();
    const QPixmap picture = PictureToDraw();
    const bool hasCaption = !text().isEmpty();
    QRect textArea = area.adjusted(kEdgeMargin, 0, -kEdgeMargin, 0);

    if (!picture.isNull()) {
        // With a caption, the picture's room loses the edge margin on every side; alone, the
        // picture may use the whole rectangle.
        const QSize room = hasCaption ? area.size() - QSize(2 * kEdgeMargin, 2 * kEdgeMargin) : area.size();
        const QSize drawn = FittedSize(picture, room);
        QRect target(QPoint(), drawn);
        // The picture is centred first. With a caption it is then moved to one edge, and the
        // caption area ends a gap away from it.
        target.moveCenter(area.center());
        if (hasCaption) {
            if (pictureRight) {
                target.moveRight(area.right() - kEdgeMargin);
                textArea.setRight(target.left() - kPictureGap);
            } else {
                target.moveLeft(area.left() + kEdgeMargin);
                // right() is the last pixel inside, hence the +1: a 16-pixel picture at x 3 ends
                // at 18, so the caption starts at 23.
                textArea.setLeft(target.right() + 1 + kPictureGap);
            }
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, picture);
    }
    if (hasCaption) {
        // The caption is in the dialog's text colour: over the dialog's own background, the
        // platform's button text would be unreadable on a dark scheme.
        style()->drawItemText(&painter, textArea, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                              text(), QPalette::WindowText);
    }
}

} // namespace kelvo::platform
