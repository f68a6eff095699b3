// CLabel: a static text that paints itself in its own colour, bold or not, at its own size,
// on a transparent or its own background, upright or turned by 90 degrees to read upwards.
// The dialog's colour scheme does not reach it; it takes the dialog's font when it is created
// as the dialog's child.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace kelvo::platform {

class CLabel : public QLabel {
    Q_OBJECT

public:
    explicit CLabel(QWidget* parent = nullptr);

    void SetTextColor(const QColor& color);
    QColor TextColor() const { return textColor; }

    void SetBold(bool bold);
    // The face stays that of the dialog; the size is in points on the 96-dpi logical screen.
    void SetFontSize(int points);

    // Transparent: the dialog background shows under the text; otherwise the label fills its
    // rectangle with its own background colour.
    void SetTransparent(bool transparent);
    bool IsTransparent() const { return transparent; }
    void SetBackgroundColor(const QColor& color);

    // Turned by 90 degrees counter-clockwise: the text reads from the bottom upwards, its
    // start (left alignment) at the bottom of the rectangle.
    void SetRotated(bool rotated);
    bool IsRotated() const { return rotated; }

    // One line, cut with "..." at its end when it does not fit.
    void SetEndEllipsis(bool ellipsis);

    // Sets the text and repaints at once, the dialog background under it.
    void SetText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor textColor;
    QColor backgroundColor;
    bool transparent = true;
    bool rotated = false;
    bool endEllipsis = false;
};

} // namespace kelvo::platform
