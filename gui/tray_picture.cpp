#include "gui/tray_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace zuvi::gui {

namespace {

struct CairoSurface {
  cairo_surface_t* s = nullptr;
  explicit CairoSurface(cairo_surface_t* surface) : s(surface) {}
  ~CairoSurface() {
    if (s) cairo_surface_destroy(s);
  }
  CairoSurface(const CairoSurface&) = delete;
  CairoSurface& operator=(const CairoSurface&) = delete;
};

struct CairoContext {
  cairo_t* c;
  explicit CairoContext(cairo_surface_t* s) : c(cairo_create(s)) {}
  ~CairoContext() { cairo_destroy(c); }
  CairoContext(const CairoContext&) = delete;
  CairoContext& operator=(const CairoContext&) = delete;
};

base::Status SurfaceStatus(cairo_surface_t* s, std::string_view what) {
  cairo_status_t st = cairo_surface_status(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    return base::Err(std::string("tray picture: ") + std::string(what) + ": " +
                     cairo_status_to_string(st));
  }
  return {};
}

// Premultiplied native-endian ARGB32 surface -> straight RGBA.
RgbaPicture FromSurface(cairo_surface_t* s) {
  cairo_surface_flush(s);
  RgbaPicture out;
  out.width = cairo_image_surface_get_width(s);
  out.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      uint32_t px;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      const uint32_t a = px >> 24;
      uint32_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
      if (a != 0 && a != 255) {
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
      } else if (a == 0) {
        r = g = b = 0;
      }
      uint8_t* o = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
      o[0] = static_cast<uint8_t>(r);
      o[1] = static_cast<uint8_t>(g);
      o[2] = static_cast<uint8_t>(b);
      o[3] = static_cast<uint8_t>(a);
    }
  }
  return out;
}

// Straight RGBA -> a new premultiplied ARGB32 surface.
cairo_surface_t* ToSurface(const RgbaPicture& p) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_flush(s);
  const int stride = cairo_image_surface_get_stride(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* i = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
      const uint32_t a = i[3];
      const uint32_t r = (i[0] * a + 127) / 255, g = (i[1] * a + 127) / 255,
                     b = (i[2] * a + 127) / 255;
      const uint32_t px = (a << 24) | (r << 16) | (g << 8) | b;
      std::memcpy(data + y * stride + x * 4, &px, 4);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// Copies src into dst at (ox, oy), replacing what is there (no blending); clipped to dst.
void CopyInto(RgbaPicture& dst, const RgbaPicture& src, int ox, int oy) {
  for (int y = 0; y < src.height; ++y) {
    const int dy = oy + y;
    if (dy < 0 || dy >= dst.height) continue;
    for (int x = 0; x < src.width; ++x) {
      const int dx = ox + x;
      if (dx < 0 || dx >= dst.width) continue;
      std::memcpy(&dst.rgba[(static_cast<size_t>(dy) * dst.width + dx) * 4],
                  &src.rgba[(static_cast<size_t>(y) * src.width + x) * 4], 4);
    }
  }
}

RgbaPicture Blank(int side) {
  RgbaPicture p;
  p.width = p.height = std::max(side, 0);
  p.rgba.assign(static_cast<size_t>(p.width) * p.height * 4, 0);
  return p;
}

double CatmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// Per output position, the source taps and their normalised weights.
struct Taps {
  std::vector<int> first;
  std::vector<std::vector<double>> weights;
};

Taps MakeTaps(int src, int dst) {
  Taps t;
  const double scale = static_cast<double>(src) / dst;
  const double support = 2 * std::max(1.0, scale);  // widen the kernel when shrinking
  const double stretch = std::max(1.0, scale);
  for (int o = 0; o < dst; ++o) {
    const double center = (o + 0.5) * scale - 0.5;
    const int lo = static_cast<int>(std::floor(center - support)) + 1;
    const int hi = static_cast<int>(std::floor(center + support));
    std::vector<double> w;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      double v = CatmullRom((i - center) / stretch);
      w.push_back(v);
      sum += v;
    }
    if (sum != 0) {
      for (double& v : w) v /= sum;
    }
    t.first.push_back(lo);
    t.weights.push_back(std::move(w));
  }
  return t;
}

// Scales a straight-alpha picture to side x side with a Catmull-Rom kernel, in premultiplied space.
RgbaPicture ScaleCatmullRom(const RgbaPicture& src, int side) {
  RgbaPicture out = Blank(side);
  if (side <= 0 || src.width <= 0 || src.height <= 0) return out;
  const size_t n = static_cast<size_t>(src.width) * src.height;
  std::vector<double> pre(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const double a = src.rgba[i * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) pre[i * 4 + c] = src.rgba[i * 4 + c] * a;
    pre[i * 4 + 3] = src.rgba[i * 4 + 3];
  }
  const Taps tx = MakeTaps(src.width, side), ty = MakeTaps(src.height, side);
  // Horizontal pass: src.height rows of side pixels.
  std::vector<double> mid(static_cast<size_t>(src.height) * side * 4, 0);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < side; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < tx.weights[x].size(); ++k) {
        const int sx = std::clamp(tx.first[x] + static_cast<int>(k), 0, src.width - 1);
        const double* p = &pre[(static_cast<size_t>(y) * src.width + sx) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * tx.weights[x][k];
      }
      std::memcpy(&mid[(static_cast<size_t>(y) * side + x) * 4], acc, sizeof acc);
    }
  }
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < ty.weights[y].size(); ++k) {
        const int sy = std::clamp(ty.first[y] + static_cast<int>(k), 0, src.height - 1);
        const double* p = &mid[(static_cast<size_t>(sy) * side + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * ty.weights[y][k];
      }
      const double a = std::clamp(acc[3], 0.0, 255.0);
      uint8_t* o = &out.rgba[(static_cast<size_t>(y) * side + x) * 4];
      o[3] = static_cast<uint8_t>(std::lround(a));
      for (int c = 0; c < 3; ++c) {
        const double v = a > 0 ? std::clamp(acc[c], 0.0, a) * 255.0 / a : 0;
        o[c] = o[3] == 0 ? 0 : static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return out;
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

struct ReadCursor {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<ReadCursor*>(closure);
  if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// ---- The built-in artwork: one cat face per style, drawn once at 64 x 64. ----

enum class Coat { kPlain, kTabby, kTuxedo, kCalico, kPixel, kDither, kRobot, kShaded };

struct Palette {
  uint32_t fur, inner, eyes, mark, line;
  Coat coat;
};

void SetRgb(cairo_t* c, uint32_t rgb) {
  cairo_set_source_rgb(c, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

void HeadPath(cairo_t* c, Coat coat) {
  if (coat == Coat::kRobot) {
    cairo_rectangle(c, 10, 18, 44, 38);
    return;
  }
  cairo_move_to(c, 12, 30);
  cairo_line_to(c, 14, 6);
  cairo_line_to(c, 26, 18);
  cairo_line_to(c, 38, 18);
  cairo_line_to(c, 50, 6);
  cairo_line_to(c, 52, 30);
  cairo_curve_to(c, 58, 44, 50, 58, 32, 58);
  cairo_curve_to(c, 14, 58, 6, 44, 12, 30);
  cairo_close_path(c);
}

void DrawCat(cairo_t* c, const Palette& p) {
  cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
  HeadPath(c, p.coat);
  SetRgb(c, p.fur);
  cairo_fill_preserve(c);
  cairo_save(c);
  cairo_clip_preserve(c);
  switch (p.coat) {
    case Coat::kTabby:
      SetRgb(c, p.mark);
      cairo_set_line_width(c, 3);
      for (int i = 0; i < 3; ++i) {
        cairo_move_to(c, 26 + i * 6, 20);
        cairo_line_to(c, 26 + i * 6, 28);
      }
      cairo_move_to(c, 8, 38);
      cairo_line_to(c, 16, 40);
      cairo_move_to(c, 56, 38);
      cairo_line_to(c, 48, 40);
      cairo_stroke(c);
      break;
    case Coat::kTuxedo:
    case Coat::kShaded:
      SetRgb(c, p.mark);
      cairo_arc(c, 32, 50, 12, 0, 2 * M_PI);
      cairo_fill(c);
      break;
    case Coat::kCalico:
      SetRgb(c, p.mark);
      cairo_arc(c, 16, 22, 12, 0, 2 * M_PI);
      cairo_fill(c);
      SetRgb(c, p.inner);
      cairo_arc(c, 50, 48, 10, 0, 2 * M_PI);
      cairo_fill(c);
      break;
    case Coat::kDither:
      SetRgb(c, p.mark);
      for (int y = 0; y < 64; y += 2) {
        for (int x = (y / 2) % 2; x < 64; x += 2) {
          if (x + y > 64) cairo_rectangle(c, x, y, 1, 1);
        }
      }
      cairo_fill(c);
      break;
    case Coat::kRobot:
      SetRgb(c, p.mark);
      cairo_set_line_width(c, 2);
      cairo_move_to(c, 32, 18);
      cairo_line_to(c, 32, 8);
      cairo_stroke(c);
      break;
    default:
      break;
  }
  cairo_restore(c);
  SetRgb(c, p.line);
  cairo_set_line_width(c, 2.5);
  cairo_stroke(c);
  if (p.coat == Coat::kRobot) {
    SetRgb(c, p.mark);
    cairo_arc(c, 32, 7, 3, 0, 2 * M_PI);
    cairo_fill(c);
  } else {
    SetRgb(c, p.inner);
    cairo_move_to(c, 17, 12);
    cairo_line_to(c, 24, 19);
    cairo_line_to(c, 17, 22);
    cairo_close_path(c);
    cairo_move_to(c, 47, 12);
    cairo_line_to(c, 40, 19);
    cairo_line_to(c, 47, 22);
    cairo_close_path(c);
    cairo_fill(c);
  }
  // Eyes, nose, whiskers.
  SetRgb(c, p.eyes);
  if (p.coat == Coat::kRobot || p.coat == Coat::kPixel) {
    cairo_rectangle(c, 19, 30, 8, 8);
    cairo_rectangle(c, 37, 30, 8, 8);
  } else {
    cairo_arc(c, 23, 34, 4.5, 0, 2 * M_PI);
    cairo_new_sub_path(c);
    cairo_arc(c, 41, 34, 4.5, 0, 2 * M_PI);
  }
  cairo_fill(c);
  SetRgb(c, p.line);
  if (p.coat != Coat::kRobot) {
    cairo_arc(c, 23, 34, 1.6, 0, 2 * M_PI);
    cairo_new_sub_path(c);
    cairo_arc(c, 41, 34, 1.6, 0, 2 * M_PI);
    cairo_fill(c);
  }
  SetRgb(c, p.inner);
  cairo_move_to(c, 29, 42);
  cairo_line_to(c, 35, 42);
  cairo_line_to(c, 32, 46);
  cairo_close_path(c);
  cairo_fill(c);
  SetRgb(c, p.line);
  cairo_set_line_width(c, 1.5);
  for (int side : {-1, 1}) {
    for (int k = -1; k <= 1; ++k) {
      cairo_move_to(c, 32 + side * 8, 46 + k);
      cairo_line_to(c, 32 + side * 24, 44 + k * 4);
    }
  }
  cairo_stroke(c);
}

// Snaps a drawn picture to 8 x 8 blocks (the blocky styles).
void Pixelate(RgbaPicture& p, int block) {
  for (int by = 0; by < p.height; by += block) {
    for (int bx = 0; bx < p.width; bx += block) {
      const int cx = std::min(bx + block / 2, p.width - 1),
                cy = std::min(by + block / 2, p.height - 1);
      uint8_t px[4];
      std::memcpy(px, &p.rgba[(static_cast<size_t>(cy) * p.width + cx) * 4], 4);
      for (int y = by; y < std::min(by + block, p.height); ++y) {
        for (int x = bx; x < std::min(bx + block, p.width); ++x) {
          std::memcpy(&p.rgba[(static_cast<size_t>(y) * p.width + x) * 4], px, 4);
        }
      }
    }
  }
}

// One-bit: every pixel either fully transparent, black or white.
void Threshold(RgbaPicture& p) {
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    const bool on = p.rgba[i + 3] >= 128;
    const int lum = (p.rgba[i] * 3 + p.rgba[i + 1] * 6 + p.rgba[i + 2]) / 10;
    const uint8_t v = lum >= 128 ? 255 : 0;
    p.rgba[i] = p.rgba[i + 1] = p.rgba[i + 2] = on ? v : 0;
    p.rgba[i + 3] = on ? 255 : 0;
  }
}

struct StyleArt {
  std::string name;
  Palette palette;
};

const std::vector<StyleArt>& Styles() {
  static const std::vector<StyleArt> styles = {
      {"cat", {0x9a9aa2, 0xf2a7b5, 0x7dc96b, 0x6d6d75, 0x2b2b30, Coat::kPlain}},
      {"amber-tabby", {0xe59a3c, 0xf7c9a0, 0x5fa84a, 0xa85f1c, 0x4a2a10, Coat::kTabby}},
      {"tuxedo-one-bit", {0x101010, 0xf0f0f0, 0xf0f0f0, 0xffffff, 0x000000, Coat::kTuxedo}},
      {"pastel-calico", {0xfbf3ea, 0xf5c4a2, 0x86b6e0, 0xc9c2bd, 0x6e5a50, Coat::kCalico}},
      {"voxel-siamese", {0xeadcc4, 0x5a4438, 0x4e8fd8, 0x5a4438, 0x3a2a22, Coat::kPixel}},
      {"mint-lcd", {0x9ed9b8, 0x5fa886, 0x204a38, 0x5fa886, 0x183828, Coat::kPixel}},
      {"violet-arcade", {0x8e5ad6, 0xf06cc4, 0x52f0e6, 0x5a2f9a, 0x24103e, Coat::kPixel}},
      {"moon-dither", {0xd8dbe6, 0x9ca3ba, 0x3a4268, 0x6a7190, 0x20243a, Coat::kDither}},
      {"tin-robot", {0xb8c0c8, 0x7f8a96, 0x4ad0ff, 0xe0483c, 0x3a424a, Coat::kRobot}},
      {"golden-shaded", {0xd9a441, 0xf3d9a4, 0x3f8f5a, 0xf7e6c0, 0x5c3e12, Coat::kShaded}},
  };
  return styles;
}

base::Result<std::vector<uint8_t>> DrawArtwork(const StyleArt& art) {
  CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64));
  ZUVI_RETURN_IF_ERROR(SurfaceStatus(s.s, "artwork"));
  {
    CairoContext c(s.s);
    DrawCat(c.c, art.palette);
  }
  RgbaPicture p = FromSurface(s.s);
  if (art.palette.coat == Coat::kPixel) Pixelate(p, 4);
  if (art.name == "tuxedo-one-bit") Threshold(p);
  return EncodePngRgba(p);
}

}  // namespace

base::Result<RgbaPicture> DecodePngRgba(std::span<const uint8_t> png) {
  ReadCursor cursor{png};
  CairoSurface s(cairo_image_surface_create_from_png_stream(ReadBytes, &cursor));
  ZUVI_RETURN_IF_ERROR(SurfaceStatus(s.s, "decode"));
  if (cairo_image_surface_get_format(s.s) != CAIRO_FORMAT_ARGB32) {
    // Pictures without alpha come back as RGB24: draw them onto an ARGB32 surface.
    CairoSurface argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                                 cairo_image_surface_get_width(s.s),
                                                 cairo_image_surface_get_height(s.s)));
    ZUVI_RETURN_IF_ERROR(SurfaceStatus(argb.s, "decode"));
    {
      CairoContext c(argb.s);
      cairo_set_source_surface(c.c, s.s, 0, 0);
      cairo_set_operator(c.c, CAIRO_OPERATOR_SOURCE);
      cairo_paint(c.c);
    }
    return FromSurface(argb.s);
  }
  return FromSurface(s.s);
}

base::Result<std::vector<uint8_t>> EncodePngRgba(const RgbaPicture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4) {
    return base::Err("tray picture: encode: bad picture size");
  }
  CairoSurface s(ToSurface(picture));
  ZUVI_RETURN_IF_ERROR(SurfaceStatus(s.s, "encode"));
  std::vector<uint8_t> out;
  cairo_status_t st = cairo_surface_write_to_png_stream(s.s, AppendBytes, &out);
  if (st != CAIRO_STATUS_SUCCESS) {
    return base::Err(std::string("tray picture: encode: ") + cairo_status_to_string(st));
  }
  return out;
}

base::Result<std::vector<uint8_t>> RenderTrayGlyph(const TrayCanvas& spec) {
  if (spec.canvas <= 0 || spec.glyph <= 0) return base::Err("tray picture: bad canvas size");
  CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec.glyph, spec.glyph));
  ZUVI_RETURN_IF_ERROR(SurfaceStatus(s.s, "glyph"));
  {
    CairoContext cc(s.s);
    cairo_t* c = cc.c;
    cairo_scale(c, spec.glyph / 24.0, spec.glyph / 24.0);
    cairo_set_source_rgba(c, spec.color.r / 255.0, spec.color.g / 255.0, spec.color.b / 255.0,
                          spec.color.a / 255.0);
    cairo_set_line_width(c, 2);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
    // The front sheet: a rounded square in the upper right.
    const double x = 9, y = 3, w = 12, h = 12, r = 2;
    cairo_new_sub_path(c);
    cairo_arc(c, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(c, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(c, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(c, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(c);
    // The sheet behind it, seen as an L around its lower-left corner.
    cairo_move_to(c, 5, 8);
    cairo_line_to(c, 5, 19);
    cairo_arc_negative(c, 7, 19, 2, M_PI, M_PI / 2);
    cairo_line_to(c, 16, 21);
    cairo_stroke(c);
  }
  RgbaPicture glyph = FromSurface(s.s);
  RgbaPicture canvas = Blank(spec.canvas);
  CopyInto(canvas, glyph, (spec.canvas - spec.glyph) / 2, (spec.canvas - spec.glyph) / 2);
  return EncodePngRgba(canvas);
}

base::Result<std::vector<uint8_t>> RenderTrayPicture(const TrayCanvas& spec,
                                                     std::span<const uint8_t> picture_png) {
  if (spec.canvas <= 0 || spec.image <= 0) return base::Err("tray picture: bad canvas size");
  ZUVI_ASSIGN_OR_RETURN(RgbaPicture picture, DecodePngRgba(picture_png));
  RgbaPicture scaled = ScaleCatmullRom(picture, spec.image);
  RgbaPicture canvas = Blank(spec.canvas);
  CopyInto(canvas, scaled, (spec.canvas - spec.image) / 2, (spec.canvas - spec.image) / 2);
  return EncodePngRgba(canvas);
}

std::span<const uint8_t> TrayPictureArtwork(std::string_view style) {
  static std::mutex mu;
  static std::map<std::string, std::vector<uint8_t>, std::less<>>* art = nullptr;
  std::lock_guard lock(mu);
  if (art == nullptr) {
    auto* drawn = new std::map<std::string, std::vector<uint8_t>, std::less<>>();
    for (const StyleArt& s : Styles()) {
      base::Result<std::vector<uint8_t>> png = DrawArtwork(s);
      if (png) (*drawn)[s.name] = std::move(*png);
    }
    art = drawn;
  }
  auto it = art->find(style);
  if (it == art->end()) return {};
  return it->second;
}

const std::vector<std::string>& TrayPictureStyles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const StyleArt& s : Styles()) n.push_back(s.name);
    return n;
  }();
  return names;
}

}  // namespace zuvi::gui
