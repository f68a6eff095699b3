// Builds the Qt widgets of a dialog template as children of a dialog widget and finds them
// again by their numeric ids.
#pragma once

#include "dialog_template.h"
#include "dialog_units.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;

namespace kelvo::platform {

// Dynamic property holding a control's id (int) on every control the builder made.
inline constexpr char kControlIdProperty[] = "kelvoControlId";

// Makes the widget of a control itself (a graph, say), or returns nullptr to leave the
// control to the builder. The builder places, names and enables what it returns.
using ControlFactory = std::function<QWidget*(const ControlTemplate& control, QWidget* dialog)>;

// The picture of an IconStatic or Picture control; a null pixmap leaves the control empty.
using PictureSource = std::function<QPixmap(int picture, QSize controlPixels)>;

struct BuildOptions {
    // Controls made as CIconButton: push button, check box or push-like check box after
    // their template kind.
    std::vector<int> iconButtons;
    // Static controls made as CLabel.
    std::vector<int> labels;
    // Asked first for every control.
    ControlFactory factory;
    PictureSource pictures;
};

// Gives `dialog` the template's caption, font and fixed client size and creates every
// control in template order (which is also the tab order). Returns the base units used.
DialogBaseUnits BuildDialog(QWidget* dialog, const DialogTemplate& dialogTemplate,
                            const BuildOptions& options = {});

// The base units a dialog was built with (zero before BuildDialog).
DialogBaseUnits BaseUnitsOfDialog(const QWidget* dialog);

// "control<id>": the object name of a control.
QString ControlName(int id);

// The id of a control the builder made, kNoId for any other widget.
int ControlId(const QWidget* control);

template <class T>
T* Control(const QWidget* dialog, int id)
{
    return dialog != nullptr ? dialog->findChild<T*>(ControlName(id)) : nullptr;
}

// Checks or unchecks a check box or radio button as a program would, unchecking included:
// an exclusive radio group otherwise refuses to leave all its buttons unchecked.
void SetButtonChecked(QAbstractButton* button, bool checked);

} // namespace kelvo::platform
