// kelvo-graph-shots [WIDTH HEIGHT [DIRECTORY]]: runs the graph as the connected program would for a
// few hundred seconds and saves what control 1106 shows as graph-*.png (default directory
// /tmp/kelvo-shots). WIDTH x HEIGHT is the client size in pixels; without it, the size control 1106
// gets in the main window with the dialog font.
#include "graph.h"

#include "dialog_resources.h"
#include "dialog_units.h"
#include "main_dialog_ids.h"
#include "screenshot.h"

#include <QApplication>
#include <QDir>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace {

using kelvo::CGraph;

constexpr char kDefaultDirectory[] = "/tmp/kelvo-shots";
constexpr int kBorderPixels = 1;
constexpr int kSamples = 420;
// Sensor 4 is switched off for a while, as the worker does when its register reads 0.
constexpr int kSensor4OffFrom = 150;
constexpr int kSensor4OffUntil = 230;
constexpr int kZoom = 4;
constexpr int kZoomedColumns = 60;

QFont DialogFontOfMainWindow()
{
    const auto& dialog = kelvo::MainDialogTemplate();
    return kelvo::platform::DialogFont(dialog.fontFace, dialog.fontPoints);
}

QSize ControlClientSize()
{
    const auto& dialog = kelvo::MainDialogTemplate();
    const auto base = kelvo::platform::BaseUnitsOf(DialogFontOfMainWindow());
    for (const auto& control : dialog.controls) {
        if (control.id == kelvo::main_dlg::kGraph) {
            const QSize outer = kelvo::platform::ToPixels(QSize(control.width, control.height), base);
            return outer - QSize(2 * kBorderPixels, 2 * kBorderPixels);
        }
    }
    return {};
}

// Four moving series: one swinging through zero, one around zero, one running off the top of
// the scale, and one climbing slowly.
std::array<int, CGraph::kSeriesCount> Sample(int second)
{
    const double t = second;
    const double pi = std::numbers::pi;
    return {static_cast<int>(std::lround(100 + 120 * std::sin(2 * pi * t / 160))),
            static_cast<int>(std::lround(20 + 50 * std::sin(2 * pi * t / 45))),
            static_cast<int>(std::lround(190 + 80 * std::sin(2 * pi * t / 120 + 1))),
            static_cast<int>(std::lround(-35 + 0.4 * t))};
}

bool Save(QWidget& widget, const QString& directory, const char* name)
{
    const QString path = QDir(directory).filePath(QString::fromLatin1(name));
    const bool saved = kelvo::platform::SaveScreenshot(&widget, path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QSize client = ControlClientSize();
    if (argc >= 3)
        client = QSize(std::atoi(argv[1]), std::atoi(argv[2]));
    const QString directory = argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString::fromLatin1(kDefaultDirectory);
    std::printf("graph client area %d x %d pixels\n", client.width(), client.height());

    CGraph graph;
    graph.setFont(DialogFontOfMainWindow());
    graph.resize(client + QSize(2 * kBorderPixels, 2 * kBorderPixels));
    graph.CreateBuffers();
    graph.SetRange(-40, 240);
    graph.ComposeFrame();
    bool saved = Save(graph, directory, "graph-start.png");

    for (auto& flag : graph.seriesEnabled)
        flag = 1;
    for (int second = 0; second < kSamples; ++second) {
        graph.seriesEnabled[3] = second >= kSensor4OffFrom && second < kSensor4OffUntil ? 0 : 1;
        const auto t = Sample(second);
        graph.AddValues(t[0], t[1], t[2], t[3]);
        if (second == kSensor4OffUntil - 1)
            saved = Save(graph, directory, "graph-sensor4-off.png") && saved;
    }
    saved = Save(graph, directory, "graph-running.png") && saved;

    // The newest columns, enlarged, to see single pixels.
    const QImage& frame = graph.FramePicture();
    const int columns = std::min(kZoomedColumns, frame.width());
    const QImage edge = frame.copy(frame.width() - columns, 0, columns, frame.height())
                            .scaled(columns * kZoom, frame.height() * kZoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QString edgePath = QDir(directory).filePath(QStringLiteral("graph-right-edge-x4.png"));
    const bool edgeSaved = edge.save(edgePath, "PNG");
    std::printf("%s %s\n", edgeSaved ? "saved" : "FAILED", qPrintable(edgePath));
    return saved && edgeSaved ? EXIT_SUCCESS : EXIT_FAILURE;
}
