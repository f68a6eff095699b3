/*
 * Running the dialog shows nothing and always reports it as rejected.
 */
#include "settings_dlg.h"

namespace kelvo {

int CSettingsDlg::exec(QWidget*)
{
    return QDialog::Rejected;
}

} // namespace kelvo
