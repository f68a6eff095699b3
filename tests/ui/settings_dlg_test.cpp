// The settings dialog with real key presses and clicks over a real settings file: what each
// control writes into the record, what reaches the file and when, what is refused, the choosers
// it opens, its colours, and what a screen reader finds on it.
#include "settings_dlg.h"

#include "color_ref.h"
#include "dialog_builder.h"
#include "icon_button.h"
#include "settings_dialog_ids.h"
#include "settings_file.h"
#include "ui_test_support.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

using namespace settings_dlg;
using namespace std::chrono_literals;

// What a chooser showed, and the file it was told to open (none: cancelled).
struct ChooserSeen {
    bool shown = false;
    bool native = true;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList filters;
    QStringList selected;
};

// Puts the full path into the chooser's file name field: the chooser takes a typed name whether
// or not it has read the directory yet, and its own accept then checks that the file exists.
// False when the chooser has no such field, and the chooser is then cancelled.
bool TypeFileName(QFileDialog* chooser, const QString& file)
{
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
        ADD_FAILURE() << "the chooser has no file name field";
        chooser->reject();
        return false;
    }
    name->setText(file);
    return true;
}

void AcceptChooser(QFileDialog* chooser)
{
    // As its "Open" button does (the override is protected in the chooser's class).
    static_cast<QDialog*>(chooser)->accept();
}

[[nodiscard]] std::unique_ptr<QTimer> AnswerFileChooser(ChooserSeen& seen, std::optional<QString> file)
{
    return WhenShown<QFileDialog>([&seen, file](QFileDialog* chooser) {
        seen.shown = true;
        seen.native = !chooser->testOption(QFileDialog::DontUseNativeDialog);
        seen.mode = chooser->fileMode();
        seen.filters = chooser->nameFilters();
        if (!file) {
            chooser->reject();
            return;
        }
        if (!TypeFileName(chooser, *file))
            return;
        seen.selected = chooser->selectedFiles();
        AcceptChooser(chooser);
    });
}

class SettingsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stored = DefaultSettingsRecord();
        stored.portIndex = 2;
        stored.deviceAddress = 17;
        stored.readDelayMs = 30;
        stored.writeDelayMs = 80;
        SetString(stored.soundTrip, u"/usr/share/sounds/trip.wav");
    }

    void TearDown() override
    {
        if (dialog != nullptr && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }

    // Opens the dialog non-modally over the file, as each opening does: it reads the file again.
    void Open()
    {
        files.Write(stored);
        if (dialog == nullptr) {
            dialog = std::make_unique<CSettingsDlg>();
            dialog->settingsDirectory = files.Path();
            dialog->alarmActions.playSound = [this](std::string path) { played.push_back(path); };
            dialog->alarmActions.startApplication = [this](std::string path) { started.push_back(path); };
        }
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    template <class T>
    T* Get(int id) const
    {
        T* control = platform::Control<T>(dialog.get(), id);
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }

    QLineEdit* Edit(int id) const { return Get<QLineEdit>(id); }
    QComboBox* List(int id) const { return Get<QComboBox>(id); }
    void Click(int id) const { QTest::mouseClick(Get<QAbstractButton>(id), Qt::LeftButton); }

    // Replaces the field's text as a user does: select all, type.
    void Retype(int id, const char* text) const
    {
        QLineEdit* edit = Edit(id);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        if (*text == '\0')
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }

    QString FilePath() const
    {
        return QDir(QString::fromStdString(files.Path())).filePath(QStringLiteral("Kelvo.dat"));
    }

    QByteArray FileText() const
    {
        QFile file(FilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Replaces the field's text at one stroke, as pasting does.
    void Paste(int id, const char* text) const
    {
        QApplication::clipboard()->setText(QString::fromUtf8(text));
        QLineEdit* edit = Edit(id);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }

    SettingsRecord FileRecord() const
    {
        SettingsRecord record{};
        QFile file(QDir(QString::fromStdString(files.Path())).filePath(QStringLiteral("Kelvo.dat")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(ParseSettingsFile(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), record));
        return record;
    }

    SettingsDirectory files;
    SettingsRecord stored{};
    std::unique_ptr<CSettingsDlg> dialog;
    std::vector<std::string> played;
    std::vector<std::string> started;
};

TEST_F(SettingsDlgTest, ListsHoldTheirEntriesInOrder)
{
    Open();
    const auto entries = [](QComboBox* list) {
        QStringList texts;
        for (int n = 0; n < list->count(); ++n)
            texts << list->itemText(n);
        return texts;
    };
    QStringList ports;
    for (int n = 1; n <= 20; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    EXPECT_EQ(entries(List(kPortList)), ports); // COM10 right after COM9, never sorted
    EXPECT_EQ(entries(List(kSpeedList)), (QStringList{"2400", "4800", "9600", "19200"}));
    EXPECT_EQ(entries(List(kDataBitsList)), (QStringList{"8"}));
    EXPECT_EQ(entries(List(kStopBitsList)), (QStringList{"1", "2"}));
    EXPECT_EQ(entries(List(kParityList)), (QStringList{"Нет", "Чет", "Нечет"}));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Настройки"));
    EXPECT_FALSE(dialog->windowIcon().isNull());
}

struct PositionCase {
    const char* name;
    std::int32_t SettingsRecord::*field;
    int listId;
    std::int32_t stored;
    const char* shown; // empty: no selection
};

class ListPositionTest : public SettingsDlgTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(ListPositionTest, SelectsTheStoredPosition)
{
    stored.*GetParam().field = GetParam().stored;
    Open();
    EXPECT_EQ(List(GetParam().listId)->currentText(), QString::fromUtf8(GetParam().shown));
    EXPECT_EQ(List(GetParam().listId)->currentIndex() < 0, *GetParam().shown == '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ListPositionTest,
    ::testing::Values(PositionCase{"Speed19200", &SettingsRecord::baudIndex, kSpeedList, 3, "19200"},
                      PositionCase{"Com20", &SettingsRecord::portIndex, kPortList, 19, "COM20"},
                      PositionCase{"PortBeyondTheList", &SettingsRecord::portIndex, kPortList, 20, ""},
                      PositionCase{"NegativeParity", &SettingsRecord::parityIndex, kParityList, -1, ""},
                      PositionCase{"LargestStopBits", &SettingsRecord::stopBitsIndex, kStopBitsList, INT32_MAX, ""},
                      PositionCase{"SmallestSpeed", &SettingsRecord::baudIndex, kSpeedList, INT32_MIN, ""},
                      PositionCase{"OddParity", &SettingsRecord::parityIndex, kParityList, 2, "Нечет"}),
    CaseName<PositionCase>);

TEST_F(SettingsDlgTest, EveryControlWritesItsFieldAtOnce)
{
    Open();
    List(kSpeedList)->setFocus();
    QTest::keyClick(List(kSpeedList), Qt::Key_Down);
    EXPECT_EQ(dialog->record.baudIndex, 1);
    List(kParityList)->setFocus();
    QTest::keyClick(List(kParityList), Qt::Key_End);
    EXPECT_EQ(dialog->record.parityIndex, 2);
    Retype(kAddressEdit, "42");
    EXPECT_EQ(dialog->record.deviceAddress, 42);
    Retype(kReadTimeEdit, "125");
    EXPECT_EQ(dialog->record.readDelayMs, 125);
    Retype(kWriteTimeEdit, "7 ms");
    EXPECT_EQ(dialog->record.writeDelayMs, 7);
    Click(kOnTopCheck);
    EXPECT_EQ(dialog->record.alwaysOnTop, 1);
    // Nothing of it is in the file until it is saved.
    EXPECT_EQ(FileRecord().deviceAddress, 17);
}

TEST_F(SettingsDlgTest, CloseBoxKeepsTheFileAndTheNextOpeningShowsIt)
{
    Open();
    Retype(kAddressEdit, "99");
    List(kPortList)->setFocus();
    QTest::keyClick(List(kPortList), Qt::Key_Home);
    Click(kOnTopCheck);
    ASSERT_EQ(dialog->record.deviceAddress, 99);

    EXPECT_TRUE(dialog->close());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(dialog->backBrush.style(), Qt::NoBrush);
    // The changes stay in the record until the next opening reads the file again.
    EXPECT_EQ(dialog->record.deviceAddress, 99);
    EXPECT_EQ(FileRecord().deviceAddress, 17);

    Open();
    EXPECT_EQ(Edit(kAddressEdit)->text(), QStringLiteral("17"));
    EXPECT_EQ(List(kPortList)->currentText(), QStringLiteral("COM3"));
    EXPECT_FALSE(Get<QCheckBox>(kOnTopCheck)->isChecked());
    EXPECT_EQ(dialog->record.deviceAddress, 17);
}

TEST_F(SettingsDlgTest, DeletingTheLastDigitOfTheAddressIsRefusedAtOnce)
{
    stored.deviceAddress = 5;
    Open();
    BoxAnswerer boxes;
    QLineEdit* address = Edit(kAddressEdit);
    address->setFocus();
    QTest::keyClick(address, Qt::Key_End);
    QTest::keyClick(address, Qt::Key_Backspace);
    ASSERT_EQ(boxes.Boxes().size(), 1U);
    EXPECT_EQ(boxes.Boxes().front().text, QStringLiteral("Enter an integer."));
    EXPECT_EQ(boxes.Boxes().front().caption, QStringLiteral("Kelvo"));
    EXPECT_EQ(boxes.Boxes().front().icon, QMessageBox::Warning);
    EXPECT_EQ(dialog->record.deviceAddress, 5);
    EXPECT_EQ(dialog->focusWidget(), address);
}

struct RangeCase {
    const char* name;
    int editId;
    const char* typed;
    const char* box;
};

class NumberRangeTest : public SettingsDlgTest, public ::testing::WithParamInterface<RangeCase> {};

// A number outside its range is refused as the platform refuses one, and the record keeps the
// last accepted value.
TEST_P(NumberRangeTest, RefusedWithTheRangeAndTheLastValueKept)
{
    Open();
    const SettingsRecord before = dialog->record;
    BoxAnswerer boxes;
    // Pasted whole: typed digit by digit, the first digits would be accepted on their way.
    Paste(GetParam().editId, GetParam().typed);
    ASSERT_EQ(boxes.Boxes().size(), 1U);
    EXPECT_EQ(boxes.Boxes().back().text, QString::fromUtf8(GetParam().box));
    EXPECT_EQ(dialog->record.deviceAddress, before.deviceAddress);
    EXPECT_EQ(dialog->record.readDelayMs, before.readDelayMs);
    EXPECT_EQ(dialog->record.writeDelayMs, before.writeDelayMs);
    EXPECT_EQ(dialog->focusWidget(), Edit(GetParam().editId));
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberRangeTest,
    ::testing::Values(RangeCase{"AddressZero", kAddressEdit, "0", "Enter an integer between 1 and 247."},
                      RangeCase{"AddressAboveOneByteSlaves", kAddressEdit, "248", "Enter an integer between 1 and 247."},
                      RangeCase{"ReadDelayOfAMinute", kReadTimeEdit, "60000", "Enter an integer between 0 and 2000."},
                      RangeCase{"NegativeWriteDelay", kWriteTimeEdit, "-1", "Enter an integer between 0 and 2000."},
                      RangeCase{"WriteDelayBeyondInt", kWriteTimeEdit, "99999999999",
                                "Enter an integer between 0 and 2000."},
                      RangeCase{"ReadDelayLetters", kReadTimeEdit, "x", "Enter an integer."}),
    CaseName<RangeCase>);

TEST_F(SettingsDlgTest, SaveWithAnEmptyWriteDelayWritesTheLastValueAndStaysOpen)
{
    Open();
    BoxAnswerer boxes;
    Retype(kWriteTimeEdit, "120");
    Retype(kWriteTimeEdit, "");
    const std::size_t boxesBefore = boxes.Boxes().size();
    ASSERT_EQ(boxesBefore, 1U);

    Click(kSaveButton);
    EXPECT_EQ(boxes.Boxes().size(), boxesBefore + 1);
    EXPECT_EQ(boxes.Boxes().back().text, QStringLiteral("Enter an integer."));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(FileRecord().writeDelayMs, 120);
    EXPECT_EQ(dialog->focusWidget(), Edit(kWriteTimeEdit));

    QTest::keyClicks(Edit(kWriteTimeEdit), "300");
    Click(kSaveButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(FileRecord().writeDelayMs, 300);
    EXPECT_EQ(dialog->backBrush.style(), Qt::NoBrush);
}

// A delay typed while the address holds no number is taken up once the address is mended, and
// reaches the file with the next save.
TEST_F(SettingsDlgTest, ANumberTypedBehindARefusedFieldIsNotLost)
{
    Open();
    BoxAnswerer boxes;
    Retype(kAddressEdit, "");
    Retype(kReadTimeEdit, "250");
    EXPECT_EQ(dialog->record.readDelayMs, 30);
    Retype(kAddressEdit, "9");
    Click(kSaveButton);
    EXPECT_FALSE(dialog->isVisible());
    const SettingsRecord saved = FileRecord();
    EXPECT_EQ(saved.deviceAddress, 9);
    EXPECT_EQ(saved.readDelayMs, 250);
}

TEST_F(SettingsDlgTest, EnterAndEscapeLeaveItOpenAndSaveNothing)
{
    Open();
    Retype(kAddressEdit, "33");
    for (const int focused : {kAddressEdit, kSaveButton, kBackColorButton, kOnTopCheck, kSpeedList}) {
        // The keys go to the control itself: once the dialog has closed there is no focus
        // widget to send them to, and the test is to fail then, not to crash.
        QWidget* control = Get<QWidget>(focused);
        ASSERT_NE(control, nullptr);
        control->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(control, key);
            ASSERT_TRUE(dialog->isVisible()) << "key " << key << " with the focus on " << focused;
        }
    }
    EXPECT_EQ(FileRecord().deviceAddress, 17);
}

// While a field is refused, a list change reads the fields again (the box comes back, the focus
// returns to the refused field) and then still stores the list's position.
TEST_F(SettingsDlgTest, AListChangeReadsTheFieldsAgainAndStoresItsPosition)
{
    Open();
    BoxAnswerer boxes;
    Retype(kAddressEdit, "");
    ASSERT_EQ(boxes.Boxes().size(), 1U);
    List(kSpeedList)->setFocus();
    QTest::keyClick(List(kSpeedList), Qt::Key_End);
    ASSERT_EQ(boxes.Boxes().size(), 2U);
    EXPECT_EQ(boxes.Boxes().back().text, QStringLiteral("Enter an integer."));
    EXPECT_EQ(dialog->focusWidget(), Edit(kAddressEdit));
    EXPECT_EQ(dialog->record.baudIndex, 3);
    EXPECT_EQ(dialog->record.deviceAddress, 17);

    // With every field readable the change takes up what was typed before it.
    QTest::keyClicks(Edit(kAddressEdit), "44");
    ASSERT_EQ(boxes.Boxes().size(), 2U);
    List(kParityList)->setFocus();
    QTest::keyClick(List(kParityList), Qt::Key_Down);
    EXPECT_EQ(boxes.Boxes().size(), 2U);
    EXPECT_EQ(dialog->record.parityIndex, 1);
    EXPECT_EQ(dialog->record.deviceAddress, 44);
}

// The close box closes at once over a refused field: no box, no reading, no save.
TEST_F(SettingsDlgTest, CloseBoxOverARefusedFieldNeitherReadsNorSaves)
{
    Open();
    BoxAnswerer boxes;
    Retype(kReadTimeEdit, "75");
    Retype(kAddressEdit, "");
    ASSERT_EQ(boxes.Boxes().size(), 1U);
    const QByteArray fileBefore = FileText();

    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_TRUE(dialog->windowHandle()->close()); // as the window system's close box asks
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(boxes.Boxes().size(), 1U);
    EXPECT_TRUE(FileText() == fileBefore) << "the file was written";
    EXPECT_EQ(dialog->record.deviceAddress, 17);
    EXPECT_EQ(dialog->record.readDelayMs, 75);
}

struct RefusedCase {
    const char* name;
    int editId;
    const char* typed; // replaces the field's text, and is refused

    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
};

class RefusedFieldTest : public SettingsDlgTest, public ::testing::WithParamInterface<RefusedCase> {};

// After the box the refused field holds the focus with its whole text selected, so the next key
// replaces all of it.
TEST_P(RefusedFieldTest, WholeTextIsSelectedAndTheNextKeyReplacesIt)
{
    Open();
    BoxAnswerer boxes;
    QLineEdit* edit = Edit(GetParam().editId);
    Paste(GetParam().editId, GetParam().typed);
    ASSERT_EQ(boxes.Boxes().size(), 1U);
    EXPECT_EQ(dialog->focusWidget(), edit);
    EXPECT_EQ(edit->selectedText(), QString::fromUtf8(GetParam().typed));
    QTest::keyClick(edit, Qt::Key_7);
    EXPECT_EQ(edit->text(), QStringLiteral("7"));
    EXPECT_EQ(boxes.Boxes().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Fields, RefusedFieldTest,
                         ::testing::Values(RefusedCase{"AddressSign", kAddressEdit, "-"},
                                           RefusedCase{"ReadTimeLetters", kReadTimeEdit, "abc"},
                                           RefusedCase{"WriteTimeBlankAndSign", kWriteTimeEdit, " +"}),
                         CaseName<RefusedCase>);

TEST_F(SettingsDlgTest, SavedRecordKeepsTheFilesOtherLines)
{
    Open();
    QFile file(QDir(QString::fromStdString(files.Path())).filePath(QStringLiteral("Kelvo.dat")));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[other]\r\nkey=value\r\n");
    file.close();
    Retype(kAddressEdit, "200");
    Click(kSaveButton);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("[other]\r\nkey=value\r\n"));
    EXPECT_EQ(FileRecord().deviceAddress, 200);
}

class ChooserTest : public SettingsDlgTest {
protected:
    QString MakeFile(const QString& name, bool executable = false) const
    {
        const QString path = QDir(chooserFiles.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return path;
    }

    QTemporaryDir chooserFiles;
};

TEST_F(ChooserTest, ChosenSoundIsShownStoredAndTestedAndCancelClearsTheRow)
{
    Open();
    const QString sound = MakeFile(QStringLiteral("сирена.wav"));
    ChooserSeen seen;
    {
        const auto watch = AnswerFileChooser(seen, sound);
        Click(kSoundChooseButtons[1]);
    }
    ASSERT_TRUE(seen.shown);
    EXPECT_FALSE(seen.native);
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);
    EXPECT_EQ(seen.filters, QStringList{QStringLiteral("Звук (*.wav)")});
    EXPECT_EQ(seen.selected, QStringList{sound});
    EXPECT_EQ(Edit(kSoundPathEdits[1])->text(), sound);
    EXPECT_EQ(GetString(dialog->record.soundAlarm), sound.toStdU16String());

    Click(kSoundTestButtons[1]);
    EXPECT_EQ(played, std::vector<std::string>{sound.toStdString()});

    ChooserSeen cancelled;
    {
        const auto watch = AnswerFileChooser(cancelled, std::nullopt);
        Click(kSoundChooseButtons[1]);
    }
    ASSERT_TRUE(cancelled.shown);
    EXPECT_TRUE(Edit(kSoundPathEdits[1])->text().isEmpty());
    EXPECT_TRUE(GetString(dialog->record.soundAlarm).empty());
    Click(kSoundTestButtons[1]);
    EXPECT_EQ(played.size(), 1U);
}

struct TestButtonCase {
    const char* name;
    int button;
    bool application;
    SettingsString SettingsRecord::*field; // the row's field
    const char* path;                       // what the row holds

    friend void PrintTo(const TestButtonCase& c, std::ostream* out) { *out << c.name; }
};

class TestButtonTest : public SettingsDlgTest, public ::testing::WithParamInterface<TestButtonCase> {
protected:
    // Every row holds a path of its own, so a button that plays or starts another row's is caught.
    void StoreEveryRow()
    {
        SetString(stored.soundTrip, u"/sounds/row-trip.wav");
        SetString(stored.soundAlarm, u"/sounds/row-alarm.wav");
        SetString(stored.soundVentilation, u"/sounds/row-ventilation.wav");
        SetString(stored.soundFailure, u"/sounds/row-failure.wav");
        SetString(stored.appTrip, u"/programs/row-trip");
        SetString(stored.appAlarm, u"/programs/row-alarm");
        SetString(stored.appVentilation, u"/programs/row-ventilation");
        SetString(stored.appFailure, u"/programs/row-failure");
    }
};

TEST_P(TestButtonTest, PlaysOrStartsItsOwnRowsPathAndNothingElse)
{
    StoreEveryRow();
    Open();
    Click(GetParam().button);
    const std::vector<std::string> once = {GetParam().path};
    EXPECT_EQ(GetParam().application ? started : played, once);
    EXPECT_TRUE((GetParam().application ? played : started).empty());
}

TEST_P(TestButtonTest, DoesNothingWhenItsRowIsEmptyWhateverTheOthersHold)
{
    StoreEveryRow();
    SetString(stored.*GetParam().field, u"");
    Open();
    Click(GetParam().button);
    EXPECT_TRUE(played.empty());
    EXPECT_TRUE(started.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TestButtonTest,
    ::testing::Values(
        TestButtonCase{"TripSound", 1018, false, &SettingsRecord::soundTrip, "/sounds/row-trip.wav"},
        TestButtonCase{"AlarmSound", 1019, false, &SettingsRecord::soundAlarm, "/sounds/row-alarm.wav"},
        TestButtonCase{"VentilationSound", 1020, false, &SettingsRecord::soundVentilation, "/sounds/row-ventilation.wav"},
        TestButtonCase{"FailureSound", 1021, false, &SettingsRecord::soundFailure, "/sounds/row-failure.wav"},
        TestButtonCase{"TripApplication", 1030, true, &SettingsRecord::appTrip, "/programs/row-trip"},
        TestButtonCase{"AlarmApplication", 1031, true, &SettingsRecord::appAlarm, "/programs/row-alarm"},
        TestButtonCase{"VentilationApplication", 1032, true, &SettingsRecord::appVentilation, "/programs/row-ventilation"},
        TestButtonCase{"FailureApplication", 1033, true, &SettingsRecord::appFailure, "/programs/row-failure"}),
    CaseName<TestButtonCase>);

// The application chooser shows what a Linux user starts as a program, under the caption of
// its filter, and lets one be picked.
TEST_F(ChooserTest, ApplicationChooserShowsProgramsAndPicksOne)
{
    Open();
    const QString program = MakeFile(QStringLiteral("alarm-script"), true);
    MakeFile(QStringLiteral("notes.txt"));
    MakeFile(QStringLiteral("mail.desktop"));
    ChooserSeen seen;
    QStringList listed;
    const auto watch = WhenShown<QFileDialog>([&](QFileDialog* chooser) {
        seen.shown = true;
        seen.filters = chooser->nameFilters();
        chooser->setDirectory(chooserFiles.path());
        auto* model = chooser->findChild<QFileSystemModel*>();
        QAbstractProxyModel* shown = chooser->proxyModel();
        if (model == nullptr || shown == nullptr) {
            chooser->reject();
            return;
        }
        // The chooser reads the directory on a thread of its own: wait until all three files
        // have arrived in its model before looking at what it shows.
        const QModelIndex directory = model->index(chooserFiles.path());
        const bool loaded = WaitFor([&] { return model->rowCount(directory) == 3; }, 10s);
        EXPECT_TRUE(loaded) << model->rowCount(directory);
        if (loaded) {
            const QModelIndex shownDirectory = shown->mapFromSource(directory);
            for (int row = 0; row < shown->rowCount(shownDirectory); ++row)
                listed << shown->index(row, 0, shownDirectory).data().toString();
        }
        if (TypeFileName(chooser, program))
            AcceptChooser(chooser);
    });
    Click(kAppChooseButtons[0]);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.filters, QStringList{QStringLiteral("Приложение (*)")});
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("alarm-script"), QStringLiteral("mail.desktop")}));
    EXPECT_EQ(Edit(kAppPathEdits[0])->text(), program);
    Click(kAppTestButtons[0]);
    EXPECT_EQ(started, std::vector<std::string>{program.toStdString()});
}

TEST_F(ChooserTest, APathLongerThanTheRecordHoldsIsRefusedAndTheRowKept)
{
    Open();
    QString directory = chooserFiles.path();
    while (directory.size() < 260)
        directory += QStringLiteral("/каталог-с-длинным-именем");
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString sound = directory + QStringLiteral("/звук.wav");
    QFile file(sound);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    BoxAnswerer boxes;
    ChooserSeen seen;
    {
        const auto watch = AnswerFileChooser(seen, sound);
        Click(kSoundChooseButtons[0]);
    }
    ASSERT_TRUE(seen.shown);
    ASSERT_EQ(boxes.Boxes().size(), 1U);
    EXPECT_EQ(boxes.Boxes().front().caption, QStringLiteral("Kelvo"));
    EXPECT_EQ(Edit(kSoundPathEdits[0])->text(), QStringLiteral("/usr/share/sounds/trip.wav"));
    EXPECT_EQ(GetString(dialog->record.soundTrip), u"/usr/share/sounds/trip.wav");
}

void ExpectSameRecord(const SettingsRecord& actual, const SettingsRecord& expected)
{
    EXPECT_EQ(GetString(actual.settingsPath), GetString(expected.settingsPath));
    for (const AlarmKind kind : {AlarmKind::Trip, AlarmKind::Alarm, AlarmKind::Ventilation, AlarmKind::Failure}) {
        const auto n = static_cast<int>(kind);
        EXPECT_EQ(GetString(SoundPath(actual, kind)), GetString(SoundPath(expected, kind))) << "sound " << n;
        EXPECT_EQ(GetString(AppPath(actual, kind)), GetString(AppPath(expected, kind))) << "application " << n;
    }
    EXPECT_EQ(actual.backColor, expected.backColor);
    EXPECT_EQ(actual.textColor, expected.textColor);
    EXPECT_EQ(actual.portIndex, expected.portIndex);
    EXPECT_EQ(actual.baudIndex, expected.baudIndex);
    EXPECT_EQ(actual.dataBitsIndex, expected.dataBitsIndex);
    EXPECT_EQ(actual.stopBitsIndex, expected.stopBitsIndex);
    EXPECT_EQ(actual.parityIndex, expected.parityIndex);
    EXPECT_EQ(actual.deviceAddress, expected.deviceAddress);
    EXPECT_EQ(actual.readDelayMs, expected.readDelayMs);
    EXPECT_EQ(actual.writeDelayMs, expected.writeDelayMs);
    EXPECT_EQ(actual.alwaysOnTop, expected.alwaysOnTop);
}

// Every control changed by hand, then saved: the file holds the whole record as the dialog left
// it, each field where it belongs.
TEST_F(ChooserTest, SaveWritesEveryFieldTheControlsChanged)
{
    stored.dataBitsIndex = 5; // beyond the list: nothing selected until the user picks "8"
    Open();
    const QString sound = MakeFile(QStringLiteral("alarm-row.wav"));
    const QString program = MakeFile(QStringLiteral("fan-row"), true);

    const auto press = [this](int listId, Qt::Key key) {
        List(listId)->setFocus();
        QTest::keyClick(List(listId), key);
    };
    press(kPortList, Qt::Key_End);
    press(kSpeedList, Qt::Key_Down);
    press(kDataBitsList, Qt::Key_Home);
    press(kStopBitsList, Qt::Key_Down);
    press(kParityList, Qt::Key_End);
    Retype(kAddressEdit, "42");
    Retype(kReadTimeEdit, "125");
    Retype(kWriteTimeEdit, "300");
    Click(kOnTopCheck);
    for (const auto& [button, colour] : {std::pair{kBackColorButton, QColor(0x20, 0x30, 0x40)},
                                         std::pair{kTextColorButton, QColor(0xF0, 0xE0, 0xD0)}}) {
        const auto watch = WhenShown<QColorDialog>([colour](QColorDialog* chooser) {
            chooser->setCurrentColor(colour);
            chooser->accept();
        });
        Click(button);
    }
    ChooserSeen seen;
    for (const auto& [button, file] : {std::pair{kSoundChooseButtons[1], std::optional<QString>(sound)},
                                       std::pair{kAppChooseButtons[2], std::optional<QString>(program)},
                                       std::pair{kSoundChooseButtons[0], std::optional<QString>()}}) {
        const auto watch = AnswerFileChooser(seen, file);
        Click(button);
    }
    Click(kSaveButton);
    ASSERT_FALSE(dialog->isVisible());

    SettingsRecord expected = DefaultSettingsRecord();
    SetString(expected.settingsPath, FilePath().toStdU16String());
    SetString(expected.soundTrip, u"");
    SetString(expected.soundAlarm, sound.toStdU16String());
    SetString(expected.appVentilation, program.toStdU16String());
    expected.backColor = 0x00403020;
    expected.textColor = 0x00D0E0F0;
    expected.portIndex = 19;
    expected.baudIndex = 1;
    expected.dataBitsIndex = 0;
    expected.stopBitsIndex = 1;
    expected.parityIndex = 2;
    expected.deviceAddress = 42;
    expected.readDelayMs = 125;
    expected.writeDelayMs = 300;
    expected.alwaysOnTop = 1;
    ExpectSameRecord(FileRecord(), expected);
    ExpectSameRecord(dialog->record, expected);
}

// Ways a save can fail for any user, root included, with the old file left in place.
struct BrokenSave {
    const char* name;
    // Makes the next save fail, and takes the cause away again.
    std::function<void(const QString& directory)> breakIt;
    std::function<void(const QString& directory)> mendIt;
    int error; // the reason the box gives

    friend void PrintTo(const BrokenSave& c, std::ostream* out) { *out << c.name; }
};

void ExpectTrue(bool done, const char* what)
{
    EXPECT_TRUE(done) << what;
}

const BrokenSave kBrokenSaves[] = {
    // A full disk as any process can meet it: its files may not grow past a few bytes.
    {"FileSizeLimit",
     [](const QString&) {
         std::signal(SIGXFSZ, SIG_IGN);
         const rlimit small{512, RLIM_INFINITY};
         ExpectTrue(::setrlimit(RLIMIT_FSIZE, &small) == 0, "setrlimit");
     },
     [](const QString&) {
         const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
         ExpectTrue(::setrlimit(RLIMIT_FSIZE, &none) == 0, "setrlimit");
     },
     EFBIG},
    // The settings directory moved away and a plain file put in its place.
    {"DirectoryIsAFile",
     [](const QString& directory) {
         ExpectTrue(QDir().rename(directory, directory + QStringLiteral("-moved")), "rename");
         QFile file(directory);
         ExpectTrue(file.open(QIODevice::WriteOnly), "file in the directory's place");
     },
     [](const QString& directory) {
         ExpectTrue(QFile::remove(directory), "remove");
         ExpectTrue(QDir().rename(directory + QStringLiteral("-moved"), directory), "rename back");
     },
     ENOTDIR},
};

class FailedSaveTest : public SettingsDlgTest, public ::testing::WithParamInterface<BrokenSave> {};

// A save that does not reach the file says so, names the file and why, and leaves the dialog
// open and the old file whole; once the cause is gone the same button saves and closes.
TEST_P(FailedSaveTest, IsShownAndKeepsTheDialogOpenAndTheOldFileWhole)
{
    Open();
    const QByteArray before = FileText();
    const QString directory = QString::fromStdString(files.Path());
    Retype(kAddressEdit, "99");
    Click(kOnTopCheck);

    BoxAnswerer boxes;
    GetParam().breakIt(directory);
    Click(kSaveButton);
    GetParam().mendIt(directory);

    ASSERT_EQ(boxes.Boxes().size(), 1U);
    const SeenBox& box = boxes.Boxes().front();
    EXPECT_TRUE(box.text.contains(FilePath())) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QString::fromLocal8Bit(std::strerror(GetParam().error)))) << box.text.toStdString();
    EXPECT_EQ(box.caption, QStringLiteral("Kelvo"));
    EXPECT_EQ(box.owner, dialog.get());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(FileText() == before) << "the old file was changed";
    EXPECT_EQ(dialog->record.deviceAddress, 99);

    Click(kSaveButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(boxes.Boxes().size(), 1U);
    EXPECT_EQ(FileRecord().deviceAddress, 99);
    EXPECT_EQ(FileRecord().alwaysOnTop, 1);
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedSaveTest, ::testing::ValuesIn(kBrokenSaves), CaseName<BrokenSave>);

class ColorTest : public SettingsDlgTest {};

TEST_F(ColorTest, NewBackgroundIsPaintedAtOnceAndCancelChangesNothing)
{
    Open();
    const QPoint inside(4, 4); // dialog background, clear of every control
    EXPECT_EQ(PixelOf(dialog.get(), inside), platform::FromColorRef(kDefaultBackColor));
    auto* testButton = Get<platform::CIconButton>(kSoundTestButtons[0]);
    ASSERT_TRUE(WaitFor([&] { return testButton->HasBackgroundCopy(); }));

    const QColor dark(20, 30, 60);
    QColor offered;
    {
        const auto watch = WhenShown<QColorDialog>([&](QColorDialog* chooser) {
            offered = chooser->currentColor();
            EXPECT_TRUE(chooser->testOption(QColorDialog::DontUseNativeDialog));
            chooser->setCurrentColor(dark);
            chooser->accept();
        });
        Click(kBackColorButton);
    }
    EXPECT_EQ(offered, platform::FromColorRef(kDefaultBackColor));
    EXPECT_EQ(dialog->record.backColor, platform::ToColorRef(dark));
    EXPECT_EQ(dialog->backBrush.color(), dark);
    EXPECT_EQ(PixelOf(dialog.get(), inside), dark);
    // The test buttons take up the new background under their pictures.
    EXPECT_EQ(PixelOf(testButton, QPoint(0, 0)), dark);

    {
        const auto watch = WhenShown<QColorDialog>([](QColorDialog* chooser) {
            chooser->setCurrentColor(Qt::red);
            chooser->reject();
        });
        Click(kTextColorButton);
    }
    EXPECT_EQ(dialog->record.textColor, kDefaultTextColor);
}

TEST_F(SettingsDlgTest, ScreenReaderFindsNamesAndValues)
{
    stored.baudIndex = 2;
    Open();
    const auto text = [](QWidget* widget, QAccessible::Text kind) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        return face != nullptr ? face->text(kind) : QString();
    };
    // A drop-down list's name on Linux is its selection; its text reaches the reader as the
    // label that labels it.
    const auto labelOf = [](QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        for (const auto& [other, relation] : face->relations(QAccessible::Label))
            return other->text(QAccessible::Name);
        return QString();
    };
    EXPECT_EQ(text(Edit(kAddressEdit), QAccessible::Name), QStringLiteral("Адрес устройства:"));
    EXPECT_EQ(text(Edit(kAddressEdit), QAccessible::Value), QStringLiteral("17"));
    EXPECT_EQ(labelOf(Edit(kAddressEdit)), QStringLiteral("Адрес устройства:"));
    EXPECT_EQ(labelOf(List(kSpeedList)), QStringLiteral("Скорость обмена:"));
    EXPECT_EQ(text(List(kSpeedList), QAccessible::Value), QStringLiteral("9600"));
    EXPECT_EQ(labelOf(List(kParityList)), QStringLiteral("Контроль четности:"));
    EXPECT_EQ(text(Edit(kSoundPathEdits[0]), QAccessible::Name), QStringLiteral("Расцепление:"));
    EXPECT_EQ(text(Edit(kSoundPathEdits[0]), QAccessible::Value), QStringLiteral("/usr/share/sounds/trip.wav"));
    EXPECT_EQ(text(Edit(kAppPathEdits[3]), QAccessible::Name), QStringLiteral("Отказ:"));
    EXPECT_EQ(text(Get<QWidget>(kSoundTestButtons[2]), QAccessible::Name),
              QStringLiteral("Вентиляция: Восспроизвести звук."));
    EXPECT_EQ(text(Get<QWidget>(kOnTopCheck), QAccessible::Name), QStringLiteral("Поверх всех окон"));
    // Every control the user can reach has a name.
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->focusPolicy() == Qt::NoFocus)
            continue;
        EXPECT_FALSE(text(child, QAccessible::Name).isEmpty()) << platform::ControlId(child);
    }
}

// Pictures of the dialog for people to look at (see ShotDirectory): settings-default.png in the
// default colours and settings-dark.png in white on a dark background.
TEST_F(SettingsDlgTest, PicturesInTheDefaultAndInDarkColours)
{
    const ShotDirectory shots;
    SetString(stored.appTrip, u"/usr/bin/notify-send");
    for (const bool dark : {false, true}) {
        if (dark) {
            stored.backColor = 0x00403020; // 0x00BBGGRR: a dark blue
            stored.textColor = 0x00FFFFFF;
        }
        Open();
        const QImage picture = dialog->grab().toImage();
        EXPECT_EQ(picture.pixelColor(4, 4), platform::FromColorRef(stored.backColor));
        EXPECT_TRUE(picture.save(shots.FilePath(dark ? QStringLiteral("settings-dark.png") : QStringLiteral("settings-default.png"))));
        dialog->close();
    }
}

} // namespace
} // namespace kelvo::test
