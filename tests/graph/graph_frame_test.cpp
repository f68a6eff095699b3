// The frame the graph shows before any sample: black field, grid, zero line and scale labels;
// the grid's scrolling; the control's paint; and sizes down to nothing.
#include "graph_test_support.h"

#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <climits>

namespace kelvo::graph_test {
namespace {

constexpr int W = kControlWidth;
constexpr int H = kControlHeight;

// Label rectangles (left, top, width, height): "240 *C" at the top, "0" above the zero line,
// "-40 *C" on the bottom edge.
const QRect kTopLabelArea(2, 0, 48, 20);
const QRect kZeroLabelArea(2, kZeroRow - 20, 48, 20);
const QRect kBottomLabelArea(2, H - 20, 48, 20);

bool InLabel(int x, int y)
{
    return kTopLabelArea.contains(x, y) || kZeroLabelArea.contains(x, y) || kBottomLabelArea.contains(x, y);
}

TEST(GraphFirstFrame, PicturesHaveTheirSizesAndStartBlack)
{
    const auto graph = MakeGraph();
    EXPECT_EQ(graph->ClientRect(), QRect(0, 0, W, H));
    EXPECT_EQ(graph->GridCols(), 41);
    EXPECT_EQ(graph->GridRows(), 21);
    EXPECT_EQ(graph->GridPicture().size(), QSize(W + 10, H));
    EXPECT_EQ(graph->PlotPicture().size(), QSize(W + 10, H));
    EXPECT_EQ(graph->FramePicture().size(), QSize(W, H));
    EXPECT_EQ(graph->FramePicture().format(), QImage::Format_RGB32);
    EXPECT_EQ(CountIn(graph->PlotPicture(), graph->PlotPicture().rect(), kBlack), (W + 10) * H);
}

TEST(GraphFirstFrame, ZeroLineIsTwoYellowRowsEndingAtZeroY)
{
    const auto graph = MakeGraph();
    ASSERT_EQ(graph->ZeroY(), kZeroRow);
    const QImage& frame = graph->FramePicture();
    EXPECT_EQ(ColumnsWith(frame, kZeroRow - 1, kYellow).size(), std::size_t{W});
    EXPECT_EQ(ColumnsWith(frame, kZeroRow, kYellow).size(), std::size_t{W});
    EXPECT_TRUE(ColumnsWith(frame, kZeroRow + 1, kYellow).empty());
    EXPECT_LT(ColumnsWith(frame, kZeroRow - 2, kYellow).size(), static_cast<std::size_t>(kZeroLabelArea.width()));
}

TEST(GraphFirstFrame, LabelsAreYellowInkInTheirRectanglesAndNowhereElse)
{
    const auto graph = MakeGraph();
    const QImage& frame = graph->FramePicture();
    // The "0" must stand clear above the zero line.
    const QRect zeroLabelAboveLine = kZeroLabelArea.adjusted(0, 0, 0, -2);
    for (const QRect& area : {kTopLabelArea, zeroLabelAboveLine, kBottomLabelArea})
        EXPECT_GT(CountIn(frame, area, kYellow), 5) << "no label ink in " << area.x() << "," << area.y();
    // "240 *C" and "-40 *C" are six characters, "0" one.
    EXPECT_GT(CountIn(frame, kTopLabelArea, kYellow), 2 * CountIn(frame, zeroLabelAboveLine, kYellow));
    EXPECT_GT(CountIn(frame, kBottomLabelArea, kYellow), 2 * CountIn(frame, zeroLabelAboveLine, kYellow));

    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const QRgb pixel = frame.pixel(x, y);
            if (pixel == kYellow)
                EXPECT_TRUE(InLabel(x, y) || y == kZeroRow - 1 || y == kZeroRow) << "stray yellow at " << x << "," << y;
            else
                EXPECT_TRUE(pixel == kBlack || pixel == kGrid) << "no trace yet, but " << std::hex << pixel;
        }
    }
}

// The labels are written in the control's font: a larger one shows in the next frame.
TEST(GraphFirstFrame, LabelsFollowTheControlsFont)
{
    const auto graph = MakeGraph();
    const int before = CountIn(graph->FramePicture(), kTopLabelArea, kYellow);
    QFont larger = graph->font();
    larger.setPixelSize(18);
    graph->setFont(larger);
    graph->ComposeFrame();
    EXPECT_GT(CountIn(graph->FramePicture(), kTopLabelArea, kYellow), before * 3 / 2);
}

// The first frame shows the grid at phase 0; every further frame moves it one pixel to the left,
// and after ten frames it is back where it was, right edge included.
TEST(GraphGrid, MovesOnePixelPerFrameAndRepeatsEveryTenFrames)
{
    const auto graph = MakeGraph();
    constexpr int kFreeRow = 35; // between two grid rows, clear of labels and zero line
    std::vector<QImage> frames;
    for (int frame = 0; frame < 20; ++frame) {
        const int phase = frame % 10;
        std::vector<int> expected;
        for (int x = 0; x < W; ++x) {
            if ((x + phase) % 10 == 0)
                expected.push_back(x);
        }
        EXPECT_EQ(ColumnsWith(graph->FramePicture(), kFreeRow, kGrid), expected) << "phase " << phase;
        EXPECT_EQ(ColumnsWith(graph->FramePicture(), 30, kGrid).size(), std::size_t{W}) << "phase " << phase;
        frames.push_back(graph->FramePicture().copy());
        EXPECT_EQ(graph->GridPhase(), (phase + 1) % 10);
        graph->ComposeFrame();
    }
    for (int frame = 0; frame < 10; ++frame) {
        EXPECT_EQ(frames[frame], frames[frame + 10]) << "frame " << frame;
        EXPECT_NE(frames[frame], frames[(frame + 1) % 10]) << "frame " << frame;
    }
}

TEST(GraphPaint, ControlShowsTheFrameInsideABlackBorder)
{
    const auto graph = MakeGraph();
    SetSeries(*graph, {1, 1, 1, 1});
    AddSamples(*graph, 3, {50, 100, 150, 200});
    const QImage shown = graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(W + 2, H + 2));
    EXPECT_EQ(shown.copy(1, 1, W, H), graph->FramePicture());
    EXPECT_EQ(CountIn(shown, QRect(0, 0, W + 2, 1), kBlack), W + 2);
    EXPECT_EQ(CountIn(shown, QRect(0, H + 1, W + 2, 1), kBlack), W + 2);
    EXPECT_EQ(CountIn(shown, QRect(0, 0, 1, H + 2), kBlack), H + 2);
    EXPECT_EQ(CountIn(shown, QRect(W + 1, 0, 1, H + 2), kBlack), H + 2);
}

// What the screen holds, not a fresh rendering: each new frame reaches it with the event loop's
// next paint, inside a border that stays black although only the picture is repainted.
TEST(GraphPaint, ScreenShowsEachNewFrameInsideItsBorder)
{
    const auto graph = MakeGraph();
    graph->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(graph.get()));
    SetSeries(*graph, {1, 1, 1, 1});
    const auto screen = [&graph] {
        return graph->screen()->grabWindow(graph->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    for (int sample = 0; sample < 3; ++sample) {
        AddSamples(*graph, 1, {50 + 40 * sample, 100, 150, 200});
        const QImage expected = graph->FramePicture();
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen().copy(1, 1, W, H) == expected; })) << "sample " << sample;
        const QImage shown = screen();
        ASSERT_EQ(shown.size(), QSize(W + 2, H + 2));
        EXPECT_EQ(CountIn(shown, QRect(0, 0, W + 2, 1), kBlack), W + 2);
        EXPECT_EQ(CountIn(shown, QRect(0, H + 1, W + 2, 1), kBlack), W + 2);
        EXPECT_EQ(CountIn(shown, QRect(0, 0, 1, H + 2), kBlack), H + 2);
        EXPECT_EQ(CountIn(shown, QRect(W + 1, 0, 1, H + 2), kBlack), H + 2);
    }
}

struct SizeCase {
    int width;
    int height;
};

class GraphSize : public ::testing::TestWithParam<SizeCase> {};

// Whatever the control's size, the graph draws what fits and nothing beyond its pictures.
TEST_P(GraphSize, DrawsWithoutHarm)
{
    const auto [width, height] = GetParam();
    const auto graph = MakeGraph(width, height);
    SetSeries(*graph, {1, 1, 1, 1});
    AddSamples(*graph, 12, {INT_MAX, INT_MIN, 0, 300});
    graph->SetRange(0, 0);
    AddSamples(*graph, 3, {5, -5, 0, INT_MIN});
    graph->SetRange(INT_MIN, INT_MIN);
    AddSamples(*graph, 3, {INT_MAX, INT_MIN, 0, 1});
    const QImage shown = graph->grab().toImage();
    EXPECT_EQ(shown.size(), QSize(width + 2, height + 2));
    if (width > 0 && height > 0)
        EXPECT_EQ(graph->FramePicture().size(), QSize(width, height));
    else
        EXPECT_TRUE(graph->FramePicture().isNull());
}

INSTANTIATE_TEST_SUITE_P(Sizes, GraphSize,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 1}, SizeCase{2, 2}, SizeCase{0, 40},
                                           SizeCase{40, 0}, SizeCase{1, 40}, SizeCase{40, 1}, SizeCase{9, 9}));

// Before it is bound the graph has no pictures; the window's calls must still be harmless.
TEST(GraphSize, UnboundGraphIgnoresDrawing)
{
    CGraph graph;
    graph.SetRange(kLow, kHigh);
    graph.ComposeFrame();
    graph.seriesEnabled[0] = 1;
    graph.AddValues(100, 0, 0, 0);
    EXPECT_TRUE(graph.FramePicture().isNull());
    EXPECT_EQ(graph.DegreesPerPixel(), 0.0F);
}

} // namespace
} // namespace kelvo::graph_test
