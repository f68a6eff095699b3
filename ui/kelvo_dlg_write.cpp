// Parameter writing: every change of a relay setting is one or more writes of a single register,
// made on the UI thread with the poll worker stopped, each with up to ten attempts.
#include "kelvo_dlg.h"

#include "dialog_builder.h"
#include "icon_button.h"
#include "input_dlg.h"
#include "integer_text.h"
#include "main_dialog_ids.h"
#include "message_box.h"
#include "relay_decode.h"
#include "register_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace kelvo {

namespace {

using namespace main_dlg;

constexpr int kWriteAttempts = 10;
constexpr char kWriteFailedText[] = "Не удалося записать параметр в устройство, повторите попытку.";
constexpr char kWriteFailedCaption[] = "Ошибка записи";

// What the relay's maxima are reset to: -40 degrees.
constexpr std::uint16_t kResetMaximum = 0xFFD8;

} // namespace

void CKelvoDlg::ConnectRelayHandlers()
{
    connect(connectButton, &QAbstractButton::clicked, this, &CKelvoDlg::OnConnect);
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (!EnteredByUser(info))
            continue;
        const int id = ControlsOf(info).writtenBy;
        if (auto* button = platform::Control<QAbstractButton>(this, id))
            connect(button, &QAbstractButton::clicked, this, [this, id] { OnEditParameter(id); });
    }
    connect(resetMaximaButton, &QAbstractButton::clicked, this, &CKelvoDlg::OnResetMaxTemperatures);
    connect(ventControlCheck, &QAbstractButton::clicked, this, &CKelvoDlg::OnVentilationControl);
    for (std::size_t i = 0; i < ventRadios.size(); ++i)
        connect(ventRadios[i], &QAbstractButton::clicked, this, [this, i] { OnVentilationChannel(int(i)); });
    for (std::size_t i = 0; i < sensorChecks.size(); ++i)
        connect(sensorChecks[i], &QAbstractButton::clicked, this, [this, i] { OnSensorEnable(int(i)); });
}

// The attempts of one write, with the worker already stopped. A worker that would not stop may
// still be inside the library, which takes one call at a time: nothing is written then, and the
// user is told that the write failed.
bool CKelvoDlg::WriteAttempts(std::uint16_t value, std::uint16_t registerAddress)
{
    state.linkState = kLinkFailed;
    if (!pollWorker.Registered()) {
        for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
            const std::optional<LinkExchange> write =
                linkLibrary.Write(SlaveAddress(settings->deviceAddress), registerAddress, value);
            if (write && write->result == 1) {
                state.linkState = kLinkAnswered;
                return true;
            }
        }
    }
    platform::ShowMessageBox(this, QString::fromUtf8(kWriteFailedText), QString::fromUtf8(kWriteFailedCaption),
                             platform::MessageIcon::None);
    return false;
}

void CKelvoDlg::WriteRegister(std::uint16_t value, std::uint16_t registerAddress)
{
    if (FindLinkFunction(link_entry::kFunction06) == nullptr)
        return;
    StopWorker();
    WriteAttempts(value, registerAddress);
    StartWorker();
}

void CKelvoDlg::EnterAndWriteRegister(int initialValue, std::uint16_t registerAddress)
{
    if (FindLinkFunction(link_entry::kFunction06) == nullptr)
        return;
    StopWorker();
    {
        CInputDlg input(initialValue, this);
        if (input.exec() == QDialog::Accepted)
            WriteAttempts(EncodeForWrite(input.GetValue()), registerAddress);
    }
    StartWorker();
}

void CKelvoDlg::OnEditParameter(int buttonId)
{
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (!EnteredByUser(info) || ControlsOf(info).writtenBy != buttonId)
            continue;
        const QString text = ValueEdit(info.address())->text();
        const int shown = IntegerOfText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                            static_cast<std::size_t>(text.size())));
        EnterAndWriteRegister(shown, info.address());
        return;
    }
}

void CKelvoDlg::OnResetMaxTemperatures()
{
    for (const RelayRegisterInfo& info : kRelayRegisterTable) {
        if (ControlsOf(info).writtenBy == main_dlg::kResetMaximaButton)
            WriteRegister(kResetMaximum, info.address());
    }
}

void CKelvoDlg::OnVentilationControl()
{
    ExchangeValues(false);
    // The state the click gave the box, taken before the worker's last changes are served.
    const bool on = ventControlCheck->GetCheck() != 0;
    std::uint16_t mode = VentModeOff;
    if (on) {
        mode = VentModeChannels123;
        for (std::size_t i = 0; i < ventRadios.size(); ++i) {
            if (ventRadios[i]->isChecked()) {
                mode = VentModeForChannel(static_cast<int>(i));
                break;
            }
        }
    }
    WriteRegister(mode, Address(RelayRegister::VentMode));
    for (QRadioButton* radio : ventRadios)
        radio->setEnabled(on);
}

void CKelvoDlg::OnVentilationChannel(int radioIndex)
{
    ExchangeValues(false);
    WriteRegister(VentModeForChannel(radioIndex), Address(RelayRegister::VentMode));
}

void CKelvoDlg::OnSensorEnable(int sensorIndex)
{
    ExchangeValues(false);
    // Qt's copy of the state is the click's own: the worker may have written the shared word
    // since, but not this copy.
    const bool on = sensorChecks[static_cast<std::size_t>(sensorIndex)]->isChecked();
    const int sensor = sensorIndex + 1;
    WriteRegister(on ? 1 : 0, SensorEnabledRegister(sensor));
    if (on)
        return;
    CurrentTempEdit(sensor)->clear();
    MaxTempEdit(sensor)->clear();
    for (AlarmKind kind : {AlarmKind::Trip, AlarmKind::Alarm, AlarmKind::Ventilation, AlarmKind::Failure})
        ShowIcon(StateLamp(sensor, kind), alarmOffIcon);
}

} // namespace kelvo
