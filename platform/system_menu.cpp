#include "system_menu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

namespace kelvo::platform {
namespace {

// The low four bits of a system command are the platform's own; commands compare without them.
constexpr int kCommandMask = ~0xF;

} // namespace

SystemMenu::SystemMenu(QWidget* owner, CommandHandler commandHandler)
    : QObject(owner), dialog(owner), handler(std::move(commandHandler)), menu(new QMenu(owner))
{
    menu->setObjectName(QStringLiteral("systemMenu"));
    QAction* restore = menu->addAction(QStringLiteral("Восстановить"));
    restore->setData(kSysCommandRestore);
    QAction* minimize = menu->addAction(QStringLiteral("Свернуть"));
    minimize->setData(kSysCommandMinimize);
    menu->addSeparator();
    QAction* close = menu->addAction(QStringLiteral("Закрыть\tAlt+F4"));
    close->setData(kSysCommandClose);
    menu->setDefaultAction(close);

    // Only what fits the window's state is offered: a fixed-size dialog is restored only from
    // the minimised state.
    connect(menu, &QMenu::aboutToShow, this, [this, restore, minimize] {
        const bool minimized = dialog->window()->isMinimized();
        restore->setEnabled(minimized);
        minimize->setEnabled(!minimized);
    });
    // The command runs after the menu has closed, so a handler may open a modal dialog.
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        const QVariant command = action->data();
        if (!command.isValid())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, id = command.toInt()] {
                if (handler)
                    handler(id);
                else
                    DefaultSysCommand(id);
            },
            Qt::QueuedConnection);
    });

    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), dialog);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { Open(dialog->mapToGlobal(QPoint(0, 0))); });
    dialog->installEventFilter(this);
}

SystemMenu::~SystemMenu() = default;

void SystemMenu::AppendSeparator()
{
    menu->addSeparator();
}

void SystemMenu::AppendItem(int command, const QString& text)
{
    menu->addAction(text)->setData(command);
}

void SystemMenu::Open(const QPoint& globalPos)
{
    menu->popup(globalPos);
}

void SystemMenu::DefaultSysCommand(int command)
{
    QWidget* window = dialog->window();
    switch (command & kCommandMask) {
    case kSysCommandMinimize:
        window->showMinimized();
        break;
    case kSysCommandClose:
        window->close();
        break;
    case kSysCommandRestore:
        window->showNormal();
        break;
    default:
        break;
    }
}

// A context-menu request that no control took for itself, by mouse or by the menu key.
bool SystemMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dialog && event->type() == QEvent::ContextMenu) {
        Open(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kelvo::platform
