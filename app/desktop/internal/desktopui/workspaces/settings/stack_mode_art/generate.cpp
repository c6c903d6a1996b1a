// Draws the two preview animations of the floating stack's display modes and writes them as GIF
// files: usage `generate <cursor.gif> <cue.gif>`. Every frame is drawn with Cairo, all frames share
// one palette of the colours they use most, the first frame covers the screen and each later one
// only the rectangle that changed (unchanged pixels in it transparent), 5 hundredths of a second a
// frame, never disposed, looping forever.
#include <cairo.h>
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 360;
constexpr int kTransparent = 255;

struct Rgb {
  double r, g, b;
};
constexpr Rgb Hex(uint32_t v) {
  return {double((v >> 16) & 255) / 255, double((v >> 8) & 255) / 255, double(v & 255) / 255};
}

const Rgb kBackground = Hex(0xEEF2F9);
const Rgb kWindow = Hex(0xFFFFFF);
const Rgb kWindowBorder = Hex(0xD5DCE8);
const Rgb kField = Hex(0xF7F9FC);
const Rgb kFieldBorder = Hex(0xCBD5E1);
const Rgb kFocus = Hex(0x3B82F6);
const Rgb kInk = Hex(0x475569);
const Rgb kCapsule = Hex(0x1F2937);
const Rgb kCapsuleText = Hex(0xE5E7EB);
const Rgb kCards[3] = {Hex(0x3B82F6), Hex(0x8B5CF6), Hex(0x10B981)};

double Clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
double Ease(double t) {
  t = Clamp01(t);
  return t * t * (3 - 2 * t);
}
// Progress of frame f through [a, b].
double Span(int f, int a, int b) { return Clamp01(double(f - a) / double(b - a)); }
double Lerp(double a, double b, double t) { return a + (b - a) * t; }

void Source(cairo_t* cr, Rgb c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
}

void FillRound(cairo_t* cr, double x, double y, double w, double h, double r, Rgb fill,
               double alpha = 1) {
  RoundRect(cr, x, y, w, h, r);
  Source(cr, fill, alpha);
  cairo_fill(cr);
}

void StrokeRound(cairo_t* cr, double x, double y, double w, double h, double r, Rgb c, double width,
                 double alpha = 1) {
  RoundRect(cr, x, y, w, h, r);
  Source(cr, c, alpha);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

// A text field of the window: empty, focused (ring and caret) and holding pasted lines.
struct FieldState {
  bool focused = false;
  bool caret = false;
  std::vector<std::pair<Rgb, double>> pasted;  // colour and width of each pasted piece
};

constexpr double kFieldX = 180, kFieldW = 380, kFieldH = 44;
constexpr double kFieldY[2] = {110, 180};

void DrawField(cairo_t* cr, int i, const FieldState& s) {
  const double y = kFieldY[i];
  FillRound(cr, kFieldX, y, kFieldW, kFieldH, 8, kField);
  StrokeRound(cr, kFieldX + 0.5, y + 0.5, kFieldW - 1, kFieldH - 1, 8,
              s.focused ? kFocus : kFieldBorder, s.focused ? 2 : 1);
  double x = kFieldX + 16;
  for (const auto& [colour, width] : s.pasted) {
    FillRound(cr, x, y + 16, width, 12, 3, colour, 0.85);
    x += width + 8;
  }
  if (s.focused && s.caret) {
    Source(cr, kInk);
    cairo_rectangle(cr, x, y + 12, 2, 20);
    cairo_fill(cr);
  }
}

void DrawWindow(cairo_t* cr, const FieldState fields[2]) {
  Source(cr, kBackground);
  cairo_paint(cr);
  FillRound(cr, 150, 40, 440, 250, 14, kWindow);
  StrokeRound(cr, 150.5, 40.5, 439, 249, 14, kWindowBorder, 1);
  const uint32_t dots[3] = {0xF26B5B, 0xF5BE4F, 0x5BC46A};
  for (int i = 0; i < 3; ++i) {
    Source(cr, Hex(dots[i]));
    cairo_arc(cr, 172 + 16 * i, 62, 5, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
  }
  Source(cr, kWindowBorder);
  cairo_rectangle(cr, 151, 82, 438, 1);
  cairo_fill(cr);
  for (int i = 0; i < 2; ++i) DrawField(cr, i, fields[i]);
}

// A clip card of the stack: a coloured strip and two lines of "text".
void DrawCard(cairo_t* cr, double x, double y, double scale, Rgb colour, double alpha = 1) {
  const double w = 96 * scale, h = 60 * scale;
  FillRound(cr, x + 2, y + 3, w, h, 9 * scale, Hex(0x0F172A), 0.12 * alpha);
  FillRound(cr, x, y, w, h, 9 * scale, kWindow, alpha);
  StrokeRound(cr, x + 0.5, y + 0.5, w - 1, h - 1, 9 * scale, kWindowBorder, 1, alpha);
  FillRound(cr, x + 8 * scale, y + 10 * scale, 6 * scale, h - 20 * scale, 3 * scale, colour, alpha);
  FillRound(cr, x + 20 * scale, y + 16 * scale, 60 * scale, 8 * scale, 3 * scale, kInk,
            0.7 * alpha);
  FillRound(cr, x + 20 * scale, y + 32 * scale, 40 * scale, 8 * scale, 3 * scale, kInk,
            0.4 * alpha);
}

void DrawPointer(cairo_t* cr, double x, double y) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x, y + 22);
  cairo_line_to(cr, x + 6, y + 17);
  cairo_line_to(cr, x + 10, y + 26);
  cairo_line_to(cr, x + 14, y + 24);
  cairo_line_to(cr, x + 10, y + 15);
  cairo_line_to(cr, x + 17, y + 15);
  cairo_close_path(cr);
  Source(cr, Hex(0x111827));
  cairo_fill_preserve(cr);
  Source(cr, kWindow);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

void DrawRipple(cairo_t* cr, double x, double y, double t) {
  if (t <= 0 || t >= 1) return;
  Source(cr, kFocus, 0.5 * (1 - t));
  cairo_set_line_width(cr, 2);
  cairo_arc(cr, x, y, 6 + 16 * t, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
}

void DrawKeyBadge(cairo_t* cr, double cx, double y, const char* label, double alpha) {
  if (alpha <= 0) return;
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 14);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, label, &ext);
  const double w = ext.x_advance + 24, h = 28;
  FillRound(cr, cx - w / 2, y, w, h, 7, kWindow, alpha);
  StrokeRound(cr, cx - w / 2 + 0.5, y + 0.5, w - 1, h - 1, 7, kFieldBorder, 1.5, alpha);
  Source(cr, kInk, alpha);
  cairo_move_to(cr, cx - ext.x_advance / 2, y + 19);
  cairo_show_text(cr, label);
}

// How much a badge shows over [a, b]: fading in and out at the edges.
double Pulse(int f, int a, int b) {
  if (f < a || f > b) return 0;
  return std::min({1.0, (f - a) / 3.0, (b - f) / 3.0});
}

constexpr double kPasteWidth[3] = {120, 96, 80};

// The "cursor" mode: a stack of cards following the pointer, each pasted into the field clicked.
void CursorFrame(cairo_t* cr, int f) {
  struct Stop {
    int at;
    double x, y;
  };
  // Where the pointer is at each turn of its path.
  const Stop path[] = {{0, 70, 300},   {20, 250, 130}, {40, 250, 130},  {58, 250, 200},
                       {78, 250, 200}, {94, 430, 130}, {112, 430, 130}, {127, 430, 130}};
  double px = path[0].x, py = path[0].y;
  for (size_t i = 1; i < std::size(path); ++i) {
    if (f <= path[i].at) {
      double t = Ease(Span(f, path[i - 1].at, path[i].at));
      px = Lerp(path[i - 1].x, path[i].x, t);
      py = Lerp(path[i - 1].y, path[i].y, t);
      break;
    }
  }
  // Pastes: clicked at, then the top card flies into its field.
  struct Paste {
    int click, land, field;
  };
  const Paste pastes[3] = {{20, 38, 0}, {60, 76, 1}, {96, 110, 0}};
  FieldState fields[2];
  int left = 3;
  for (int k = 0; k < 3; ++k) {
    if (f >= pastes[k].land) {
      fields[pastes[k].field].pasted.push_back({kCards[k], kPasteWidth[k]});
      --left;
    }
  }
  int focus = -1;
  for (const Paste& p : pastes) {
    if (f >= p.click) focus = p.field;
  }
  if (focus >= 0) {
    fields[focus].focused = true;
    fields[focus].caret = (f / 8) % 2 == 0;
  }
  DrawWindow(cr, fields);
  // The stack beside the pointer, deepest card first.
  const int flying = [&] {
    for (int k = 0; k < 3; ++k) {
      if (f >= pastes[k].click + 4 && f < pastes[k].land) return k;
    }
    return -1;
  }();
  const int first = 3 - left + (flying >= 0 ? 1 : 0);
  for (int k = 2; k >= first; --k) {
    int depth = k - first;
    DrawCard(cr, px + 22 + depth * 7, py + 24 + depth * 7, 0.8, kCards[k]);
  }
  if (flying >= 0) {
    const Paste& p = pastes[flying];
    double t = Ease(Span(f, p.click + 4, p.land));
    double tx = kFieldX + 16, ty = kFieldY[p.field] + 8;
    DrawCard(cr, Lerp(px + 22, tx, t), Lerp(py + 24, ty, t), Lerp(0.8, 0.35, t), kCards[flying],
             1 - 0.6 * t);
  }
  if (left == 0 && f >= 112) {
    // Done: a check where the stack was.
    double a = Span(f, 112, 116);
    Source(cr, Hex(0x10B981), a);
    cairo_arc(cr, px + 42, py + 46, 14, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    Source(cr, kWindow, a);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, px + 35, py + 46);
    cairo_line_to(cr, px + 40, py + 51);
    cairo_line_to(cr, px + 49, py + 41);
    cairo_stroke(cr);
  }
  for (const Paste& p : pastes) {
    DrawRipple(cr, px, py, Span(f, p.click, p.click + 6));
    DrawKeyBadge(cr, 320, 312, "Ctrl + V", Pulse(f, p.click + 2, p.land + 2));
  }
  DrawPointer(cr, px, py);
}

// The "cue" mode: a capsule pinned at the bottom centre; Tab moves the focus, the paste key pastes
// the next item into it.
void CueFrame(cairo_t* cr, int f) {
  struct Step {
    int tab, land, field;
  };
  const Step steps[3] = {{10, 34, 0}, {40, 64, 1}, {70, 94, 0}};
  FieldState fields[2];
  int left = 3, focus = -1;
  for (int k = 0; k < 3; ++k) {
    if (f >= steps[k].tab + 6) focus = steps[k].field;
    if (f >= steps[k].land) {
      fields[steps[k].field].pasted.push_back({kCards[k], kPasteWidth[k]});
      --left;
    }
  }
  if (focus >= 0) {
    fields[focus].focused = true;
    fields[focus].caret = (f / 8) % 2 == 0;
  }
  DrawWindow(cr, fields);
  // The capsule.
  const double cw = 260, ch = 40, cx = (kW - cw) / 2, cy = 306;
  FillRound(cr, cx + 1, cy + 3, cw, ch, ch / 2, Hex(0x0F172A), 0.18);
  FillRound(cr, cx, cy, cw, ch, ch / 2, kCapsule);
  int flying = -1;
  for (int k = 0; k < 3; ++k) {
    if (f >= steps[k].land - 12 && f < steps[k].land) flying = k;
  }
  const int first = 3 - left + (flying >= 0 ? 1 : 0);
  for (int k = first; k < 3; ++k) {
    FillRound(cr, cx + 16 + (k - first) * 30, cy + 10, 22, 20, 5, kCards[k]);
  }
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  Source(cr, kCapsuleText);
  if (left > 0) {
    std::string count = std::to_string(left);
    cairo_move_to(cr, cx + 112, cy + 25);
    cairo_show_text(cr, count.c_str());
    cairo_move_to(cr, cx + 160, cy + 25);
    cairo_show_text(cr, "Tab  Ctrl+V");
  } else {
    double a = Span(f, 94, 98);
    Source(cr, Hex(0x10B981), a);
    cairo_arc(cr, kW / 2.0, cy + ch / 2, 11, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    Source(cr, kWindow, a);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, kW / 2.0 - 5, cy + ch / 2);
    cairo_line_to(cr, kW / 2.0 - 1, cy + ch / 2 + 4);
    cairo_line_to(cr, kW / 2.0 + 6, cy + ch / 2 - 4);
    cairo_stroke(cr);
  }
  if (flying >= 0) {
    const Step& s = steps[flying];
    double t = Ease(Span(f, s.land - 12, s.land));
    double sx = cx + 16, sy = cy + 10;
    double tx = kFieldX + 16, ty = kFieldY[s.field] + 12;
    FillRound(cr, Lerp(sx, tx, t), Lerp(sy, ty, t), Lerp(22, kPasteWidth[flying], t),
              Lerp(20, 16, t), 5, kCards[flying], 1 - 0.15 * t);
  }
  for (const Step& s : steps) {
    DrawKeyBadge(cr, 250, 262, "Tab", Pulse(f, s.tab, s.tab + 10));
    DrawKeyBadge(cr, 390, 262, "Ctrl + V", Pulse(f, s.land - 14, s.land + 2));
  }
}

using Frames = std::vector<std::vector<uint32_t>>;  // opaque 0xRRGGBB per pixel

Frames Render(int count, const std::function<void(cairo_t*, int)>& draw) {
  Frames out;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  for (int f = 0; f < count; ++f) {
    cairo_t* cr = cairo_create(s);
    draw(cr, f);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::vector<uint32_t> px(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
      for (int x = 0; x < kW; ++x) px[size_t(y) * kW + size_t(x)] = row[x] & 0xFFFFFF;
    }
    out.push_back(std::move(px));
  }
  cairo_surface_destroy(s);
  return out;
}

uint32_t Key15(uint32_t c) {
  return ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
}

struct Palette {
  std::array<GifColorType, 256> colours{};
  std::vector<uint8_t> lut = std::vector<uint8_t>(32768);
};

// The 255 most used colours (at 5 bits a channel), every other colour mapped to the nearest.
Palette MakePalette(const Frames& frames) {
  std::vector<uint64_t> counts(32768, 0);
  std::vector<std::array<uint64_t, 3>> sums(32768, {0, 0, 0});
  for (const auto& fr : frames) {
    for (uint32_t c : fr) {
      uint32_t k = Key15(c);
      ++counts[k];
      sums[k][0] += (c >> 16) & 255;
      sums[k][1] += (c >> 8) & 255;
      sums[k][2] += c & 255;
    }
  }
  std::vector<uint32_t> keys;
  for (uint32_t k = 0; k < 32768; ++k) {
    if (counts[k]) keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end(), [&](uint32_t a, uint32_t b) {
    return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
  });
  Palette p;
  const size_t used = std::min<size_t>(keys.size(), kTransparent);
  for (size_t i = 0; i < used; ++i) {
    uint32_t k = keys[i];
    p.colours[i] = {GifByteType(sums[k][0] / counts[k]), GifByteType(sums[k][1] / counts[k]),
                    GifByteType(sums[k][2] / counts[k])};
  }
  for (uint32_t k = 0; k < 32768; ++k) {
    if (!counts[k]) continue;
    int r = int((k >> 10) << 3 | 4), g = int(((k >> 5) & 31) << 3 | 4), b = int((k & 31) << 3 | 4);
    int best = 0, best_d = 1 << 30;
    for (size_t i = 0; i < used; ++i) {
      int dr = r - p.colours[i].Red, dg = g - p.colours[i].Green, db = b - p.colours[i].Blue;
      int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (d < best_d) best_d = d, best = int(i);
    }
    p.lut[k] = uint8_t(best);
  }
  return p;
}

bool Write(const char* path, const Frames& frames) {
  Palette pal = MakePalette(frames);
  std::vector<std::vector<uint8_t>> indexed;
  for (const auto& fr : frames) {
    std::vector<uint8_t> ix(fr.size());
    for (size_t i = 0; i < fr.size(); ++i) ix[i] = pal.lut[Key15(fr[i])];
    indexed.push_back(std::move(ix));
  }
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path, false, &err);
  if (!gif) return false;
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(256, pal.colours.data());
  bool ok = EGifPutScreenDesc(gif, kW, kH, 8, 0, map) != GIF_ERROR;
  GifFreeMapObject(map);
  // Loop forever.
  unsigned char app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  unsigned char loop[] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
       EGifPutExtensionBlock(gif, sizeof app, app) != GIF_ERROR &&
       EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_ERROR &&
       EGifPutExtensionTrailer(gif) != GIF_ERROR;
  for (size_t f = 0; ok && f < indexed.size(); ++f) {
    int x0 = 0, y0 = 0, x1 = kW, y1 = kH;
    if (f > 0) {
      x0 = kW, y0 = kH, x1 = 0, y1 = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          size_t i = size_t(y) * kW + size_t(x);
          if (indexed[f][i] == indexed[f - 1][i]) continue;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1),
          y1 = std::max(y1, y + 1);
        }
      }
      if (x0 >= x1) x0 = 0, y0 = 0, x1 = 1, y1 = 1;  // nothing changed: one transparent pixel
    }
    GraphicsControlBlock gcb{1, false, 5, kTransparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR &&
         EGifPutImageDesc(gif, x0, y0, x1 - x0, y1 - y0, false, nullptr) != GIF_ERROR;
    std::vector<GifPixelType> line(size_t(x1 - x0));
    for (int y = y0; ok && y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        size_t i = size_t(y) * kW + size_t(x);
        bool same = f > 0 && indexed[f][i] == indexed[f - 1][i];
        line[size_t(x - x0)] = same ? kTransparent : indexed[f][i];
      }
      ok = EGifPutLine(gif, line.data(), int(line.size())) != GIF_ERROR;
    }
  }
  return EGifCloseFile(gif, &err) != GIF_ERROR && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <cursor.gif> <cue.gif>\n", argv[0]);
    return 2;
  }
  if (!Write(argv[1], Render(128, CursorFrame))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  if (!Write(argv[2], Render(120, CueFrame))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
