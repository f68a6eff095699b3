/*
 * Sets up what the graph tests share. A global gtest environment starts one QApplication on the
 * offscreen platform before any test runs. MakeGraph builds a graph in the window's initial state
 * by calling resize, CreateBuffers, SetRange and ComposeFrame in that order. The pixel helpers
 * compare exact QRgb values, and CoversRows is built on CountIn.
 */
#include "graph_test_support.h"

#include <QApplication>

namespace kelvo::graph_test {

namespace {

// The border is one pixel on each side, so the widget is 2 pixels larger than its client area.
constexpr int kBorderPixels = 1;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Tests run without a display; a developer's own setting still wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Creates the application only when none exists. If none was created here, TearDown resets
        // an empty pointer.
        if (QApplication::instance() == nullptr)
            app = std::make_unique<QApplication>(argc, argv);
    }

    void TearDown() override { app.reset(); }

private:
    // These are static because QApplication holds on to argc and argv for its whole life.
    static inline int argc = 1;
    static inline char name[] = "kelvo_graph_test";
    static inline char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

// Registering during static initialisation hands ownership to gtest, which runs SetUp before the
// first test.
[[maybe_unused]] const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

std::unique_ptr<CGraph> MakeGraph(int width, int height)
{
    auto graph = std::make_unique<CGraph>();
    graph->resize(width + 2 * kBorderPixels, height + 2 * kBorderPixels);
    graph->CreateBuffers();
    graph->SetRange(kLow, kHigh);
    graph->ComposeFrame();
    return graph;
}

void SetSeries(CGraph& graph, std::array<int, CGraph::kSeriesCount> flags)
{
    for (std::size_t n = 0; n < flags.size(); ++n)
        graph.seriesEnabled[n] = flags[n];
}

void AddSamples(CGraph& graph, int count, std::array<int, CGraph::kSeriesCount> sample)
{
    for (int i = 0; i < count; ++i)
        graph.AddValues(sample[0], sample[1], sample[2], sample[3]);
}

std::vector<int> ColumnsWith(const QImage& picture, int y, QRgb pixel)
{
    std::vector<int> columns;
    for (int x = 0; x < picture.width(); ++x) {
        if (picture.pixel(x, y) == pixel)
            columns.push_back(x);
    }
    return columns;
}

int CountIn(const QImage& picture, const QRect& area, QRgb pixel)
{
    int count = 0;
    // Clipping lets callers pass areas past the picture's edges, which count only the inside. An
    // area lying wholly outside counts 0.
    const QRect inside = area & picture.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += picture.pixel(x, y) == pixel ? 1 : 0;
    }
    return count;
}

bool CoversRows(const QImage& picture, const QRect& columns, int first, int last, QRgb pixel)
{
    for (int y = first; y <= last; ++y) {
        // Each row is checked as a one-row strip, stopping at the first row without the colour.
        // When first is greater than last, the function returns true.
        if (CountIn(picture, QRect(columns.left(), y, columns.width(), 1), pixel) == 0)
            return false;
    }
    return true;
}

} // namespace kelvo::graph_test

// Fontconfig keeps a cache for the life of the process that LeakSanitizer reports at exit; that
// one library is excused, every other leak still fails a sanitizer run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
