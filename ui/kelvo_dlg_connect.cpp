// Connection control: connecting and disconnecting with button 1026, starting and stopping the
// poll worker, and the one place that enables the device controls.
#include "kelvo_dlg.h"

#include "dialog_builder.h"
#include "graph.h"
#include "icon_button.h"
#include "label.h"
#include "relay_decode.h"
#include "register_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace kelvo {

namespace {

constexpr char kConnectText[] = "Подключиться";
constexpr char kDisconnectText[] = "Отключиться";
constexpr char kConnectedText[] = "Подключен";
constexpr char kDisconnectedText[] = "Отключен";
constexpr char kFatalText[] = "Необратимое исключение. Программа будет закрыта.";
constexpr char kFatalCaption[] = "Ошибка";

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
    if (state.connected == 1) {
        Disconnect();
        return;
    }

    state.connectionHours = 0;
    state.connectionMinutes = 0;
    state.connectionSeconds = 0;
    connectButton->setText(QString::fromUtf8(kDisconnectText));
    stateLabel->SetText(QString::fromUtf8(kConnectedText));
    settingsButton->setEnabled(false);
    EnableRelayControls(true);
    state.connected = 1;
    state.linkState = 0;

    // A worker left over from a stop that failed may still be inside the library: the port is
    // not opened under it.
    if (pollWorker.Registered() && !StopWorker()) {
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
        state.connected = 0;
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
    state.connected = 0;
    state.linkState = 0;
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
    // The worker works on a copy of the settings: one that would not stop may still run while the
    // settings dialog changes the record.
    return pollWorker.Start([this, workerSettings = WorkerSettingsOf(*settings)](int run) {
        return relayPoll.Run(run, workerSettings);
    });
}

bool CKelvoDlg::StopWorker() { return pollWorker.Stop(); }

// A port that a disconnect had to leave to a worker that would not stop is closed once that
// worker is gone, before the library is let go.
void CKelvoDlg::CloseLeftOpenPort()
{
    if (!portLeftOpen || !linkLibrary.Loaded() || pollWorker.Registered())
        return;
    portLeftOpen = false;
    linkLibrary.Close();
}

void CKelvoDlg::EnableRelayControls(bool enable)
{
    for (const int id : kWritingControlIds) {
        if (QWidget* control = platform::Control<QWidget>(this, id))
            control->setEnabled(enable);
    }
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
    for (auto& sensorFlags : state.appStarted) {
        for (auto& started : sensorFlags)
            started = 0;
    }
}

QLineEdit* CKelvoDlg::ValueEdit(std::uint16_t registerAddress) const
{
    return qobject_cast<QLineEdit*>(registerControls.at(ControlsOf(registerAddress).shownIn[0]));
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

} // namespace kelvo
