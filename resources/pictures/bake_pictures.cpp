// Draws every picture at the sizes the program shows it at most (its stored size, the emblem at
// each window icon size) and writes the pixels as a C++ source, so that the program does not parse
// and render its drawings while its window first comes up. Usage: bake_pictures <source.cpp>
#include "picture_drawing.h"

#include <QGuiApplication>

#include <cstdio>
#include <set>
#include <tuple>
#include <vector>

namespace {

using kelvo::picture_drawing::Draw;
using kelvo::picture_drawing::FileFor;
using kelvo::picture_drawing::kApplicationIconSizes;
using kelvo::picture_drawing::kPictures;

struct Drawn {
  QString file;
  QImage image;
};

bool Write(const char* path, const std::vector<Drawn>& drawn) {
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) return false;
  std::fprintf(out,
               "// Written by bake_pictures from the SVG drawings at build time.\n"
               "#include \"picture_drawing.h\"\n\n"
               "namespace kelvo::picture_drawing {\nnamespace {\n");
  for (std::size_t n = 0; n < drawn.size(); ++n) {
    const QImage& image = drawn[n].image;
    std::fprintf(out, "const std::uint32_t kPixels%zu[] = {", n);
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) std::fprintf(out, "%s0x%x,", x % 12 ? "" : "\n", row[x]);
    }
    std::fprintf(out, "\n};\n");
  }
  std::fprintf(out, "const Baked kBaked[] = {\n");
  for (std::size_t n = 0; n < drawn.size(); ++n) {
    std::fprintf(out, "    {\"%s\", %d, %d, kPixels%zu},\n", qPrintable(drawn[n].file),
                 drawn[n].image.width(), drawn[n].image.height(), n);
  }
  std::fprintf(out, "};\n}  // namespace\n\nstd::span<const Baked> BakedPictures() { return kBaked; }\n\n"
                    "}  // namespace kelvo::picture_drawing\n");
  const bool written = std::ferror(out) == 0;
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bake_pictures <source.cpp>\n");
    return 2;
  }
  // No display is needed to draw into an image; the build may run on a machine without one.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::set<std::tuple<int, int, int>> sizes;
  for (const auto& picture : kPictures) {
    sizes.emplace(picture.id, picture.width, picture.height);
    if (picture.id == kelvo::kPictureApplication)
      for (const int side : kApplicationIconSizes) sizes.emplace(picture.id, side, side);
  }
  std::vector<Drawn> drawn;
  for (const auto& [id, width, height] : sizes) {
    const QString file = FileFor(id, QSize(width, height));
    const QImage image = Draw(file, QSize(width, height));
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied) {
      std::fprintf(stderr, "bake_pictures: %s could not be drawn\n", qPrintable(file));
      return 1;
    }
    drawn.push_back({file, image});
  }
  if (!Write(argv[1], drawn)) {
    std::fprintf(stderr, "bake_pictures: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
