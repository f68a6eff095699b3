#include "system_menu.h"

#include <QMenu>
#include <QWidget>

namespace kelvo::platform {

SystemMenu::SystemMenu(QWidget* owner, CommandHandler commandHandler)
    : QObject(owner), dialog(owner), handler(std::move(commandHandler)), menu(new QMenu(owner))
{
}
SystemMenu::~SystemMenu() = default;
void SystemMenu::AppendSeparator() { menu->addSeparator(); }
void SystemMenu::AppendItem(int, const QString& text) { menu->addAction(text); }
void SystemMenu::Open(const QPoint& globalPos) { menu->popup(globalPos); }
void SystemMenu::DefaultSysCommand(int) {}
bool SystemMenu::eventFilter(QObject* watched, QEvent* event) { return QObject::eventFilter(watched, event); }

} // namespace kelvo::platform
