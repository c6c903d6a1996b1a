#include "app/desktop/internal/desktopui/workspaces/history/image_preview.h"

#include "app/desktop/internal/desktopui/workspaces/history/detail_test_util.h"

namespace zuvi::desktopui::history {
namespace {

using detailtest::DetailViewTest;
using detailtest::MakeEntry;
using detailtest::MakePicture;

TEST(DetailImageFade, ResetsPerEntryAndFadesOnlyTheFirstPicture) {
  using Step = DetailImageFade::Step;
  DetailImageFade f;
  struct Case {
    const char* id;
    bool image;
    Step want;
  } cases[] = {
      {"a", false, Step::kReset}, {"a", false, Step::kKeep}, {"a", true, Step::kFadeIn},
      {"a", true, Step::kKeep},   {"b", true, Step::kReset}, {"b", false, Step::kKeep},
      {"b", true, Step::kKeep},  // a picture that comes back does not fade again
      {"a", false, Step::kReset},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(f.Note(cases[i].id, cases[i].image), cases[i].want) << "step " << i;
  }
}

class ImagePreviewTest : public DetailViewTest {
 protected:
  void ShowImage() {
    Show([this](gui::Ui& ui) { DetailImagePreview(kit_, ui, v(), e_, 220); });
  }
  const gui::Node& Img() const {
    const gui::Node* n = Node("img");
    EXPECT_NE(n, nullptr);
    static const gui::Node kNone;
    return n ? *n : kNone;
  }
  Entry e_ = MakeEntry("p1", kKindImage, "");
};

TEST_F(ImagePreviewTest, DecodedPictureShowsAtOnce) {
  e_.picture = MakePicture(64, 48, 0);
  ShowImage();
  EXPECT_FALSE(Has("img-skel"));
  EXPECT_EQ(Img().opacity, 1);
  EXPECT_EQ(Img().blur, 0);
  EXPECT_EQ(host_.Bounds("img-stage")->h, 220);
  auto img = host_.Bounds("img");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->h, 220);
  EXPECT_EQ(img->w, host_.Bounds("img-stage")->w);
  EXPECT_EQ(Img().fit, gui::ImageFit::kContain);
  // Contained: the sides of the wide stage stay unpainted.
  EXPECT_EQ(host_.PixelAt(static_cast<int>(img->x + 5), static_cast<int>(img->y + 110)),
            gui::Color::Rgb(0xffffff));
  EXPECT_NE(host_.PixelAt(static_cast<int>(img->x + img->w / 2), static_cast<int>(img->y + 110)),
            gui::Color::Rgb(0xffffff));
}

TEST_F(ImagePreviewTest, LatePictureFadesIn) {
  ShowImage();
  EXPECT_TRUE(Has("img-skel"));
  EXPECT_FALSE(Has("img"));
  e_.picture = MakePicture(64, 48, 0);
  host_.Frame();
  EXPECT_EQ(Img().opacity, 0);
  Advance(75);
  EXPECT_GT(Img().opacity, 0.3f);
  EXPECT_LT(Img().opacity, 1);
  Advance(75);
  EXPECT_EQ(Img().opacity, 1);
}

TEST_F(ImagePreviewTest, ReducedPreviewBlursUntilTheFullPicture) {
  for (bool reduced_motion : {false, true}) {
    SCOPED_TRACE(reduced_motion);
    host_.ui().SetReducedMotion(reduced_motion);
    e_ = MakeEntry(reduced_motion ? "r2" : "r1", kKindImage, "");
    e_.picture = MakePicture(64, 48, 256);
    ShowImage();
    EXPECT_FLOAT_EQ(Img().blur, 6);
    float scale = reduced_motion ? 1.0f : 1.03f;
    EXPECT_FLOAT_EQ(Img().transform.sx, scale) << "the enlargement is movement";
    e_.picture = MakePicture(640, 480, 0);
    host_.Frame();
    Advance(105);
    EXPECT_GT(Img().blur, 0);
    EXPECT_LT(Img().blur, 6) << "the blur is a fade: it runs under reduced motion too";
    Advance(105);
    EXPECT_EQ(Img().blur, 0);
    EXPECT_EQ(Img().transform.sx, 1);
  }
}

TEST_F(ImagePreviewTest, BadgeOnlyForASlowFullImage) {
  e_.picture = MakePicture(64, 48, 256);
  live().detail_loading_since = clock_.Now();
  ShowImage();
  EXPECT_FALSE(Has("hd-badge")) << "not during the first 120 ms";
  Advance(121);
  EXPECT_TRUE(Has("hd-badge"));
  EXPECT_TRUE(ShowsText("正在加载原图…"));
  e_.picture = MakePicture(640, 480, 0);
  host_.Frame();
  EXPECT_FALSE(Has("hd-badge")) << "never for a full-size picture";
  live().detail_loading_since = 0;
  e_.picture = MakePicture(64, 48, 256);
  host_.Frame();
  EXPECT_FALSE(Has("hd-badge")) << "nothing loads";
}

TEST_F(ImagePreviewTest, SwitchingEntriesNeverFades) {
  e_.picture = MakePicture(64, 48, 0);
  ShowImage();
  Entry other = MakeEntry("p2", kKindImage, "");
  other.picture = MakePicture(32, 32, 0);
  std::swap(e_, other);
  host_.Frame();
  EXPECT_EQ(Img().opacity, 1);
  std::swap(e_, other);
  host_.Frame();
  EXPECT_EQ(Img().opacity, 1);
}

}  // namespace
}  // namespace zuvi::desktopui::history
