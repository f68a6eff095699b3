/*
 * Returns a picture at its stored size, shrunk with its proportions kept only when one side
 * exceeds the control.
 */
#include "static_picture.h"

#include "pictures.h"

namespace kelvo {

QPixmap StaticPicture(int picture, QSize controlPixels)
{
    QSize size = PictureStoredSize(picture);
    if (!size.isValid())
        return {};
    // A 200x100 picture in a 100x100 control becomes 100x50.
    if (size.width() > controlPixels.width() || size.height() > controlPixels.height())
        size = size.scaled(controlPixels, Qt::KeepAspectRatio);
    return PicturePixmap(picture, size);
}

} // namespace kelvo
