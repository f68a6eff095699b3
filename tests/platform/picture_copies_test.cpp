/*
 * Tests DarkerCopy and GreyCopy on one-pixel images and on a small RGB32 image. The darker copy
 * takes a quarter off each colour channel, and the grey copy sets all three channels to the
 * pixel's luminance; both keep alpha and the image size, and a null pixmap gives a null result.
 */
#include "picture_copies.h"

#include "widget_test_support.h"

namespace kelvo::platform {
namespace {

struct CopyCase {
    QRgb in;
    QRgb darker;
    QRgb grey;
};

class PictureCopiesTest : public ::testing::TestWithParam<CopyCase> {};

QImage OnePixel(QRgb pixel)
{
    // ARGB32 keeps the alpha given, so the half-transparent and fully transparent cases reach the
    // copies unchanged.
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, pixel);
    return image;
}

TEST_P(PictureCopiesTest, DarkerTakesAQuarterOffAndGreyIsTheLuminance)
{
    const CopyCase& c = GetParam();
    // The expected darker values match c - c / 4 in integer division: 255 - 63 = 192 and 101 - 25
    // = 76, while 3 and 1 stay as they are.
    EXPECT_EQ(DarkerCopy(OnePixel(c.in)).pixel(0, 0), c.darker);
    // Grey rounds the weighted sum to the nearest value: 0.299 * 101 + 0.587 * 3 + 0.114 * 1 =
    // 32.07 gives 32, and 149.685 gives 150.
    EXPECT_EQ(GreyCopy(OnePixel(c.in)).pixel(0, 0), c.grey);
}

// Grey: 0.299 * 200 + 0.587 * 100 + 0.114 * 40 = 123.06; 0.299 * 255 = 76.245; 0.587 * 255 =
// 149.685; 0.114 * 255 = 29.07; 0.299 + 0.587 = 0.886 of 1 -> 0.886 (rounds to 1).
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureCopiesTest,
    ::testing::Values(CopyCase{qRgb(200, 100, 40), qRgb(150, 75, 30), qRgb(123, 123, 123)},
                      CopyCase{qRgb(255, 0, 0), qRgb(192, 0, 0), qRgb(76, 76, 76)},
                      CopyCase{qRgb(0, 255, 0), qRgb(0, 192, 0), qRgb(150, 150, 150)},
                      CopyCase{qRgb(0, 0, 255), qRgb(0, 0, 192), qRgb(29, 29, 29)},
                      CopyCase{qRgb(101, 3, 1), qRgb(76, 3, 1), qRgb(32, 32, 32)},
                      CopyCase{qRgb(255, 255, 255), qRgb(192, 192, 192), qRgb(255, 255, 255)},
                      CopyCase{qRgba(200, 100, 40, 128), qRgba(150, 75, 30, 128), qRgba(123, 123, 123, 128)},
                      CopyCase{qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0)}));

class PictureCopiesOfImagesTest : public test::WidgetTest {};

TEST_F(PictureCopiesOfImagesTest, KeepSizeAndWorkOnAnyFormat)
{
    // RGB32 has no alpha channel, so the copy must also read this format; (2, 1) is the last pixel
    // of the 3x2 image.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(200, 100, 40));
    const QImage darker = DarkerCopy(image);
    EXPECT_EQ(darker.size(), image.size());
    EXPECT_EQ(darker.pixel(2, 1), qRgb(150, 75, 30));
    EXPECT_TRUE(DarkerCopy(QPixmap()).isNull());
}

} // namespace
} // namespace kelvo::platform
