#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_grid.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::desktopui::fingerprintcat {
namespace {

using identity::CatFeatures;

std::string Rows(const CatGrid& g) {
  std::string out;
  for (const auto& row : g) {
    for (uint8_t c : row) out += c == 0 ? '.' : char(c);
    out += '\n';
  }
  return out;
}

TEST(CatGridTest, DrawsTheTwoReferenceCats) {
  const std::string plain =
      "....k..........k....\n"
      "....kk........kk....\n"
      "....kpk......kpk....\n"
      "....kpkk....kkpk....\n"
      "....kkkkkkkkkkkk....\n"
      "....kkkkkkkkkkkkkk..\n"
      "....kkiwkkkkiwkkkk..\n"
      "....kkwwkkkkwwkkkk..\n"
      "....kkwwkppkwwkkkk..\n"
      "....kkkwkkkkwkkkkk..\n"
      "....kkkkwwwwkkkkkk..\n"
      "....kkkkkkkkkkkkkk..\n"
      ".....kkkkkkkkkk.kk..\n"
      ".....kkkkkkkkkk.kk..\n"
      ".....kkkkkkkkkk.kk..\n"
      ".....kkkkkkkkkkkkk..\n"
      ".....kkkkkkkkkkkkk..\n"
      ".....llllllllll.....\n";
  EXPECT_EQ(Rows(RenderCatGrid(CatFeatures{})), plain);

  const std::string tabby =
      "....................\n"
      "..ccc..........ccc..\n"
      "..cccpcc....ccpccc..\n"
      "....cccc....cccc....\n"
      "....ccddddddddcc....\n"
      "....ccddddddddcc....\n"
      "....ciccicciccic....\n"
      "....cciicccciicc....\n"
      "....cccccppccccc....\n"
      "....cccciiiicccc....\n"
      "....cccciiiicccc....\n"
      "....ccccippicccccccc\n"
      ".....crrrrrrrrc.cccc\n"
      ".....ccccwycccc...cc\n"
      ".....ddddyydddd...cc\n"
      ".....ccccccccccccccc\n"
      ".....ddddddddddcccc.\n"
      ".....dddddddddd.....\n";
  EXPECT_EQ(Rows(RenderCatGrid(CatFeatures{
                .ears = 2, .eyes = 2, .mouth = 1, .tail = 2, .accessory = 1, .coat = 1})),
            tabby);
}

TEST(CatGridTest, FaceInksFollowTheCoat) {
  struct Case {
    uint8_t coat;
    uint8_t left_eye, left_glint, right_eye, right_glint, mouth;
  };
  const Case cases[] = {
      {0, 'w', 'i', 'w', 'i', 'w'},  // black: white eyes, ink glints
      {5, 'i', 'w', 'i', 'w', 'i'},  // cream: ink eyes, white glints
      {3, 'w', 'i', 'i', 'w', 'i'},  // calico: white eye on black, ink eye on orange
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.coat));
    CatGrid g = RenderCatGrid(CatFeatures{.coat = c.coat});
    EXPECT_EQ(g[7][6], c.left_eye);
    EXPECT_EQ(g[6][6], c.left_glint);
    EXPECT_EQ(g[7][12], c.right_eye);
    EXPECT_EQ(g[6][12], c.right_glint);
    EXPECT_EQ(g[10][9], c.mouth);
  }
  CatGrid calico = RenderCatGrid(CatFeatures{.coat = 3});
  EXPECT_EQ(calico[5][5], 'k');    // black patch, not recoloured
  EXPECT_EQ(calico[13][6], 'c');   // orange patch stays orange
  EXPECT_EQ(calico[11][10], 'w');  // white main coat
  EXPECT_EQ(calico[17][9], 'q');   // paws in the white coat's shade
}

TEST(CatGridTest, ColourpointDarkensItsPointsAndFace) {
  CatGrid g = RenderCatGrid(CatFeatures{.coat = 7});
  EXPECT_EQ(g[0][4], 'n');    // ear
  EXPECT_EQ(g[10][16], 'n');  // tail
  EXPECT_EQ(g[16][7], 'n');   // bottom body rows
  EXPECT_EQ(g[17][7], 'n');
  EXPECT_EQ(g[5][7], 'n');   // face
  EXPECT_EQ(g[8][9], 'p');   // nose drawn over the face
  EXPECT_EQ(g[4][4], 'a');   // head outside the face
  EXPECT_EQ(g[13][6], 'a');  // body
  for (const auto& row : g) {
    for (uint8_t c : row) EXPECT_NE(c, 'h');
  }
}

TEST(CatGridTest, EveryDrawnCellHasAPaletteColour) {
  for (uint8_t coat = 0; coat < 8; ++coat) {
    for (uint8_t v = 0; v < 4; ++v) {
      CatGrid g = RenderCatGrid(
          CatFeatures{.ears = v, .eyes = v, .mouth = v, .tail = v, .accessory = v, .coat = coat});
      for (const auto& row : g) {
        for (uint8_t c : row) {
          if (c != 0) {
            EXPECT_TRUE(CatPaletteColor(c).has_value()) << char(c);
          }
        }
      }
    }
  }
  EXPECT_FALSE(CatPaletteColor(0).has_value());
  EXPECT_FALSE(CatPaletteColor('e').has_value());
  EXPECT_EQ(CatPaletteColor('b'), gui::Color::Rgb(0x3E7BFA));
}

}  // namespace
}  // namespace zuvi::desktopui::fingerprintcat
