// Pictures of the dialogs' picture controls: the stored size, made smaller only where the
// control has no room for it.
#pragma once

#include <QPixmap>
#include <QSize>

namespace kelvo {

QPixmap StaticPicture(int picture, QSize controlPixels);

} // namespace kelvo
