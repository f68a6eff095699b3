/*
 * Tests of the picture library. A gtest environment creates a single QApplication for the whole
 * run, offscreen unless the caller set a platform. Parameterised suites put each kStored entry
 * through existence, SVG viewBox, rendering, pixmap and icon checks, and each kMeanings entry
 * through a colour check of its stored-size image. The pixel helpers judge colour only among
 * pixels at least half opaque. Further tests pin the exact id list, null results for unknown ids
 * and empty sizes, the application icon's sizes, agreement between build-time bitmaps and live
 * drawing, the disabled look, and the hand cursor's hot spot.
 */
#include "pictures.h"

#include "picture_drawing.h"

#include <QApplication>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "pictures_test";
    static char* argv[] = {name, nullptr};
    // The program is a widget program: its style gives disabled icons their look.
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    // Runs once after every test, so all tests share this one application.
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// Registered during static initialisation, before main runs the tests; gtest owns the environment
// afterwards.
[[maybe_unused]] ::testing::Environment* const kGui =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

struct Stored {
  int id;
  QSize size;
};

// Every picture the program uses with the size it is drawn for.
const std::vector<Stored> kStored = {
    {128, {48, 48}}, {129, {32, 32}}, {130, {32, 32}}, {131, {32, 32}}, {132, {24, 24}},
    {133, {24, 24}}, {134, {24, 24}}, {136, {32, 32}}, {137, {16, 16}}, {138, {16, 16}},
    {139, {32, 32}}, {142, {24, 24}}, {143, {32, 32}}, {144, {32, 32}}, {146, {32, 32}},
    {147, {24, 24}}, {150, {142, 90}}, {151, {24, 24}},
};

// Failing parameters are printed by id rather than as raw bytes.
void PrintTo(const Stored& s, std::ostream* os) { *os << "picture " << s.id; }

// Spread between the largest and smallest channel: 0 for any grey, 150 for (200, 100, 50).
int Saturation(QRgb p) {
  return std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
}

// Pixels under half alpha, such as faint anti-aliased fringes, are ignored by every count and mean
// below.
bool Opaque(QRgb p) { return qAlpha(p) >= 128; }

// Counts opaque pixels of `image` within `area` that satisfy `test`.
int Count(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test) {
  int n = 0;
  // Clipped to the image, so callers may pass areas reaching past the edges.
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (const QRgb p = image.pixel(x, y); Opaque(p) && test(p)) ++n;
  return n;
}

int CountAll(const QImage& image, const std::function<bool(QRgb)>& test) {
  return Count(image, image.rect(), test);
}

// Mean colour of the opaque pixels in a small square around `centre`.
QColor MeanAround(const QImage& image, QPoint centre, int radius) {
  // Unlike Count, the square is not clipped, so centre and radius must keep it inside the image.
  // Integer means truncate, and no opaque pixel gives an invalid QColor.
  int r = 0, g = 0, b = 0, n = 0;
  for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
    for (int x = centre.x() - radius; x <= centre.x() + radius; ++x) {
      const QRgb p = image.pixel(x, y);
      if (!Opaque(p)) continue;
      r += qRed(p), g += qGreen(p), b += qBlue(p), ++n;
    }
  return n ? QColor(r / n, g / n, b / n) : QColor();
}

// Red needs red of at least 90 and above twice each other channel: (200, 90, 90) passes, (150, 80,
// 20) fails because 150 is not above 160.
bool Red(QRgb p) { return qRed(p) >= 90 && qRed(p) > 2 * qGreen(p) && qRed(p) > 2 * qBlue(p); }
// Green needs at least 90 and a lead of more than 50 over both other channels.
bool Green(QRgb p) { return qGreen(p) >= 90 && qGreen(p) > qRed(p) + 50 && qGreen(p) > qBlue(p) + 50; }
bool White(QRgb p) { return qRed(p) >= 230 && qGreen(p) >= 230 && qBlue(p) >= 230; }
// A lit screen: bright and clearly coloured.
bool Lit(QRgb p) { return Saturation(p) >= 60 && std::max({qRed(p), qGreen(p), qBlue(p)}) >= 170; }

class EveryPicture : public ::testing::TestWithParam<Stored> {};

TEST_P(EveryPicture, IsKnownWithItsStoredSize) {
  const Stored s = GetParam();
  EXPECT_TRUE(kelvo::PictureExists(s.id));
  EXPECT_EQ(kelvo::PictureStoredSize(s.id), s.size);
  const auto ids = kelvo::PictureIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), s.id), ids.end());
}

TEST_P(EveryPicture, DrawingIsLaidOutOnItsStoredPixelGrid) {
  // Strokes are aligned for the stored size only if the drawing's own grid is that size.
  const Stored s = GetParam();
  QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(s.id));
  ASSERT_TRUE(renderer.isValid());
  // A viewBox of the stored size puts one drawing unit on each stored pixel.
  EXPECT_EQ(renderer.viewBox().size(), s.size);
}

TEST_P(EveryPicture, RendersAtItsStoredSizeWithTransparentCornersAndRealContent) {
  const Stored s = GetParam();
  const QImage image = kelvo::PictureImage(s.id);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), s.size);
  EXPECT_TRUE(image.hasAlphaChannel());
  // All four corners must be fully transparent. At least a fifth of the pixels must be opaque
  // (24x24 = 576 needs 115), and at least one must not be.
  const int w = image.width() - 1, h = image.height() - 1;
  for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
    EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << "corner " << corner.x() << "," << corner.y();
  const int total = image.width() * image.height();
  const int opaque = CountAll(image, [](QRgb) { return true; });
  EXPECT_GE(opaque, total / 5) << "too little is drawn";
  EXPECT_LT(opaque, total) << "no transparent background";
}

TEST_P(EveryPicture, PixmapFillsTheAskedSizeAtAnyPixelRatio) {
  const Stored s = GetParam();
  // At 1.5 a 24x24 picture becomes a 36x36 pixmap whose device-independent size is still 24x24.
  for (const qreal dpr : {1.0, 1.5, 2.0}) {
    const QPixmap pm = kelvo::PicturePixmap(s.id, s.size, dpr);
    ASSERT_FALSE(pm.isNull()) << "ratio " << dpr;
    EXPECT_EQ(pm.deviceIndependentSize().toSize(), s.size) << "ratio " << dpr;
    EXPECT_EQ(pm.size(), (QSizeF(s.size) * dpr).toSize()) << "ratio " << dpr;
    const QImage image = pm.toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "ratio " << dpr;
  }
  // A size that is not the stored one is still filled exactly, 7 and 3 pixels larger here.
  const QSize odd(s.size.width() + 7, s.size.height() + 3);
  EXPECT_EQ(kelvo::PicturePixmap(s.id, odd, 1.0).size(), odd);
}

TEST_P(EveryPicture, IconGivesSharpPixmapsForTheDevice) {
  const Stored s = GetParam();
  const QIcon icon = kelvo::PictureIcon(s.id);
  ASSERT_FALSE(icon.isNull());
  // The stored size must be one the icon offers, and its ratio-2 pixmap must carry ratio 2 rather
  // than merely being enlarged.
  EXPECT_TRUE(icon.availableSizes().contains(s.size));
  const QPixmap normal = icon.pixmap(s.size, 1.0);
  EXPECT_EQ(normal.size(), s.size);
  const QPixmap doubled = icon.pixmap(s.size, 2.0);
  EXPECT_EQ(doubled.size(), s.size * 2);
  EXPECT_DOUBLE_EQ(doubled.devicePixelRatio(), 2.0);
  // At the stored size the icon shows exactly the stored-size picture.
  EXPECT_EQ(normal.toImage().convertToFormat(QImage::Format_ARGB32),
            kelvo::PictureImage(s.id));
}

// Test names carry the id, such as Id132, in place of a running index.
INSTANTIATE_TEST_SUITE_P(Pictures, EveryPicture, ::testing::ValuesIn(kStored),
                         [](const ::testing::TestParamInfo<Stored>& param) {
                           return "Id" + std::to_string(param.param.id);
                         });

// Order counts as well: PictureIds must give exactly kStored's ids in kStored's order.
TEST(Pictures, EveryIdTheProgramUsesIsListedAndNoOther) {
  const auto ids = kelvo::PictureIds();
  std::vector<int> expected;
  for (const Stored& s : kStored) expected.push_back(s.id);
  EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), expected);
}

TEST(Pictures, UnknownIdsGiveNullResults) {
  // Ids just around the known ones, the gaps between them, and values far out of range.
  for (const int id : {-1, 0, 127, 135, 140, 141, 145, 148, 149, 152, 1000}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(kelvo::PictureExists(id));
    EXPECT_TRUE(kelvo::PictureIcon(id).isNull());
    EXPECT_TRUE(kelvo::PicturePixmap(id, QSize(24, 24)).isNull());
    EXPECT_TRUE(kelvo::PictureImage(id).isNull());
    EXPECT_FALSE(kelvo::PictureStoredSize(id).isValid());
    // An unknown cursor falls back to the plain arrow.
    EXPECT_EQ(kelvo::PictureCursor(id).shape(), Qt::ArrowCursor);
  }
}

TEST(Pictures, EmptySizeGivesNullPixmap) {
  // A zero width or a zero pixel ratio both give a null pixmap.
  EXPECT_TRUE(kelvo::PicturePixmap(kelvo::kPictureClose, QSize(0, 24)).isNull());
  EXPECT_TRUE(kelvo::PicturePixmap(kelvo::kPictureClose, QSize(24, 24), 0.0).isNull());
}

TEST(Pictures, ApplicationPictureServesEveryWindowIconSize) {
  const QIcon icon = kelvo::PictureIcon(kelvo::kPictureApplication);
  // Each window icon size must be at least half opaque: 16 gives 128 pixels.
  for (const int side : {16, 24, 32, 48}) {
    SCOPED_TRACE(side);
    const QSize size(side, side);
    EXPECT_TRUE(icon.availableSizes().contains(size));
    const QImage image = icon.pixmap(size, 1.0).toImage();
    ASSERT_EQ(image.size(), size);
    EXPECT_GE(CountAll(image, [](QRgb) { return true; }), side * side / 2);
    // thermometer's red and the lamp's green show at every size
    EXPECT_GT(CountAll(image, Red), 0);
    EXPECT_GT(CountAll(image, Green), 0);
  }
}

// The sizes the window shows most are drawn at build time: what the program shows at those sizes
// is what its drawings draw now (a drawing changed since, the emblem's simplified drawing mixed up
// with the full one, a size's width and height swapped or its rows out of order would show here).
TEST(Pictures, WhatTheBuildDrewIsWhatTheDrawingsDraw) {
  namespace drawing = kelvo::picture_drawing;
  // Every stored size plus the application picture at 16, 24 and 32, so the baked table must hold
  // kStored.size() + 3 entries.
  std::vector<std::pair<int, QSize>> sizes;
  for (const Stored& s : kStored) sizes.emplace_back(s.id, s.size);
  for (const int side : {16, 24, 32}) sizes.emplace_back(kelvo::kPictureApplication, QSize(side, side));
  ASSERT_EQ(drawing::BakedPictures().size(), sizes.size());
  for (const auto& [id, size] : sizes) {
    SCOPED_TRACE("picture " + std::to_string(id) + " at " + std::to_string(size.width()) + "x" +
                 std::to_string(size.height()));
    const QString file = drawing::FileFor(id, size);
    const auto baked = std::find_if(drawing::BakedPictures().begin(), drawing::BakedPictures().end(),
                                    [&](const drawing::Baked& b) {
                                      // An entry matches only when both its file and its size
                                      // agree, so a swapped width and height is not found.
                                      return file == QLatin1StringView(b.file) && size == QSize(b.width, b.height);
                                    });
    ASSERT_NE(baked, drawing::BakedPictures().end()) << "not drawn at build time";
    const QImage drawn = drawing::Draw(file, size);
    // Converted to the drawn image's format so the two compare pixel for pixel in the same layout.
    const QImage shown = kelvo::PicturePixmap(id, size, 1.0).toImage().convertToFormat(drawn.format());
    ASSERT_EQ(shown.size(), size);
    EXPECT_EQ(shown, drawn);
    // Wraps the baked pixel buffer as premultiplied ARGB32 without copying it.
    const QImage built(reinterpret_cast<const uchar*>(baked->pixels), baked->width, baked->height,
                       QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(built, drawn);
  }
}

// The close picture shows over 100 red pixels normally and none when disabled, since the style
// greys it.
TEST(Pictures, DisabledIconTakesTheStylesGreyLook) {
  const QIcon icon = kelvo::PictureIcon(kelvo::kPictureClose);
  const QImage normal = icon.pixmap(QSize(24, 24), 1.0, QIcon::Normal).toImage();
  const QImage disabled = icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage();
  ASSERT_EQ(disabled.size(), QSize(24, 24));
  EXPECT_GT(CountAll(normal, Red), 100);
  EXPECT_EQ(CountAll(disabled, Red), 0);
}

// What each picture must say through its colours.
struct Meaning {
  const char* what;
  int id;
  std::function<void(const QImage&)> check;
};

const std::vector<Meaning> kMeanings = {
    {"132 is mostly red ink", kelvo::kPictureClose,
     [](const QImage& image) {
       const int opaque = CountAll(image, [](QRgb) { return true; });
       EXPECT_GE(CountAll(image, Red) * 10, opaque * 8);
     }},
    {"137 is a dark green lamp", kelvo::kPictureLampOff,
     [](const QImage& image) {
       // The mean of the 3x3 square at the centre of the 16x16 lamp.
       const QColor c = MeanAround(image, {8, 8}, 1);
       EXPECT_GT(c.green(), c.red());
       EXPECT_GT(c.green(), c.blue());
       EXPECT_LT(c.green(), 130);
     }},
    {"138 is a bright green lamp", kelvo::kPictureLampOn,
     [](const QImage& image) {
       const QColor lit = MeanAround(image, {8, 8}, 1);
       const QColor dark = MeanAround(kelvo::PictureImage(kelvo::kPictureLampOff), {8, 8}, 1);
       EXPECT_GT(lit.green(), lit.blue());
       EXPECT_GE(lit.green(), 200);
       // The lit lamp's centre must be at least 100 greener than the unlit lamp's.
       EXPECT_GE(lit.green() - dark.green(), 100);
       // the lens is green all round, not only a white spot
       EXPECT_GE(Count(image, QRect(3, 3, 10, 10), Green), 30);
     }},
    {"139 has a green tick", kelvo::kPictureSound,
     [](const QImage& image) { EXPECT_GE(CountAll(image, Green), 25); }},
    {"129 has a green box beside its gauge", kelvo::kPictureThresholds,
     [](const QImage& image) { EXPECT_GE(Count(image, QRect(18, 18, 14, 14), Green), 40); }},
    {"143 is grey all over", kelvo::kPictureLinkIdle,
     [](const QImage& image) {
       EXPECT_EQ(CountAll(image, [](QRgb p) { return Saturation(p) > 12; }), 0);
     }},
    {"144 has only its left screen lit", kelvo::kPictureLinkFailed,
     [](const QImage& image) {
       // The 32-pixel-wide link pictures are split at x = 16 into left and right screens.
       EXPECT_GE(Count(image, QRect(0, 0, 16, 32), Lit), 60);
       EXPECT_EQ(Count(image, QRect(16, 0, 16, 32), Lit), 0);
     }},
    {"146 has both screens lit", kelvo::kPictureLinkOk,
     [](const QImage& image) {
       EXPECT_GE(Count(image, QRect(0, 0, 16, 32), Lit), 60);
       EXPECT_GE(Count(image, QRect(16, 0, 16, 32), Lit), 60);
     }},
    {"147 is a red disc with white in its centre", kelvo::kPictureResetMaximum,
     [](const QImage& image) {
       // The centre (12, 12) of the 24x24 disc must be white, and points 8 or 9 pixels out must be
       // red.
       EXPECT_TRUE(White(image.pixel(12, 12)));
       for (const QPoint edge : {QPoint(12, 3), QPoint(3, 12), QPoint(20, 12), QPoint(12, 20)})
         EXPECT_TRUE(Red(image.pixel(edge))) << edge.x() << "," << edge.y();
       EXPECT_GE(CountAll(image, Red), 150);
     }},
};

void PrintTo(const Meaning& m, std::ostream* os) { *os << m.what; }

class PictureMeaning : public ::testing::TestWithParam<Meaning> {};

TEST_P(PictureMeaning, ShowsThroughColour) {
  const Meaning& m = GetParam();
  SCOPED_TRACE(m.what);
  // Each check looks at the stored-size image only.
  const QImage image = kelvo::PictureImage(m.id);
  ASSERT_FALSE(image.isNull());
  m.check(image);
}

// Each meaning's id differs from the others', so the Id-based names stay unique, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(Pictures, PictureMeaning, ::testing::ValuesIn(kMeanings),
                         [](const ::testing::TestParamInfo<Meaning>& param) {
                           return "Id" + std::to_string(param.param.id);
                         });

TEST(Pictures, HandCursorPointsWithItsFingertip) {
  const QCursor cursor = kelvo::PictureCursor(kelvo::kCursorHand);
  EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
  // The hot spot sits on the top row, 5 pixels in, so it lies on the drawn fingertip.
  EXPECT_EQ(cursor.hotSpot(), QPoint(5, 0));
  const QImage image = cursor.pixmap().toImage();
  ASSERT_EQ(image.size(), QSize(32, 32));
  // the hot spot lies on the drawn fingertip, whose outline is dark
  const QRgb tip = image.pixel(5, 0);
  EXPECT_GE(qAlpha(tip), 128);
  EXPECT_LT(qGray(tip), 96);
  // and nothing of the hand lies above or left of the finger's column at the top rows
  EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
}

}  // namespace
