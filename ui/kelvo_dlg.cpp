// The main window: construction from dialog 102, binding of the controls, the value exchange
// and the order of the initialisation.
#include "kelvo_dlg.h"

#include "dialog_builder.h"
#include "dialog_resources.h"
#include "graph.h"
#include "icon_button.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "pictures.h"
#include "graph_readout.h"
#include "register_controls.h"
#include "settings_file.h"
#include "static_picture.h"
#include "system_menu.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

namespace kelvo {

namespace {

using namespace main_dlg;
using platform::CIconButton;
using platform::CLabel;
using platform::Control;

// A popup window with caption, system menu, minimise and close box; no maximise box, and the
// builder fixes the size.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                         | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                                         | Qt::WindowCloseButtonHint;

constexpr int kGraphLowDegrees = -40;
constexpr int kGraphHighDegrees = 240;

// Controls of the template that the window binds to the kit classes.
const std::vector<int> kIconButtonIds = {
    kCloseButton, kSettingsButton, kConnectButton, kSensor1Check, kSensor2Check, kSensor3Check,
    kSensor4Check, kVentControlCheck, kSound1Toggle, kSound2Toggle, kSound3Toggle, kSound4Toggle,
    kApp1Toggle, kApp2Toggle, kApp3Toggle, kApp4Toggle, kResetMaximaButton, kAboutButton};
const std::vector<int> kLabelIds = {kTripHeading, kAlarmHeading, kVentHeading, kSoundHeading, kAppHeading,
                                    kFailureHeading, kDurationLabel, kSpeedLabel, kStateLabel, kClockLabel};

QLineEdit* AddressEdit(const QWidget* dialog)
{
    return Control<QLineEdit>(dialog, kAddressEdit);
}

} // namespace

CKelvoDlg::CKelvoDlg(KelvoDlgOptions dialogOptions, QWidget* parent)
    : QDialog(parent, kWindowFlags)
    , appIcon(PictureIcon(kPictureApplication))
    , linkLibrary([this](const std::string& text, const std::string& caption) {
        ShowLinkMessage(QString::fromStdString(text), QString::fromStdString(caption), platform::MessageIcon::Error);
    })
    // Posts of the worker are served while the UI thread waits for it to stop.
    , pollWorker([this] { workerCalls.RunPending(); })
    , options(std::move(dialogOptions))
    , linkMessageOwner([this](const QString& text, const QString& caption, platform::MessageIcon icon) {
        ShowLinkMessage(text, caption, icon);
    })
    , relayPoll({linkLibrary, pollWorker, workerCalls, state, alarmActions, registerControls, graph,
                 alarmOnIcon, alarmOffIcon, [this](const char* name) { return FindLinkFunction(name); }})
{
    setObjectName(QStringLiteral("main-window"));
    platform::BuildOptions build;
    build.iconButtons = kIconButtonIds;
    build.labels = kLabelIds;
    build.factory = [](const platform::ControlTemplate& control, QWidget* dialog) -> QWidget* {
        return control.id == kGraph ? new CGraph(dialog) : nullptr;
    };
    build.pictures = &StaticPicture;
    platform::BuildDialog(this, MainDialogTemplate(), build);
    systemMenu = new platform::SystemMenu(this, [this](int command) { OnSysCommand(command); });
    // The settings dialog opens over this window and reads the same settings file.
    settingsDlg.setParent(this, settingsDlg.windowFlags());
    settingsDlg.settingsDirectory = options.settingsDirectory;
    settingsDlg.linkSession = &linkLibrary;
    settingsDlg.linkOwner = linkMessageOwner.Handle();
}

CKelvoDlg::~CKelvoDlg()
{
    // A window that never went through its close routine (a test's) still lets go of the library;
    // its worker must be gone first, since the worker works on this object.
    pollWorker.EndForGood();
    CloseLeftOpenPort();
    UnloadLinkLibrary();
}

int CKelvoDlg::exec()
{
    RunInitialisation();
    if (dialogEnded)
        return result();
    return QDialog::exec();
}

void CKelvoDlg::setVisible(bool visible)
{
    if (visible) {
        RunInitialisation();
        if (dialogEnded)
            return;
    }
    QDialog::setVisible(visible);
}

void CKelvoDlg::RunInitialisation()
{
    if (initialised)
        return;
    initialised = true;
    initialising = true;
    OnInitDialog();
    initialising = false;
}

bool CKelvoDlg::OnInitDialog()
{
    BindControls();
    ExchangeValues(true);
    ConnectChangeHandlers();

    const QString aboutItem = QString::fromUtf8(LoadString(kStrAboutMenuItem));
    if (!aboutItem.isEmpty()) {
        systemMenu->AppendSeparator();
        systemMenu->AppendItem(kSysCommandAbout, aboutItem);
    }

    setWindowIcon(appIcon);

    if (!LoadLinkLibrary())
        return true;

    if (options.settingsDirectory.empty())
        LoadSettings(settingsDlg.record);
    else
        LoadSettings(settingsDlg.record, options.settingsDirectory);
    settings = &settingsDlg.record;

    ApplySettings();

    state.connected = 0;
    state.linkState = 0;
    state.connectionHours = 0;
    state.connectionMinutes = 0;
    state.connectionSeconds = 0;

    TickClock();

    SetUpIconButtons();
    SetUpLabels();
    LoadStateIcons();

    for (QLabel* indicator : indicators)
        ShowIcon(indicator, alarmOffIcon);
    ShowIcon(activityIndicator, linkIdleIcon);

    graph->SetRange(kGraphLowDegrees, kGraphHighDegrees);
    graph->ComposeFrame();

    graphRect = QRect(graph->mapTo(this, QPoint(0, 0)), graph->size());

    // The read-out pops up 200 ms after the pointer comes to rest on the graph.
    readoutTip = new GraphReadout(graph, this);

    timers.Set(*this, kClockTimerId, kClockPeriodMs);
    return true;
}

void CKelvoDlg::BindControls()
{
    closeButton = Control<CIconButton>(this, kCloseButton);
    settingsButton = Control<CIconButton>(this, kSettingsButton);
    connectButton = Control<CIconButton>(this, kConnectButton);
    for (const RegisterControls& controls : kRegisterControls) {
        for (const int id : controls.shownIn) {
            if (id != 0)
                registerControls[id] = Control<QWidget>(this, id);
        }
    }
    for (std::size_t i = 0; i < sensorChecks.size(); ++i)
        sensorChecks[i] = Control<CIconButton>(this, kSensorCheckIds[i]);
    ventControlCheck = Control<CIconButton>(this, kVentControlCheck);
    for (std::size_t i = 0; i < soundToggles.size(); ++i) {
        soundToggles[i] = Control<CIconButton>(this, kSoundToggleIds[i]);
        appToggles[i] = Control<CIconButton>(this, kAppToggleIds[i]);
    }
    for (std::size_t i = 0; i < headingLabels.size(); ++i)
        headingLabels[i] = Control<CLabel>(this, kHeadingLabelIds[i]);
    for (std::size_t i = 0; i < indicators.size(); ++i)
        indicators[i] = Control<QLabel>(this, kIndicatorIds[i]);
    failureHeading = Control<CLabel>(this, kFailureHeading);
    durationLabel = Control<CLabel>(this, kDurationLabel);
    speedLabel = Control<CLabel>(this, kSpeedLabel);
    stateLabel = Control<CLabel>(this, kStateLabel);
    activityIndicator = Control<QLabel>(this, kActivityIndicator);
    resetMaximaButton = Control<CIconButton>(this, kResetMaximaButton);
    clockLabel = Control<CLabel>(this, kClockLabel);
    alarmOnTempEdit = Control<QLineEdit>(this, kAlarmOnTempEdit);
    tripOnTempEdit = Control<QLineEdit>(this, kTripOnTempEdit);
    ventOnTempEdit = Control<QLineEdit>(this, kVentOnTempEdit);
    tripDiffEdit = Control<QLineEdit>(this, kTripDiffEdit);
    alarmDiffEdit = Control<QLineEdit>(this, kAlarmDiffEdit);
    ventDiffEdit = Control<QLineEdit>(this, kVentDiffEdit);
    relayDelayEdit = Control<QLineEdit>(this, kRelayDelayEdit);
    currentTemp1Edit = CurrentTempEdit(1);
    // Sensors 2 .. 4's current temperatures, then the four maxima.
    for (int sensor = 2; sensor <= kSensorCount; ++sensor)
        temperatureEdits[std::size_t(sensor - 2)] = CurrentTempEdit(sensor);
    for (int sensor = 1; sensor <= kSensorCount; ++sensor)
        temperatureEdits[std::size_t(sensor + 2)] = MaxTempEdit(sensor);
    for (std::size_t i = 0; i < ventRadios.size(); ++i)
        ventRadios[i] = Control<QRadioButton>(this, VentChannelRadioId(int(i)));
    graph = Control<CGraph>(this, kGraph);
    // The builder has given the control its size by now: the graph's pictures follow it.
    graph->CreateBuffers();
    aboutButton = Control<CIconButton>(this, kAboutButton);
    for (std::size_t i = 0; i < legendLabels.size(); ++i) {
        legendLabels[i] = Control<QLabel>(this, kLegendLabelIds[i]);
        if (legendLabels[i] != nullptr)
            legendLabels[i]->installEventFilter(this);
    }
}

void CKelvoDlg::ConnectChangeHandlers()
{
    const auto readBack = [this] { ExchangeValues(false); };
    connect(AddressEdit(this), &QLineEdit::textChanged, this, readBack);
    connect(relayDelayEdit, &QLineEdit::textChanged, this, readBack);
    for (CIconButton* toggle : soundToggles)
        connect(toggle, &QAbstractButton::clicked, this, readBack);
    for (CIconButton* toggle : appToggles)
        connect(toggle, &QAbstractButton::clicked, this, readBack);

    connect(closeButton, &QAbstractButton::clicked, this, &CKelvoDlg::OnClose);
    connect(settingsButton, &QAbstractButton::clicked, this, &CKelvoDlg::OnSettings);
    connect(aboutButton, &QAbstractButton::clicked, this, &CKelvoDlg::ShowAboutBox);
    ConnectRelayHandlers();
}

void CKelvoDlg::ExchangeValues(bool toControls)
{
    QLineEdit* addressEdit = AddressEdit(this);
    if (toControls) {
        {
            // Writing the fields must not read the half-written controls back into them.
            const QSignalBlocker blocker(addressEdit);
            addressEdit->setText(QString::number(state.addressValue));
        }
        for (std::size_t i = 0; i < soundToggles.size(); ++i) {
            soundToggles[i]->SetCheck(state.soundEnabled[i]);
            appToggles[i]->SetCheck(state.appEnabled[i]);
        }
        return;
    }
    // The edit is read-only and holds only what was written above, so it always reads back.
    bool isNumber = false;
    const int address = addressEdit->text().trimmed().toInt(&isNumber);
    if (isNumber)
        state.addressValue = address;
    for (std::size_t i = 0; i < soundToggles.size(); ++i) {
        state.soundEnabled[i] = soundToggles[i]->GetCheck();
        state.appEnabled[i] = appToggles[i]->GetCheck();
    }
}

void CKelvoDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_F1:
        ShowAboutBox();
        return;
    case Qt::Key_Escape:
        OnCancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The connect button is an icon button, not a default push button of the dialog, so
        // Enter reaches the OK command.
        OnOK();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// The dialog's OK and Cancel commands do nothing: neither Enter nor Escape ends the window.
void CKelvoDlg::OnOK() {}

void CKelvoDlg::OnCancel() {}

void CKelvoDlg::accept()
{
    OnOK();
}

void CKelvoDlg::reject()
{
    OnCancel();
}

} // namespace kelvo
