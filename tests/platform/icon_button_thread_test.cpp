// The poll worker sets the check state of icon buttons from its own thread.
#include "icon_button.h"

#include "widget_test_support.h"

#include <QTest>
#include <QThread>

#include <atomic>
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

// The worker changes the state while the button's thread reads it and paints: Qt's copy of the
// state only ever changes on the button's thread, and after the last change the button shows it.
TEST_F(IconButtonThreadTest, ChangesWhileTheButtonPaintsEndInTheLastOne)
{
    constexpr int kChanges = 2000;
    std::atomic<int> toggledElsewhere{0};
    QObject::connect(button.get(), &QAbstractButton::toggled, button.get(), [&] {
        if (QThread::currentThread() != button->thread())
            toggledElsewhere.fetch_add(1);
    }, Qt::DirectConnection);
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        started.store(true);
        for (int i = 0; i < kChanges; ++i) {
            button->SetCheck(i % 2);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
        button->SetCheck(1);
        finished.store(true);
    });
    // Reads and paints on this thread for as long as the worker writes.
    int looks = 0;
    const bool ended = test::WaitFor([&] {
        const int check = button->GetCheck();
        EXPECT_TRUE(check == 0 || check == 1) << check;
        (void)CentreColor();
        looks += started.load() ? 1 : 0;
        return finished.load() && button->isChecked() && CentreColor() == kActive;
    });
    worker.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(button->GetCheck(), 1);
    EXPECT_EQ(toggledElsewhere.load(), 0);
    EXPECT_GT(looks, 0);
}

} // namespace
} // namespace kelvo::platform
