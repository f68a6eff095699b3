// A tool tip in the shape of a speech balloon: a rounded box with a tail pointing up at the
// spot it explains.
#pragma once

#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace kelvo::platform {

class BalloonTip : public QWidget {
    Q_OBJECT

public:
    explicit BalloonTip(QWidget* owner);

    // Shows the text with the tail's tip at `tipGlobal`.
    void ShowAt(const QString& text, const QPoint& tipGlobal);
    QString Text() const { return text; }

    static constexpr int kTailHeight = 10;
    static constexpr int kRadius = 7;
    static constexpr int kPadding = 6;
    // A balloon goes away by itself after this long, as tool tips do.
    static constexpr int kShowMilliseconds = 10000;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text;
    int tailX = 0; // where the tail meets the box, in the balloon's coordinates
    QTimer hideTimer;
};

} // namespace kelvo::platform
