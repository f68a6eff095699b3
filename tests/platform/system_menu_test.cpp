/*
 * Tests a SystemMenu attached to a dialog with one button. The fixture adds a separator and an
 * extra item, then shows and activates the dialog. Its handler records every command and passes
 * any that are not the extra item on to DefaultSysCommand. Tests check the item list and default
 * action, opening by Alt+Space, right click or Open(), choosing by mouse and keyboard, and
 * Minimize without any handler.
 */
#include "system_menu.h"

#include "widget_test_support.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

namespace kelvo::platform {
namespace {

// The handler clears the low four bits before comparing, so any command from 16 to 31 counts as
// this item (17 & ~0xF is 16).
constexpr int kAboutCommand = 16;

class SystemMenuTest : public test::WidgetTest {
protected:
    void SetUp() override
    {
        dialog = std::make_unique<QWidget>();
        dialog->setFixedSize(300, 200);
        button = new QPushButton(QStringLiteral("Закрыть"), dialog.get());
        button->setGeometry(200, 150, 80, 30);
        // Commands other than the extra item still reach DefaultSysCommand, so Close and Minimize
        // act on the window.
        menu = std::make_unique<SystemMenu>(dialog.get(), [this](int command) {
            commands.push_back(command);
            if ((command & ~0xF) != kAboutCommand)
                menu->DefaultSysCommand(command);
        });
        menu->AppendSeparator();
        menu->AppendItem(kAboutCommand, QStringLiteral("О программе Kelvo..."));
        test::ShowAndExpose(dialog.get());
        // Keys reach only the active window.
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    void TearDown() override
    {
        // Hides the popup so none is left open when the test ends.
        menu->Menu()->hide();
    }

    QAction* ActionOf(int command) const
    {
        // Items are matched by the command stored as action data; nullptr when no item carries it.
        for (QAction* action : menu->Menu()->actions()) {
            if (action->data().toInt() == command)
                return action;
        }
        return nullptr;
    }

    bool MenuIsOpen() const { return QApplication::activePopupWidget() == menu->Menu(); }

    std::unique_ptr<QWidget> dialog;
    QPushButton* button = nullptr;
    std::unique_ptr<SystemMenu> menu;
    std::vector<int> commands;
};

TEST_F(SystemMenuTest, HoldsTheUsualItemsAndTheDialogsOwn)
{
    QStringList texts;
    for (QAction* action : menu->Menu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Восстановить"), QStringLiteral("Свернуть"), QStringLiteral("-"),
                                  QStringLiteral("Закрыть\tAlt+F4"), QStringLiteral("-"),
                                  QStringLiteral("О программе Kelvo...")}));
    // Close is the menu's default action.
    EXPECT_EQ(menu->Menu()->defaultAction(), ActionOf(kSysCommandClose));
}

TEST_F(SystemMenuTest, AltSpaceOpensItAndTheAddedItemReachesTheHandler)
{
    button->setFocus();
    // Alt+Space opens the menu even while a child button has the focus.
    QTest::keyClick(button, Qt::Key_Space, Qt::AltModifier);
    ASSERT_TRUE(test::WaitFor([&] { return MenuIsOpen(); }));
    // On a window that is neither minimised nor maximised, Restore is disabled.
    EXPECT_FALSE(ActionOf(kSysCommandRestore)->isEnabled());
    EXPECT_TRUE(ActionOf(kSysCommandMinimize)->isEnabled());

    QMenu* popup = menu->Menu();
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(ActionOf(kAboutCommand)).center());
    EXPECT_TRUE(test::WaitFor([&] { return commands == std::vector<int>{kAboutCommand}; }));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(SystemMenuTest, RightClickOnTheBackgroundOpensIt)
{
    // Through the window, as the platform delivers it: that is where the context-menu request
    // comes from.
    QTest::mouseClick(dialog->windowHandle(), Qt::RightButton, {}, QPoint(20, 20));
    ASSERT_TRUE(test::WaitFor([&] { return MenuIsOpen(); }));
}

TEST_F(SystemMenuTest, KeyboardChoosesTheLastItem)
{
    QTest::keyClick(dialog.get(), Qt::Key_Space, Qt::AltModifier);
    ASSERT_TRUE(test::WaitFor([&] { return MenuIsOpen(); }));
    // One Up from the freshly opened menu lands on the last item, the added one.
    QTest::keyClick(menu->Menu(), Qt::Key_Up);
    QTest::keyClick(menu->Menu(), Qt::Key_Return);
    EXPECT_TRUE(test::WaitFor([&] { return commands == std::vector<int>{kAboutCommand}; }));
}

TEST_F(SystemMenuTest, CloseGoesThroughTheHandlerToTheWindow)
{
    menu->Open(dialog->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(test::WaitFor([&] { return MenuIsOpen(); }));
    QMenu* popup = menu->Menu();
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(ActionOf(kSysCommandClose)).center());
    ASSERT_TRUE(test::WaitFor([&] { return !dialog->isVisible(); }));
    // Close passes through the handler first and only then closes the window.
    EXPECT_EQ(commands, std::vector<int>{kSysCommandClose});
}

TEST_F(SystemMenuTest, WithoutHandlerMinimiseIsTheWindowsOwn)
{
    SystemMenu plain(dialog.get(), nullptr);
    plain.Open(dialog->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activePopupWidget() == plain.Menu(); }));
    QMenu* popup = plain.Menu();
    // Index 1 is Minimize, following the item order the first test checks.
    QAction* minimize = popup->actions().at(1);
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(minimize).center());
    ASSERT_TRUE(test::WaitFor([&] { return dialog->isMinimized(); }));
}

} // namespace
} // namespace kelvo::platform
