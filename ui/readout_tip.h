// A tooltip control with one tool: it pops up its text after an initial delay while the pointer
// rests on the tool, follows text updates while shown, and hides when the pointer leaves. The
// tool's pointer events reach it through RelayEvent, so the owner decides what it sees.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace kelvo {

class ReadoutTip : public QObject {
    Q_OBJECT

public:
    explicit ReadoutTip(QWidget* owner);

    // The initial delay; the time the tip stays up is derived from it (ten times as long).
    void SetDelayTime(int initialMs);
    int InitialDelay() const { return initialDelayMs; }
    void AddTool(QWidget* tool, const QString& text);
    QWidget* Tool() const { return tool; }
    void UpdateTipText(const QString& text);
    QString TipText() const { return text; }
    void Activate(bool active);
    bool IsActive() const { return active; }
    // Pointer movement, leaving and hiding of the tool.
    void RelayEvent(const QEvent* event);

private:
    static constexpr int kAutoPopFactor = 10;

    QPointer<QWidget> tool;
    QString text;
    QPoint pointerPos;
    QTimer showTimer;
    int initialDelayMs = 0;
    bool active = false;
    bool shown = false;

    void Show();
    void Hide();
};

} // namespace kelvo
