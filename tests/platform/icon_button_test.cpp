/*
 * Tests CIconButton by painting it inside a host widget of a fixed colour and reading pixel
 * colours from grabs. The two pictures are solid colours, so one pixel tells which picture is
 * drawn there. IconButtonTest::Make builds the host, an edit and the button, sets the pictures,
 * calls DrawTransparent, shows the window and parks the pointer, and each test calls it before
 * touching host, edit or button. The tests cover the hover and pressed pictures, check-box
 * toggling and clicks, accessibility, the disabled picture, focus drawing, the kept background
 * copy, picture placement and shrinking, caption ink and the balloon tip.
 */
#include "icon_button.h"

#include "balloon_tip.h"
#include "widget_test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace kelvo::platform {
namespace {

// The first picture given to SetPictures is filled with kActive and the second with kInactive, so
// a pixel of either colour names the picture drawn at that spot.
const QColor kActive(220, 20, 20);
const QColor kInactive(20, 20, 220);
// The host's window colour; a pixel of it inside the button means the background shows through
// there.
const QColor kHostColor(40, 160, 90);
const QSize kPictureSize(16, 16);
const QPoint kParking(190, 90); // a spot of the window away from the button

// A window of a known colour with an edit (to take the focus first) and the button under test.
class IconButtonTest : public test::WidgetTest {
protected:
    // Replaces any earlier host, so the previous edit and button go with it, since both are
    // children that the host owns.
    void Make(CIconButton::Kind kind, const QString& caption = {})
    {
        host = std::make_unique<QWidget>();
        host->setFixedSize(200, 100);
        SetHostColor(kHostColor);
        edit = new QLineEdit(host.get());
        edit->setGeometry(0, 0, 50, 20);
        button = new CIconButton(kind, host.get());
        button->setGeometry(60, 30, 80, 40);
        button->setText(caption);
        button->SetPictures(test::SolidPicture(kPictureSize, kActive), test::SolidPicture(kPictureSize, kInactive));
        // Called after the host colour is set and before showing; BackgroundCopyIsKeptUntilDropped
        // shows the button keeps the background it copied until DrawTransparent is called again.
        button->DrawTransparent();
        test::ShowAndExpose(host.get());
        // The pointer starts off the button, wherever an earlier test left it.
        QTest::mouseMove(host.get(), kParking);
    }

    // autoFillBackground makes the host actually paint the Window colour; without it the palette
    // change would not reach the grabbed pixels.
    void SetHostColor(const QColor& color)
    {
        QPalette palette = host->palette();
        palette.setColor(QPalette::Window, color);
        host->setPalette(palette);
        host->setAutoFillBackground(true);
    }

    // Grabs the button alone: with no caption the 16x16 picture is centred in the 80x40 button, so
    // the centre pixel lies inside the picture.
    QColor CentreColor() { return test::Grab(button).pixelColor(button->rect().center()); }
    // Grabs the host, not the button, and reads one pixel just inside the button's top-left
    // corner, where the background rather than the picture shows.
    QColor CornerColor() { return test::Grab(host.get()).pixelColor(button->geometry().topLeft() + QPoint(1, 1)); }

    std::unique_ptr<QWidget> host;
    QLineEdit* edit = nullptr;
    CIconButton* button = nullptr;
};

// Away from the pointer the push button shows the second picture; hover switches to the first and
// leaving switches back, polled with WaitFor because the repaint comes through events.
TEST_F(IconButtonTest, PushButtonShowsTheFirstPictureUnderThePointer)
{
    Make(CIconButton::Kind::PushButton);
    EXPECT_EQ(CentreColor(), kInactive);
    QTest::mouseMove(button, button->rect().center());
    EXPECT_TRUE(test::WaitFor([&] { return CentreColor() == kActive; }));
    QTest::mouseMove(host.get(), kParking);
    EXPECT_TRUE(test::WaitFor([&] { return CentreColor() == kInactive; }));
}

// setDown alone, with no mouse, is enough to draw the first picture, and the grab shows it
// straight away.
TEST_F(IconButtonTest, PushButtonShowsTheFirstPictureWhileHeldDown)
{
    Make(CIconButton::Kind::PushButton);
    button->setDown(true);
    EXPECT_EQ(CentreColor(), kActive);
}

TEST_F(IconButtonTest, CheckBoxFlipsOnEveryClickAndPassesTheClickOn)
{
    Make(CIconButton::Kind::CheckBox, QStringLiteral("Датчик 1:"));
    QSignalSpy clicks(button, &CIconButton::clicked);
    // With a caption the picture sits at the left edge, so the click lands kEdgeMargin + 8 across
    // (half the 16-pixel picture) at the button's vertical middle.
    const QPoint picture(CIconButton::kEdgeMargin + kPictureSize.width() / 2, button->height() / 2);
    // Three clicks from unchecked give 1, 0, 1; after each, GetCheck, Qt's isChecked and the drawn
    // picture must all agree.
    for (int expected : {1, 0, 1}) {
        QTest::mouseClick(button, Qt::LeftButton, {}, picture);
        EXPECT_EQ(button->GetCheck(), expected);
        EXPECT_EQ(button->isChecked(), expected == 1);
        EXPECT_EQ(test::Grab(button).pixelColor(picture), expected == 1 ? kActive : kInactive);
    }
    // Each of the three clicks is signalled once, whichever way it toggled.
    EXPECT_EQ(clicks.count(), 3);
    // The pointer over a check box does not light it.
    QTest::mouseMove(host.get(), kParking);
    // After the third click the box is checked, so kActive stays with the pointer gone: the check
    // state, not hover, picks the picture.
    EXPECT_EQ(test::Grab(button).pixelColor(picture), kActive);
}

TEST_F(IconButtonTest, SpaceKeyFlipsAFocusedToggle)
{
    // PushLikeCheckBox toggles like a check box: one Space press on the focused button takes the
    // check from 0 to 1 and emits clicked once.
    Make(CIconButton::Kind::PushLikeCheckBox);
    QSignalSpy clicks(button, &CIconButton::clicked);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(button->GetCheck(), 1);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(IconButtonTest, PushButtonHasNoCheckState)
{
    Make(CIconButton::Kind::PushButton);
    QSignalSpy clicks(button, &CIconButton::clicked);
    // SetCheck(1) on a push button is ignored: the check stays 0 and isChecked false after the
    // click, while the click is still signalled.
    button->SetCheck(1);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->GetCheck(), 0);
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(IconButtonTest, CheckStateReachesAssistiveTechnology)
{
    Make(CIconButton::Kind::CheckBox, QStringLiteral("Датчик 2:"));
    // The interface is queried right after Make; its role and name must come from the kind and
    // caption, and SetCheck must change the reported checked state with no event loop run in
    // between.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Датчик 2:"));
    EXPECT_FALSE(accessible->state().checked);
    button->SetCheck(1);
    EXPECT_TRUE(accessible->state().checked);
}

TEST_F(IconButtonTest, PushButtonReadsAsAButton)
{
    Make(CIconButton::Kind::PushButton, QStringLiteral("Закрыть"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
}

TEST_F(IconButtonTest, DisabledPictureDiffersFromBothEnabledOnes)
{
    Make(CIconButton::Kind::PushButton);
    // The whole enabled image is kept so the disabled one can be compared in full, not just at the
    // centre.
    const QImage enabled = test::Grab(button);
    button->setEnabled(false);
    const QColor disabled = CentreColor();
    EXPECT_NE(test::Grab(button), enabled);
    EXPECT_NE(disabled, kActive);
    EXPECT_NE(disabled, kInactive);
    // A disabled button does not light under the pointer.
    QTest::mouseMove(button, button->rect().center());
    // The disabled picture differs from both enabled ones, and the hover just made must leave it
    // unchanged.
    EXPECT_EQ(CentreColor(), disabled);
}

TEST_F(IconButtonTest, TabFocusDrawsNoFocusRectangle)
{
    Make(CIconButton::Kind::PushButton, QStringLiteral("Настройки"));
    // Tab moves keyboard focus only in an active window, so the test stops if the platform never
    // activates it.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    edit->setFocus();
    // Grabbed while the edit holds focus; the later grab can differ only through the focus change.
    const QImage unfocused = test::Grab(button);
    // The edit and the button are the host's only children, so Tab from the edit lands on the
    // button.
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(test::Grab(button), unfocused);
}

TEST_F(IconButtonTest, BackgroundCopyIsKeptUntilDropped)
{
    Make(CIconButton::Kind::PushButton);
    EXPECT_EQ(CornerColor(), kHostColor);
    EXPECT_TRUE(button->HasBackgroundCopy());

    const QColor changed(250, 240, 10);
    SetHostColor(changed);
    button->update();
    // Away from the button the host now paints the new colour, but after update() the button still
    // draws its stored copy of the old one.
    EXPECT_EQ(test::Grab(host.get()).pixelColor(kParking), changed);
    EXPECT_EQ(CornerColor(), kHostColor);

    // Calling DrawTransparent again retakes the copy, so the corner shows the new colour.
    button->DrawTransparent();
    EXPECT_EQ(CornerColor(), changed);
}

// Where the picture lies: left of the caption, right of it, or centred without one.
enum class Place { Left, Right, Centre };

// One placement case: the caption (empty for none), whether SetPictureRight is asked, and where
// the picture should land.
struct PlacementCase {
    const char* caption;
    bool pictureRight;
    Place expected;
};

class IconButtonPlacementTest : public IconButtonTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(IconButtonPlacementTest, PictureSitsWhereAsked)
{
    Make(CIconButton::Kind::PushButton, QString::fromUtf8(GetParam().caption));
    button->SetPictureRight(GetParam().pictureRight);
    const QImage image = test::Grab(button);
    QRect picture;
    // Unites every kInactive pixel into one rectangle; the size check that follows confirms it is
    // exactly the 16x16 picture.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == kInactive)
                picture |= QRect(x, y, 1, 1);
        }
    }
    EXPECT_EQ(picture.size(), kPictureSize);
    // For the 80-pixel-wide button, centred means (80 - 16) / 2 = 32, left means kEdgeMargin, and
    // right means 80 - kEdgeMargin - 16.
    int expectedLeft = (button->width() - kPictureSize.width()) / 2;
    if (GetParam().expected == Place::Left)
        expectedLeft = CIconButton::kEdgeMargin;
    else if (GetParam().expected == Place::Right)
        expectedLeft = button->width() - CIconButton::kEdgeMargin - kPictureSize.width();
    EXPECT_EQ(picture.left(), expectedLeft);
    // Centred vertically in every case: (40 - 16) / 2 = 12.
    EXPECT_EQ(picture.top(), (button->height() - kPictureSize.height()) / 2);
}

// Without a caption SetPictureRight makes no difference: both empty cases expect the centre.
INSTANTIATE_TEST_SUITE_P(Cases, IconButtonPlacementTest,
                         ::testing::Values(PlacementCase{"Сбросить", false, Place::Left},
                                           PlacementCase{"Сбросить", true, Place::Right},
                                           PlacementCase{"", false, Place::Centre},
                                           PlacementCase{"", true, Place::Centre}));

TEST_F(IconButtonTest, LargePictureIsShrunkToFit)
{
    Make(CIconButton::Kind::PushLikeCheckBox);
    // Shrinks the button to 30x20 after Make, so a 32x32 picture cannot fit at its own size.
    button->setGeometry(60, 30, 30, 20);
    button->SetPictures(test::SolidPicture(QSize(32, 32), kActive), test::SolidPicture(QSize(32, 32), kInactive));
    const QImage image = test::Grab(button);
    EXPECT_EQ(image.pixelColor(button->rect().center()), kInactive);
    // Drawn full size and centred, the 32x32 picture would cover pixel (0, 0); seeing the host
    // colour there shows it was scaled down.
    EXPECT_EQ(image.pixelColor(0, 0), kHostColor);
}

TEST_F(IconButtonTest, CaptionIsDrawnBesideThePicture)
{
    Make(CIconButton::Kind::PushButton);
    // Baseline: pixels that differ from the host colour with no caption, which the caption must
    // add to.
    const int withoutCaption = test::InkCount(test::Grab(button), kHostColor);
    button->setText(QStringLiteral("Подключиться"));
    const QImage image = test::Grab(button);
    EXPECT_GT(test::InkCount(image, kHostColor), withoutCaption);
    // The text lies right of the picture.
    const QImage text = image.copy(CIconButton::kEdgeMargin + kPictureSize.width(), 0, button->width(), button->height());
    EXPECT_FALSE(test::InkBounds(text, kHostColor).isEmpty());
}

TEST_F(IconButtonTest, BalloonTipPopsUpWhileThePointerRests)
{
    Make(CIconButton::Kind::PushButton);
    const QString text = QStringLiteral("Выйти из программы.");
    button->SetBalloonTip(text);
    // Tool tips come only to the active window.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    QTest::mouseMove(button, button->rect().center());
    BalloonTip* balloon = nullptr;
    // Polls until the balloon exists as a child of the button and is visible; the lambda also
    // stores it for the checks below.
    ASSERT_TRUE(test::WaitFor([&] { return (balloon = button->findChild<BalloonTip*>()) != nullptr && balloon->isVisible(); }));
    EXPECT_EQ(balloon->Text(), text);
    EXPECT_EQ(button->toolTip(), text);
    // The balloon's shape: rounded corners and a tail over the box.
    EXPECT_FALSE(balloon->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(balloon->mask().contains(QPoint(balloon->width() / 2, balloon->height() / 2)));
    EXPECT_GT(balloon->geometry().top(), button->mapToGlobal(button->rect().center()).y());

    // Moving off the button must hide the same balloon, polled because hiding comes through
    // events.
    QTest::mouseMove(host.get(), kParking);
    ASSERT_TRUE(test::WaitFor([&] { return !balloon->isVisible(); }));
}

} // namespace
} // namespace kelvo::platform
