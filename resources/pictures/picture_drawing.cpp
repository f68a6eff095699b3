/*
 * Looks up the stored size of a picture by id, picks the SVG resource that holds a picture's
 * drawing at a given device size, and renders that SVG into a transparent premultiplied image.
 * Draw registers the compiled-in resources once, even when called from several threads, before its
 * first render, so callers need no setup of their own.
 */
#include "picture_drawing.h"

#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <mutex>

// Qt wants the resource initialiser called from outside any namespace.
static void InitKelvoPictureResources() {
  Q_INIT_RESOURCE(pictures);
}

namespace kelvo::picture_drawing {
namespace {

// Below this many device pixels the application emblem uses its simplified drawing.
constexpr int kSmallEmblemLimit = 22;

void EnsureResources() {
  static std::once_flag once;
  // call_once makes concurrent first calls register the resources exactly once; later calls return
  // at once.
  std::call_once(once, [] { InitKelvoPictureResources(); });
}

}  // namespace

const Picture* Find(int id) {
  const auto it = std::find_if(kPictures.begin(), kPictures.end(),
                               [id](const Picture& p) { return p.id == id; });
  // Linear search of the table; an id not in it gives null.
  return it == kPictures.end() ? nullptr : &*it;
}

QString FileFor(int id, QSize deviceSize) {
  // The smaller side decides: id 128 at 16 x 16 or 24 x 16 uses the simplified drawing, at 24 x 24
  // it uses ":/pictures/128.svg".
  if (id == kPictureApplication && std::min(deviceSize.width(), deviceSize.height()) < kSmallEmblemLimit)
    return QStringLiteral(":/pictures/128-16.svg");
  return QStringLiteral(":/pictures/%1.svg").arg(id);
}

QImage Draw(const QString& file, QSize deviceSize) {
  EnsureResources();
  QSvgRenderer renderer(file);
  // An unreadable or missing resource gives a null image rather than a transparent one.
  if (!renderer.isValid()) return {};
  QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(deviceSize)));
  painter.end();
  return image;
}

}  // namespace kelvo::picture_drawing
