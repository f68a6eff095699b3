// Draws every picture at its stored size and at twice that, on the light window background
// and on a dark one, plus pixel enlargements, so that a person can judge the drawings.
#include "pictures.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// kLight fills the light rows, icon strip and relay half; kDark has an HSL lightness of (54 + 43)
// / 2 = 48, so row labels on it switch to a white pen.
const QColor kLight(235, 233, 237);  // the window background 0x00EDE9EB
const QColor kDark(43, 47, 54);

// Luma from 0.299, 0.587 and 0.114 weights with alpha kept: pure red 255 becomes grey 76.
QImage GreyCopy(const QImage& src) {
  // Converting first lets each scan line be read and written as QRgb, whatever format the picture
  // came in.
  QImage out = src.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = line[x];
      const int l = qRound(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p));
      line[x] = qRgba(l, l, l, qAlpha(p));
    }
  }
  return out;
}

QImage Sheet() {
  const auto ids = kelvo::PictureIds();
  constexpr int kCell = 76;
  constexpr int kRowLabel = 70;
  // The relay is left out of the grid and drawn in its own band at the bottom, so this counts on
  // the relay being one of the ids.
  const int smallCount = int(ids.size()) - 1;  // all but the relay
  // The label column, one 76-pixel cell per picture, and a 10-pixel margin.
  const int width = kRowLabel + smallCount * kCell + 10;
  const int rowHeight = 84;
  // Five 84-pixel rows plus room for the header, the icon strip and the 200-pixel relay band: 420
  // + 310 = 730.
  const int height = 5 * rowHeight + 30 + 200 + 20 + 60;
  QImage sheet(width, height, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  QFont font = p.font();
  font.setPixelSize(11);
  p.setFont(font);

  struct Row {
    const char* name;
    QColor background;
    qreal scale;
    bool grey;
  };
  const Row rows[] = {{"1x light", kLight, 1.0, false},
                      {"2x light", kLight, 2.0, false},
                      {"1x dark", kDark, 1.0, false},
                      {"2x dark", kDark, 2.0, false},
                      {"grey 1x", kLight, 1.0, true}};
  // First pass: ids across a 14-pixel header, skipping the relay, in the same column order as the
  // rows below.
  int y = 0;
  int column = 0;
  for (int id : ids) {
    if (id == kelvo::kPictureRelay) continue;
    p.setPen(Qt::black);
    p.drawText(QRect(kRowLabel + column * kCell, 2, kCell, 14), Qt::AlignCenter, QString::number(id));
    ++column;
  }
  y = 18;
  for (const Row& row : rows) {
    p.fillRect(QRect(0, y, width, rowHeight), row.background);
    // Black on backgrounds lighter than 128, white otherwise.
    p.setPen(row.background.lightness() > 128 ? Qt::black : Qt::white);
    p.drawText(QRect(4, y, kRowLabel - 6, rowHeight), Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(row.name));
    column = 0;
    for (int id : ids) {
      if (id == kelvo::kPictureRelay) continue;
      const QSize stored = kelvo::PictureStoredSize(id);
      // A 24x24 picture at 2x shows 48x48 and is centred in the 76x84 cell at (76 - 48) / 2 = 14
      // and (84 - 48) / 2 = 18.
      const QSize shown = stored * row.scale;
      QImage picture = kelvo::PictureImage(id);
      if (row.scale != 1.0) {
        // The 2x row renders afresh at ratio 2 rather than enlarging the 1x image. Resetting the
        // ratio makes drawImage paint every device pixel, instead of drawing the image at its
        // 24x24 logical size.
        picture = kelvo::PicturePixmap(id, stored, row.scale).toImage();
        picture.setDevicePixelRatio(1.0);  // show the device pixels one to one
      }
      // The grey row converts the 1x render, so it shows how the picture reads without colour.
      if (row.grey) picture = GreyCopy(picture);
      const QPoint at(kRowLabel + column * kCell + (kCell - shown.width()) / 2, y + (rowHeight - shown.height()) / 2);
      p.drawImage(at, picture);
      ++column;
    }
    y += rowHeight;
  }
  // the application picture at the sizes a desktop asks for, through the icon
  y += 6;
  // A 60-pixel strip of the application icon; each size steps right by s + 14.
  p.fillRect(QRect(0, y, width, 60), kLight);
  p.setPen(Qt::black);
  p.drawText(QRect(4, y, kRowLabel - 6, 60), Qt::AlignVCenter, QStringLiteral("128 icon"));
  int x = kRowLabel;
  const QIcon icon = kelvo::PictureIcon(kelvo::kPictureApplication);
  for (int s : {16, 24, 32, 48}) {
    p.drawPixmap(x, y + (60 - s) / 2, icon.pixmap(QSize(s, s), 1.0));
    x += s + 14;
  }
  x += 20;
  // The same four sizes again, each on a dark patch 8 pixels wider than itself and 56 tall.
  for (int s : {16, 24, 32, 48}) {
    p.fillRect(QRect(x - 4, y + 2, s + 8, 56), kDark);
    p.drawPixmap(x, y + (60 - s) / 2, icon.pixmap(QSize(s, s), 1.0));
    x += s + 14;
  }
  // the relay picture at 1x and 2x on both backgrounds
  y += 66;
  // Left half light and right half dark, each holding the relay at 1x (x + 20) and 2x (x + 190).
  const QSize relay = kelvo::PictureStoredSize(kelvo::kPictureRelay);
  p.fillRect(QRect(0, y, width / 2, 200), kLight);
  p.fillRect(QRect(width / 2, y, width - width / 2, 200), kDark);
  p.drawImage(QPoint(20, y + 10), kelvo::PictureImage(kelvo::kPictureRelay));
  QImage relay2 = kelvo::PicturePixmap(kelvo::kPictureRelay, relay, 2.0).toImage();
  relay2.setDevicePixelRatio(1.0);
  p.drawImage(QPoint(190, y + 10), relay2);
  p.drawImage(QPoint(width / 2 + 20, y + 10), kelvo::PictureImage(kelvo::kPictureRelay));
  p.drawImage(QPoint(width / 2 + 190, y + 10), relay2);
  // The painter must end before the image is returned.
  p.end();
  return sheet;
}

// Each small picture at its stored size enlarged four times pixel by pixel, on the light
// background with a faint pixel grid.
QImage Zoom(int factor) {
  const auto ids = kelvo::PictureIds();
  constexpr int kPerRow = 6;
  // Factor 4 gives 208-pixel cells, room for a 48-pixel picture plus an 8-pixel margin on each
  // side.
  const int cell = 48 * factor + 16;
  // Ceiling division of the non-relay pictures into rows of six: 17 pictures give 3 rows.
  const int rowsNeeded = (int(ids.size()) - 1 + kPerRow - 1) / kPerRow;
  QImage sheet(kPerRow * cell, rowsNeeded * cell, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  int i = 0;
  for (int id : ids) {
    if (id == kelvo::kPictureRelay) continue;
    const QImage picture = kelvo::PictureImage(id);
    const QSize shown = picture.size() * factor;
    const QPoint at((i % kPerRow) * cell + 8, (i / kPerRow) * cell + 8);
    // The light fill goes first, so transparent pixels show the window background.
    p.fillRect(QRect(at, shown), kLight);
    // Each source pixel becomes a factor-by-factor block.
    p.drawImage(QRect(at, shown), picture);
    // Faint grid lines every factor pixels, one more than the pixel count so the last edge is
    // closed too.
    p.setPen(QColor(0, 0, 0, 20));
    for (int k = 0; k <= picture.width(); ++k) p.drawLine(at.x() + k * factor, at.y(), at.x() + k * factor, at.y() + shown.height());
    for (int k = 0; k <= picture.height(); ++k) p.drawLine(at.x(), at.y() + k * factor, at.x() + shown.width(), at.y() + k * factor);
    p.setPen(Qt::black);
    p.drawText(at + QPoint(0, shown.height() + 8), QString::number(id));
    ++i;
  }
  p.end();
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs without a display unless the caller picked a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // The first argument is the output directory, created if absent.
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/kelvo-shots");
  QDir().mkpath(dir);
  const QString sheetPath = dir + QStringLiteral("/pictures-sheet.png");
  const QString zoomPath = dir + QStringLiteral("/pictures-zoom.png");
  const QString relayPath = dir + QStringLiteral("/pictures-relay-zoom.png");
  const QImage relay = kelvo::PictureImage(kelvo::kPictureRelay);
  // The relay enlarged four times on the light background.
  QImage relayZoom(relay.size() * 4, QImage::Format_ARGB32);
  relayZoom.fill(kLight);
  {
    // The painter is scoped so it is finished before relayZoom is saved.
    QPainter p(&relayZoom);
    p.drawImage(relayZoom.rect(), relay);
  }
  // Saves stop at the first failure; on success the three paths are printed, one per line.
  if (!Sheet().save(sheetPath) || !Zoom(4).save(zoomPath) || !relayZoom.save(relayPath)) {
    std::fprintf(stderr, "cannot write the pictures into %s\n", qPrintable(dir));
    return 1;
  }
  std::printf("%s\n%s\n%s\n", qPrintable(sheetPath), qPrintable(zoomPath), qPrintable(relayPath));
  return 0;
}
