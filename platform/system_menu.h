// A stand-in for the window's system menu, which Qt cannot reach on Linux: a menu of the
// dialog that opens on Alt+Space and on a right click on the dialog's background, with the
// usual items, and room for the dialog's own. Choosing an item hands its command id to the
// dialog's system-command handler.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace kelvo::platform {

// Command ids of the standard items.
inline constexpr int kSysCommandMinimize = 0xF020;
inline constexpr int kSysCommandClose = 0xF060;
inline constexpr int kSysCommandRestore = 0xF120;

class SystemMenu : public QObject {
    Q_OBJECT

public:
    // Receives every chosen command; what it does not handle itself it passes to
    // DefaultSysCommand. A null handler leaves every command to DefaultSysCommand.
    using CommandHandler = std::function<void(int command)>;

    SystemMenu(QWidget* dialog, CommandHandler handler);
    ~SystemMenu() override;

    void AppendSeparator();
    void AppendItem(int command, const QString& text);

    QMenu* Menu() const { return menu; }

    // Pops the menu up at a global position; it stays open until an item is chosen or it is
    // dismissed.
    void Open(const QPoint& globalPos);

    // What the window itself does: minimise, close, restore; other ids are ignored.
    void DefaultSysCommand(int command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* dialog;
    CommandHandler handler;
    QMenu* menu;
};

} // namespace kelvo::platform
