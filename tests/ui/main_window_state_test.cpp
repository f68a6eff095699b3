// The main window as it opens, and what the settings make of it.
#include "main_window_fixture.h"

#include "color_ref.h"
#include "icon_button.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "pictures.h"
#include "register_controls.h"
#include "settings_file.h"

#include <QAbstractButton>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QWindow>

#include <cstdlib>
#include <vector>

namespace kelvo::test {
namespace {

using namespace main_dlg;
using platform::CIconButton;
using platform::CLabel;

// Every control the connection enables; the window starts disconnected with all of them off.
constexpr int kDeviceControlIds[] = {
    kTripOnTempButton, kAlarmOnTempButton, kVentOnTempButton, kTripDiffButton, kAlarmDiffButton, kVentDiffButton,
    kVentControlCheck, kSensor1Check, kSensor2Check, kSensor3Check, kSensor4Check, kResetMaximaButton,
    kRelayDelayButton, kSound1Toggle, kSound2Toggle, kSound3Toggle, kSound4Toggle, kApp1Toggle, kApp2Toggle,
    kApp3Toggle, kApp4Toggle, kVentChannels123Radio, kVentChannels1234Radio, kVentChannel4Radio};

constexpr int kValueEditIds[] = {kTripOnTempEdit, kAlarmOnTempEdit, kVentOnTempEdit, kTripDiffEdit, kAlarmDiffEdit,
                                 kVentDiffEdit, kCurrentTemp1Edit, kCurrentTemp2Edit, kCurrentTemp3Edit,
                                 kCurrentTemp4Edit, kMaxTemp1Edit, kMaxTemp2Edit, kMaxTemp3Edit, kMaxTemp4Edit,
                                 kRelayDelayEdit};

// Converts to QImage because images compare pixel by pixel with ==, which is how the lamp pictures
// are matched below.
QImage Picture(int id, QSize size)
{
    return PicturePixmap(id, size).toImage();
}

// Open() without a record leaves the settings directory without a settings file, so the window
// starts from the default record and writes it out.
TEST_F(MainWindowTest, OpensDisconnectedOnTheDefaultsOfAMissingSettingsFile)
{
    Open();

    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Цифровое Температурное Реле Kelvo"));
    EXPECT_EQ(ControlOf<CIconButton>(kConnectButton)->text(), QStringLiteral("Подключиться"));
    EXPECT_EQ(ControlOf<CLabel>(kStateLabel)->text(), QStringLiteral("Отключен"));
    EXPECT_TRUE(ControlOf<CIconButton>(kSettingsButton)->isEnabled());
    EXPECT_TRUE(ControlOf<CIconButton>(kCloseButton)->isEnabled());
    EXPECT_TRUE(ControlOf<CIconButton>(kAboutButton)->isEnabled());
    // Each id is asserted to exist before its state is read, so a missing control fails with its
    // id instead of crashing.
    for (int id : kDeviceControlIds) {
        QWidget* control = ControlOf<QWidget>(id);
        ASSERT_NE(control, nullptr) << id;
        EXPECT_FALSE(control->isEnabled()) << id;
    }
    for (int id : kValueEditIds) {
        auto* edit = ControlOf<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        EXPECT_TRUE(edit->text().isEmpty()) << id;
        EXPECT_TRUE(edit->isReadOnly()) << id;
    }
    // The text in the field and the number in the window's state must agree.
    EXPECT_EQ(ControlOf<QLineEdit>(kAddressEdit)->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog->State().addressValue, 1);
    EXPECT_EQ(ControlOf<CLabel>(kSpeedLabel)->text(), QStringLiteral("2400 бит/с"));

    // The default record was written beside the settings the window was pointed at.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(settingsDirectory.Path()) + QStringLiteral("/Kelvo.dat")));
    // Pointer equality: the window reads its settings straight from the settings dialog's record,
    // so later tests change that record and call ApplySettings to reach the window.
    EXPECT_EQ(dialog->Settings(), &SettingsDialogRecord());
    EXPECT_EQ(dialog->Settings()->backColor, kDefaultBackColor);
}

TEST_F(MainWindowTest, LampsAreDarkAndTheActivityIndicatorGrey)
{
    Open();

    // Each picture is rendered at the size its label shows, 16 for the lamps and 32 for the
    // activity indicator, so the images can be equal.
    const QImage darkLamp = Picture(kPictureLampOff, QSize(16, 16));
    const QImage greyScreens = Picture(kPictureLinkIdle, QSize(32, 32));
    // Two null images would compare equal, so a picture that failed to load could otherwise pass
    // the lamp checks.
    ASSERT_FALSE(darkLamp.isNull());
    for (int id : kIndicatorIds) {
        auto* lamp = ControlOf<QLabel>(id);
        ASSERT_NE(lamp, nullptr) << id;
        EXPECT_EQ(lamp->pixmap().toImage(), darkLamp) << id;
    }
    EXPECT_EQ(ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage(), greyScreens);
    for (int id : kSensorCheckIds)
        EXPECT_EQ(ControlOf<CIconButton>(id)->GetCheck(), 0) << id;
    EXPECT_EQ(ControlOf<CIconButton>(kVentControlCheck)->GetCheck(), 0);
    EXPECT_EQ(ControlOf<CIconButton>(kSensor1Check)->InactivePicture().toImage(), darkLamp);
}

TEST_F(MainWindowTest, ClockShowsTheLocalDateAndTheZeroDuration)
{
    Open();

    // The date is read on both sides of the label so that a midnight passing between the reads
    // still matches one of them.
    const QDate before = QDate::currentDate();
    const QString clock = ControlOf<CLabel>(kClockLabel)->text();
    const QDate after = QDate::currentDate();
    // The label is time, a slash, then the date; only the date is captured, since the seconds
    // cannot be predicted.
    const QRegularExpression format(QStringLiteral("^\\d\\d : \\d\\d : \\d\\d / (\\d\\d\\.\\d\\d\\.\\d{4})$"));
    const QRegularExpressionMatch match = format.match(clock);
    ASSERT_TRUE(match.hasMatch()) << clock.toStdString();
    const QDate shown = QDate::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy"));
    // Either bound is accepted, so the check holds across a change of day.
    EXPECT_TRUE(shown == before || shown == after) << clock.toStdString();
    EXPECT_EQ(ControlOf<CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 00 : 00"));
}

TEST_F(MainWindowTest, DurationCountsOnlyConnectedTicksAndWrapsAfterADay)
{
    // Ready is asserted before Open so that a line that could not be prepared stops the test here,
    // not at the connect click.
    const SilentLine line;
    ASSERT_TRUE(line.Ready());
    Open(SilentLine::Record());

    // A tick while disconnected must leave the duration at zero.
    dialog->TickClock();
    EXPECT_EQ(ControlOf<CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 00 : 00"));

    QTest::mouseClick(ControlOf<CIconButton>(kConnectButton), Qt::LeftButton);
    ASSERT_TRUE(Connected());
    // 90 connected ticks count 90 seconds: 1 minute 30 seconds.
    for (int tick = 0; tick < 90; ++tick)
        dialog->TickClock();
    EXPECT_EQ(ControlOf<CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 01 : 30"));

    constexpr int kDaySeconds = 24 * 60 * 60;
    // Continuing from 90 up to 86399 ticks gives 23 : 59 : 59, the last second of a day.
    for (int tick = 90; tick < kDaySeconds - 1; ++tick)
        dialog->TickClock();
    EXPECT_EQ(ControlOf<CLabel>(kDurationLabel)->text(), QStringLiteral("23 : 59 : 59"));
    // Six more ticks make 86405 seconds; 86405 − 86400 = 5, so the counter has wrapped to 00 : 00
    // : 05.
    for (int tick = 0; tick < 6; ++tick)
        dialog->TickClock();
    EXPECT_EQ(ControlOf<CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 00 : 05"));
}

// A register's writing control needs nothing but its row among the register controls to be
// usable once connected: the list of what is written is taken from that map, not from the window.
TEST_F(MainWindowTest, EveryControlThatWritesARegisterIsOnOnlyWhileConnected)
{
    const SilentLine line;
    ASSERT_TRUE(line.Ready());
    Open(SilentLine::Record());

    // The controls are taken from the register table: each ReadWrite row contributes the control
    // that writes it.
    std::vector<int> writers;
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (info.direction == RegisterDirection::ReadWrite)
            writers.push_back(ControlsOf(info).writtenBy);
    }
    // An empty list would make every expectAll call pass without checking anything.
    ASSERT_FALSE(writers.empty());
    const auto expectAll = [&](bool enabled) {
        for (int id : writers) {
            auto* control = ControlOf<QAbstractButton>(id);
            ASSERT_NE(control, nullptr) << id;
            EXPECT_EQ(control->isEnabled(), enabled) << id;
        }
    };

    expectAll(false);
    QTest::mouseClick(ControlOf<QAbstractButton>(kConnectButton), Qt::LeftButton);
    ASSERT_TRUE(Connected());
    expectAll(true);
    // A second click on the same button disconnects.
    QTest::mouseClick(ControlOf<QAbstractButton>(kConnectButton), Qt::LeftButton);
    ASSERT_TRUE(Disconnected());
    expectAll(false);
}

// One settings case: a path for each alarm kind in AlarmKind order, and the check state each
// toggle should start in.
struct ToggleCase {
    const char* name;
    std::array<const char16_t*, 4> sounds; // Trip, Alarm, Ventilation, Failure
    std::array<const char16_t*, 4> apps;
    std::array<int, 4> soundEnabled;
    std::array<int, 4> appEnabled;

    // Test names show the case by its name.
    friend void PrintTo(const ToggleCase& sample, std::ostream* out) { *out << sample.name; }
};

class ToggleTest : public MainWindowTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, TogglesStartFromTheSettingsPaths)
{
    const ToggleCase& sample = GetParam();
    SettingsRecord record = DefaultSettingsRecord();
    // The index 0 to 3 is cast to AlarmKind, so the array order must match that enum.
    for (std::size_t kind = 0; kind < 4; ++kind) {
        SetString(SoundPath(record, static_cast<AlarmKind>(kind)), sample.sounds[kind]);
        SetString(AppPath(record, static_cast<AlarmKind>(kind)), sample.apps[kind]);
    }
    Open(record);

    for (std::size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(dialog->State().soundEnabled[n], sample.soundEnabled[n]) << n;
        EXPECT_EQ(ControlOf<CIconButton>(kSoundToggleIds[n])->GetCheck(), sample.soundEnabled[n]) << n;
        EXPECT_EQ(dialog->State().appEnabled[n], sample.appEnabled[n]) << n;
        EXPECT_EQ(ControlOf<CIconButton>(kAppToggleIds[n])->GetCheck(), sample.appEnabled[n]) << n;
    }
}

// In both cases an empty path expects 0 and any non-empty one expects 1, "x" included.
INSTANTIATE_TEST_SUITE_P(
    SettingsPaths, ToggleTest,
    ::testing::Values(ToggleCase{"Defaults", {u"trip.wav", u"alarm.wav", u"fan.wav", u"error.wav"}, {u"", u"", u"", u""},
                                 {1, 1, 1, 1}, {0, 0, 0, 0}},
                      ToggleCase{"Mixed", {u"trip.wav", u"", u"fan.wav", u""}, {u"", u"", u"/bin/true", u"x"},
                                 {1, 0, 1, 0}, {0, 0, 1, 1}}),
    CaseName<ToggleCase>);

TEST_F(MainWindowTest, AlwaysOnTopFollowsTheSettingsWithoutMovingTheWindow)
{
    SettingsRecord record = DefaultSettingsRecord();
    record.alwaysOnTop = 1;
    Open(record);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Both the widget's flags and the native window's flags are checked, since either can lag the
    // other.
    EXPECT_TRUE(dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

    const QRect place = dialog->geometry();
    // The record is changed through the settings dialog, as a saved dialog leaves it, then
    // applied.
    SettingsDialogRecord().alwaysOnTop = 0;
    dialog->ApplySettings();
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a widget whose window flags change, so the window must be shown again, in the same
    // place.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->geometry(), place);
}

// The window runs modally under exec(); the flag change happens inside that run, and the run must
// still end with the close button's result.
TEST_F(MainWindowTest, ChangingTheOnTopStateDoesNotEndTheModalRun)
{
    KelvoDlgOptions options;
    options.settingsDirectory = settingsDirectory.Path();
    CKelvoDlg window(options);
    bool stillShown = false;
    const auto watch = WhenShown<CKelvoDlg>([&](CKelvoDlg* shown) {
        shown->findChild<CSettingsDlg*>()->record.alwaysOnTop = 1;
        shown->ApplySettings();
        // Lets queued events run, so a hide caused by the flag change would show up before
        // visibility is read.
        QTest::qWait(50);
        stillShown = shown->isVisible();
        QTest::mouseClick(platform::Control<QAbstractButton>(shown, kCloseButton), Qt::LeftButton);
    });
    const ModalPatience patience;
    EXPECT_EQ(window.exec(), QDialog::Accepted);
    EXPECT_TRUE(stillShown);
}

TEST_F(MainWindowTest, SpeedTextFollowsTheListPositionAndKeepsItOutsideTheList)
{
    Open();
    const struct {
        int baudIndex;
        const char* text;
    } cases[] = {{2, "9600 бит/с"}, {0, "2400 бит/с"}, {1, "4800 бит/с"}, {3, "19200 бит/с"}, {7, "19200 бит/с"},
                 {-1, "19200 бит/с"}};
    for (const auto& sample : cases) {
        SettingsDialogRecord().baudIndex = sample.baudIndex;
        dialog->ApplySettings();
        EXPECT_EQ(ControlOf<CLabel>(kSpeedLabel)->text(), QString::fromUtf8(sample.text)) << sample.baudIndex;
    }
}

TEST_F(MainWindowTest, AddressComesFromTheSettings)
{
    SettingsRecord record = DefaultSettingsRecord();
    record.deviceAddress = 247;
    Open(record);
    // 247 is the highest address the settings dialog accepts.
    EXPECT_EQ(ControlOf<QLineEdit>(kAddressEdit)->text(), QStringLiteral("247"));
    EXPECT_EQ(dialog->State().addressValue, 247);
}

TEST_F(MainWindowTest, NewBackgroundColourReachesStaticsEditsAndTheIconButtonsSurroundings)
{
    Open();
    constexpr std::uint32_t kOrange = 0x0000A0FF; // red 255, green 160, blue 0
    const QColor orange = platform::FromColorRef(kOrange);
    dialog->grab(); // every icon button has copied the old background by now

    SettingsDialogRecord().backColor = kOrange;
    dialog->ApplySettings();
    const QImage window = dialog->grab().toImage();

    // Maps a point inside a control to the grabbed image of the whole dialog.
    const auto at = [&](QWidget* control, QPoint inside) {
        return window.pixelColor(control->mapTo(dialog.get(), inside));
    };
    // The style draws the inside of a group box a shade darker than what lies around it.
    const auto nearOrange = [&](const QColor& colour) {
        constexpr int kGroupShade = 4;
        return std::abs(colour.red() - orange.red()) <= kGroupShade
               && std::abs(colour.green() - orange.green()) <= kGroupShade
               && std::abs(colour.blue() - orange.blue()) <= kGroupShade;
    };
    // A point near the corner lies on the dialog's own background.
    EXPECT_EQ(window.pixelColor(2, 2), orange);
    QLineEdit* edit = ControlOf<QLineEdit>(kTripOnTempEdit);
    EXPECT_EQ(at(edit, edit->rect().center()), orange);
    QWidget* legend = ControlOf<QWidget>(kLegend1Label);
    // A point near the right edge of the legend, 4 pixels down, falls on the group box's face
    // behind it.
    EXPECT_PRED1(nearOrange, at(legend, QPoint(legend->width() - 10, 4)));
    QWidget* heading = ControlOf<QWidget>(kAlarmHeading);
    EXPECT_PRED1(nearOrange, at(heading, QPoint(1, 1)));
    // Corners of each icon button must show the new colour, not the background the button copied
    // before the change.
    for (int id : {kCloseButton, kAboutButton, kSoundToggleIds[0], kSensor4Check, kResetMaximaButton}) {
        auto* button = ControlOf<CIconButton>(id);
        EXPECT_PRED1(nearOrange, at(button, QPoint(1, 1))) << button->objectName().toStdString();
        EXPECT_PRED1(nearOrange, at(button, QPoint(button->width() - 2, button->height() - 2)))
            << button->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, LegendLabelsCarryLinesInTheSeriesColours)
{
    Open();
    const std::array<QColor, 4> colours = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 191, 255),
                                           QColor(255, 255, 255)};
    for (std::size_t i = 0; i < kLegendLabelIds.size(); ++i) {
        auto* label = ControlOf<QLabel>(kLegendLabelIds[i]);
        const QImage picture = label->grab().toImage();
        // The row through the middle of the label's contents, where the line is drawn.
        const int y = label->contentsRect().top() + label->contentsRect().height() / 2;
        // Six pixels in from the right the line must be in its series colour.
        EXPECT_EQ(picture.pixelColor(label->contentsRect().right() - 6, y), colours[i]) << i;
        // Left of its start, 50 pixels in, the line leaves the text alone.
        int firstLinePixel = label->contentsRect().left();
        // The scan stops at the first pixel in the series colour; the check above guarantees one
        // exists, so it ends inside the picture.
        while (firstLinePixel < picture.width() && picture.pixelColor(firstLinePixel, y) != colours[i])
            ++firstLinePixel;
        EXPECT_GE(firstLinePixel, label->contentsRect().left() + 50) << i;
    }
}

} // namespace
} // namespace kelvo::test
