#include "message_box.h"

#include <QMessageBox>
#include <QScreen>
#include <QWidget>

namespace kelvo::platform {
namespace {

// Icon bits of a Windows message-box type word.
constexpr unsigned kTypeIconMask = 0xF0;
constexpr unsigned kTypeIconError = 0x10;
constexpr unsigned kTypeIconWarning = 0x30;
constexpr unsigned kTypeIconInformation = 0x40;

QMessageBox::Icon QtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// QMessageBox settles its size only while it is being shown, after Qt has placed it for the size
// it had before; a box without owner is placed again then, centred on its screen.
class OwnerlessCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (parentWidget() != nullptr || screen() == nullptr)
            return;
        QRect frame = frameGeometry();
        frame.moveCenter(screen()->availableGeometry().center());
        move(frame.topLeft());
    }
};

} // namespace

void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon)
{
    OwnerlessCentredBox box(owner);
    box.setIcon(QtIcon(icon));
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    QString lines = text;
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    box.setText(lines);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

MessageIcon MessageIconOfType(unsigned type)
{
    switch (type & kTypeIconMask) {
    case kTypeIconError:
        return MessageIcon::Error;
    case kTypeIconWarning:
        return MessageIcon::Warning;
    case kTypeIconInformation:
        return MessageIcon::Information;
    default:
        return MessageIcon::None;
    }
}

} // namespace kelvo::platform
