// CLabel: a static text that paints itself in its own colour, bold or not, at its own size,
// on a transparent or its own background, upright or turned by 90 degrees to read upwards.
// The dialog's colour scheme does not reach it; it takes the dialog's font when it is created
// as the dialog's child.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace kelvo::platform {

// Contrast as WCAG 2 measures it: (L1 + 0.05) / (L2 + 0.05) of the two relative luminances.
double RelativeLuminance(const QColor& color);
double ContrastRatio(const QColor& one, const QColor& other);

// Below this a text is all but unreadable (WCAG 2's least contrast for large or bold text).
inline constexpr double kLeastTextContrast = 3.0;

// The colour itself where it reads against the background; otherwise the shade of the same hue,
// lighter or darker as the background asks, nearest to it that reaches kLeastTextContrast.
QColor ReadableColor(const QColor& color, const QColor& background);

class CLabel : public QLabel {
    Q_OBJECT

public:
    explicit CLabel(QWidget* parent = nullptr);

    // The label's own colour. It is drawn as it is wherever it reads against what lies under the
    // label (the dialog's background when transparent); against a background it would all but
    // vanish on, a settings colour scheme that no label colour was chosen for, the label draws a
    // lighter or darker shade of it (ReadableColor), and its palette's WindowText says which.
    void SetTextColor(const QColor& color);
    QColor TextColor() const { return textColor; }
    QColor ShownTextColor() const;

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
    void changeEvent(QEvent* event) override;

private:
    // Keeps the palette's WindowText at the colour the label draws in.
    void UpdateShownColor();

    QColor textColor;
    QColor backgroundColor;
    bool transparent = true;
    bool rotated = false;
    bool endEllipsis = false;
};

} // namespace kelvo::platform
