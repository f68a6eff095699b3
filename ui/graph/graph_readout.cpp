/*
 * Follows the pointer over the watched graph and shows the temperature of its row in a QToolTip.
 * The event filter passes the graph's events to PreFilterMessage, which renews the text and the
 * screen position from any event that carries a pointer position. RelayToTip then starts the
 * single-shot wait, renews the tip or hides it. ShowTip, run by the timer or directly, only reads
 * that stored state.
 */
#include "graph_readout.h"

#include "graph.h"

#include <QEvent>
#include <QSinglePointEvent>
#include <QToolTip>

namespace kelvo {

namespace {

constexpr char kReadoutFormat[] = "%.1f *C";

} // namespace

double ReadoutDegrees(int pointerY, int graphTop, float degreesPerPixel, int topDegrees)
{
    // With graphTop 50 and 0.5 degrees a pixel, row 70 reads 240 - 20 × 0.5 = 230.
    return topDegrees - (static_cast<double>(pointerY) - graphTop) * static_cast<double>(degreesPerPixel);
}

QString ReadoutText(double degrees)
{
    return QString::asprintf(kReadoutFormat, degrees);
}

GraphReadout::GraphReadout(CGraph* watchedGraph, QWidget* ownerWindow)
    : QObject(ownerWindow)
    , graph(watchedGraph)
    , window(ownerWindow)
{
    popUpTimer.setSingleShot(true);
    popUpTimer.setInterval(kInitialDelayMs);
    connect(&popUpTimer, &QTimer::timeout, this, &GraphReadout::ShowTip);
    if (graph == nullptr)
        return;
    // Without a window, the rectangle starts at (0, 0), as in the graph's own coordinates.
    graphRect = QRect(window != nullptr ? graph->mapTo(window, QPoint(0, 0)) : QPoint(0, 0), graph->size());
    graph->setMouseTracking(true);
    graph->installEventFilter(this);
}

bool GraphReadout::eventFilter(QObject* watched, QEvent* event)
{
    // A graph that is being destroyed is no CGraph any more; the read-out leaves it alone.
    const auto* watchedGraph = qobject_cast<const CGraph*>(watched);
    if (watchedGraph != nullptr && watchedGraph == graph)
        PreFilterMessage(event);
    // Never consumes the event, so the graph still gets every one.
    return QObject::eventFilter(watched, event);
}

void GraphReadout::PreFilterMessage(const QEvent* event)
{
    if (graph == nullptr)
        return;
    if (event->isSinglePointEvent()) {
        pointerOnScreen = static_cast<const QSinglePointEvent*>(event)->globalPosition().toPoint();
        const QPoint inWindow = window != nullptr ? window->mapFromGlobal(pointerOnScreen)
                                                  : graph->mapFromGlobal(pointerOnScreen);
        // Only the row matters to the read-out, so x is 0.
        readoutPoint = QPoint(0, inWindow.y());
        readoutText = ReadoutText(
            ReadoutDegrees(readoutPoint.y(), graphRect.top(), graph->DegreesPerPixel(), kTopDegrees));
    }
    RelayToTip(event);
}

// As a tooltip control does with the messages relayed to it: a movement (re)starts the wait, or
// renews a tip that is up; leaving, hiding and a click put it away.
void GraphReadout::RelayToTip(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
        if (TipShown())
            ShowTip();
        else
            popUpTimer.start();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        HideTip();
        break;
    default:
        break;
    }
}

bool GraphReadout::TipShown() const
{
    // The tip may already have gone by itself or been closed by Qt, so the flag alone is not
    // enough.
    return tipShown && QToolTip::isVisible();
}

void GraphReadout::ShowTip()
{
    if (graph == nullptr || readoutText.isEmpty() || !graph->isVisible())
        return;
    QToolTip::showText(pointerOnScreen, readoutText, graph, graph->rect(), kAutoPopMs);
    tipShown = true;
}

void GraphReadout::HideTip()
{
    popUpTimer.stop();
    // Only a tip that this read-out showed is hidden.
    if (tipShown)
        QToolTip::hideText();
    tipShown = false;
}

} // namespace kelvo
