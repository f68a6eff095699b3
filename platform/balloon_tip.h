// A tool tip in the shape of a speech balloon: a rounded box with a tail pointing up at the
// spot it explains.
#pragma once

#include <QPoint>
#include <QString>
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text;
};

} // namespace kelvo::platform
