#include "dialog_colors.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace kelvo::platform {
namespace {

void SetColors(QWidget* widget, QPalette::ColorRole backgroundRole, const QColor& background,
               QPalette::ColorRole textRole, const QColor& text)
{
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, backgroundRole, background);
        palette.setColor(group, textRole, text);
    }
    widget->setPalette(palette);
}

} // namespace

// Texts, group boxes, check boxes, radio buttons and icon-button captions take Window and
// WindowText from the dialog; push buttons draw with the Button roles and kit labels with colours
// of their own, so they keep theirs. Disabled texts keep the platform's grey.
void ApplyDialogColors(QWidget* dialog, const QColor& background, const QColor& text)
{
    if (dialog == nullptr)
        return;
    SetColors(dialog, QPalette::Window, background, QPalette::WindowText, text);
    dialog->setAutoFillBackground(true);
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        SetColors(edit, QPalette::Base, background, QPalette::Text, text);
    for (QComboBox* combo : dialog->findChildren<QComboBox*>())
        SetColors(combo->view(), QPalette::Base, background, QPalette::Text, text);
}

} // namespace kelvo::platform
