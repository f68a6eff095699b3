// CIconButton: a flat button that shows one of two pictures and an optional caption. Push
// button, check box or push-like check box; the first picture is shown while a push button is
// held down or under the pointer and while a check box is checked or held down, the second
// otherwise. No frame and no focus rectangle in any state. The caption is drawn in the dialog's
// font and text colour (the WindowText it inherits).
#pragma once

#include <QAbstractButton>
#include <QCursor>
#include <QPixmap>
#include <QString>

#include <atomic>

namespace kelvo::platform {

class BalloonTip;

class CIconButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { PushButton, CheckBox, PushLikeCheckBox };
    // The second picture made from the first.
    enum class Copy { Darker, Grey };

    explicit CIconButton(QWidget* parent = nullptr);
    CIconButton(Kind kind, QWidget* parent);
    ~CIconButton() override;

    Kind ButtonKind() const { return kind; }
    bool IsCheckKind() const { return kind != Kind::PushButton; }

    // The first picture (pressed, hovered or checked) and the second (otherwise).
    void SetPictures(const QPixmap& active, const QPixmap& inactive);
    void SetPictures(const QPixmap& active, Copy inactive);
    QPixmap ActivePicture() const { return activePicture; }
    QPixmap InactivePicture() const { return inactivePicture; }

    // The picture to the right of the caption instead of to its left.
    void SetPictureRight(bool right);

    // A balloon with this text pops up when the pointer rests on the button; the text is also
    // the button's tool tip for assistive technology. An empty text switches the balloon off.
    void SetBalloonTip(const QString& text);
    QString BalloonTipText() const { return toolTip(); }

    void SetPointer(const QCursor& cursor) { setCursor(cursor); }

    // Transparent drawing: at its next paint the button copies the parent's background under
    // it and keeps that copy; every call drops the copy kept so far.
    void DrawTransparent();
    bool IsTransparent() const { return transparent; }
    bool HasBackgroundCopy() const { return !backgroundCopy.isNull(); }

    // The check state, 0 or 1, of a check box or push-like check box. SetCheck may be called
    // from any thread; the button repaints on its own thread. Push buttons ignore SetCheck.
    int GetCheck() const { return checkState.load(); }
    void SetCheck(int check);

    QSize sizeHint() const override;

    // Gap between picture and caption, in pixels.
    static constexpr int kPictureGap = 4;
    // Distance of a picture beside a caption from the button's edge, in pixels.
    static constexpr int kEdgeMargin = 3;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    // Invoked by name from other threads: Qt then builds the queued call in its own code.
    Q_INVOKABLE void ShowCheck();
    bool ShowsActivePicture() const;
    QPixmap PictureToDraw() const;
    void PaintBackground(class QPainter& painter);
    void HideBalloon();

    Kind kind = Kind::PushButton;
    QPixmap activePicture;
    QPixmap inactivePicture;
    bool pictureRight = false;
    bool hovered = false;
    bool transparent = false;
    QPixmap backgroundCopy;
    std::atomic<int> checkState{0};
    BalloonTip* balloon = nullptr;
};

} // namespace kelvo::platform
