/*
 * Runs a device scan on a worker thread and shows its progress, findings and end in a dialog.
 * Start launches the thread, whose callbacks hand OnProgress, OnFound and OnEnd to calls.Post. The
 * shared stop flag is the dialog's only way into the running scan. Cancel, close and choose
 * requests made while the scan runs set stop and record in atEnd what to do. The dialog ends only
 * after OnEnd has joined the worker.
 */
#include "scan_dlg.h"

#include "line_choices.h"
#include "parity_words.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

namespace kelvo {

namespace {

// There is a close box but no other title-bar button; QDialog sends a close request to reject,
// which during a scan only asks the scan to stop.
constexpr Qt::WindowFlags kWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                         | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// "1:05": minutes and seconds, as a technician reads a stopwatch.
QString Duration(std::chrono::milliseconds time)
{
    // Negative durations show as 0:00; 65 seconds gives 65 / 60 = 1 and 65 % 60 = 5, padded to two
    // digits.
    const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(time).count());
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

template <class Array>
auto At(const Array& items, int index)
{
    // An index outside the table is clamped to its first or last entry, so index 7 in a
    // three-entry table shows entry 2.
    return items[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(items.size()) - 1))];
}

} // namespace

CScanDlg::CScanDlg(LinkSession& link, scan::ScanTarget line, scan::ScanPlan order, QWidget* parent)
    : QDialog(parent, kWindowFlags)
    , session(link)
    , target(std::move(line))
    , plan(std::move(order))
    , calls(this)
{
    setObjectName(QStringLiteral("scan"));
    setWindowTitle(QString::fromUtf8(kTitle));
    auto* layout = new QVBoxLayout(this);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("status"));
    statusLabel->setWordWrap(true);
    statusLabel->setMinimumWidth(520);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progress"));
    // A 0..0 range makes the bar a busy indicator until the first progress report sets a real
    // range.
    progressBar->setRange(0, 0);
    foundList = new QListWidget(this);
    foundList->setObjectName(QStringLiteral("found"));
    foundList->setAccessibleName(QStringLiteral("Найденные устройства"));
    foundList->setMinimumHeight(100);
    auto* buttons = new QHBoxLayout;
    chooseButton = new QPushButton(QString::fromUtf8(kChooseText), this);
    chooseButton->setObjectName(QStringLiteral("choose"));
    chooseButton->setEnabled(false);
    cancelButton = new QPushButton(QString::fromUtf8(kCancelText), this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    for (QPushButton* button : {chooseButton, cancelButton}) {
        // Since no button is the default, Enter presses neither Choose nor Cancel.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addStretch();
    buttons->addWidget(chooseButton);
    buttons->addWidget(cancelButton);
    layout->addWidget(statusLabel);
    layout->addWidget(progressBar);
    layout->addWidget(foundList);
    layout->addLayout(buttons);

    connect(foundList, &QListWidget::currentRowChanged, this,
            [this](int row) { chooseButton->setEnabled(row >= 0 && row < static_cast<int>(found.size())); });
    connect(foundList, &QListWidget::itemDoubleClicked, this, [this] { OnChoose(); });
    connect(chooseButton, &QPushButton::clicked, this, &CScanDlg::OnChoose);
    connect(cancelButton, &QPushButton::clicked, this, &CScanDlg::OnCancel);
}

CScanDlg::~CScanDlg()
{
    // Destroying the dialog during a scan sets stop and waits for the worker, because the thread's
    // lambda uses this.
    stop = true;
    if (worker.joinable())
        worker.join();
}

QString CScanDlg::LineText(const scan::LineSetting& line)
{
    return QStringLiteral("%1 бит/с, контроль четности: %2, стоповые биты: %3")
        .arg(At(line::kBaudRates, line.baudIndex))
        .arg(QString::fromUtf8(At(kParityWords, line.parityIndex)))
        .arg(At(line::kStopBits, line.stopBitsIndex));
}

QString CScanDlg::DeviceText(const scan::FoundDevice& device)
{
    const QString kind = device.kind == scan::DeviceKind::Relay ? QStringLiteral("реле")
                                                                : QStringLiteral("другое устройство Modbus");
    return QStringLiteral("Адрес %1: %2 — %3").arg(device.address).arg(LineText(device.line), kind);
}

QString CScanDlg::ProgressText(const scan::ScanProgress& progress)
{
    return QStringLiteral("%1\nАдрес %2; прошло %3, осталось не больше %4")
        .arg(LineText(progress.line))
        .arg(progress.address)
        .arg(Duration(progress.elapsed), Duration(progress.remaining));
}

QString CScanDlg::EndText(const scan::ScanResult& result)
{
    switch (result.end) {
    case scan::ScanEnd::Found:
        return QStringLiteral("Найдено устройств: %1. Выберите реле и нажмите «%2».")
            .arg(result.found.size())
            .arg(QString::fromUtf8(kChooseText));
    case scan::ScanEnd::NothingFound:
        return result.heardSomething.empty()
                   ? QStringLiteral("Ни одно устройство не ответило. Проверьте питание реле и провода линии (A и B).")
                   : QStringLiteral("Ни одно устройство не ответило правильно, но на линии что-то есть (%1): "
                                    "проверьте провода линии (A и B), терминатор и нет ли на линии второго ведущего.")
                         .arg(LineText(result.heardSomething.front()));
    case scan::ScanEnd::Stopped:
        return result.found.empty() ? QStringLiteral("Поиск остановлен.")
                                    : QStringLiteral("Поиск остановлен. Найдено устройств: %1.").arg(result.found.size());
    case scan::ScanEnd::OpenFailed:
        return QStringLiteral("Порт не открыт: %1").arg(QString::fromUtf8(result.openMessage.c_str()));
    // LibraryMissing falls through to the text after the switch, and so does any value the cases
    // do not list.
    case scan::ScanEnd::LibraryMissing: break;
    }
    return QStringLiteral("Библиотека KelvoLink не загружена: поиск невозможен.");
}

void CScanDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show starts the scan; showing the dialog again after hiding it starts no
    // second worker.
    if (!started)
        Start();
}

void CScanDlg::Start()
{
    started = true;
    running = true;
    statusLabel->setText(QStringLiteral("Открывается порт..."));
    // The worker captures this, so the dialog must outlive it; OnEnd and the destructor both join
    // it, and the result is moved into the last posted call.
    worker = std::thread([this] {
        scan::ScanCallbacks callbacks;
        callbacks.progress = [this](const scan::ScanProgress& progress) {
            calls.Post([this, progress] { OnProgress(progress); });
        };
        callbacks.found = [this](const scan::FoundDevice& device) { calls.Post([this, device] { OnFound(device); }); };
        scan::ScanResult result = scan::Run(session, target, plan, callbacks, stop);
        calls.Post([this, result = std::move(result)] { OnEnd(result); });
    });
}

void CScanDlg::OnProgress(const scan::ScanProgress& progress)
{
    // Reports that arrive after a stop request are dropped so that the stopping text stays, while
    // devices found are still listed.
    if (!running || stop)
        return;
    // The planned count is at least 1, so a zero plan does not bring back the busy range, and the
    // done count is capped at the planned one.
    progressBar->setRange(0, std::max(1, progress.probesPlanned));
    progressBar->setValue(std::min(progress.probesDone, progress.probesPlanned));
    statusLabel->setText(ProgressText(progress));
}

void CScanDlg::OnFound(const scan::FoundDevice& device)
{
    found.push_back(device);
    foundList->addItem(DeviceText(device));
    // The first relay found is the likely choice.
    if (foundList->currentRow() < 0 && device.kind == scan::DeviceKind::Relay)
        foundList->setCurrentRow(static_cast<int>(found.size()) - 1);
}

void CScanDlg::OnEnd(const scan::ScanResult& result)
{
    // OnEnd is posted as the worker's last action, so this join waits at most for the thread
    // function to return.
    if (worker.joinable())
        worker.join();
    running = false;
    // A choice or cancel made while the scan ran is carried out only now, after the worker has
    // ended.
    if (atEnd == AtEnd::Accept) {
        accept();
        return;
    }
    if (atEnd == AtEnd::Reject) {
        QDialog::reject();
        return;
    }
    progressBar->setRange(0, 1);
    // A stopped scan leaves the bar empty, and any other end fills it.
    progressBar->setValue(result.end == scan::ScanEnd::Stopped ? 0 : 1);
    statusLabel->setText(EndText(result));
    cancelButton->setText(QString::fromUtf8(kCloseText));
    cancelButton->setEnabled(true);
}

void CScanDlg::OnCancel()
{
    // After the end, the button reads as close and just rejects.
    if (!running) {
        QDialog::reject();
        return;
    }
    // Stopped at the next probe; what was found stays listed and can still be chosen.
    stop = true;
    cancelButton->setEnabled(false);
    statusLabel->setText(QStringLiteral("Поиск останавливается..."));
}

void CScanDlg::OnChoose()
{
    const int row = foundList->currentRow();
    if (row < 0 || row >= static_cast<int>(found.size()))
        return;
    // found and the list's rows are appended together, so the row number indexes found directly.
    chosen = found[static_cast<std::size_t>(row)];
    if (running) {
        // The choice stands; the dialog is accepted once the scan has let the line go.
        stop = true;
        atEnd = AtEnd::Accept;
        chooseButton->setEnabled(false);
        cancelButton->setEnabled(false);
        return;
    }
    accept();
}

void CScanDlg::reject()
{
    if (!running) {
        QDialog::reject();
        return;
    }
    // A close request or Escape during the scan drops any earlier choice and replaces an Accept
    // that OnChoose may have set.
    chosen.reset();
    stop = true;
    atEnd = AtEnd::Reject;
    cancelButton->setEnabled(false);
    chooseButton->setEnabled(false);
    statusLabel->setText(QStringLiteral("Поиск останавливается..."));
}

} // namespace kelvo
