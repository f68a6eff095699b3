// Traces: each sample adds a segment at the right edge for the series that are switched on, the
// traces scroll with the grid, and the frame shows them ORed over grid and zero line.
#include "graph_test_support.h"

#include <QPainter>
#include <QPen>

#include <cstring>
#include <random>
#include <utility>

namespace kelvo::graph_test {
namespace {

// Rows of the scale -40 .. 240 at 211 rows.
constexpr int kRowOf20 = 164;
constexpr int kRowOf100 = 104;
constexpr int kRowOf200 = 29;
constexpr int kRowOf300 = -46;
constexpr int kRowOf106 = 100; // a grid row

// After a sample, its segment starts in the third column from the right: drawn at
// kControlWidth - 2 and moved one column left by the frame the sample builds.
constexpr int kNewest = kControlWidth - 3;

// The columns of the newest segment.
QRect NewestColumns(int height)
{
    return QRect(kNewest, 0, 2, height);
}

struct OrCase {
    int series;
    QRgb onZeroLine; // the series' colour ORed with yellow
};

class GraphZeroValue : public ::testing::TestWithParam<OrCase> {};

// A constant 0 lies on the zero row; the frame shows it ORed with the yellow line.
TEST_P(GraphZeroValue, LiesOnTheZeroRowMixedWithTheZeroLine)
{
    const auto [series, onZeroLine] = GetParam();
    const auto graph = MakeGraph();
    std::array<int, 4> flags{};
    flags[static_cast<std::size_t>(series)] = 1;
    SetSeries(*graph, flags);
    AddSamples(*graph, 30, {0, 0, 0, 0});

    std::vector<int> expected;
    for (int x = kNewest - 29; x <= kNewest; ++x)
        expected.push_back(x);
    const QRgb color = kSeriesPixels[static_cast<std::size_t>(series)];
    EXPECT_EQ(ColumnsWith(graph->PlotPicture(), kZeroRow, color), expected);
    EXPECT_EQ(CountIn(graph->PlotPicture(), graph->PlotPicture().rect(), color), 30);

    const QImage& frame = graph->FramePicture();
    for (const int x : expected)
        EXPECT_EQ(frame.pixel(x, kZeroRow), onZeroLine) << "column " << x;
    EXPECT_EQ(frame.pixel(kNewest + 1, kZeroRow), kYellow);
    EXPECT_EQ(frame.pixel(kNewest - 30, kZeroRow), kYellow);
    EXPECT_EQ(ColumnsWith(frame, kZeroRow - 1, kYellow).size(), std::size_t{kControlWidth});
}

INSTANTIATE_TEST_SUITE_P(Series, GraphZeroValue,
                         ::testing::Values(OrCase{0, kYellow}, OrCase{1, kYellow}, OrCase{2, kWhite},
                                           OrCase{3, kWhite}));

TEST(GraphTrace, RedOnAGridRowMixesWithTheGrid)
{
    const auto graph = MakeGraph();
    SetSeries(*graph, {1, 0, 0, 0});
    AddSamples(*graph, 20, {106, 0, 0, 0});
    ASSERT_EQ(graph->LastY(0), kRowOf106);
    const QImage& frame = graph->FramePicture();
    for (int x = kNewest - 18; x <= kNewest; ++x)
        EXPECT_EQ(frame.pixel(x, kRowOf106), 0xFFFF8040) << "column " << x;
    EXPECT_EQ(frame.pixel(kNewest + 1, kRowOf106), kGrid);
}

TEST(GraphTrace, JumpDrawsASteepSegmentAtTheRightEdge)
{
    const auto graph = MakeGraph();
    SetSeries(*graph, {0, 1, 0, 0});
    AddSamples(*graph, 10, {0, 20, 0, 0});
    ASSERT_EQ(graph->LastY(1), kRowOf20);
    graph->AddValues(0, 100, 0, 0);
    EXPECT_EQ(graph->LastY(1), kRowOf100);

    const QImage& plot = graph->PlotPicture();
    EXPECT_TRUE(CoversRows(plot, NewestColumns(kControlHeight), kRowOf100 + 1, kRowOf20 - 1, kGreen));
    // Nothing green above the old level anywhere else, and nothing beyond the segment's ends.
    EXPECT_EQ(CountIn(plot, QRect(0, 0, kNewest, kRowOf20), kGreen), 0);
    EXPECT_EQ(CountIn(plot, QRect(0, 0, kControlWidth + 10, kRowOf100), kGreen), 0);
    // (The first sample climbed from the zero row, ten columns before.)
    EXPECT_EQ(CountIn(plot, QRect(kNewest - 9, kRowOf20 + 1, kControlWidth + 10, kControlHeight), kGreen), 0);
    EXPECT_EQ(CountIn(plot, QRect(kControlWidth - 1, 0, 11, kControlHeight), kGreen), 0);
    // The level before the jump is the horizontal run left of it.
    EXPECT_EQ(CountIn(plot, QRect(kNewest - 9, kRowOf20, 9, 1), kGreen), 9);
    // In the frame, green over black stays green and over a grid row takes up its blue.
    EXPECT_GT(CountIn(graph->FramePicture(), QRect(kNewest, 135, 2, 1), kGreen), 0);
    EXPECT_GT(CountIn(graph->FramePicture(), QRect(kNewest, 130, 2, 1), 0xFF00FF40), 0);
}

TEST(GraphTrace, SwitchedOffSeriesLeavesAGapAndResumesFromItsOldRow)
{
    const auto graph = MakeGraph();
    SetSeries(*graph, {1, 0, 0, 0});
    AddSamples(*graph, 5, {100, 0, 0, 0});
    SetSeries(*graph, {0, 0, 0, 0});
    AddSamples(*graph, 20, {200, 0, 0, 0});
    EXPECT_EQ(graph->LastY(0), kRowOf100);
    SetSeries(*graph, {1, 0, 0, 0});
    graph->AddValues(20, 0, 0, 0);
    EXPECT_EQ(graph->LastY(0), kRowOf20);

    const QImage& plot = graph->PlotPicture();
    // Samples 2 to 5 of 26 lie on the 100 row, 21 to 24 columns left of the newest.
    EXPECT_EQ(CountIn(plot, QRect(kNewest - 24, kRowOf100, 4, 1), kRed), 4);
    // The 20 samples taken while switched off left nothing.
    EXPECT_EQ(CountIn(plot, QRect(kNewest - 20, 0, 20, kControlHeight), kRed), 0);
    EXPECT_EQ(CountIn(plot, QRect(0, kRowOf200, kControlWidth + 10, 1), kRed), 0);
    // The segment after the gap runs from the old row down to the new one.
    EXPECT_TRUE(CoversRows(plot, NewestColumns(kControlHeight), kRowOf100, kRowOf20 - 1, kRed));
}

TEST(GraphTrace, ValueAboveTheRangeRunsToTheTopEdge)
{
    const auto graph = MakeGraph();
    SetSeries(*graph, {0, 0, 0, 1});
    AddSamples(*graph, 5, {0, 0, 0, 100});
    graph->AddValues(0, 0, 0, 300);
    EXPECT_EQ(graph->LastY(3), kRowOf300);
    EXPECT_TRUE(CoversRows(graph->FramePicture(), NewestColumns(kControlHeight), 0, kRowOf100 - 1, kWhite));

    // Staying above the range draws nothing; coming back starts from above the edge.
    graph->AddValues(0, 0, 0, 300);
    EXPECT_EQ(CountIn(graph->PlotPicture(), NewestColumns(kControlHeight), kWhite), 0);
    graph->AddValues(0, 0, 0, 100);
    EXPECT_TRUE(CoversRows(graph->PlotPicture(), NewestColumns(kControlHeight), 0, kRowOf100 - 1, kWhite));
}

TEST(GraphTrace, PointLeavesAtTheLeftEdgeAfterAboutWSamples)
{
    const auto graph = MakeGraph();
    SetSeries(*graph, {0, 0, 1, 0});
    graph->AddValues(0, 0, 100, 0);
    SetSeries(*graph, {0, 0, 0, 0});
    AddSamples(*graph, kNewest, {0, 0, 0, 0});
    EXPECT_GT(CountIn(graph->PlotPicture(), QRect(0, 0, 1, kControlHeight), kSky), 0);
    EXPECT_GT(CountIn(graph->FramePicture(), QRect(0, kRowOf100 + 1, 1, kZeroRow - kRowOf100 - 2), kSky), 0);
    // The rising segment's top pixel lies one column further right.
    AddSamples(*graph, 2, {0, 0, 0, 0});
    EXPECT_EQ(CountIn(graph->PlotPicture(), graph->PlotPicture().rect(), kSky), 0);
    EXPECT_EQ(CountIn(graph->FramePicture(), graph->FramePicture().rect(), kSky), 0);
}

// Each series in its own colour, all four in one sample.
TEST(GraphTrace, FourSeriesInTheirColours)
{
    const auto graph = MakeGraph();
    SetSeries(*graph, {1, 1, 1, 1});
    AddSamples(*graph, 10, {20, 100, 200, -30});
    const QImage& frame = graph->FramePicture();
    const std::array<int, 4> rows = {kRowOf20, kRowOf100, kRowOf200, 202};
    for (std::size_t n = 0; n < rows.size(); ++n) {
        EXPECT_EQ(graph->LastY(static_cast<int>(n)), rows[n]);
        EXPECT_EQ(frame.pixel(kNewest - 1, rows[n]), kSeriesPixels[n]) << "series " << n + 1;
    }
}

// Every frame as it must be, worked out from scratch: the traces drawn as segments at the right
// edge and moved one column left per frame, ORed over the grid at the frame's phase with the zero
// line and labels of the first frame on it. The values jump over the whole scale and beyond, the
// series are switched on and off, and for longer than the picture is wide all of them are off,
// so that traces reach every row and leave them again.
TEST(GraphTrace, EveryFrameEqualsThePictureComposedFromScratch)
{
    const auto graph = MakeGraph();
    const QImage first = graph->FramePicture();
    const int width = first.width();
    QImage traces(graph->PlotPicture().size(), QImage::Format_RGB32);
    traces.fill(kBlack);
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> degrees(-80, 320);
    std::array<int, CGraph::kSeriesCount> flags{1, 1, 1, 1};
    for (int sample = 0; sample < 4 * width; ++sample) {
        if (sample % 97 == 0) {
            for (int& flag : flags)
                flag = static_cast<int>(random() % 2);
        }
        const bool allOff = sample >= width && sample < 2 * width + 20;
        SetSeries(*graph, allOff ? std::array<int, CGraph::kSeriesCount>{} : flags);
        std::array<int, CGraph::kSeriesCount> before{};
        for (int n = 0; n < CGraph::kSeriesCount; ++n)
            before[static_cast<std::size_t>(n)] = graph->LastY(n);
        const int step = sample % 5 == 0 ? 300 : 20;
        std::array<int, CGraph::kSeriesCount> values{};
        for (int& value : values)
            value = sample % 5 == 0 ? degrees(random) : degrees(random) % step;
        graph->AddValues(values[0], values[1], values[2], values[3]);

        QPainter painter(&traces);
        for (int n = 0; n < CGraph::kSeriesCount; ++n) {
            if (graph->seriesEnabled[static_cast<std::size_t>(n)].load() == 0)
                continue;
            painter.setPen(QPen(QColor::fromRgb(kSeriesPixels[static_cast<std::size_t>(n)]), 1, Qt::SolidLine,
                                Qt::FlatCap, Qt::MiterJoin));
            painter.drawLine(width - 2, before[static_cast<std::size_t>(n)], width - 1, graph->LastY(n));
        }
        painter.end();
        for (int y = 0; y < traces.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(traces.scanLine(y));
            std::memmove(row, row + 1, static_cast<std::size_t>(width) * sizeof(QRgb));
        }
        ASSERT_EQ(graph->PlotPicture(), traces) << "sample " << sample;

        const int phase = (graph->GridPhase() + CGraph::kGridStep - 1) % CGraph::kGridStep;
        QImage expected(first.size(), QImage::Format_RGB32);
        for (int y = 0; y < expected.height(); ++y) {
            const auto* scale = reinterpret_cast<const QRgb*>(first.constScanLine(y));
            const auto* grid = reinterpret_cast<const QRgb*>(graph->GridPicture().constScanLine(y)) + phase;
            const auto* drawn = reinterpret_cast<const QRgb*>(std::as_const(traces).constScanLine(y));
            auto* row = reinterpret_cast<QRgb*>(expected.scanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = (scale[x] == kYellow ? kYellow : grid[x]) | drawn[x];
        }
        ASSERT_EQ(graph->FramePicture(), expected) << "sample " << sample;
    }
}

} // namespace
} // namespace kelvo::graph_test
