// CSettingsDlg, the settings dialog (dialog 149). It holds the program's one settings record for
// the main window's whole life. Every opening loads the record from the settings file again;
// while it is open each control writes its field at once; "Сохранить и выйти" saves the record
// and closes (a save that does not reach the file says why and keeps the dialog open), the close
// box closes without saving. Enter and Escape do nothing.
#pragma once

#include "alarm_actions.h"
#include "link_session.h"
#include "settings_file.h"
#include "settings_record.h"

#include <QBrush>
#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kelvo {

namespace platform {
class CIconButton;
} // namespace platform

class CSettingsDlg : public QDialog {
    Q_OBJECT

public:
    explicit CSettingsDlg(QWidget* parent = nullptr);
    ~CSettingsDlg() override;

    // The program's one settings record.
    SettingsRecord record{};
    // Where the settings file lies; empty for the running program's own place.
    std::string settingsDirectory;
    // What the test buttons call: the real alarm actions unless a test counts them instead.
    AlarmActionHooks alarmActions;
    // The window's link library, for "Найти реле..." (disabled without one), and the owner of the
    // library's message boxes to hand back once a scan has run.
    LinkSession* linkSession = nullptr;
    KelvoMessageOwner* linkOwner = nullptr;

    // The values of the editable fields, as the value exchange moves them. Path rows run trip,
    // alarm, ventilation, failure: the four sounds, then the four applications.
    std::int32_t addressValue = 1;
    std::int32_t readTimeValue = 10;
    std::int32_t writeTimeValue = 50;
    std::int32_t onTopValue = 0;
    std::array<QString, 8> pathValues;

    // The background brush: made at each opening, replaced with the background colour, and
    // released however the dialog closes.
    QBrush backBrush;

    // true: the values into the controls; false: the controls into the values, in the order
    // address, the eight paths, read time, write time, on-top state. A number that cannot be
    // read, or lies outside its range, stops the reading at its field with a box, and that
    // field and those after it keep their values.
    bool ExchangeValues(bool toControls);

    void setVisible(bool visible) override;

    // Handlers of the controls.
    void OnListChange(int listId);
    void OnNumberChange(int editId);
    void OnOnTopClick();
    void OnColorButton(int buttonId);
    void OnChooseButton(int buttonId);
    void OnTestButton(int buttonId);
    void OnSaveAndExit();
    void OnScanButton();

    static constexpr char kNotIntegerText[] = "Enter an integer.";
    static constexpr char kProgramTitle[] = "Kelvo";
    static constexpr int kReadLength = 63;
    static constexpr char kSoundFilter[] = "Звук (*.wav)";
    // Programs on Linux have no file type of their own: the chooser shows every executable file,
    // script and desktop entry under this filter.
    static constexpr char kApplicationFilter[] = "Приложение (*)";
    static constexpr char kPathTooLongText[] =
        "Путь к файлу длиннее 259 символов и не может быть сохранён в настройках. Выберите файл с более коротким путём.";
    // "Enter an integer between %1 and %2." with the range.
    static QString OutOfRangeText(std::int32_t low, std::int32_t high);
    // The box of a save that did not reach the file: the file and the system's reason.
    static QString SaveFailedText(const SaveOutcome& outcome);

public slots:
    // The dialog has no OK or Cancel action of its own.
    void accept() override;
    void reject() override;
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void OnInitDialog();
    void ConnectHandlers();
    void SetUpTestButtons();
    void NameControls();
    void FillLists();
    void SelectListPositions();
    void ApplyColors();
    // Copies what the last re-reading accepted into the record.
    void StoreValues();
    bool ReadNumber(QLineEdit* edit, std::int32_t& value, std::int32_t low, std::int32_t high);
    QString ChooseFile(bool application);
    std::int32_t* ListField(int listId);
    QComboBox* List(int listId) const;

    bool built = false;
    // Notifications raised while the values are written into the controls are not acted on.
    bool refreshing = false;
    QLineEdit* addressEdit = nullptr;
    QLineEdit* readTimeEdit = nullptr;
    QLineEdit* writeTimeEdit = nullptr;
    QCheckBox* onTopCheck = nullptr;
    std::array<QLineEdit*, 8> pathEdits{};
    std::array<platform::CIconButton*, 8> testButtons{};
};

} // namespace kelvo
