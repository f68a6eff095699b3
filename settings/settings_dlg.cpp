/*
 * The settings dialog is built from a template on its first showing, and each later opening
 * reloads the record and fills the controls from it. Opening runs setVisible, then OnInitDialog,
 * then BuildControls once, then the load, then SelectListPositions and ExchangeValues(true). While
 * the dialog is open, every handler re-reads all the fields through ExchangeValues(false) and
 * copies the accepted numbers into the record with StoreValues. The shared refreshing flag keeps
 * handlers from acting while values are pushed into the controls. The dialog ends only through
 * done, because accept and reject are empty.
 */
#include "settings_dlg.h"

#include "color_ref.h"
#include "dialog_builder.h"
#include "dialog_colors.h"
#include "dialog_resources.h"
#include "icon_button.h"
#include "integer_text.h"
#include "line_choices.h"
#include "message_box.h"
#include "parity_words.h"
#include "pictures.h"
#include "scan_dlg.h"
#include "settings_dialog_ids.h"
#include "settings_file.h"
#include "settings_ranges.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>

#include <string_view>

namespace kelvo {

namespace {

using namespace settings_dlg;

// CustomizeWindowHint drops Qt's default title-bar buttons, so only a title, a system menu and a
// close box remain: no minimise or maximise.
constexpr Qt::WindowFlags kWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                         | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The list entries in the order the record's positions count them; the lists are never sorted.
constexpr int kPortCount = 20;

// These are the five lists whose current index is a field of the record; ListField maps each id to
// its field, and SelectListPositions and ConnectHandlers walk them in this order.
constexpr std::array<int, 5> kListIds = {kPortList, kSpeedList, kDataBitsList, kStopBitsList, kParityList};

// This is the size at which the sound and program pictures are rendered for the test buttons.
constexpr QSize kTestPictureSize(24, 24);

// These are the row names for accessible names, in alarm-kind order, so kRowNames[n] names both
// the sound row n and the application row n + 4.
constexpr std::array<const char*, 4> kRowNames = {"Расцепление", "Тревога", "Вентиляция", "Отказ"};

// The eight path rows: four sounds, then four applications, each in alarm-kind order.
constexpr std::size_t kRows = 8;

// This is a linear search that gives the index 0 to 3 of the id in the four-id table, or -1 when
// the id is not there; an id equal to ids[2] gives 2.
int RowOf(const std::array<int, 4>& ids, int id)
{
    for (std::size_t n = 0; n < ids.size(); ++n) {
        if (ids[n] == id)
            return static_cast<int>(n);
    }
    return -1;
}

// Rows 0 to 3 are sounds and rows 4 to 7 are applications, with the kind taken as row % 4; row 6,
// for example, gives the application path of kind 2.
SettingsString& PathField(SettingsRecord& record, std::size_t row)
{
    const auto kind = static_cast<AlarmKind>(row % 4);
    return row < 4 ? SoundPath(record, kind) : AppPath(record, kind);
}

// The explicit length means the conversion never depends on a terminating zero in the UTF-16 text.
QString FieldText(const SettingsString& field)
{
    const std::u16string text = GetString(field);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// This is a view into the QString's own UTF-16 buffer, not a copy, so it is valid only while that
// QString lives unchanged.
std::u16string_view View(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Shows the directories, the executable files and the desktop entries: what a user on Linux
// starts as a program.
class ProgramFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // A source model that is not a file system model lets every row through; the suffix check
    // ignores case, so "Start.DESKTOP" is shown.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files == nullptr)
            return true;
        const QFileInfo info = files->fileInfo(files->index(sourceRow, 0, sourceParent));
        return info.isDir() || info.isExecutable() || info.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0;
    }
};

} // namespace

// Only the object name is set here; the controls are built at the first showing.
CSettingsDlg::CSettingsDlg(QWidget* parent)
    : QDialog(parent, kWindowFlags)
{
    setObjectName(QStringLiteral("settings"));
}

CSettingsDlg::~CSettingsDlg() = default;

QString CSettingsDlg::OutOfRangeText(std::int32_t low, std::int32_t high)
{
    return QStringLiteral("Enter an integer between %1 and %2.").arg(low).arg(high);
}

// OnInitDialog runs before Qt shows the window and only on a change from hidden to visible, so
// each show or exec reloads the record, but a repeated setVisible(true) does not.
void CSettingsDlg::setVisible(bool visible)
{
    if (visible && !isVisible())
        OnInitDialog();
    QDialog::setVisible(visible);
}

// The eight test button ids go into build.iconButtons, and the same ids are fetched below as
// CIconButton.
void CSettingsDlg::BuildControls()
{
    platform::BuildOptions build;
    build.iconButtons.assign(kSoundTestButtons.begin(), kSoundTestButtons.end());
    build.iconButtons.insert(build.iconButtons.end(), kAppTestButtons.begin(), kAppTestButtons.end());
    platform::BuildDialog(this, SettingsDialogTemplate(), build);

    addressEdit = platform::Control<QLineEdit>(this, kAddressEdit);
    readTimeEdit = platform::Control<QLineEdit>(this, kReadTimeEdit);
    writeTimeEdit = platform::Control<QLineEdit>(this, kWriteTimeEdit);
    onTopCheck = platform::Control<QCheckBox>(this, kOnTopCheck);
    // Index n holds the sound row and n + 4 the application row of kind n, matching PathField.
    for (std::size_t n = 0; n < 4; ++n) {
        pathEdits[n] = platform::Control<QLineEdit>(this, kSoundPathEdits[n]);
        pathEdits[n + 4] = platform::Control<QLineEdit>(this, kAppPathEdits[n]);
        testButtons[n] = platform::Control<platform::CIconButton>(this, kSoundTestButtons[n]);
        testButtons[n + 4] = platform::Control<platform::CIconButton>(this, kAppTestButtons[n]);
    }
    // No push button of this dialog answers Enter: the dialog has no default action.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The lists are filled before ConnectHandlers runs: the first addItem on an empty combo box
    // moves its index from -1 to 0 and emits currentIndexChanged, which would otherwise reach
    // OnListChange and overwrite the record.
    FillLists();
    NameControls();
    ConnectHandlers();
    built = true;
}

void CSettingsDlg::FillLists()
{
    // Position 0 is COM1, which is why OnScanButton adds 1 to portIndex.
    QComboBox* port = List(kPortList);
    for (int n = 1; n <= kPortCount; ++n)
        port->addItem(QStringLiteral("COM%1").arg(n));
    // Integer entries become decimal text and any other entry is read as UTF-8 text.
    const auto fill = [](QComboBox* list, const auto& entries) {
        for (const auto& entry : entries) {
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, int>)
                list->addItem(QString::number(entry));
            else
                list->addItem(QString::fromUtf8(entry));
        }
    };
    fill(List(kSpeedList), line::kBaudRates);
    fill(List(kDataBitsList), std::array{line::kDataBits});
    fill(List(kStopBitsList), line::kStopBits);
    fill(List(kParityList), kParityWords);
}

// Each text of the template names the control after it for assistive technology; the buttons of
// a row take the row's name with what they do.
void CSettingsDlg::NameControls()
{
    // In the order findChildren returns the direct children, a label without a control id becomes
    // the buddy of the line edit or combo box right after it; any other widget in between ends the
    // pairing.
    QLabel* text = nullptr;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* label = qobject_cast<QLabel*>(child); label != nullptr && platform::ControlId(child) == platform::kNoId) {
            text = label;
            continue;
        }
        if (text != nullptr && (qobject_cast<QLineEdit*>(child) != nullptr || qobject_cast<QComboBox*>(child) != nullptr))
            text->setBuddy(child);
        text = nullptr;
    }
    const QString backText = QStringLiteral("Фоновй цвет окна: Изменить");
    const QString foreText = QStringLiteral("Цвет текста: Изменить");
    platform::Control<QPushButton>(this, kBackColorButton)->setAccessibleName(backText);
    platform::Control<QPushButton>(this, kTextColorButton)->setAccessibleName(foreText);
    // The two tips are loaded once and serve all four rows.
    const QString playTip = QString::fromUtf8(LoadString(kStrTipPlaySound));
    const QString startTip = QString::fromUtf8(LoadString(kStrTipStartApp));
    for (std::size_t n = 0; n < 4; ++n) {
        const QString row = QString::fromUtf8(kRowNames[n]);
        platform::Control<QPushButton>(this, kSoundChooseButtons[n])->setAccessibleName(row + QStringLiteral(": выбрать звук"));
        platform::Control<QPushButton>(this, kAppChooseButtons[n])
            ->setAccessibleName(row + QStringLiteral(": выбрать приложение"));
        testButtons[n]->setAccessibleName(row + QStringLiteral(": ") + playTip);
        testButtons[n + 4]->setAccessibleName(row + QStringLiteral(": ") + startTip);
    }
}

void CSettingsDlg::ConnectHandlers()
{
    // Each lambda carries its control's id, so one handler serves several controls of the same
    // kind.
    for (const int id : kListIds)
        connect(List(id), &QComboBox::currentIndexChanged, this, [this, id] { OnListChange(id); });
    for (QLineEdit* edit : {addressEdit, readTimeEdit, writeTimeEdit}) {
        const int id = platform::ControlId(edit);
        // The id is read back from the widget because the edits were fetched by id.
        connect(edit, &QLineEdit::textChanged, this, [this, id] { OnNumberChange(id); });
    }
    connect(onTopCheck, &QCheckBox::clicked, this, &CSettingsDlg::OnOnTopClick);
    for (const int id : {kBackColorButton, kTextColorButton})
        connect(platform::Control<QPushButton>(this, id), &QPushButton::clicked, this, [this, id] { OnColorButton(id); });
    for (std::size_t n = 0; n < 4; ++n) {
        for (const int id : {kSoundChooseButtons[n], kAppChooseButtons[n]})
            connect(platform::Control<QPushButton>(this, id), &QPushButton::clicked, this, [this, id] { OnChooseButton(id); });
        for (const int id : {kSoundTestButtons[n], kAppTestButtons[n]})
            connect(platform::Control<QAbstractButton>(this, id), &QAbstractButton::clicked, this,
                    [this, id] { OnTestButton(id); });
    }
    connect(platform::Control<QPushButton>(this, kSaveButton), &QPushButton::clicked, this, &CSettingsDlg::OnSaveAndExit);
    connect(platform::Control<QPushButton>(this, kScanButton), &QPushButton::clicked, this, &CSettingsDlg::OnScanButton);
}

void CSettingsDlg::OnInitDialog()
{
    if (!built)
        BuildControls();
    const QIcon icon = PictureIcon(kPictureSettings);
    setWindowIcon(icon);

    // An empty directory lets LoadSettings choose the place itself; in both forms a record that
    // cannot be read is replaced by the defaults and saved, so changes not saved at the last
    // opening are gone.
    if (settingsDirectory.empty())
        LoadSettings(record);
    else
        LoadSettings(record, settingsDirectory);

    SelectListPositions();

    // The record's numbers go into the values first, and the values go into the fields only at
    // ExchangeValues(true) below.
    addressValue = record.deviceAddress;
    readTimeValue = record.readDelayMs;
    writeTimeValue = record.writeDelayMs;
    onTopValue = record.alwaysOnTop;
    for (std::size_t row = 0; row < kRows; ++row)
        pathValues[row] = FieldText(PathField(record, row));

    backBrush = QBrush(platform::FromColorRef(record.backColor));
    QPushButton* scanButton = platform::Control<QPushButton>(this, kScanButton);
    // The scan is enabled only with a loaded library, and the tooltip explains why when it is not.
    scanButton->setEnabled(linkSession != nullptr && linkSession->Loaded());
    scanButton->setToolTip(scanButton->isEnabled() ? QString()
                                                   : QStringLiteral("Библиотека KelvoLink не загружена: поиск невозможен."));
    SetUpTestButtons();
    ApplyColors();
    // This comes last, with refreshing raised inside, so filling the fields runs no handler.
    ExchangeValues(true);
}

void CSettingsDlg::SelectListPositions()
{
    // The earlier state is restored, not cleared, so a call made during another refresh keeps that
    // refresh in force.
    const bool wasRefreshing = refreshing;
    refreshing = true;
    for (const int id : kListIds) {
        QComboBox* list = List(id);
        const std::int32_t position = *ListField(id);
        // A stored position outside the list leaves it blank: a portIndex of 25 against 20 ports
        // gives -1.
        list->setCurrentIndex(position >= 0 && position < list->count() ? position : -1);
    }
    refreshing = wasRefreshing;
}

void CSettingsDlg::SetUpTestButtons()
{
    const QCursor hand = PictureCursor(kCursorHand);
    // Each button gets the same picture for both of its states, and the background is redrawn
    // through DrawTransparent.
    for (std::size_t n = 0; n < kRows; ++n) {
        const bool sound = n < 4;
        const QPixmap picture = PicturePixmap(sound ? kPictureSound : kPictureRunProgram, kTestPictureSize);
        testButtons[n]->SetPictures(picture, picture);
        testButtons[n]->SetBalloonTip(QString::fromUtf8(LoadString(sound ? kStrTipPlaySound : kStrTipStartApp)));
        testButtons[n]->SetPointer(hand);
        testButtons[n]->DrawTransparent();
    }
}

void CSettingsDlg::ApplyColors()
{
    platform::ApplyDialogColors(this, backBrush.color(), platform::FromColorRef(record.textColor));
}

bool CSettingsDlg::ExchangeValues(bool toControls)
{
    // In this direction nothing is checked and the call always succeeds.
    if (toControls) {
        const bool wasRefreshing = refreshing;
        refreshing = true;
        addressEdit->setText(QString::number(addressValue));
        for (std::size_t row = 0; row < kRows; ++row)
            pathEdits[row]->setText(pathValues[row]);
        readTimeEdit->setText(QString::number(readTimeValue));
        writeTimeEdit->setText(QString::number(writeTimeValue));
        onTopCheck->setChecked(onTopValue != 0);
        refreshing = wasRefreshing;
        return true;
    }
    if (!ReadNumber(addressEdit, addressValue, kDeviceAddressRange.low, kDeviceAddressRange.high))
        return false;
    // The paths are copied without any check; only the three numbers can stop the reading.
    for (std::size_t row = 0; row < kRows; ++row)
        pathValues[row] = pathEdits[row]->text();
    if (!ReadNumber(readTimeEdit, readTimeValue, kReadDelayRange.low, kReadDelayRange.high))
        return false;
    if (!ReadNumber(writeTimeEdit, writeTimeValue, kWriteDelayRange.low, kWriteDelayRange.high))
        return false;
    onTopValue = onTopCheck->isChecked() ? 1 : 0;
    return true;
}

bool CSettingsDlg::ReadNumber(QLineEdit* edit, std::int32_t& value, std::int32_t low, std::int32_t high)
{
    // Only the first kReadLength characters are parsed; value changes only when the number lies
    // within low..high inclusive.
    const std::optional<int> number = ReadIntegerPrefix(View(edit->text().left(kReadLength)));
    if (number && *number >= low && *number <= high) {
        value = *number;
        return true;
    }
    // No number at all gives "Enter an integer."; a number outside the range gives the box that
    // names the range.
    const QString text = number ? OutOfRangeText(low, high) : QString::fromUtf8(kNotIntegerText);
    platform::ShowMessageBox(this, text, QString::fromUtf8(kProgramTitle), platform::MessageIcon::Warning);
    // Typing goes on in the field that failed, and replaces its whole text.
    edit->setFocus();
    edit->selectAll();
    return false;
}

// A number typed while an earlier field held no acceptable number is taken up as soon as the
// earlier field is mended, whichever field changes then: every value the re-reading accepted
// goes into the record, so nothing typed is lost at the next save.
void CSettingsDlg::StoreValues()
{
    // Only the four numeric values are copied; the paths reach the record in OnChooseButton.
    record.deviceAddress = addressValue;
    record.readDelayMs = readTimeValue;
    record.writeDelayMs = writeTimeValue;
    record.alwaysOnTop = onTopValue;
}

void CSettingsDlg::OnListChange(int listId)
{
    if (refreshing)
        return;
    // A field holding no acceptable number shows its box here even though a list changed, but the
    // list's new index is stored below either way.
    ExchangeValues(false);
    StoreValues();
    *ListField(listId) = List(listId)->currentIndex();
}

void CSettingsDlg::OnNumberChange(int)
{
    if (refreshing)
        return;
    ExchangeValues(false);
    StoreValues();
}

void CSettingsDlg::OnOnTopClick()
{
    if (refreshing)
        return;
    ExchangeValues(false);
    StoreValues();
}

void CSettingsDlg::OnColorButton(int buttonId)
{
    // Cancelling the chooser leaves the record as it was.
    std::uint32_t& field = buttonId == kBackColorButton ? record.backColor : record.textColor;
    QColorDialog chooser(platform::FromColorRef(field), this);
    chooser.setOption(QColorDialog::DontUseNativeDialog);
    if (chooser.exec() != QDialog::Accepted)
        return;
    field = platform::ToColorRef(chooser.selectedColor());
    if (buttonId == kBackColorButton) {
        // A new background rebuilds the brush, and the test buttons redraw so their transparent
        // parts take the new colour.
        backBrush = QBrush(platform::FromColorRef(record.backColor));
        for (platform::CIconButton* button : testButtons)
            button->DrawTransparent();
    }
    ApplyColors();
    repaint();
}

QString CSettingsDlg::ChooseFile(bool application)
{
    QFileDialog chooser(this);
    chooser.setObjectName(QStringLiteral("fileChooser"));
    // Qt's own dialog is needed because a proxy model takes effect only on the non-native chooser.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setNameFilter(QString::fromUtf8(application ? kApplicationFilter : kSoundFilter));
    if (application)
        chooser.setProxyModel(new ProgramFilter(&chooser));
    if (chooser.exec() != QDialog::Accepted)
        return {};
    const QStringList files = chooser.selectedFiles();
    // A cancel or an empty selection gives an empty string.
    return files.isEmpty() ? QString() : files.first();
}

void CSettingsDlg::OnChooseButton(int buttonId)
{
    const bool application = RowOf(kAppChooseButtons, buttonId) >= 0;
    // An application button at table index 2 gives kindRow 2 and row 6 below; an id found in
    // neither table does nothing.
    const int kindRow = application ? RowOf(kAppChooseButtons, buttonId) : RowOf(kSoundChooseButtons, buttonId);
    if (kindRow < 0)
        return;
    const auto row = static_cast<std::size_t>(kindRow + (application ? 4 : 0));
    const QString path = ChooseFile(application);
    // The length is counted in UTF-16 units, the same units the record's string holds.
    if (path.size() > static_cast<qsizetype>(kSettingsStringMaxChars)) {
        // The record cannot hold it, and a shortened path would name another file.
        platform::ShowMessageBox(this, QString::fromUtf8(kPathTooLongText), QString::fromUtf8(kProgramTitle),
                                 platform::MessageIcon::Warning);
        return;
    }
    pathValues[row] = path;
    SetString(PathField(record, row), View(path));
    // All fields are rewritten from the values, so a number field holding text that was not
    // accepted shows its last accepted number again.
    ExchangeValues(true);
}

void CSettingsDlg::OnTestButton(int buttonId)
{
    const bool application = RowOf(kAppTestButtons, buttonId) >= 0;
    const int kindRow = application ? RowOf(kAppTestButtons, buttonId) : RowOf(kSoundTestButtons, buttonId);
    if (kindRow < 0)
        return;
    // The field's current text is tested, so a path typed but not yet stored can be tried; it is
    // passed on as UTF-8.
    const QString path = pathEdits[static_cast<std::size_t>(kindRow + (application ? 4 : 0))]->text();
    if (path.isEmpty())
        return;
    if (application)
        alarmActions.startApplication(path.toStdString());
    else
        alarmActions.playSound(path.toStdString());
}

void CSettingsDlg::OnSaveAndExit()
{
    // The record already holds every number the fields accepted; a field that holds none shows
    // its box again and keeps the dialog open, after the file has been written.
    const SaveOutcome saved = SaveSettingsReporting(record);
    if (!saved.Saved()) {
        // Closing as if saved would lose every change at the next opening without a word; open,
        // the dialog lets the user free the disk or the directory and press the button again.
        platform::ShowMessageBox(this, SaveFailedText(saved), QString::fromUtf8(kProgramTitle),
                                 platform::MessageIcon::Warning);
        return;
    }
    // done is called directly because accept is empty.
    if (ExchangeValues(false))
        done(QDialog::Accepted);
}

QString CSettingsDlg::SaveFailedText(const SaveOutcome& outcome)
{
    return QStringLiteral("Не удалось сохранить настройки в файл\n%1\n\n%2")
        .arg(QString::fromStdString(outcome.path), QString::fromStdString(outcome.failure));
}

// Empty, so a default button or Escape inside QDialog cannot end the dialog; only done does.
void CSettingsDlg::accept() {}

void CSettingsDlg::reject() {}

void CSettingsDlg::done(int result)
{
    // The brush is released whatever the result and however the dialog ends.
    backBrush = QBrush();
    QDialog::done(result);
}

void CSettingsDlg::keyPressEvent(QKeyEvent* event)
{
    // Without this, QDialog would press a default button on Enter and call reject on Escape.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// The close box and the window menu's close command end the dialog without saving and without
// reading the fields.
void CSettingsDlg::closeEvent(QCloseEvent* event)
{
    // A close event arriving while the dialog is hidden does not call done a second time.
    if (isVisible())
        done(QDialog::Rejected);
    event->accept();
}

std::int32_t* CSettingsDlg::ListField(int listId)
{
    switch (listId) {
    case kPortList:
        return &record.portIndex;
    case kSpeedList:
        return &record.baudIndex;
    case kDataBitsList:
        return &record.dataBitsIndex;
    case kStopBitsList:
        return &record.stopBitsIndex;
    default:
        // Every id other than the four above, kParityList included, maps to the parity field.
        return &record.parityIndex;
    }
}

QComboBox* CSettingsDlg::List(int listId) const
{
    return platform::Control<QComboBox>(this, listId);
}

// The scan starts with what the dialog holds now, then the defaults of a first start; the relay
// chosen goes into the lists and the address field as if typed, so only "Сохранить и выйти" keeps
// it.
void CSettingsDlg::OnScanButton()
{
    if (linkSession == nullptr || !linkSession->Loaded())
        return;
    scan::ScanTarget target;
    // Position 0 is COM1, so portIndex 2 gives port 3.
    target.comPort = record.portIndex + 1;
    scan::ScanPlan plan;
    // The address keeps its low byte and is clamped to 1..247: 300 gives 44, 0 gives 1 and 250
    // gives 247.
    const auto known = [](const SettingsRecord& from) {
        return scan::ScanPlan::Known{{from.baudIndex, from.parityIndex, from.stopBitsIndex},
                                     std::clamp(from.deviceAddress & 0xFF, 1, 247)};
    };
    // The current settings are tried first and the first-start defaults second.
    plan.first.push_back(known(record));
    plan.first.push_back(known(DefaultSettingsRecord()));
    // A line whose relay answers late has a longer read delay here: each probe waits it too.
    plan.latency = std::chrono::milliseconds(std::max(0, readTimeValue));
    // The scan gives the library a silent owner of its own, and the window's back at its end.
    plan.previousOwner = linkOwner;

    CScanDlg scanDlg(*linkSession, target, plan, this);
    // The scan dialog takes the same colours as this one.
    platform::ApplyDialogColors(&scanDlg, backBrush.color(), platform::FromColorRef(record.textColor));
    if (scanDlg.exec() != QDialog::Accepted || !scanDlg.Chosen())
        return;
    const scan::FoundDevice device = *scanDlg.Chosen();
    // refreshing is not raised here, so each change runs OnListChange or OnNumberChange and
    // reaches the record the way a user's choice would; the port list is left alone because the
    // scan ran on the current port.
    List(kSpeedList)->setCurrentIndex(device.line.baudIndex);
    List(kStopBitsList)->setCurrentIndex(device.line.stopBitsIndex);
    List(kParityList)->setCurrentIndex(device.line.parityIndex);
    addressEdit->setText(QString::number(device.address));
}

} // namespace kelvo
