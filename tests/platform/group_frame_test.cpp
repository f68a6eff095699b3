// A group repaints only what a region reaches of its own drawing: whatever part of it a repaint
// covers, the screen ends up as a full painting of the group would show it.
#include "group_frame.h"
#include "widget_test_support.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

namespace kelvo::platform::test {
namespace {

struct RepaintCase {
    const char* name;
    QRect area;
};

class GroupFrameRepaint : public WidgetTest, public ::testing::WithParamInterface<RepaintCase> {};

TEST_P(GroupFrameRepaint, ScreenMatchesAFullPainting)
{
    QWidget window;
    window.resize(220, 140);
    auto* group = new GroupFrame(QStringLiteral("Group title"), &window);
    group->setGeometry(10, 10, 200, 120);
    ShowAndExpose(&window);
    const auto screen = [&window] {
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const QImage full = Grab(&window);
    ASSERT_TRUE(WaitFor([&] { return screen() == full; }));

    // The area is covered with another colour and uncovered: the group paints that area again,
    // and a part of its own drawing it left out would show the cover's colour or none.
    QWidget cover(&window);
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, Qt::magenta);
    cover.setPalette(palette);
    cover.setGeometry(GetParam().area.translated(group->pos()));
    cover.show();
    ASSERT_TRUE(WaitFor([&] { return screen() != full; }));
    cover.hide();
    EXPECT_TRUE(WaitFor([&] { return screen() == full; }));
}

INSTANTIATE_TEST_SUITE_P(Areas, GroupFrameRepaint,
                         ::testing::Values(RepaintCase{"Inside", QRect(40, 50, 60, 30)},
                                           RepaintCase{"AcrossTheBottomLine", QRect(40, 100, 60, 30)},
                                           RepaintCase{"AcrossTheLeftLine", QRect(0, 40, 20, 30)},
                                           RepaintCase{"OnTheRightLineOnly", QRect(199, 40, 1, 30)},
                                           RepaintCase{"TheTitleOnly", QRect(12, 0, 30, 6)},
                                           RepaintCase{"Everything", QRect(0, 0, 200, 120)}),
                         [](const ::testing::TestParamInfo<RepaintCase>& test) { return std::string(test.param.name); });

} // namespace
} // namespace kelvo::platform::test
