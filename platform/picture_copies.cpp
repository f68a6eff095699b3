#include "picture_copies.h"

namespace kelvo::platform {
namespace {

// Luminance weights in thousandths, so the grey level is computed in integers and rounds the
// same on every machine.
constexpr int kRedWeight = 299;
constexpr int kGreenWeight = 587;
constexpr int kBlueWeight = 114;
constexpr int kWeightTotal = 1000;

int Darker(int channel)
{
    return channel - channel / 4;
}

int Grey(QRgb pixel)
{
    return (qRed(pixel) * kRedWeight + qGreen(pixel) * kGreenWeight + qBlue(pixel) * kBlueWeight
            + kWeightTotal / 2)
           / kWeightTotal;
}

// Works on straight (not premultiplied) colours, so a half-transparent edge is darkened like
// the rest of the picture.
template <class PixelFunction>
QImage MapPixels(const QImage& picture, PixelFunction function)
{
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = function(line[x]);
    }
    return image;
}

template <class ImageFunction>
QPixmap MapPixmap(const QPixmap& picture, ImageFunction function)
{
    if (picture.isNull())
        return {};
    QPixmap copy = QPixmap::fromImage(function(picture.toImage()));
    copy.setDevicePixelRatio(picture.devicePixelRatio());
    return copy;
}

} // namespace

QImage DarkerCopy(const QImage& picture)
{
    return MapPixels(picture, [](QRgb pixel) {
        return qRgba(Darker(qRed(pixel)), Darker(qGreen(pixel)), Darker(qBlue(pixel)), qAlpha(pixel));
    });
}

QImage GreyCopy(const QImage& picture)
{
    return MapPixels(picture, [](QRgb pixel) {
        const int grey = Grey(pixel);
        return qRgba(grey, grey, grey, qAlpha(pixel));
    });
}

QPixmap DarkerCopy(const QPixmap& picture)
{
    return MapPixmap(picture, [](const QImage& image) { return DarkerCopy(image); });
}

QPixmap GreyCopy(const QPixmap& picture)
{
    return MapPixmap(picture, [](const QImage& image) { return GreyCopy(image); });
}

} // namespace kelvo::platform
