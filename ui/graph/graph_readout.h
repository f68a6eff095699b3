// The graph's read-out: while the pointer is over control 1106, a tooltip shows the temperature
// that belongs to the pointer's height.
//
// The window creates one GraphReadout for its graph; it watches every event of the graph (the
// window's message pre-filter for control 1106), keeps the read-out text current and pops the
// tooltip up after a short rest of the pointer, and hides it when the pointer leaves.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

class QEvent;

namespace kelvo {

class CGraph;

// The temperature at a pointer row: the top row of the graph's outer rectangle (its border) reads
// `topDegrees`, every row further down `degreesPerPixel` less. Rows in the coordinates of the
// window that holds the graph.
double ReadoutDegrees(int pointerY, int graphTop, float degreesPerPixel, int topDegrees);

// "%.1f *C"
QString ReadoutText(double degrees);

class GraphReadout : public QObject {
    Q_OBJECT

public:
    // The top of the read-out's scale: the upper end of the range the window gives the graph.
    static constexpr int kTopDegrees = 240;
    // The tooltip pops up once the pointer has rested this long, and goes by itself after ten
    // times as long.
    static constexpr int kInitialDelayMs = 200;
    static constexpr int kAutoPopMs = 10 * kInitialDelayMs;

    // Watches `graph`, which lies in `window`; graphRect is taken now, so the window's layout
    // must be done. The read-out belongs to `window`.
    GraphReadout(CGraph* graph, QWidget* window);

    // One event addressed to the graph, before the graph sees it. Events that carry a pointer
    // position renew the read-out; the tooltip then follows the event.
    void PreFilterMessage(const QEvent* event);

    QRect GraphRect() const { return graphRect; }
    QString Text() const { return readoutText; }
    QPoint Point() const { return readoutPoint; }
    // The tooltip is up (it also goes by itself after kAutoPopMs).
    bool TipShown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<CGraph> graph;
    QPointer<QWidget> window;
    // The graph's outer rectangle, border included, in the window's coordinates.
    QRect graphRect;
    QString readoutText;
    // (0, pointer row) in the window's coordinates.
    QPoint readoutPoint;
    QPoint pointerOnScreen;
    QTimer popUpTimer;
    bool tipShown = false;

    void RelayToTip(const QEvent* event);
    void ShowTip();
    void HideTip();
};

} // namespace kelvo
