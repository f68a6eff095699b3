// What the pictures are and how one is drawn from its SVG, shared by the program's picture
// accessors (pictures.h) and the build tool that draws the stored sizes once, at build time
// (bake_pictures.cpp), so that both draw the same pixels.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <span>

#include "pictures.h"

namespace kelvo::picture_drawing {

struct Picture {
  int id;
  int width;
  int height;
};

// Stored sizes. Resource ":/pictures/<id>.svg" holds each drawing; 128 also has a
// simplified drawing ":/pictures/128-16.svg" for small sizes.
inline constexpr std::array<Picture, 18> kPictures{{
    {128, 48, 48}, {129, 32, 32}, {130, 32, 32}, {131, 32, 32}, {132, 24, 24}, {133, 24, 24},
    {134, 24, 24}, {136, 32, 32}, {137, 16, 16}, {138, 16, 16}, {139, 32, 32}, {142, 24, 24},
    {143, 32, 32}, {144, 32, 32}, {146, 32, 32}, {147, 24, 24}, {150, 142, 90}, {151, 24, 24},
}};

// The program emblem's sizes as a window icon.
inline constexpr std::array<int, 4> kApplicationIconSizes{16, 24, 32, 48};

const Picture* Find(int id);

// The resource that holds the drawing of `id` at `deviceSize`.
QString FileFor(int id, QSize deviceSize);

// The drawing of `file` rendered to fill `deviceSize` exactly, transparent elsewhere
// (Format_ARGB32_Premultiplied); null if the file is not a drawing.
QImage Draw(const QString& file, QSize deviceSize);

// The sizes drawn at build time: each picture at its stored size, the emblem at each of its
// window icon sizes.
struct Baked {
  const char* file;
  int width;
  int height;
  // width * height pixels, rows top to bottom, Format_ARGB32_Premultiplied.
  const std::uint32_t* pixels;
};
// Written by bake_pictures into the build tree.
std::span<const Baked> BakedPictures();

}  // namespace kelvo::picture_drawing
