#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_grid.h"

namespace zuvi::desktopui::fingerprintcat {
namespace {

using identity::CatFeatures;

// Template codes of the coat and its shade, replaced by the coat's own colours once the shape is
// drawn.
constexpr uint8_t kCoat = 'c';
constexpr uint8_t kShade = 'd';

struct Coat {
  uint8_t main, shade;
  uint8_t mouth, left_eye, right_eye;
};
constexpr Coat kCoats[8] = {
    {'k', 'l', 'w', 'w', 'w'},  // solid black
    {'c', 'd', 'i', 'i', 'i'},  // orange tabby
    {'k', 'l', 'i', 'w', 'w'},  // black and white
    {'w', 'q', 'i', 'w', 'i'},  // calico
    {'s', 't', 'i', 'i', 'i'},  // silver tabby
    {'a', 'h', 'i', 'i', 'i'},  // cream
    {'k', 'l', 'w', 'w', 'w'},  // tortoiseshell
    {'a', 'h', 'w', 'w', 'w'},  // colourpoint
};

class Canvas {
 public:
  // Rows r0..r1 by columns c0..c1, both inclusive.
  void Fill(int r0, int r1, int c0, int c1, uint8_t code) {
    for (int r = r0; r <= r1; ++r) {
      for (int c = c0; c <= c1; ++c) grid_[r][c] = code;
    }
  }
  void Set(int r, int c, uint8_t code) { grid_[r][c] = code; }
  // The same rows in two column ranges (the left and right halves of the head).
  void Pair(int r0, int r1, int left0, int left1, int right0, int right1, uint8_t code) {
    Fill(r0, r1, left0, left1, code);
    Fill(r0, r1, right0, right1, code);
  }
  CatGrid& grid() { return grid_; }

 private:
  CatGrid grid_{};
};

void DrawTail(Canvas& g, uint8_t tail) {
  switch (tail & 3) {
    case 0:  // raised
      g.Fill(5, 16, 16, 17, kCoat);
      g.Set(15, 15, kCoat);
      g.Set(16, 15, kCoat);
      break;
    case 1:  // straight
      g.Fill(14, 15, 15, 19, kCoat);
      break;
    case 2:  // curled
      g.Fill(15, 16, 15, 18, kCoat);
      g.Fill(11, 15, 18, 19, kCoat);
      g.Fill(11, 12, 16, 18, kCoat);
      break;
    default:  // short
      g.Fill(15, 16, 15, 16, kCoat);
      break;
  }
}

void DrawBodyAndHead(Canvas& g) {
  g.Fill(12, 17, 5, 14, kCoat);
  g.Fill(17, 17, 5, 14, kShade);  // paws
  g.Fill(4, 11, 4, 15, kCoat);
}

void DrawEars(Canvas& g, uint8_t ears) {
  switch (ears & 3) {
    case 0:  // pointed
      g.Set(0, 4, kCoat);
      g.Set(0, 15, kCoat);
      g.Pair(1, 1, 4, 5, 14, 15, kCoat);
      g.Pair(2, 2, 4, 6, 13, 15, kCoat);
      g.Pair(3, 3, 4, 7, 12, 15, kCoat);
      g.Fill(2, 3, 5, 5, 'p');
      g.Fill(2, 3, 14, 14, 'p');
      break;
    case 1:  // round
      g.Pair(0, 0, 5, 6, 13, 14, kCoat);
      g.Pair(1, 3, 4, 7, 12, 15, kCoat);
      g.Pair(2, 2, 5, 6, 13, 14, 'p');
      break;
    case 2:  // folded
      g.Pair(1, 1, 2, 4, 15, 17, kCoat);
      g.Pair(2, 2, 2, 7, 12, 17, kCoat);
      g.Pair(3, 3, 4, 7, 12, 15, kCoat);
      g.Set(2, 5, 'p');
      g.Set(2, 14, 'p');
      break;
    default:  // notched
      for (int c : {4, 6, 13, 15}) g.Set(0, c, kCoat);
      g.Pair(1, 3, 4, 7, 12, 15, kCoat);
      g.Pair(2, 2, 5, 6, 13, 14, 'p');
      break;
  }
}

// Colourpoint cats keep their points dark: the ears, the tail and the two bottom body rows.
bool IsPoint(int r, int c) {
  return r <= 3 || c >= 16 || (c == 15 && r >= 12) || (c <= 14 && r >= 16);
}

void ColourCoat(Canvas& g, uint8_t coat) {
  const Coat& k = kCoats[coat & 7];
  CatGrid& grid = g.grid();
  for (int r = 0; r < kCatRows; ++r) {
    for (int c = 0; c < kCatColumns; ++c) {
      uint8_t& cell = grid[r][c];
      if (cell != kCoat && cell != kShade) continue;
      if ((coat & 7) == 7 && IsPoint(r, c)) {
        cell = 'n';
      } else {
        cell = cell == kCoat ? k.main : k.shade;
      }
    }
  }
}

void DrawPattern(Canvas& g, uint8_t coat) {
  switch (coat & 7) {
    case 1:  // orange tabby stripes
      g.Fill(4, 5, 6, 13, 'd');
      g.Fill(14, 14, 5, 14, 'd');
      g.Fill(16, 16, 5, 14, 'd');
      break;
    case 2:  // white face and chest
      g.Fill(9, 11, 4, 15, 'w');
      g.Fill(14, 16, 6, 13, 'w');
      break;
    case 3:  // calico patches
      g.Fill(4, 8, 4, 8, 'k');
      g.Fill(14, 17, 11, 14, 'k');
      g.Fill(4, 8, 11, 15, 'c');
      g.Fill(12, 17, 5, 8, 'c');
      break;
    case 4:  // silver tabby stripes
      g.Pair(4, 5, 4, 6, 13, 15, 't');
      g.Pair(14, 15, 5, 7, 12, 14, 't');
      break;
    case 6:  // tortoiseshell patches
      g.Fill(4, 5, 4, 8, 'c');
      g.Fill(9, 11, 13, 15, 'c');
      g.Fill(12, 17, 5, 8, 'c');
      g.Fill(15, 17, 12, 14, 'c');
      break;
    case 7:  // colourpoint face
      g.Fill(5, 11, 5, 14, 'n');
      break;
    default:
      break;
  }
}

uint8_t Glint(uint8_t ink) { return ink == 'w' ? 'i' : 'w'; }

void OpenEye(Canvas& g, int c0, uint8_t ink) {
  g.Fill(6, 8, c0, c0 + 1, ink);
  g.Set(6, c0, Glint(ink));
}

void ClosedEye(Canvas& g, int c0, uint8_t ink) {
  g.Set(6, c0, ink);
  g.Set(7, c0 + 1, ink);
  g.Set(7, c0 + 2, ink);
  g.Set(6, c0 + 3, ink);
}

void DrawEyes(Canvas& g, uint8_t eyes, uint8_t left, uint8_t right) {
  switch (eyes & 3) {
    case 0:  // open
      OpenEye(g, 6, left);
      OpenEye(g, 12, right);
      break;
    case 1:  // narrowed
      g.Fill(7, 7, 5, 8, left);
      g.Fill(7, 7, 11, 14, right);
      break;
    case 2:  // closed
      ClosedEye(g, 5, left);
      ClosedEye(g, 11, right);
      break;
    default:  // wink
      OpenEye(g, 6, left);
      ClosedEye(g, 11, right);
      break;
  }
}

void DrawMouth(Canvas& g, uint8_t mouth, uint8_t ink) {
  const auto smile = [&] {
    g.Set(9, 7, ink);
    g.Set(9, 12, ink);
    g.Fill(10, 10, 8, 11, ink);
  };
  switch (mouth & 3) {
    case 0:
      smile();
      break;
    case 1:  // open
      g.Fill(9, 11, 8, 11, ink);
      g.Fill(11, 11, 9, 10, 'p');
      break;
    case 2:  // tongue out
      smile();
      g.Fill(11, 11, 9, 10, 'p');
      break;
    default:  // straight
      g.Fill(10, 10, 8, 11, ink);
      break;
  }
}

void DrawAccessory(Canvas& g, uint8_t accessory) {
  switch (accessory & 3) {
    case 1:  // bell on a collar
      g.Fill(12, 12, 6, 13, 'r');
      g.Fill(13, 14, 9, 10, 'y');
      g.Set(13, 9, 'w');
      break;
    case 2:  // scarf
      g.Fill(12, 13, 5, 14, 'b');
      g.Fill(14, 16, 12, 13, 'b');
      break;
    case 3:  // bow tie
      g.Pair(12, 13, 7, 8, 11, 12, 'v');
      g.Fill(12, 13, 9, 10, 'r');
      break;
    default:
      break;
  }
}

}  // namespace

CatGrid RenderCatGrid(const CatFeatures& f) {
  Canvas g;
  DrawTail(g, f.tail);
  DrawBodyAndHead(g);
  DrawEars(g, f.ears);
  ColourCoat(g, f.coat);
  DrawPattern(g, f.coat);
  const Coat& k = kCoats[f.coat & 7];
  DrawEyes(g, f.eyes, k.left_eye, k.right_eye);
  g.Fill(8, 8, 9, 10, 'p');  // nose
  DrawMouth(g, f.mouth, k.mouth);
  DrawAccessory(g, f.accessory);
  return g.grid();
}

std::optional<gui::Color> CatPaletteColor(uint8_t code) {
  switch (code) {
    case 'a':
      return gui::Color::Rgb(0xEED6AE);
    case 'b':
      return gui::Color::Rgb(0x3E7BFA);
    case 'c':
      return gui::Color::Rgb(0xE8A45C);
    case 'd':
      return gui::Color::Rgb(0xC9803A);
    case 'h':
      return gui::Color::Rgb(0xB08B63);
    case 'i':
      return gui::Color::Rgb(0x2A2330);
    case 'k':
      return gui::Color::Rgb(0x4F4A56);
    case 'l':
      return gui::Color::Rgb(0x39343F);
    case 'n':
      return gui::Color::Rgb(0x6B4A3C);
    case 'p':
      return gui::Color::Rgb(0xF4A6B7);
    case 'q':
      return gui::Color::Rgb(0xD9D6D2);
    case 'r':
      return gui::Color::Rgb(0xE5484D);
    case 's':
      return gui::Color::Rgb(0xB9BDC8);
    case 't':
      return gui::Color::Rgb(0x777E8B);
    case 'v':
      return gui::Color::Rgb(0x8E4EC6);
    case 'w':
      return gui::Color::Rgb(0xFFFFFF);
    case 'y':
      return gui::Color::Rgb(0xF5C518);
    default:
      return std::nullopt;
  }
}

}  // namespace zuvi::desktopui::fingerprintcat
