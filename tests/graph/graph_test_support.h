// What the graph tests share: a QApplication on the offscreen platform, a graph at a chosen
// client size with its first frame, and pixel look-ups on its pictures.
#pragma once

#include "graph.h"

#include <QImage>
#include <QRect>
#include <QRgb>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace kelvo::graph_test {

// Pixels as a Format_RGB32 picture reads back: 0xAARRGGBB with alpha 0xFF.
inline constexpr QRgb kBlack = 0xFF000000;
inline constexpr QRgb kGrid = 0xFF008040;
inline constexpr QRgb kYellow = 0xFFFFFF00;
inline constexpr QRgb kRed = 0xFFFF0000;
inline constexpr QRgb kGreen = 0xFF00FF00;
inline constexpr QRgb kSky = 0xFF00BFFF;
inline constexpr QRgb kWhite = 0xFFFFFFFF;
inline constexpr std::array<QRgb, CGraph::kSeriesCount> kSeriesPixels = {kRed, kGreen, kSky, kWhite};

// Client area of control 1106 in the main window with the dialog font.
inline constexpr int kControlWidth = 415;
inline constexpr int kControlHeight = 211;
// The scale the window sets, and the rows it gives at that height.
inline constexpr int kLow = -40;
inline constexpr int kHigh = 240;
inline constexpr int kZeroRow = 180;

// A graph whose client area is width x height, bound (pictures made), scaled -40 to 240 and
// showing its first frame, as the window's initialisation leaves it.
std::unique_ptr<CGraph> MakeGraph(int width = kControlWidth, int height = kControlHeight);

// Switches the series on (1) or off (0).
void SetSeries(CGraph& graph, std::array<int, CGraph::kSeriesCount> flags);

// The same sample, `count` times.
void AddSamples(CGraph& graph, int count, std::array<int, CGraph::kSeriesCount> sample);

// Columns of row y whose pixel is `pixel`.
std::vector<int> ColumnsWith(const QImage& picture, int y, QRgb pixel);

// Pixels inside `area` that are `pixel`.
int CountIn(const QImage& picture, const QRect& area, QRgb pixel);

// Every row from `first` to `last` has `pixel` in at least one of the columns of `columns`.
bool CoversRows(const QImage& picture, const QRect& columns, int first, int last, QRgb pixel);

} // namespace kelvo::graph_test
