// The settings dialog object of the main window. It holds the program's one settings record for
// the main window's whole life; the window of the dialog itself is not built yet, so running it
// changes nothing and returns at once.
#pragma once

#include "settings_record.h"

#include <QDialog>

namespace kelvo {

class CSettingsDlg {
public:
    SettingsRecord record{};

    // Runs the dialog modally over `owner` and returns how it ended.
    int exec(QWidget* owner);
};

} // namespace kelvo
