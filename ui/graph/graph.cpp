#include "graph.h"

#include "color_ref.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kelvo {

namespace {

using platform::FromColorRef;

constexpr int kFrameLineWidth = 1;
constexpr int kTraceWidth = 1;
constexpr int kZeroLineWidth = 2;

// A row this far outside the picture is cut off at the edge like any other, and keeps every
// conversion from double to int defined, whatever the scale and the sample.
constexpr double kFarRows = 1 << 20;

// The scale labels, each in its rectangle (left, top, right, bottom), aligned left and top.
// "0" stands just above the zero line, "-40 *C" on the bottom edge.
constexpr char kTopLabel[] = "240 *C";
constexpr char kZeroLabel[] = "0";
constexpr char kBottomLabel[] = "-40 *C";
constexpr int kLabelLeft = 2;
constexpr int kLabelRight = 50;
constexpr int kLabelHeight = 20;

// The end point of a line is not drawn, so each trace segment ends where the next one begins.
QPen SolidPen(std::uint32_t colorRef, int width)
{
    return QPen(FromColorRef(colorRef), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

QImage BlackPicture(int width, int height)
{
    QImage picture(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    picture.fill(FromColorRef(CGraph::kBackColor));
    return picture;
}

QRect FromEdges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QRgb* Row(QImage& picture, int y)
{
    return reinterpret_cast<QRgb*>(picture.scanLine(y));
}

const QRgb* Row(const QImage& picture, int y)
{
    return reinterpret_cast<const QRgb*>(picture.constScanLine(y));
}

// Whether any pixel from `first` up to `last` is not the graph's black.
bool Inked(const QRgb* first, const QRgb* last)
{
    const QRgb black = FromColorRef(CGraph::kBackColor).rgb();
    return std::any_of(first, last, [black](QRgb pixel) { return pixel != black; });
}

// Truncated towards zero, as the scale rules ask.
int TruncatedRow(double y)
{
    return static_cast<int>(std::clamp(y, -kFarRows, kFarRows));
}

} // namespace

CGraph::CGraph(QWidget* parent)
    : QFrame(parent)
    , blackBrush(FromColorRef(kBackColor))
    , gridPen(SolidPen(kGridColor, 1))
    , zeroPen(SolidPen(kScaleColor, kZeroLineWidth))
{
    for (std::size_t n = 0; n < seriesPens.size(); ++n)
        seriesPens[n] = SolidPen(kSeriesColors[n], kTraceWidth);

    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(kFrameLineWidth);
    QPalette framePalette = palette();
    framePalette.setColor(QPalette::WindowText, FromColorRef(kBackColor));
    setPalette(framePalette);
    // The control notifies its owner of every pointer movement: the read-out follows it.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CGraph::~CGraph() = default;

void CGraph::CreateBuffers()
{
    const QSize client = contentsRect().size().expandedTo(QSize(0, 0));
    clientRect = QRect(QPoint(0, 0), client);
    gridCols = client.width() / kGridStep;
    gridRows = client.height() / kGridStep;
    gridDC = BlackPicture(client.width() + kGridStep, client.height());
    plotDC = BlackPicture(client.width() + kGridStep, client.height());
    frameDC = BlackPicture(client.width(), client.height());
    inkFrames.assign(static_cast<std::size_t>(plotDC.height()), 0);
    gridPhase = 0;
    DrawGrid();
}

void CGraph::DrawGrid()
{
    if (gridDC.isNull())
        return;
    const int width = clientRect.width();
    const int height = clientRect.height();
    QPainter painter(&gridDC);
    painter.fillRect(clientRect, blackBrush);
    painter.setPen(gridPen);
    // Vertical lines over the whole picture, its extra step included: the frame of phase p shows
    // the columns p to W - 1 + p, and the grid must go on to the right edge in every phase.
    for (int x = 0; x < gridDC.width(); x += kGridStep)
        painter.drawLine(x, 0, x, height);
    for (int j = 0; j <= gridRows; ++j)
        painter.drawLine(0, j * kGridStep, width + kGridStep, j * kGridStep);
}

void CGraph::SetRange(int low, int high)
{
    const double below = std::abs(static_cast<double>(low));
    const double above = std::abs(static_cast<double>(high));
    const int height = clientRect.height();
    degreesPerPixel = height > 0 ? static_cast<float>((below + above) / height) : 0.0F;
    zeroY = TruncatedRow(height - RowsFor(below));
    lastY.fill(zeroY);
}

void CGraph::AddValues(int t1, int t2, int t3, int t4)
{
    const std::array<int, kSeriesCount> samples = {t1, t2, t3, t4};
    const int right = clientRect.width() - 1;
    QPainter painter;
    if (!plotDC.isNull())
        painter.begin(&plotDC);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        if (seriesEnabled[n].load() == 0)
            continue;
        const int y = TruncatedRow(zeroY - RowsFor(samples[n]));
        if (painter.isActive()) {
            painter.setPen(seriesPens[n]);
            painter.drawLine(right - 1, lastY[n], right, y);
        }
        lastY[n] = y;
    }
    if (painter.isActive()) {
        painter.end();
        MarkNewInk(right - 2);
    }
    ComposeFrame();
}

// The rows that the segments just drawn reach, from a column left of them to the picture's end.
void CGraph::MarkNewInk(int fromColumn)
{
    const int from = std::max(fromColumn, 0);
    const int width = plotDC.width();
    for (int y = 0; y < plotDC.height(); ++y) {
        const QRgb* row = Row(std::as_const(plotDC), y);
        if (Inked(row + from, row + width))
            inkFrames[static_cast<std::size_t>(y)] = width;
    }
}

void CGraph::ComposeFrame()
{
    ScrollTraces();
    if (!frameDC.isNull()) {
        const std::size_t rowBytes = static_cast<std::size_t>(frameDC.width()) * sizeof(QRgb);
        for (int y = 0; y < frameDC.height(); ++y)
            std::memcpy(Row(frameDC, y), Row(std::as_const(gridDC), y) + gridPhase, rowBytes);
        PaintScale();
        CombineTraces();
    }
    gridPhase = (gridPhase + 1) % kGridStep;
    // Only the picture changes; the border around it stays as it was painted.
    update(contentsRect());
}

double CGraph::RowsFor(double degrees) const
{
    if (degreesPerPixel != 0.0F)
        return degrees / static_cast<double>(degreesPerPixel);
    // A scale of no span: only 0 has a row.
    if (degrees == 0.0)
        return 0.0;
    return degrees > 0.0 ? kFarRows : -kFarRows;
}

void CGraph::ScrollTraces()
{
    if (plotDC.isNull())
        return;
    const std::size_t rowBytes = static_cast<std::size_t>(clientRect.width()) * sizeof(QRgb);
    for (int y = 0; y < plotDC.height(); ++y) {
        int& frames = inkFrames[static_cast<std::size_t>(y)];
        if (frames == 0)
            continue; // black moves into black
        QRgb* row = Row(plotDC, y);
        std::memmove(row, row + 1, rowBytes);
        // A row counts as black again only once it is seen to be.
        if (--frames == 0 && Inked(row, row + plotDC.width()))
            frames = plotDC.width();
    }
}

// Zero line and labels over whatever the picture holds, with a painter.
void CGraph::DrawScale(QImage& picture) const
{
    const int width = clientRect.width();
    const int height = clientRect.height();
    QPainter painter(&picture);
    painter.setPen(zeroPen);
    painter.drawLine(0, zeroY, width, zeroY);

    QFont labelFont = font();
    labelFont.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(labelFont);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(FromColorRef(kScaleColor));
    constexpr int flags = Qt::AlignLeft | Qt::AlignTop;
    painter.drawText(FromEdges(kLabelLeft, 0, kLabelRight, kLabelHeight), flags, QString::fromLatin1(kTopLabel));
    painter.drawText(FromEdges(kLabelLeft, zeroY - kLabelHeight, kLabelRight, zeroY), flags,
                     QString::fromLatin1(kZeroLabel));
    painter.drawText(FromEdges(kLabelLeft, height - kLabelHeight, kLabelRight, height), flags,
                     QString::fromLatin1(kBottomLabel));
}

// The scale is drawn once over black and kept as runs of its one colour; the labels are drawn
// without antialiasing, so each of their pixels is either the colour or untouched. Should the
// drawing ever hold a second colour, the frames draw it with a painter instead.
void CGraph::PaintScale()
{
    const QRgb scale = FromColorRef(kScaleColor).rgb();
    if (scaleInk.size != frameDC.size() || scaleInk.zeroY != zeroY || scaleInk.font != font()) {
        scaleInk = ScaleInk{};
        scaleInk.size = frameDC.size();
        scaleInk.zeroY = zeroY;
        scaleInk.font = font();
        QImage drawn = BlackPicture(frameDC.width(), frameDC.height());
        DrawScale(drawn);
        const QRgb black = FromColorRef(kBackColor).rgb();
        scaleInk.oneColour = true;
        for (int y = 0; y < drawn.height() && scaleInk.oneColour; ++y) {
            const QRgb* row = Row(std::as_const(drawn), y);
            for (int x = 0; x < drawn.width(); ++x) {
                if (row[x] == black)
                    continue;
                if (row[x] != scale) {
                    scaleInk.oneColour = false;
                    break;
                }
                if (!scaleInk.runs.empty() && scaleInk.runs.back().y == y && scaleInk.runs.back().right == x)
                    ++scaleInk.runs.back().right;
                else
                    scaleInk.runs.push_back(ScaleRun{y, x, x + 1});
            }
        }
    }
    if (!scaleInk.oneColour) {
        DrawScale(frameDC);
        return;
    }
    for (const ScaleRun& run : scaleInk.runs) {
        QRgb* row = Row(frameDC, run.y);
        std::fill(row + run.left, row + run.right, scale);
    }
}

// A pixel-wise OR: on black the traces keep their colours, and where they cross the grid or the
// zero line the colours mix (red over yellow stays yellow).
void CGraph::CombineTraces()
{
    // Each frame combines every pixel of the picture: several at a time, as one vector.
    using Pixels = std::uint32_t __attribute__((vector_size(16)));
    constexpr int kPixelsAtOnce = static_cast<int>(sizeof(Pixels) / sizeof(QRgb));
    const int width = frameDC.width();
    for (int y = 0; y < frameDC.height(); ++y) {
        if (inkFrames[static_cast<std::size_t>(y)] == 0)
            continue; // OR with black changes nothing
        QRgb* frame = Row(frameDC, y);
        const QRgb* traces = Row(std::as_const(plotDC), y);
        int x = 0;
        for (; x + kPixelsAtOnce <= width; x += kPixelsAtOnce) {
            Pixels shown;
            Pixels drawn;
            std::memcpy(&shown, frame + x, sizeof shown);
            std::memcpy(&drawn, traces + x, sizeof drawn);
            shown |= drawn;
            std::memcpy(frame + x, &shown, sizeof shown);
        }
        for (; x < width; ++x)
            frame[x] |= traces[x];
    }
}

void CGraph::paintEvent(QPaintEvent* event)
{
    // The border is drawn only where the region reaches it: each new frame repaints the picture
    // alone, and drawing the border costs more than copying the picture.
    if (!contentsRect().contains(event->rect()))
        QFrame::paintEvent(event);
    OnPaint();
}

void CGraph::OnPaint()
{
    QPainter painter(this);
    const QRect client = contentsRect();
    if (frameDC.size() != client.size())
        painter.fillRect(client, blackBrush);
    painter.drawImage(client.topLeft(), frameDC);
}

} // namespace kelvo
