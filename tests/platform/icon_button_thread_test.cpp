// The poll worker sets the check state of icon buttons from its own thread.
#include "icon_button.h"

#include "widget_test_support.h"

#include <QTest>

#include <memory>
#include <thread>

namespace kelvo::platform {
namespace {

const QColor kActive(220, 20, 20);
const QColor kInactive(20, 20, 220);

class IconButtonThreadTest : public test::WidgetTest {
protected:
    void SetUp() override
    {
        button = std::make_unique<CIconButton>(CIconButton::Kind::CheckBox, nullptr);
        button->resize(40, 40);
        button->SetPictures(test::SolidPicture(QSize(16, 16), kActive), test::SolidPicture(QSize(16, 16), kInactive));
        test::ShowAndExpose(button.get());
    }

    QColor CentreColor() { return test::Grab(button.get()).pixelColor(button->rect().center()); }

    std::unique_ptr<CIconButton> button;
};

TEST_F(IconButtonThreadTest, SetCheckFromAnotherThreadRepaintsOnTheButtonsThread)
{
    std::thread(&CIconButton::SetCheck, button.get(), 1).join();
    // The state is there at once; the button shows it once its own thread has run.
    EXPECT_EQ(button->GetCheck(), 1);
    ASSERT_TRUE(test::WaitFor([&] { return button->isChecked(); }));
    EXPECT_EQ(CentreColor(), kActive);

    std::thread(&CIconButton::SetCheck, button.get(), 0).join();
    EXPECT_EQ(button->GetCheck(), 0);
    ASSERT_TRUE(test::WaitFor([&] { return !button->isChecked(); }));
    EXPECT_EQ(CentreColor(), kInactive);
}

// Many quick changes end in the last one, whatever order the queued repaints run in.
TEST_F(IconButtonThreadTest, LastOfManyChangesWins)
{
    std::thread worker([this] {
        for (int i = 0; i < 1000; ++i)
            button->SetCheck(i % 2);
        button->SetCheck(1);
    });
    worker.join();
    ASSERT_TRUE(test::WaitFor([&] { return button->isChecked() && CentreColor() == kActive; }));
    EXPECT_EQ(button->GetCheck(), 1);
}

} // namespace
} // namespace kelvo::platform
