#include "pictures.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QString>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

// Qt wants the resource initialiser called from outside any namespace.
static void InitKelvoPictureResources() {
  Q_INIT_RESOURCE(pictures);
}

namespace kelvo {
namespace {

struct Picture {
  int id;
  int width;
  int height;
};

// Stored sizes. Resource ":/pictures/<id>.svg" holds each drawing; 128 also has a
// simplified drawing ":/pictures/128-16.svg" for small sizes.
constexpr std::array<Picture, 18> kPictures{{
    {128, 48, 48}, {129, 32, 32}, {130, 32, 32}, {131, 32, 32}, {132, 24, 24}, {133, 24, 24},
    {134, 24, 24}, {136, 32, 32}, {137, 16, 16}, {138, 16, 16}, {139, 32, 32}, {142, 24, 24},
    {143, 32, 32}, {144, 32, 32}, {146, 32, 32}, {147, 24, 24}, {150, 142, 90}, {151, 24, 24},
}};

constexpr std::array<int, kPictures.size()> kIds = [] {
  std::array<int, kPictures.size()> ids{};
  for (std::size_t i = 0; i < kPictures.size(); ++i) ids[i] = kPictures[i].id;
  return ids;
}();

// Below this many device pixels the application emblem uses its simplified drawing.
constexpr int kSmallEmblemLimit = 22;

void EnsureResources() {
  static std::once_flag once;
  std::call_once(once, [] { InitKelvoPictureResources(); });
}

const Picture* Find(int id) {
  const auto it = std::find_if(kPictures.begin(), kPictures.end(),
                               [id](const Picture& p) { return p.id == id; });
  return it == kPictures.end() ? nullptr : &*it;
}

QString FileFor(int id, QSize deviceSize) {
  if (id == kPictureApplication && std::min(deviceSize.width(), deviceSize.height()) < kSmallEmblemLimit)
    return QStringLiteral(":/pictures/128-16.svg");
  return QStringLiteral(":/pictures/%1.svg").arg(id);
}

QImage Draw(const QString& file, QSize deviceSize);
// The drawing rendered to fill `deviceSize` exactly, transparent elsewhere. Each drawing is
// parsed and rendered once per size for the life of the program: the window shows most of its
// pictures several times over (a toggle per sensor, a lamp per alarm), and parsing the drawings
// was the larger part of the window's start.
QImage Render(int id, QSize deviceSize) {
  if (!Find(id) || deviceSize.isEmpty()) return {};
  static std::mutex mutex;
  static std::map<std::tuple<QString, int, int>, QImage> rendered;
  const QString file = FileFor(id, deviceSize);
  const auto key = std::make_tuple(file, deviceSize.width(), deviceSize.height());
  const std::lock_guard<std::mutex> guard(mutex);
  auto it = rendered.find(key);
  if (it == rendered.end()) it = rendered.emplace(key, Draw(file, deviceSize)).first;
  return it->second;
}
QImage Draw(const QString& file, QSize deviceSize) {
  EnsureResources();
  QSvgRenderer renderer(file);
  if (!renderer.isValid()) return {};
  QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(deviceSize)));
  painter.end();
  return image;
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
    if (id_ == kPictureApplication) return {{16, 16}, {24, 24}, {32, 32}, {48, 48}};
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
