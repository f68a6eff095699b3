#include "widget_test_support.h"

#include "modal_patience.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kelvo::platform::test {

QApplication* EnsureApplication()
{
    static int argc = 1;
    static char name[] = "kelvo_platform_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Tests run without a display; a developer's own setting still wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* made = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        // Every modal run of these tests ends within its patience, failed and closed if need be.
        static ::kelvo::test::ModalPatience patience;
        return made;
    }();
    return app;
}

bool WaitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition);
}

void ShowAndExpose(QWidget* window)
{
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
}

QImage Grab(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QPixmap SolidPicture(QSize size, const QColor& color)
{
    QPixmap picture(size);
    picture.fill(color);
    return picture;
}

QRect InkBounds(const QImage& image, const QColor& background)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() != background.rgb())
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

int InkCount(const QImage& image, const QColor& background)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).rgb() != background.rgb() ? 1 : 0;
    }
    return count;
}

bool InkEndsWithDots(const QImage& image, const QColor& background, int dotsWidth)
{
    const QRect ink = InkBounds(image, background);
    if (ink.isEmpty())
        return false;
    const QRect tail = InkBounds(image.copy(ink.right() - dotsWidth + 1, 0, dotsWidth, image.height()), background);
    return !tail.isEmpty() && tail.top() > ink.center().y() && tail.height() * 2 < ink.height();
}

double StrongestBlend(const QImage& image, const QColor& background, const QColor& ink)
{
    // Channel tolerance for rounding in the blend.
    constexpr double kTolerance = 4.0;
    const double back[3] = {double(background.red()), double(background.green()), double(background.blue())};
    const double span[3] = {ink.red() - back[0], ink.green() - back[1], ink.blue() - back[2]};
    int widest = 0;
    for (int c = 1; c < 3; ++c)
        widest = std::abs(span[c]) > std::abs(span[widest]) ? c : widest;
    double strongest = 0.0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const double value[3] = {double(pixel.red()), double(pixel.green()), double(pixel.blue())};
            const double share = (value[widest] - back[widest]) / span[widest];
            if (share < 0.0 || share > 1.0)
                continue;
            bool blend = true;
            for (int c = 0; c < 3; ++c)
                blend = blend && std::abs(back[c] + share * span[c] - value[c]) <= kTolerance;
            if (blend)
                strongest = std::max(strongest, share);
        }
    }
    return strongest;
}

} // namespace kelvo::platform::test

// Fontconfig keeps a cache for the life of the process that LeakSanitizer reports at exit; that
// one library is excused, every other leak still fails a sanitizer run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// Qt hands its posted events between threads under futex locks of its own, which ThreadSanitizer
// cannot see (Qt is not instrumented): an event Qt allocates on the posting thread and frees after
// delivering it would be reported as a race. Calls that Qt itself makes into the sanitizer's
// interceptors are therefore not checked; every access of our own code still is, whatever Qt
// frames lie below it.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
