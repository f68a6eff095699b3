/*
 * Tests ShowMessageBox, which opens a modal QMessageBox and returns only once it is closed. Each
 * test therefore first queues CloseWhenOpen, whose timer runs inside the box's own event loop,
 * records what the box shows into a Seen and closes it by key or click. The parameterised cases
 * pair each MessageIcon with the QMessageBox icon it must map to and a way of closing. Further
 * tests check centring on the screen without an owner, parenting with one, and how
 * MessageIconOfType reads icon bits from a type value.
 */
#include "message_box.h"

#include "modal_patience.h"
#include "widget_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace kelvo::platform {
namespace {

// What the open box showed, read while it was open.
struct Seen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasIconPicture = false;
    // The text label's height and its font's line spacing, compared to prove the text spans two
    // lines.
    int textHeight = 0;
    int lineHeight = 0;
    int buttons = 0;
    QWidget* parent = nullptr;
    // Centre of the box's frame in screen coordinates, for the centring check.
    QPoint centre;
};

enum class CloseBy { EnterKey, EscapeKey, MouseOnOk };

// Waits for the modal box to appear, reads it and closes it with a real key press or click. The
// box runs its own event loop, so this runs from a timer inside it.
void CloseWhenOpen(Seen& seen, CloseBy closeBy)
{
    // A zero-delay timer fires once an event loop runs, which is the box's own loop once
    // ShowMessageBox has opened it.
    QTimer::singleShot(0, [&seen, closeBy] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            // Until a visible box is the active modal widget, it queues itself again for the next
            // pass, so it keeps polling without blocking the loop.
            CloseWhenOpen(seen, closeBy);
            return;
        }
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.parent = box->parentWidget();
        seen.centre = box->frameGeometry().center();
        // Both labels are looked up by object name; when one is not found, its fields keep their
        // defaults.
        if (auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
            seen.hasIconPicture = !icon->pixmap().isNull();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            seen.textHeight = label->height();
            seen.lineHeight = label->fontMetrics().lineSpacing();
        }
        // Enter, Escape and a click on OK must each close a box that has just one button.
        switch (closeBy) {
        case CloseBy::EnterKey:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case CloseBy::EscapeKey:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case CloseBy::MouseOnOk:
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            break;
        }
    });
}

struct BoxCase {
    MessageIcon icon;
    QMessageBox::Icon expected;
    CloseBy closeBy;
};

class MessageBoxTest : public test::WidgetTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, ShowsCaptionTextAndIconAndClosesOnOk)
{
    Seen seen;
    const ::kelvo::test::ModalPatience patience;
    CloseWhenOpen(seen, GetParam().closeBy);
    // The text comes in with \r\n line ends, and the box must show it with \n alone.
    ShowMessageBox(nullptr, QStringLiteral("Первая строка.\r\nВторая строка."), QStringLiteral("Ошибка COM"),
                   GetParam().icon);
    EXPECT_EQ(seen.caption, QStringLiteral("Ошибка COM"));
    EXPECT_EQ(seen.text, QStringLiteral("Первая строка.\nВторая строка."));
    // At least two line spacings tall, so the two lines are shown on separate rows.
    EXPECT_GE(seen.textHeight, 2 * seen.lineHeight);
    EXPECT_EQ(seen.icon, GetParam().expected);
    EXPECT_EQ(seen.hasIconPicture, GetParam().icon != MessageIcon::None);
    EXPECT_EQ(seen.buttons, 1);
    // No modal widget remains once the call has returned.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageBoxTest,
                         ::testing::Values(BoxCase{MessageIcon::Error, QMessageBox::Critical, CloseBy::EnterKey},
                                           BoxCase{MessageIcon::Warning, QMessageBox::Warning, CloseBy::MouseOnOk},
                                           BoxCase{MessageIcon::Information, QMessageBox::Information,
                                                   CloseBy::EscapeKey},
                                           BoxCase{MessageIcon::None, QMessageBox::NoIcon, CloseBy::EnterKey}));

class MessageBoxOwnerTest : public test::WidgetTest {};

TEST_F(MessageBoxOwnerTest, WithoutOwnerTheBoxIsCentredOnTheScreen)
{
    Seen seen;
    CloseWhenOpen(seen, CloseBy::EnterKey);
    ShowMessageBox(nullptr, QStringLiteral("Обнаружен запуск второй копии. Запуск невозможен."), QStringLiteral("Kelvo"),
                   MessageIcon::Error);
    EXPECT_EQ(seen.parent, nullptr);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The frame centre may be off the centre of the available area by up to 4 pixels, x and y
    // offsets added together.
    EXPECT_LE((seen.centre - screenCentre).manhattanLength(), 4);
}

TEST_F(MessageBoxOwnerTest, OwnedBoxBelongsToItsOwner)
{
    auto owner = std::make_unique<QWidget>();
    test::ShowAndExpose(owner.get());
    Seen seen;
    CloseWhenOpen(seen, CloseBy::EnterKey);
    ShowMessageBox(owner.get(), QStringLiteral("Text"), QStringLiteral("Kelvo"), MessageIcon::Warning);
    EXPECT_EQ(seen.parent, owner.get());
}

struct TypeCase {
    unsigned type;
    MessageIcon icon;
};

class MessageIconOfTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MessageIconOfTypeTest, ReadsTheIconBits)
{
    EXPECT_EQ(MessageIconOfType(GetParam().type), GetParam().icon);
}

// Only the icon bits count: 0x31 still gives Warning like 0x30, while 0x20 gives None.
INSTANTIATE_TEST_SUITE_P(Cases, MessageIconOfTypeTest,
                         ::testing::Values(TypeCase{0x00, MessageIcon::None}, TypeCase{0x10, MessageIcon::Error},
                                           TypeCase{0x30, MessageIcon::Warning},
                                           TypeCase{0x40, MessageIcon::Information},
                                           TypeCase{0x31, MessageIcon::Warning}, TypeCase{0x20, MessageIcon::None}));

} // namespace
} // namespace kelvo::platform
