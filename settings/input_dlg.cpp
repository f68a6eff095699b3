/*
 * Shows a borderless integer prompt that closes only after a successful read of the edit's text.
 * The constructor builds the controls from a template and fills the edit with ExchangeValues(true)
 * before connecting textChanged, so the initial text is never checked. Each later change to the
 * edit, and each press of the done button, runs ExchangeValues(false), and only the button's path
 * can end the dialog.
 */
#include "input_dlg.h"

#include "dialog_builder.h"
#include "dialog_resources.h"
#include "input_dialog_ids.h"
#include "integer_text.h"
#include "message_box.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>

#include <string_view>

namespace kelvo {

namespace {

using namespace input_dlg;

// A popup with a thin border: no title bar, no system menu, no close box.
constexpr Qt::WindowFlags kWindowFlags = Qt::Dialog | Qt::FramelessWindowHint;

std::u16string_view View(const QString& text)
{
    // The view points into the QString's own buffer, so it is valid only while that string lives;
    // the temporary made by left() lasts until the full expression that reads it is done.
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

} // namespace

CInputDlg::CInputDlg(int initialValue, QWidget* owner)
    : QDialog(owner, kWindowFlags)
    , value(initialValue)
{
    setObjectName(QStringLiteral("input"));
    platform::BuildDialog(this, InputDialogTemplate());
    edit = platform::Control<QLineEdit>(this, kValueEdit);
    doneButton = platform::Control<QPushButton>(this, kDoneButton);
    ExchangeValues(true);
    connect(edit, &QLineEdit::textChanged, this, &CInputDlg::OnEditChange);
    connect(doneButton, &QPushButton::clicked, this, &CInputDlg::OnDone);
}

bool CInputDlg::ExchangeValues(bool toControls)
{
    if (toControls) {
        // Writing the number is no change the user made.
        const QSignalBlocker blocker(edit);
        edit->setText(QString::number(value));
        return true;
    }
    // Only the first kReadLength UTF-16 units are read, so digits beyond them are not part of the
    // number.
    const std::optional<int> number = ReadIntegerPrefix(View(edit->text().left(kReadLength)));
    if (number) {
        value = *number;
        return true;
    }
    // Because OnEditChange also comes here, a keystroke that leaves no integer, such as clearing
    // the edit, brings up this warning at once.
    platform::ShowMessageBox(this, QString::fromUtf8(kNotIntegerText), QString::fromUtf8(kProgramTitle),
                             platform::MessageIcon::Warning);
    // Typing goes on where it failed, and replaces the whole text.
    edit->setFocus();
    edit->selectAll();
    return false;
}

void CInputDlg::setVisible(bool visible)
{
    // The position and the first selection are set on the first show only; later shows leave the
    // dialog wherever it is.
    if (visible && !placed) {
        placed = true;
        if (QWidget* owner = parentWidget())
            move(owner->mapToGlobal(QPoint(0, 0)));
        edit->setFocus();
        edit->selectAll();
    }
    QDialog::setVisible(visible);
}

void CInputDlg::OnEditChange()
{
    ExchangeValues(false);
}

void CInputDlg::OnDone()
{
    if (ExchangeValues(false))
        QDialog::done(QDialog::Accepted);
}

// OnDone does not pass through here: it calls QDialog::done directly, which is why these overrides
// can stay empty.
void CInputDlg::accept() {}

void CInputDlg::reject() {}

void CInputDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void CInputDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // The rectangle is shrunk by one pixel on the right and bottom, because drawRect with a
    // one-pixel pen covers one pixel beyond the given width and height.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace kelvo
