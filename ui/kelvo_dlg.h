// CKelvoDlg, the main window (dialog 102). It owns every control of the window, the loaded link
// library, the settings dialog object with the program's one settings record, the words the poll
// worker shares with the window, the poll worker's thread (PollWorker), the temperature graph and
// the graph's read-out tooltip.
#pragma once

#include "KelvoLink.h"
#include "alarm_actions.h"
#include "call_mailbox.h"
#include "dialog_timers.h"
#include "link_arguments.h"
#include "link_message_owner.h"
#include "link_session.h"
#include "message_box.h"
#include "poll_worker.h"
#include "relay_poll.h"
#include "settings_dlg.h"
#include "window_state.h"

#include <QBrush>
#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace kelvo {

namespace platform {
class CIconButton;
class CLabel;
class SystemMenu;
} // namespace platform

class CGraph;
class GraphReadout;

// The library file the window loads by its bare name, so that the copy beside the program is
// found first.
inline constexpr char kLinkLibraryName[] = "libKelvoLink.so";

// The window's timers.
inline constexpr int kClockTimerId = 4096;
inline constexpr int kClockPeriodMs = 1000;
inline constexpr int kLinkTimerId = 8192;
inline constexpr int kLinkPeriodMs = 500;

// The command of the window's own system-menu item "О программе Kelvo...".
inline constexpr int kSysCommandAbout = 0x0010;

// Where the window finds its library and its settings file. The program uses the defaults; a
// test points them elsewhere.
struct KelvoDlgOptions {
    std::string linkLibraryName = kLinkLibraryName;
    std::string settingsDirectory; // empty: the directory of the running program
};

WorkerSettings WorkerSettingsOf(const SettingsRecord& record);

// Local date and time as the clock shows it.
struct LocalTimeRecord {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// The clock's text for a local time: "09 : 05 : 03 / 07.03.2024".
QString ClockText(const LocalTimeRecord& time);

class CKelvoDlg : public QDialog {
    Q_OBJECT

public:
    explicit CKelvoDlg(KelvoDlgOptions options = {}, QWidget* parent = nullptr);
    ~CKelvoDlg() override;

    // Runs the initialisation first, and ends at once without showing the window when the
    // initialisation has already ended the dialog.
    int exec() override;
    void setVisible(bool visible) override;

    // Runs once before the window is first shown.
    bool OnInitDialog();
    // true: fields to controls; false: controls to fields.
    void ExchangeValues(bool toControls);
    void ApplySettings();
    void TickClock();
    void OnTimer(int timerId);
    void ShowAboutBox();
    void OnSettings();
    void OnSysCommand(int command);
    void OnOK();
    void OnCancel();
    // The close routine: refused while connected, else it stops everything and ends the dialog.
    void OnClose();

    // The link library. LoadLinkLibrary shows its own box when the library cannot be loaded and
    // ends the dialog; FindLinkFunction shows one box per missing name and may run on any thread.
    bool LoadLinkLibrary();
    void* FindLinkFunction(const char* name);

    // Connection control: button 1026 connects or disconnects.
    void OnConnect();
    // Starts the poll worker unless one is registered; true when a worker was started.
    bool StartWorker();
    // Stops the poll worker; true when no worker is registered afterwards.
    bool StopWorker();
    void EnableRelayControls(bool enable);
    // The worker has been asked to stop and has not ended: it may still be inside the library.
    bool WorkerWouldNotStop() const { return pollWorker.WouldNotStop(); }

    // Parameter writing, on the UI thread with the worker stopped around every write.
    void WriteRegister(std::uint16_t value, std::uint16_t registerAddress);
    void EnterAndWriteRegister(int initialValue, std::uint16_t registerAddress);
    void OnEditParameter(int buttonId);
    void OnResetMaxTemperatures();
    void OnVentilationControl();
    void OnVentilationChannel(int radioIndex);
    void OnSensorEnable(int sensorIndex);

    platform::SystemMenu* SystemMenu() const { return systemMenu; }
    bool TimerRunning(int timerId) const { return timers.IsRunning(timerId); }
    bool DialogEnded() const { return dialogEnded; }
    bool WorkerEnded() const { return pollWorker.Ended(); }

    // The settings record the window works from; null until the initialisation has loaded it.
    const SettingsRecord* Settings() const { return settings; }
    bool LinkLibraryLoaded() const { return linkLibrary.Loaded(); }
    bool WorkerRegistered() const { return pollWorker.Registered(); }
    // kRunning while the worker runs, its exit code once it has ended.
    int WorkerExitCode() const { return pollWorker.ExitCode(); }
    // The solid brush of the background colour; Qt::NoBrush until first made and after the close.
    const QBrush& BackBrush() const { return backBrush; }
    // The lamp and link pictures are held from the initialisation until the close routine.
    bool StateIconsLoaded() const { return !alarmOffIcon.isNull() && !linkIdleIcon.isNull(); }
    // The sound and the application of an alarm: the real ones unless replaced before connecting.
    // The worker calls them on its own thread.
    void SetAlarmActions(AlarmActionHooks actions) { alarmActions = std::move(actions); }
    const AlarmActionHooks& AlarmActions() const { return alarmActions; }

    // Whether the window is connected, what the link did, the duration, the address and the alarm
    // toggles' words.
    const WindowState& State() const { return state; }

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override;
    void reject() override;

private:
    void RunInitialisation();
    void BindControls();
    void ConnectChangeHandlers();
    void SetUpIconButtons();
    void SetUpLabels();
    void LoadStateIcons();
    void SetTopmost(bool topmost);
    void OnCtlColor();
    void PaintLegendLine(QLabel* label, int index);
    void FeedGraph();
    void EndDialog(int result);
    void UnloadLinkLibrary();
    void ConnectRelayHandlers();
    void Disconnect();
    void CloseLeftOpenPort();
    // The library's boxes and the window's own: shown at once on the UI thread, posted from the
    // worker (and dropped when that worker has been stopped meanwhile), waited for elsewhere.
    void ShowLinkMessage(const QString& text, const QString& caption, platform::MessageIcon icon);
    QLabel* StateLamp(int sensor, AlarmKind kind) const;
    // The edit that shows a register whose value the window shows as a number.
    QLineEdit* ValueEdit(std::uint16_t registerAddress) const;
    QLineEdit* CurrentTempEdit(int sensor) const;
    QLineEdit* MaxTempEdit(int sensor) const;
    bool WriteAttempts(std::uint16_t value, std::uint16_t registerAddress);

    // Members, in the window's declaration order but for the shared words above. Control members
    // are bound to their controls by OnInitDialog and are null until then.
    QIcon appIcon;
    platform::CIconButton* closeButton = nullptr;    // 1000
    platform::CIconButton* settingsButton = nullptr; // 1025
    platform::CIconButton* connectButton = nullptr;  // 1026
    std::array<platform::CIconButton*, 4> sensorChecks{};  // 1014 .. 1017
    platform::CIconButton* ventControlCheck = nullptr;     // 1041
    std::array<platform::CIconButton*, 4> soundToggles{};  // 1040, 1042, 1043, 1044
    std::array<platform::CIconButton*, 4> appToggles{};    // 1048 .. 1051
    std::array<platform::CLabel*, 5> headingLabels{};      // 1064 .. 1068
    std::array<QLabel*, 16> indicators{};                  // 1052 .. 1063, 1070, 1072, 1073, 1071
    platform::CLabel* failureHeading = nullptr;  // 1069
    platform::CLabel* durationLabel = nullptr;   // 1079
    platform::CLabel* speedLabel = nullptr;      // 1080
    platform::CLabel* stateLabel = nullptr;      // 1081
    QLabel* activityIndicator = nullptr;         // 1082
    platform::CIconButton* resetMaximaButton = nullptr; // 1083
    platform::CLabel* clockLabel = nullptr;      // 1084
    QString timeText;
    LocalTimeRecord localTime;
    WindowState state; // connected, linkState, the duration counters, addressValue, the alarm toggles' words
    QLineEdit* alarmOnTempEdit = nullptr; // 1002
    QLineEdit* tripOnTempEdit = nullptr;  // 1001
    QLineEdit* ventOnTempEdit = nullptr;  // 1003
    QLineEdit* tripDiffEdit = nullptr;    // 1004
    QLineEdit* alarmDiffEdit = nullptr;   // 1005
    QLineEdit* ventDiffEdit = nullptr;    // 1006
    QLineEdit* relayDelayEdit = nullptr;    // 1028
    QLineEdit* currentTemp1Edit = nullptr;  // 1013
    std::array<QLineEdit*, 7> temperatureEdits{}; // 1018, 1019, 1020, 1021 .. 1024
    CSettingsDlg settingsDlg;
    SettingsRecord* settings = nullptr;
    LinkSession linkLibrary; // the loaded library, and every call into it
    QBrush backBrush; // Qt::NoBrush until first made
    PollWorker pollWorker; // the worker's thread, run number, stop request and exit code
    QPixmap alarmOffIcon;
    QPixmap alarmOnIcon;
    QPixmap linkOkIcon;
    QPixmap linkFailedIcon;
    QPixmap linkIdleIcon;
    std::array<QRadioButton*, 3> ventRadios{}; // 1103, 1104, 1105
    CGraph* graph = nullptr;                   // 1106
    GraphReadout* readoutTip = nullptr;
    QRect graphRect;
    QString readoutText;
    QPoint readoutPoint;
    platform::CIconButton* aboutButton = nullptr; // 1027

    AlarmActionHooks alarmActions;

    KelvoDlgOptions options;
    LinkMessageOwner linkMessageOwner;
    // What the poll worker hands to the window's thread.
    platform::CallMailbox workerCalls;
    platform::SystemMenu* systemMenu = nullptr;
    DialogTimers timers;
    std::array<QLabel*, 4> legendLabels{};
    // Every control the register table names, by id: bound with the others, before any worker
    // starts, so that the worker finds a register's control without asking the widget tree.
    std::map<int, QWidget*> registerControls;
    // The worker's body, over the window's link, words, controls and lamp pictures.
    RelayPoll relayPoll;
    bool initialised = false;
    bool initialising = false;
    bool dialogEnded = false;
    // A disconnect left the port open under a worker that would not stop (UI thread only).
    bool portLeftOpen = false;
};

} // namespace kelvo
