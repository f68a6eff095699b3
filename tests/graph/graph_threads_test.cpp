// The poll worker switches the series while the UI thread draws: the flags are the only words the
// two threads share.
#include "graph_test_support.h"

#include <atomic>
#include <thread>

namespace kelvo::graph_test {
namespace {

TEST(GraphThreads, WorkerSwitchesSeriesWhileTheWindowDraws)
{
    const auto graph = MakeGraph();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int cycle = 0; !stop.load(); ++cycle) {
            for (int n = 0; n < CGraph::kSeriesCount; ++n)
                graph->seriesEnabled[static_cast<std::size_t>(n)] = (cycle >> n) & 1;
        }
        // The worker's last read: sensors 1 and 3 in use.
        SetSeries(*graph, {1, 0, 1, 0});
    });
    for (int second = 0; second < 300; ++second) {
        graph->AddValues(second % 240, 100, 200 - second % 200, -30);
        if (second % 50 == 0)
            static_cast<void>(graph->grab());
    }
    stop = true;
    worker.join();

    // The flags the worker left decide the next sample.
    AddSamples(*graph, 2, {20, 60, 100, 140});
    const QImage& plot = graph->PlotPicture();
    const QRect newest(kControlWidth - 3, 0, 1, kControlHeight);
    EXPECT_GT(CountIn(plot, newest, kRed), 0);
    EXPECT_GT(CountIn(plot, newest, kSky), 0);
    EXPECT_EQ(CountIn(plot, newest, kGreen), 0);
    EXPECT_EQ(CountIn(plot, newest, kWhite), 0);
}

} // namespace
} // namespace kelvo::graph_test
