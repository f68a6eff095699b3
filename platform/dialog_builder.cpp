#include "dialog_builder.h"

#include <QAbstractButton>

namespace kelvo::platform {

namespace {
constexpr char kBaseUnitsXProperty[] = "kelvoBaseUnitX";
constexpr char kBaseUnitsYProperty[] = "kelvoBaseUnitY";
} // namespace

DialogBaseUnits BuildDialog(QWidget* dialog, const DialogTemplate& dialogTemplate, const BuildOptions&)
{
    const QFont font = DialogFont(dialogTemplate.fontFace, dialogTemplate.fontPoints);
    const DialogBaseUnits base = BaseUnitsOf(font);
    dialog->setFont(font);
    dialog->setProperty(kBaseUnitsXProperty, base.x);
    dialog->setProperty(kBaseUnitsYProperty, base.y);
    return base;
}

DialogBaseUnits BaseUnitsOfDialog(const QWidget* dialog)
{
    return DialogBaseUnits{dialog->property(kBaseUnitsXProperty).toInt(), dialog->property(kBaseUnitsYProperty).toInt()};
}

QString ControlName(int id)
{
    return QStringLiteral("control%1").arg(id);
}

int ControlId(const QWidget* control)
{
    const QVariant id = control != nullptr ? control->property(kControlIdProperty) : QVariant();
    return id.isValid() ? id.toInt() : kNoId;
}

void SetButtonChecked(QAbstractButton* button, bool checked)
{
    button->setChecked(checked);
}

} // namespace kelvo::platform
