// Pictures of the program: icons, the hand cursor and the relay picture, drawn as SVG
// and compiled in with the Qt resource system (prefix ":/pictures", one file per id,
// e.g. ":/pictures/137.svg"). The sizes the window shows most are drawn once at build time
// (picture_drawing.h); any other size is drawn from the SVG when first asked for.
//
// Every function needs a QGuiApplication (or QApplication) to exist. Unknown ids give
// null results and never throw.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QSize>

#include <span>

namespace kelvo {

// Resource ids of the pictures.
inline constexpr int kPictureApplication = 128;     // program emblem: window icon, 16/24/32/48 px
inline constexpr int kPictureThresholds = 129;      // dial gauge with a green box, 32 px
inline constexpr int kPictureTemperature = 130;     // dial gauge, 32 px
inline constexpr int kPictureAlarmState = 131;      // screen with an information sign, 32 px
inline constexpr int kPictureClose = 132;           // red cross, 24 px
inline constexpr int kPictureSettings = 133;        // tool box with screwdriver, 24 px
inline constexpr int kPictureConnect = 134;         // screen, 24 px
inline constexpr int kCursorHand = 136;             // pointing hand cursor, 32 px, hot spot (5, 0)
inline constexpr int kPictureLampOff = 137;         // dark green lamp, 16 px
inline constexpr int kPictureLampOn = 138;          // bright green lamp, 16 px
inline constexpr int kPictureSound = 139;           // loudspeaker with a green tick, 32 px
inline constexpr int kPictureRunProgram = 142;      // program window emblem, 24 px
inline constexpr int kPictureLinkIdle = 143;        // two grey screens, 32 px
inline constexpr int kPictureLinkFailed = 144;      // two screens, the left one lit, 32 px
inline constexpr int kPictureLinkOk = 146;          // two lit screens, 32 px
inline constexpr int kPictureResetMaximum = 147;    // red disc with a white cross, 24 px
inline constexpr int kPictureRelay = 150;           // the relay, 142 x 90 px
inline constexpr int kPictureAbout = 151;           // road barrier, 24 px

inline constexpr QPoint kCursorHandHotSpot{5, 0};

// Every id above, in ascending order.
std::span<const int> PictureIds();

bool PictureExists(int id);

// The size the picture is drawn for (its stored size); an invalid QSize for an unknown id.
QSize PictureStoredSize(int id);

// An icon that renders the SVG crisply at any requested size and device pixel ratio
// (128 uses its simplified drawing below 22 device pixels). Disabled mode follows the
// application's style. Null QIcon for an unknown id.
QIcon PictureIcon(int id);

// The picture rendered to fill exactly `size` device-independent pixels on a transparent
// background, at the application's device pixel ratio (or the given one). Null for an
// unknown id or an empty size.
QPixmap PicturePixmap(int id, QSize size);
QPixmap PicturePixmap(int id, QSize size, qreal devicePixelRatio);

// The picture at its stored size, device pixel ratio 1, Format_ARGB32 (not premultiplied),
// transparent background. Null for an unknown id.
QImage PictureImage(int id);

// 136: the pointing hand, 32 x 32 pixels, hot spot (5, 0). Any other id gives the
// default arrow cursor (Qt::ArrowCursor).
QCursor PictureCursor(int id);

}  // namespace kelvo
