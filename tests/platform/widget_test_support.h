// What the widget tests share: one QApplication on the offscreen platform, made on first use,
// and small helpers that look at real pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

#include <functional>

class QApplication;
class QWidget;

namespace kelvo::platform::test {

// Made once, on the first call, and never destroyed: widgets of every test may outlive a test
// body, but never the process.
QApplication* EnsureApplication();

class WidgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
};

// Runs the event loop until the condition holds; false if it never did within a few seconds.
// (Qt's QTRY macros report to QTest's own result log, which GoogleTest never reads.)
bool WaitFor(const std::function<bool()>& condition);

// Shows a top-level widget and waits until the platform has exposed it.
void ShowAndExpose(QWidget* window);

// What the widget paints now, as 32-bit ARGB.
QImage Grab(QWidget* widget);

QPixmap SolidPicture(QSize size, const QColor& color);

// Pixels that differ from `background`.
QRect InkBounds(const QImage& image, const QColor& background);
int InkCount(const QImage& image, const QColor& background);

// The text drawn in `image` ends with an ellipsis: in the last `dotsWidth` columns of the ink,
// the ink is a band less than half the ink's height in its lower half, as dots on the baseline.
bool InkEndsWithDots(const QImage& image, const QColor& background, int dotsWidth);

// Anti-aliased text is a blend of its colour into the background. Of the pixels that are such a
// blend of `background` towards `ink`, the largest share of `ink` found: near 1 where the text
// is drawn in `ink`, 0 where nothing is.
double StrongestBlend(const QImage& image, const QColor& background, const QColor& ink);

} // namespace kelvo::platform::test
