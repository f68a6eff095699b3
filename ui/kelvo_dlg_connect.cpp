// Connection control: connecting and disconnecting with button 1026, starting and stopping the
// poll worker, and the one place that enables the device controls.
#include "kelvo_dlg.h"

#include "dialog_builder.h"
#include "graph.h"
#include "icon_button.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "relay_decode.h"
#include "relay_register_table.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <system_error>

namespace kelvo {

namespace {

constexpr char kConnectText[] = "Подключиться";
constexpr char kDisconnectText[] = "Отключиться";
constexpr char kConnectedText[] = "Подключен";
constexpr char kDisconnectedText[] = "Отключен";
constexpr char kFatalText[] = "Необратимое исключение. Программа будет закрыта.";
constexpr char kFatalCaption[] = "Ошибка";

// StopWorker looks this often, this far apart, before it gives up on the worker.
constexpr int kStopChecks = 100;
constexpr int kStopWaitMs = 50;
// Within one wait the worker's posts are served in slices this long, so that a box it waits for
// releases it at once.
constexpr int kServeSliceMs = 5;

void WorkerThreadMain(CKelvoDlg* dialog, int run, WorkerSettings workerSettings);

} // namespace

WorkerSettings WorkerSettingsOf(const SettingsRecord& record)
{
    WorkerSettings copy;
    copy.slaveAddress = SlaveAddress(record.deviceAddress);
    for (std::size_t kind = 0; kind < kAlarmKindCount; ++kind) {
        copy.soundPaths[kind] = GetStringUtf8(SoundPath(record, static_cast<AlarmKind>(kind)));
        copy.applicationPaths[kind] = GetStringUtf8(AppPath(record, static_cast<AlarmKind>(kind)));
    }
    return copy;
}

void CKelvoDlg::OnConnect()
{
    // All three are looked up, so that each missing one gets its box; each is looked up again
    // where it is called.
    const bool open = FindLinkFunction(link_entry::kOpen) != nullptr;
    const bool closePort = FindLinkFunction(link_entry::kClose) != nullptr;
    const bool setTimeOut = FindLinkFunction(link_entry::kSetTimeOut) != nullptr;
    if (!open || !closePort || !setTimeOut) {
        OnClose();
        return;
    }
    if (connected == 1) {
        Disconnect();
        return;
    }

    connectionHours = 0;
    connectionMinutes = 0;
    connectionSeconds = 0;
    connectButton->setText(QString::fromUtf8(kDisconnectText));
    stateLabel->SetText(QString::fromUtf8(kConnectedText));
    settingsButton->setEnabled(false);
    EnableRelayControls(true);
    connected = 1;
    linkState = 0;

    // A worker left over from a stop that failed may still be inside the library: the port is
    // not opened under it.
    if (workerThread.joinable() && !StopWorker()) {
        Disconnect();
        return;
    }
    if (linkLibrary.Open(LinkPortNumber(*settings), settings->baudIndex, settings->dataBitsIndex,
                         settings->stopBitsIndex, settings->parityIndex)
        != 0) {
        Disconnect();
        return;
    }
    // Opening closed whatever port the library still had open.
    portLeftOpen = false;
    linkLibrary.SetDelays(LinkReadDelayMs(*settings), LinkWriteDelayMs(*settings));

    if (StartWorker()) {
        timers.Set(*this, kLinkTimerId, kLinkPeriodMs);
        return;
    }
    if (!StopWorker()) {
        Disconnect();
        return;
    }
    if (!StartWorker()) {
        ShowLinkMessage(QString::fromUtf8(kFatalText), QString::fromUtf8(kFatalCaption),
                        platform::MessageIcon::Warning);
        connected = 0;
        linkLibrary.Close();
        timers.Kill(*this, kLinkTimerId);
        timers.Kill(*this, kClockTimerId);
        EndDialog(QDialog::Rejected);
        return;
    }
    timers.Set(*this, kLinkTimerId, kLinkPeriodMs);
}

void CKelvoDlg::Disconnect()
{
    connectButton->setText(QString::fromUtf8(kConnectText));
    stateLabel->SetText(QString::fromUtf8(kDisconnectedText));
    settingsButton->setEnabled(true);
    connected = 0;
    linkState = 0;
    // The port is closed only under no worker: a worker that would not stop keeps it, and the
    // next connect stops that worker before it opens the port again.
    if (StopWorker())
        linkLibrary.Close();
    else
        portLeftOpen = true;
    timers.Kill(*this, kLinkTimerId);
    EnableRelayControls(false);
}

bool CKelvoDlg::StartWorker()
{
    if (workerThread.joinable())
        return false;
    workerStopRequest = 0;
    workerExitCode = kWorkerRunning;
    const int run = ++runCounter;
    activeRun = run;
    try {
        workerThread = std::thread(&WorkerThreadMain, this, run, WorkerSettingsOf(*settings));
    } catch (const std::system_error&) {
        activeRun = 0;
        return false;
    }
    workerThreadId = workerThread.get_id();
    return true;
}

bool CKelvoDlg::StopWorker()
{
    if (!workerThread.joinable())
        return true;
    // From here on nothing the worker posts reaches the window.
    activeRun = 0;
    workerStopRequest = 1;
    // The checks keep their 50 ms spacing from the first one on, so that time spent serving a
    // post does not add up over the checks: the whole wait stays within five seconds.
    QElapsedTimer clock;
    clock.start();
    for (int check = 0; check < kStopChecks && !WorkerEnded(); ++check) {
        const qint64 nextCheckMs = static_cast<qint64>(check + 1) * kStopWaitMs;
        while (clock.elapsed() < nextCheckMs && !WorkerEnded()) {
            ServeWorkerPosts();
            std::this_thread::sleep_for(std::chrono::milliseconds(kServeSliceMs));
        }
    }
    if (!WorkerEnded())
        return false;
    workerThread.join();
    workerThreadId = {};
    return true;
}

void CKelvoDlg::ServeWorkerPosts()
{
    workerCalls.RunPending();
}

// For the window's end: the worker works on this object, so it must be gone, however long that
// takes. Every wait of the worker ends by itself or through a post served here.
void CKelvoDlg::EndWorkerForGood()
{
    if (StopWorker())
        return;
    while (!WorkerEnded()) {
        ServeWorkerPosts();
        std::this_thread::sleep_for(std::chrono::milliseconds(kServeSliceMs));
    }
    workerThread.join();
}

// A port that a disconnect had to leave to a worker that would not stop is closed once that
// worker is gone, before the library is let go.
void CKelvoDlg::CloseLeftOpenPort()
{
    if (!portLeftOpen || !linkLibrary.Loaded() || workerThread.joinable())
        return;
    portLeftOpen = false;
    linkLibrary.Close();
}

void CKelvoDlg::EnableRelayControls(bool enable)
{
    for (int id : {main_dlg::kTripOnTempButton, main_dlg::kAlarmOnTempButton, main_dlg::kVentOnTempButton,
                   main_dlg::kTripDiffButton, main_dlg::kAlarmDiffButton, main_dlg::kVentDiffButton}) {
        if (QWidget* button = platform::Control<QWidget>(this, id))
            button->setEnabled(enable);
    }
    ventControlCheck->setEnabled(enable);
    for (platform::CIconButton* check : sensorChecks)
        check->setEnabled(enable);
    resetMaximaButton->setEnabled(enable);
    if (QWidget* button = platform::Control<QWidget>(this, main_dlg::kRelayDelayButton))
        button->setEnabled(enable);
    for (platform::CIconButton* toggle : soundToggles)
        toggle->setEnabled(enable);
    for (platform::CIconButton* toggle : appToggles)
        toggle->setEnabled(enable);

    if (enable) {
        for (QRadioButton* radio : ventRadios)
            radio->setEnabled(ventControlCheck->GetCheck() != 0);
    } else {
        for (QRadioButton* radio : ventRadios)
            radio->setEnabled(false);
        for (QLabel* indicator : indicators)
            ShowIcon(indicator, alarmOffIcon);
        ShowIcon(activityIndicator, linkIdleIcon);
        for (const RelayRegisterInfo& info : kRelayRegisterTable) {
            if (info.decoding == Decoding::Plain || info.decoding == Decoding::Temperature)
                ValueEdit(info.address())->clear();
        }
    }
    for (auto& sensorFlags : appStarted) {
        for (auto& started : sensorFlags)
            started = 0;
    }
}

QLineEdit* CKelvoDlg::ValueEdit(std::uint16_t registerAddress) const
{
    return qobject_cast<QLineEdit*>(registerControls.at(FindRegister(registerAddress)->shownIn[0]));
}

QLineEdit* CKelvoDlg::CurrentTempEdit(int sensor) const
{
    return ValueEdit(RegisterInfo(RelayRegister::SensorTemp, sensor).address());
}

QLineEdit* CKelvoDlg::MaxTempEdit(int sensor) const
{
    return ValueEdit(RegisterInfo(RelayRegister::SensorMaxTemp, sensor).address());
}

QLabel* CKelvoDlg::StateLamp(int sensor, AlarmKind kind) const
{
    return qobject_cast<QLabel*>(registerControls.at(StateLampId(sensor, kind)));
}

namespace {

void WorkerThreadMain(CKelvoDlg* dialog, int run, WorkerSettings workerSettings)
{
    const int exitCode = dialog->PollRelay(run, workerSettings);
    dialog->workerExitCode.store(exitCode);
}

} // namespace

} // namespace kelvo
