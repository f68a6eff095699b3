// The cost of one sample of the temperature graph: AddValues with the four series on (one segment
// each, then the frame it builds: scroll, grid copy, zero line, three labels, the OR of the
// traces), beside the same sample with every series off and a bare ComposeFrame; and the memory
// of the three pictures. Sizes are client areas in pixels: control 1106 of the main window first.
#include "graph.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using kelvo::CGraph;

constexpr int kBorderPixels = 1;
constexpr std::array<std::array<int, 2>, 2> kSizes = {{{415, 211}, {1000, 500}}};

std::unique_ptr<CGraph> MakeGraph(const benchmark::State& state, int enabled)
{
    auto graph = std::make_unique<CGraph>();
    graph->resize(static_cast<int>(state.range(0)) + 2 * kBorderPixels,
                  static_cast<int>(state.range(1)) + 2 * kBorderPixels);
    graph->CreateBuffers();
    graph->SetRange(-40, 240);
    graph->ComposeFrame();
    for (auto& flag : graph->seriesEnabled)
        flag = enabled;
    return graph;
}

void AddValues(benchmark::State& state, int enabled)
{
    const auto graph = MakeGraph(state, enabled);
    int second = 0;
    for (auto _ : state) {
        // Moving values, so every segment has its own slope.
        const int t = static_cast<int>(100 + 120 * std::sin(second * 0.05));
        graph->AddValues(t, 240 - t, t / 2, -t / 4);
        ++second;
    }
    benchmark::DoNotOptimize(graph->FramePicture().constBits());
    state.counters["pixels"] = static_cast<double>(state.range(0) * state.range(1));
}

void BM_AddValuesFourSeries(benchmark::State& state)
{
    AddValues(state, 1);
}

void BM_AddValuesNoSeries(benchmark::State& state)
{
    AddValues(state, 0);
}

void BM_ComposeFrame(benchmark::State& state)
{
    const auto graph = MakeGraph(state, 0);
    for (auto _ : state)
        graph->ComposeFrame();
    benchmark::DoNotOptimize(graph->FramePicture().constBits());
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    for (const auto& [width, height] : kSizes)
        bench->Args({width, height});
    bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_AddValuesFourSeries)->Apply(Sizes);
BENCHMARK(BM_AddValuesNoSeries)->Apply(Sizes);
BENCHMARK(BM_ComposeFrame)->Apply(Sizes);

void PrintMemory()
{
    for (const auto& [width, height] : kSizes) {
        CGraph graph;
        graph.resize(width + 2 * kBorderPixels, height + 2 * kBorderPixels);
        graph.CreateBuffers();
        const auto grid = graph.GridPicture().sizeInBytes();
        const auto plot = graph.PlotPicture().sizeInBytes();
        const auto frame = graph.FramePicture().sizeInBytes();
        std::printf("pictures of a %d x %d graph: grid %lld + traces %lld + frame %lld = %lld bytes (%.1f KiB)\n",
                    width, height, static_cast<long long>(grid), static_cast<long long>(plot),
                    static_cast<long long>(frame), static_cast<long long>(grid + plot + frame),
                    static_cast<double>(grid + plot + frame) / 1024.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PrintMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
