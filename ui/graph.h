// CGraph, the temperature strip chart in control 1106 of the main window: a black field inside a
// one-pixel black frame. The window talks to it through SetRange, ComposeFrame and AddValues, and
// the poll worker switches its series with seriesEnabled.
#pragma once

#include <QFrame>

#include <array>
#include <atomic>

namespace kelvo {

class CGraph : public QFrame {
    Q_OBJECT

public:
    static constexpr int kSeriesCount = 4;

    explicit CGraph(QWidget* parent = nullptr);

    // The scale of the picture, low below zero and high above it, in degrees.
    void SetRange(int low, int high);
    // Builds the next frame and repaints.
    void ComposeFrame();
    // One sample of the four sensors, in whole degrees.
    void AddValues(int t1, int t2, int t3, int t4);

    // Per series: 0 = not drawn. Written by the poll worker.
    std::array<std::atomic<int>, kSeriesCount> seriesEnabled{};

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvo
