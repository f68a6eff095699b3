// The main window once it is up: closing, the keys it ignores, and the ways to the about box.
#include "main_window_fixture.h"

#include "about_dlg.h"
#include "icon_button.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "settings_dialog_ids.h"
#include "settings_file.h"
#include "system_menu.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QWindow>

namespace kelvo::test {
namespace {

// The warning every close way must show, word for word, while the window is connected.
const QString kCloseRefused = QStringLiteral(
    "В данный момент программа подключена к прибору. Отключитесь от прибора и повторите попытку.");

using CloseWay = NamedAction<CKelvoDlg>;

// Each test below runs once for each close way in the instantiation; GetParam().run drives that
// way on the window.
class CloseWayTest : public MainWindowTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(CloseWayTest, RefusedWithAWarningWhileConnected)
{
    const SilentLine line;
    // The silent line lets the connect succeed with no device, so the close is tried on a truly
    // connected window.
    OpenConnectedOn(line);
    {
        BoxAnswerer answerer;
        GetParam().run(dialog.get());
        ASSERT_TRUE(WaitFor([&] { return !answerer.Boxes().empty(); }));
        // After the first box, a short wait gives a second box time to appear, so the size check
        // proves there was exactly one.
        QTest::qWait(50);
        ASSERT_EQ(answerer.Boxes().size(), 1u);
        const SeenBox& box = answerer.Boxes().front();
        EXPECT_EQ(box.text, kCloseRefused);
        EXPECT_EQ(box.caption, QStringLiteral("Kelvo"));
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_EQ(box.owner, dialog.get());
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->DialogEnded());
    EXPECT_TRUE(dialog->LinkLibraryLoaded());
    EXPECT_TRUE(Connected());
}

// While disconnected, each close way ends the dialog as Accepted and lets go of the library, the
// state icons and the background brush, with no box at all.
TEST_P(CloseWayTest, EndsTheDialogWhileDisconnected)
{
    Open();
    BoxAnswerer answerer;
    GetParam().run(dialog.get());
    ASSERT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
    EXPECT_TRUE(dialog->DialogEnded());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->LinkLibraryLoaded());
    EXPECT_FALSE(dialog->StateIconsLoaded());
    EXPECT_EQ(dialog->BackBrush().style(), Qt::NoBrush);
    EXPECT_TRUE(answerer.Boxes().empty());
}

// The three close ways are the close button, the platform window's close request and the system
// menu's close command; CaseName names each case from its first field.
INSTANTIATE_TEST_SUITE_P(
    Ways, CloseWayTest,
    ::testing::Values(
        CloseWay{"CloseButton",
                 [](CKelvoDlg* window) {
                     QTest::mouseClick(platform::Control<QAbstractButton>(window, main_dlg::kCloseButton), Qt::LeftButton);
                 }},
        CloseWay{"WindowCloseRequest", [](CKelvoDlg* window) { window->windowHandle()->close(); }},
        CloseWay{"SystemMenuClose",
                 [](CKelvoDlg* window) { window->OnSysCommand(platform::kSysCommandClose); }}),
    CaseName<CloseWay>);

// Escape, Return and Enter are each sent to the dialog, the address edit and the settings button
// in turn; the window must stay up, with no about box, no message box and no connect.
TEST_F(MainWindowTest, EscapeAndEnterLeaveTheWindowAsItIs)
{
    Open();
    BoxAnswerer answerer;
    for (QWidget* target : {static_cast<QWidget*>(dialog.get()), ControlOf<QWidget>(main_dlg::kAddressEdit),
                            static_cast<QWidget*>(ControlOf<platform::CIconButton>(main_dlg::kSettingsButton))}) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            // The short wait lets any queued reaction to the key run before the checks.
            QTest::qWait(20);
            EXPECT_TRUE(dialog->isVisible()) << key;
            EXPECT_EQ(VisibleWindow<CAboutDlg>(), nullptr);
        }
    }
    EXPECT_FALSE(dialog->DialogEnded());
    EXPECT_TRUE(answerer.Boxes().empty());
    EXPECT_TRUE(Disconnected());
}

// Closes the about box with its OK button once it is up and reports what it was opened with.
struct AboutSeen {
    bool shown = false;
    // This is compared by pointer with the window's Settings(), so it passes only if the about box
    // points at the window's own record.
    const SettingsRecord* settings = nullptr;
};

std::unique_ptr<QTimer> CloseAboutWhenShown(AboutSeen& seen)
{
    // The caller keeps the returned timer for the length of the test, as `watch`.
    return WhenShown<CAboutDlg>([&seen](CAboutDlg* about) {
        seen.shown = true;
        seen.settings = about->settings;
        QTest::mouseClick(platform::Control<QAbstractButton>(about, 1), Qt::LeftButton);
    });
}

TEST_F(MainWindowTest, F1OpensTheAboutBoxWithTheWindowsSettings)
{
    Open();
    AboutSeen seen;
    const auto watch = CloseAboutWhenShown(seen);
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([&] { return seen.shown; }));
    EXPECT_EQ(seen.settings, dialog->Settings());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MainWindowTest, AboutButtonOpensTheAboutBox)
{
    Open();
    AboutSeen seen;
    const auto watch = CloseAboutWhenShown(seen);
    QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kAboutButton), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return seen.shown; }));
}

TEST_F(MainWindowTest, SystemMenuEndsWithTheAboutItemThatOpensTheAboutBox)
{
    Open();
    QMenu* menu = dialog->SystemMenu()->Menu();
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    QAction* about = actions.back();
    EXPECT_EQ(about->text(), QStringLiteral("О программе Kelvo..."));

    // Alt+Space opens the system menu; the click then lands on the centre of the about item's
    // area.
    QTest::keyClick(dialog.get(), Qt::Key_Space, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    AboutSeen seen;
    const auto watch = CloseAboutWhenShown(seen);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
    ASSERT_TRUE(WaitFor([&] { return seen.shown; }));
    EXPECT_EQ(seen.settings, dialog->Settings());
}

TEST_F(MainWindowTest, SystemCommandsCompareWithoutTheirLowFourBits)
{
    Open();
    AboutSeen seen;
    const auto watch = CloseAboutWhenShown(seen);
    // The about command with its low four bits all set must still match. seen.shown is checked
    // with no wait, so the box is shown and closed before OnSysCommand returns.
    dialog->OnSysCommand(kSysCommandAbout | 0x000F);
    EXPECT_TRUE(seen.shown);
}

// The settings button opens the settings dialog over the window's own settings file; however it
// closes, the window then shows what the record holds.
TEST_F(MainWindowTest, SettingsDialogChangesReachTheWindowHoweverItCloses)
{
    // The unsaved round runs first, while nothing has been saved yet, so its reload still gives
    // address 1. In the other order the saved round's 12 would already be on disk.
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "closed with the close box");
        Open();
        bool shown = false;
        const auto watch = WhenShown<CSettingsDlg>([&](CSettingsDlg* settings) {
            shown = true;
            EXPECT_EQ(settings->parentWidget(), dialog.get());
            auto* speed = platform::Control<QComboBox>(settings, settings_dlg::kSpeedList);
            speed->setFocus();
            // End picks the last speed in the list, which the window's speed label then shows as
            // 19200 бит/с.
            QTest::keyClick(speed, Qt::Key_End);
            auto* address = platform::Control<QLineEdit>(settings, settings_dlg::kAddressEdit);
            address->setFocus();
            // Ctrl+A selects the old address, so the typed "12" replaces it instead of being added
            // to it.
            QTest::keyClick(address, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(address, "12");
            if (save)
                QTest::mouseClick(platform::Control<QPushButton>(settings, settings_dlg::kSaveButton), Qt::LeftButton);
            else
                settings->close();
        });
        QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kSettingsButton), Qt::LeftButton);
        ASSERT_TRUE(shown);
        EXPECT_FALSE(dialog->findChild<CSettingsDlg*>()->isVisible());
        // Both rounds expect the edited values, so the window applies the record even when the
        // settings dialog is closed without saving.
        EXPECT_EQ(ControlOf<platform::CLabel>(main_dlg::kSpeedLabel)->text(), QStringLiteral("19200 бит/с"));
        EXPECT_EQ(ControlOf<QLineEdit>(main_dlg::kAddressEdit)->text(), QStringLiteral("12"));
        SettingsRecord reloaded{};
        LoadSettings(reloaded, settingsDirectory.Path());
        EXPECT_EQ(reloaded.deviceAddress, save ? 12 : 1);
        // Ending the round by hand gives the next round a fresh window on the same settings
        // directory; the framework's own TearDown then finds no dialog and returns.
        TearDown();
    }
}

} // namespace
} // namespace kelvo::test
