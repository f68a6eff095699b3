/*
 * Draws only a black field inside a one-pixel black box. The range and the samples are not kept,
 * so AddValues merely asks for a repaint.
 */
#include "graph.h"

#include <QPainter>

namespace kelvo {

namespace {
constexpr int kBorderPixels = 1;
} // namespace

CGraph::CGraph(QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(kBorderPixels);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
}

void CGraph::SetRange(int, int) {}

void CGraph::ComposeFrame()
{
    update();
}

void CGraph::AddValues(int, int, int, int)
{
    ComposeFrame();
}

void CGraph::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        // Scoped so that this painter ends before QFrame paints the border on top.
        painter.fillRect(contentsRect(), Qt::black);
    }
    QFrame::paintEvent(event);
}

} // namespace kelvo
