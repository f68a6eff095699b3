#include "pictures.h"

#include "picture_drawing.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QString>

#include <array>
#include <map>
#include <mutex>
#include <tuple>

namespace kelvo {
namespace {

using picture_drawing::Baked;
using picture_drawing::BakedPictures;
using picture_drawing::Draw;
using picture_drawing::FileFor;
using picture_drawing::Find;
using picture_drawing::kPictures;
using picture_drawing::Picture;

constexpr std::array<int, kPictures.size()> kIds = [] {
  std::array<int, kPictures.size()> ids{};
  for (std::size_t i = 0; i < kPictures.size(); ++i) ids[i] = kPictures[i].id;
  return ids;
}();

// The pixels drawn at build time for `file` at `deviceSize`, shared with the program's image
// (read only); null where the build drew no such size.
QImage BakedImage(const QString& file, QSize deviceSize) {
  for (const Baked& baked : BakedPictures()) {
    if (baked.width == deviceSize.width() && baked.height == deviceSize.height() &&
        file == QLatin1StringView(baked.file)) {
      return QImage(reinterpret_cast<const uchar*>(baked.pixels), baked.width, baked.height,
                    QImage::Format_ARGB32_Premultiplied);
    }
  }
  return {};
}

// The drawing rendered to fill `deviceSize` exactly, transparent elsewhere. The sizes the
// window shows most were drawn at build time; any other is parsed and rendered once per size for
// the life of the program: the window shows most of its pictures several times over (a toggle
// per sensor, a lamp per alarm), and parsing the drawings was the larger part of the window's
// start.
QImage Render(int id, QSize deviceSize) {
  if (!Find(id) || deviceSize.isEmpty()) return {};
  static std::mutex mutex;
  static std::map<std::tuple<QString, int, int>, QImage> rendered;
  const QString file = FileFor(id, deviceSize);
  const auto key = std::make_tuple(file, deviceSize.width(), deviceSize.height());
  const std::lock_guard<std::mutex> guard(mutex);
  auto it = rendered.find(key);
  if (it == rendered.end()) {
    QImage image = BakedImage(file, deviceSize);
    if (image.isNull()) image = Draw(file, deviceSize);
    it = rendered.emplace(key, std::move(image)).first;
  }
  return it->second;
}

QSize StoredSize(const Picture& p) { return {p.width, p.height}; }

// Renders the drawing for QIcon at whatever size and device pixel ratio is asked for,
// keeping the drawing's aspect ratio.
class PictureIconEngine final : public QIconEngine {
 public:
  explicit PictureIconEngine(int id) : id_(id) {}

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const Picture* p = Find(id_);
    if (!p || size.isEmpty()) return {};
    return StoredSize(*p).scaled(size, Qt::KeepAspectRatio);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const QSize actual = actualSize(size, mode, state);
    if (actual.isEmpty()) return {};
    const QString cacheKey = QStringLiteral("kelvo-picture-%1-%2x%3-%4")
                                 .arg(id_)
                                 .arg(actual.width())
                                 .arg(actual.height())
                                 .arg(int(mode));
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached)) return cached;
    QPixmap result = QPixmap::fromImage(Render(id_, actual));
    if (mode == QIcon::Disabled && !result.isNull()) {
      // A plain pixmap icon hands its disabled look to the application's style.
      result = QIcon(result).pixmap(actual, 1.0, QIcon::Disabled, state);
    }
    QPixmapCache::insert(cacheKey, result);
    return result;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize deviceSize(qRound(rect.width() * dpr), qRound(rect.height() * dpr));
    QPixmap pm = pixmap(deviceSize, mode, state);
    if (pm.isNull()) return;
    pm.setDevicePixelRatio(dpr);
    const QSizeF logical = QSizeF(pm.size()) / dpr;
    const QPointF topLeft(rect.x() + (rect.width() - logical.width()) / 2.0,
                          rect.y() + (rect.height() - logical.height()) / 2.0);
    painter->drawPixmap(topLeft, pm);
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    if (id_ == kPictureApplication) {
      QList<QSize> sizes;
      for (const int side : picture_drawing::kApplicationIconSizes) sizes.append(QSize(side, side));
      return sizes;
    }
    const Picture* p = Find(id_);
    return p ? QList<QSize>{StoredSize(*p)} : QList<QSize>{};
  }

  QIconEngine* clone() const override { return new PictureIconEngine(id_); }
  QString key() const override { return QStringLiteral("KelvoPicture"); }
  bool isNull() override { return Find(id_) == nullptr; }

 private:
  int id_;
};

}  // namespace

std::span<const int> PictureIds() { return kIds; }

bool PictureExists(int id) { return Find(id) != nullptr; }

QSize PictureStoredSize(int id) {
  const Picture* p = Find(id);
  return p ? StoredSize(*p) : QSize();
}

QIcon PictureIcon(int id) {
  if (!Find(id)) return {};
  return QIcon(new PictureIconEngine(id));
}

QPixmap PicturePixmap(int id, QSize size) {
  const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  return PicturePixmap(id, size, dpr);
}

QPixmap PicturePixmap(int id, QSize size, qreal devicePixelRatio) {
  if (!Find(id) || size.isEmpty() || !(devicePixelRatio > 0)) return {};
  const QSize deviceSize(qRound(size.width() * devicePixelRatio),
                         qRound(size.height() * devicePixelRatio));
  QPixmap pm = QPixmap::fromImage(Render(id, deviceSize));
  if (!pm.isNull()) pm.setDevicePixelRatio(devicePixelRatio);
  return pm;
}

QImage PictureImage(int id) {
  const Picture* p = Find(id);
  if (!p) return {};
  return Render(id, StoredSize(*p)).convertToFormat(QImage::Format_ARGB32);
}

QCursor PictureCursor(int id) {
  if (id != kCursorHand) return QCursor(Qt::ArrowCursor);
  const QImage image = PictureImage(kCursorHand);
  if (image.isNull()) return QCursor(Qt::ArrowCursor);
  return QCursor(QPixmap::fromImage(image), kCursorHandHotSpot.x(), kCursorHandHotSpot.y());
}

}  // namespace kelvo
