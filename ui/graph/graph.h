// CGraph, the temperature strip chart in control 1106 of the main window: a black field inside a
// one-pixel black frame, with a dark-green 10-pixel grid, a yellow zero line, the scale labels
// "240 *C", "0" and "-40 *C", and one trace per sensor.
//
// Every sample moves the picture, grid and traces together, one pixel to the left and adds one
// column at the right edge. Nothing is kept but pixels: the traces live in a picture of their own
// that only ever scrolls, so a sample costs the same however long the graph has run.
//
// All drawing happens on the UI thread. The poll worker writes seriesEnabled directly.
#pragma once

#include <QBrush>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QPen>
#include <QRect>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kelvo {

class CGraph : public QFrame {
    Q_OBJECT

public:
    static constexpr int kSeriesCount = 4;
    // Grid spacing, and the extra width of the grid and trace pictures: one grid step, so that
    // any of the ten grid phases can be copied out of the grid picture.
    static constexpr int kGridStep = 10;

    // Colours, 0x00BBGGRR as the window's other colours. Series n belongs to sensor n and to the
    // legend label " канал n:", which shows the same colour.
    static constexpr std::uint32_t kBackColor = 0x00000000;
    static constexpr std::uint32_t kGridColor = 0x00408000;  // red 0, green 128, blue 64
    static constexpr std::uint32_t kScaleColor = 0x0000FFFF; // yellow: zero line and labels
    static constexpr std::array<std::uint32_t, kSeriesCount> kSeriesColors = {
        0x000000FF, // red
        0x0000FF00, // green
        0x00FFBF00, // red 0, green 191, blue 255
        0x00FFFFFF, // white
    };

    explicit CGraph(QWidget* parent = nullptr);
    ~CGraph() override;

    // Makes the three pictures, black, from the control's client size and draws the grid. The
    // window runs it once when it binds control 1106, after the control has its size. Run again,
    // it starts the graph afresh at the size the control has then, and SetRange must follow.
    void CreateBuffers();
    // The grid picture, drawn once.
    void DrawGrid();
    // The scale: low below zero and high above it, in degrees; both are taken by magnitude.
    void SetRange(int low, int high);
    // Scrolls the traces, builds the next frame and asks for a repaint.
    void ComposeFrame();
    // One sample of sensors 1 to 4, in whole degrees: a segment at the right edge for each series
    // whose flag is not 0, then the next frame.
    void AddValues(int t1, int t2, int t3, int t4);

    // Per series: 0 = not drawn, anything else = drawn. Written by the poll worker; each sample
    // reads each flag once.
    std::array<std::atomic<int>, kSeriesCount> seriesEnabled{};

    // What the graph holds, for the window's read-out and for tests.
    QRect ClientRect() const { return clientRect; }
    int GridRows() const { return gridRows; }
    int GridCols() const { return gridCols; }
    int GridPhase() const { return gridPhase; }
    int ZeroY() const { return zeroY; }
    float DegreesPerPixel() const { return degreesPerPixel; }
    // series 0 to 3
    int LastY(int series) const { return lastY.at(static_cast<std::size_t>(series)); }
    const QImage& GridPicture() const { return gridDC; }
    const QImage& PlotPicture() const { return plotDC; }
    const QImage& FramePicture() const { return frameDC; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Copies the finished frame into the client area.
    void OnPaint();

private:
    QRect clientRect;
    int gridRows = 0;
    int gridCols = 0;
    QBrush blackBrush;
    QPen gridPen;
    QPen zeroPen;
    std::array<QPen, kSeriesCount> seriesPens;
    QImage gridDC;
    QImage plotDC;
    QImage frameDC;
    int gridPhase = 0;
    std::array<int, kSeriesCount> lastY{};
    float degreesPerPixel = 0.0F;
    int zeroY = 0;

    // Per row of the traces' picture: 0 when the row is black, else how many more frames what was
    // drawn on it may still be in the picture. Black rows are neither scrolled nor combined: the
    // traces are a few rows deep where the picture is some hundred.
    std::vector<int> inkFrames;

    // The zero line and the labels, which every frame paints in one colour over the grid, as runs
    // of pixels: drawn once for a picture size, zero row and font, and set by hand each frame.
    struct ScaleRun {
        int y;
        int left;
        int right; // one past the last pixel
    };
    struct ScaleInk {
        QSize size;
        int zeroY = 0;
        QFont font;
        bool oneColour = false; // false: drawn with a painter every frame
        std::vector<ScaleRun> runs;
    };
    ScaleInk scaleInk;

    // Pixel rows that a number of degrees spans on the current scale.
    double RowsFor(double degrees) const;
    void ScrollTraces();
    void MarkNewInk(int fromColumn);
    void DrawScale(QImage& picture) const;
    void PaintScale();
    void CombineTraces();
};

} // namespace kelvo
