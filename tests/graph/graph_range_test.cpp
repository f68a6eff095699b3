// The scale: degrees per pixel kept as a 32-bit float, rows truncated towards zero.
#include "graph_test_support.h"

#include <climits>
#include <utility>
#include <vector>

namespace kelvo::graph_test {
namespace {

struct RangeCase {
    int height;
    int low;
    int high;
    float degreesPerPixel;
    int zeroY;
};

class GraphRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(GraphRange, ScaleAndZeroRow)
{
    const RangeCase c = GetParam();
    const auto graph = MakeGraph(50, c.height);
    graph->SetRange(c.low, c.high);
    EXPECT_EQ(graph->DegreesPerPixel(), c.degreesPerPixel);
    EXPECT_EQ(graph->ZeroY(), c.zeroY);
    for (int n = 0; n < CGraph::kSeriesCount; ++n)
        EXPECT_EQ(graph->LastY(n), c.zeroY) << "series " << n + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphRange,
    ::testing::Values(
        // The window's range: 211 - 30.14..., truncated.
        RangeCase{211, -40, 240, 1.32701420783996582F, 180},
        // Only the magnitudes count.
        RangeCase{211, 40, -240, 1.32701420783996582F, 180},
        RangeCase{7, -40, 240, 40.0F, 6},
        // The float is what divides: 16.666666 makes 50 degrees 3.0000001 rows, not 3.
        RangeCase{9, -50, 100, 16.666666030883789F, 5},
        RangeCase{12, -20, 60, 6.666666507720947F, 8},
        // No room below zero: the zero line lies just under the picture.
        RangeCase{100, 0, 100, 1.0F, 100},
        // Magnitudes of the extreme ints.
        RangeCase{100, INT_MIN, INT_MAX, 42949672.0F, 49},
        // A scale of no span: only 0 has a row, the bottom edge.
        RangeCase{100, 0, 0, 0.0F, 100}));

struct RowCase {
    int value;
    int row;
};

class GraphRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(GraphRow, SampleRowIsTruncatedTowardsZero)
{
    const auto [value, row] = GetParam();
    const auto graph = MakeGraph();
    SetSeries(*graph, {0, 1, 0, 0});
    graph->AddValues(0, value, 0, 0);
    EXPECT_EQ(graph->LastY(1), row);
}

INSTANTIATE_TEST_SUITE_P(WindowScale, GraphRow,
                         ::testing::Values(RowCase{0, kZeroRow}, RowCase{20, 164}, RowCase{100, 104},
                                           // -0.857 and -1.61: towards zero, not down.
                                           RowCase{240, 0}, RowCase{241, -1}, RowCase{300, -46},
                                           RowCase{-40, 210}, RowCase{-41, 210}, RowCase{-42, 211}));

// A new scale moves the zero line and the "0" label with the next frame.
TEST(GraphRange, NextFrameDrawsTheScaleAtTheNewZeroRow)
{
    const auto graph = MakeGraph();
    for (const auto& [low, high] : {std::pair{-100, 100}, std::pair{-40, 240}, std::pair{-10, 50}}) {
        graph->SetRange(low, high);
        graph->ComposeFrame();
        const QImage& frame = graph->FramePicture();
        const int zero = graph->ZeroY();
        std::vector<int> yellowRows;
        for (int y = 0; y < frame.height(); ++y) {
            if (frame.pixel(frame.width() - 1, y) == kYellow)
                yellowRows.push_back(y);
        }
        EXPECT_EQ(yellowRows, (std::vector<int>{zero - 1, zero})) << low << " to " << high;
        EXPECT_GT(CountIn(frame, QRect(2, zero - 20, 48, 18), kYellow), 0) << "the 0 above the line";
    }
}

TEST(GraphRow, ScaleOfNoSpanPutsEveryOtherValueOffThePicture)
{
    const auto graph = MakeGraph(50, 100);
    graph->SetRange(0, 0);
    SetSeries(*graph, {1, 1, 1, 0});
    graph->AddValues(1, -1, 0, 0);
    EXPECT_LT(graph->LastY(0), 0);
    EXPECT_GE(graph->LastY(1), 100);
    EXPECT_EQ(graph->LastY(2), 100);
}

} // namespace
} // namespace kelvo::graph_test
