// "Найти реле..." in the settings dialog, against the relay simulator on a pseudo-terminal: the
// real window, the real settings and scan dialogs driven by clicks, the real library and scan. A
// relay the settings do not reach is found, its line and address go into the dialog's fields, and
// after "Сохранить и выйти" the first press of "Подключиться" reads it. The scan's "Отмена" and a
// close while it runs leave the fields as they were, and the window answers all the while.
#include "relay_window_fixture.h"

#include "dialog_builder.h"
#include "main_dialog_ids.h"
#include "scan_dlg.h"
#include "settings_dialog_ids.h"
#include "settings_dlg.h"
#include "settings_file.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;

// Where the relay hides: 9600 bit/s (list position 2), odd parity (2), address 7. The window's
// settings say 19200 bit/s, no parity, address 1.
constexpr sim::LineSettings kHiddenLine{9600, sim::Parity::Odd, 1};
constexpr std::uint8_t kHiddenAddress = 7;
constexpr int kBaud9600Index = 2;
constexpr int kOddIndex = 2;
constexpr int kOneStopBitIndex = 0;
// A scan of a whole line takes minutes; finding the hidden relay takes seconds.
constexpr auto kScanPatience = 60s;
// The read delay, which each probe waits beyond its frames: room for a simulator that a busy
// machine makes answer late, as a slow converter would.
constexpr std::int32_t kReadDelayMs = 40;

template <class T>
T* In(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QString::fromLatin1(name));
}

class SettingsScanTest : public RelayWindowTest {
protected:
    // Runs the settings dialog from the window's button; `inSettings` acts in it, then the dialog
    // is saved ("Сохранить и выйти") or closed with its close box.
    void InSettings(const std::function<void(CSettingsDlg*)>& inSettings, bool save)
    {
        const auto watch = WhenShown<CSettingsDlg>([&](CSettingsDlg* settings) {
            inSettings(settings);
            if (save)
                QTest::mouseClick(platform::Control<QPushButton>(settings, settings_dlg::kSaveButton), Qt::LeftButton);
            else
                settings->close();
        });
        QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kSettingsButton), Qt::LeftButton);
    }

    // Presses "Найти реле..." and runs `inScan` in the scan dialog's own loop.
    static void Scan(CSettingsDlg* settings, const std::function<void(CScanDlg*)>& inScan)
    {
        const auto watch = WhenShown<CScanDlg>(inScan);
        QTest::mouseClick(platform::Control<QPushButton>(settings, settings_dlg::kScanButton), Qt::LeftButton);
    }

    static QListWidget* Found(CScanDlg* scan) { return In<QListWidget>(scan, "found"); }
};

TEST_F(SettingsScanTest, RelayFoundFillsTheFieldsAndConnectsAtTheFirstPress)
{
    RestartRelay([](sim::SimulatorOptions& options) {
        options.line = kHiddenLine;
        options.slaveAddress = kHiddenAddress;
    });
    Relay().Model().SetTemperature(1, 41);
    OpenOnRelay([](SettingsRecord& record) { record.readDelayMs = kReadDelayMs; });

    bool chose = false;
    ShotDirectory shots;
    InSettings(
        [&](CSettingsDlg* settings) {
            Scan(settings, [&](CScanDlg* scan) {
                ASSERT_TRUE(WaitFor([&] { return Found(scan)->count() > 0; }, kScanPatience))
                    << In<QLabel>(scan, "status")->text().toStdString();
                // The relay is listed as one, and already chosen.
                EXPECT_TRUE(Found(scan)->item(0)->text().startsWith(QStringLiteral("Адрес 7: 9600 бит/с")))
                    << Found(scan)->item(0)->text().toStdString();
                EXPECT_TRUE(Found(scan)->item(0)->text().endsWith(QStringLiteral("реле")));
                EXPECT_EQ(Found(scan)->currentRow(), 0);
                EXPECT_TRUE(scan->grab().save(shots.FilePath(QStringLiteral("scan-dialog.png"))));
                QTest::mouseClick(In<QPushButton>(scan, "choose"), Qt::LeftButton);
                chose = true;
            });
            // In the fields, not yet in the file.
            EXPECT_EQ(platform::Control<QComboBox>(settings, settings_dlg::kSpeedList)->currentIndex(), kBaud9600Index);
            EXPECT_EQ(platform::Control<QComboBox>(settings, settings_dlg::kParityList)->currentIndex(), kOddIndex);
            EXPECT_EQ(platform::Control<QComboBox>(settings, settings_dlg::kStopBitsList)->currentIndex(), kOneStopBitIndex);
            EXPECT_EQ(platform::Control<QLineEdit>(settings, settings_dlg::kAddressEdit)->text(), QStringLiteral("7"));
            EXPECT_TRUE(settings->grab().save(shots.FilePath(QStringLiteral("settings-dialog-scanned.png"))));
            SettingsRecord onDisk{};
            EXPECT_TRUE(LoadSettings(onDisk, settingsDirectory.Path()));
            EXPECT_EQ(onDisk.deviceAddress, 1);
        },
        true);
    ASSERT_TRUE(chose);
    SettingsRecord saved{};
    ASSERT_TRUE(LoadSettings(saved, settingsDirectory.Path()));
    EXPECT_EQ(saved.baudIndex, kBaud9600Index);
    EXPECT_EQ(saved.parityIndex, kOddIndex);
    EXPECT_EQ(saved.deviceAddress, kHiddenAddress);

    // The scan let the port go, and gave the library's boxes back to the window.
    EXPECT_FALSE(PortHeld());
    Connect();
    EXPECT_TRUE(WaitFor([&] { return ControlOf<QLineEdit>(main_dlg::kCurrentTemp1Edit)->text() == "41"; }))
        << "the relay was not read after the first press";
    EXPECT_TRUE(boxes->Boxes().empty());
}

// Cancel while the scan runs: it stops at once, keeps the dialog with what it found so far, and the
// fields stay as they were. The window's own timers run all the while.
TEST_F(SettingsScanTest, CancelStopsTheScanAndKeepsTheFields)
{
    // No relay answers at all, so the scan would run for minutes.
    RestartRelay([](sim::SimulatorOptions& options) { options.slaveAddress = 200; });
    OpenOnRelay();
    const QString clockBefore = ControlOf<QLabel>(main_dlg::kClockLabel)->text();

    InSettings(
        [&](CSettingsDlg* settings) {
            Scan(settings, [&](CScanDlg* scan) {
                auto* progress = In<QProgressBar>(scan, "progress");
                ASSERT_TRUE(WaitFor([&] { return progress->value() > 20; }, kScanPatience));
                // The window's clock goes on while the scan runs.
                EXPECT_TRUE(WaitFor([&] { return ControlOf<QLabel>(main_dlg::kClockLabel)->text() != clockBefore; }));
                QTest::mouseClick(In<QPushButton>(scan, "cancel"), Qt::LeftButton);
                ASSERT_TRUE(WaitFor([&] { return !scan->Scanning(); }));
                EXPECT_EQ(In<QLabel>(scan, "status")->text(), QStringLiteral("Поиск остановлен."));
                EXPECT_EQ(Found(scan)->count(), 0);
                EXPECT_FALSE(In<QPushButton>(scan, "choose")->isEnabled());
                // The button that stopped the scan now closes the dialog.
                QPushButton* close = In<QPushButton>(scan, "cancel");
                EXPECT_EQ(close->text(), QStringLiteral("Закрыть"));
                QTest::mouseClick(close, Qt::LeftButton);
            });
            EXPECT_EQ(platform::Control<QComboBox>(settings, settings_dlg::kSpeedList)->currentIndex(), 3);
            EXPECT_EQ(platform::Control<QLineEdit>(settings, settings_dlg::kAddressEdit)->text(), QStringLiteral("1"));
        },
        false);
    EXPECT_FALSE(PortHeld());
    EXPECT_TRUE(boxes->Boxes().empty());
}

// Escape while the scan runs closes the dialog once the scan has let the line go, and chooses
// nothing, even with a relay already listed.
TEST_F(SettingsScanTest, EscapeWhileScanningClosesWithoutChoosing)
{
    Relay().AddRelay(9);
    OpenOnRelay([](SettingsRecord& record) {
        record.deviceAddress = 5;
        record.readDelayMs = kReadDelayMs;
    });
    InSettings(
        [&](CSettingsDlg* settings) {
            Scan(settings, [&](CScanDlg* scan) {
                ASSERT_TRUE(WaitFor([&] { return Found(scan)->count() > 0; }, kScanPatience));
                ASSERT_TRUE(scan->Scanning()) << "the sweep at the setting in use goes on to address 247";
                QTest::keyClick(scan, Qt::Key_Escape);
            });
            EXPECT_EQ(VisibleWindow<CScanDlg>(), nullptr);
            EXPECT_EQ(platform::Control<QLineEdit>(settings, settings_dlg::kAddressEdit)->text(), QStringLiteral("5"));
        },
        false);
    EXPECT_FALSE(PortHeld());
}

} // namespace
} // namespace kelvo::test
