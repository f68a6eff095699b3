// CScanDlg, "Поиск реле": the bus scan run from the settings dialog's "Найти реле...". The scan
// runs on a thread of its own, so the window stays responsive; what it finds is listed as it is
// confirmed, a progress bar and a line say where it is, and "Отмена" stops it at the next probe.
// "Выбрать" (or a double click on a row) ends the dialog with the chosen device; the caller puts
// it into its fields. While the dialog runs nothing else may call the link library: the settings
// dialog only opens while the window is disconnected.
#pragma once

#include "bus_scan.h"
#include "call_mailbox.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace kelvo {

class LinkSession;

class CScanDlg : public QDialog {
    Q_OBJECT

public:
    CScanDlg(LinkSession& session, scan::ScanTarget target, scan::ScanPlan plan, QWidget* parent = nullptr);
    // Stops a scan still running and waits for its thread.
    ~CScanDlg() override;

    // The device chosen, once the dialog has been accepted.
    std::optional<scan::FoundDevice> Chosen() const { return chosen; }
    // Whether the scan's thread is still at work.
    bool Scanning() const { return running; }

    static constexpr char kTitle[] = "Поиск реле";
    static constexpr char kChooseText[] = "Выбрать";
    static constexpr char kCancelText[] = "Отмена";
    static constexpr char kCloseText[] = "Закрыть";

    // The texts the dialog shows, each made in one place.
    static QString LineText(const scan::LineSetting& line);
    static QString DeviceText(const scan::FoundDevice& device);
    static QString ProgressText(const scan::ScanProgress& progress);
    static QString EndText(const scan::ScanResult& result);

public slots:
    // While the scan runs, a close (the close box, Escape, "Отмена") stops it and closes the
    // dialog once the scan's thread has ended.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Start();
    void OnProgress(const scan::ScanProgress& progress);
    void OnFound(const scan::FoundDevice& device);
    void OnEnd(const scan::ScanResult& result);
    void OnCancel();
    void OnChoose();

    LinkSession& session;
    scan::ScanTarget target;
    scan::ScanPlan plan;

    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QListWidget* foundList = nullptr;
    QPushButton* chooseButton = nullptr;
    QPushButton* cancelButton = nullptr;

    std::vector<scan::FoundDevice> found;
    std::optional<scan::FoundDevice> chosen;
    bool started = false;
    bool running = false;
    // What the end of the scan does besides showing it: a choice or a close made while it ran.
    enum class AtEnd { Stay, Accept, Reject };
    AtEnd atEnd = AtEnd::Stay;
    std::atomic<bool> stop{false};
    // What the scan's thread hands to the dialog's thread; declared before the thread, which is
    // joined before anything of the dialog goes.
    platform::CallMailbox calls;
    std::thread worker;
};

} // namespace kelvo
