#include "app/desktop/internal/desktopui/workspaces/history/skeletons.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::history {
namespace {

class SkeletonsTest : public ::testing::Test {
 protected:
  void Show(std::function<void(gui::Ui&)> body) {
    host_.SetView([body](gui::Ui& ui) { ui.Root().Children([&] { body(ui); }); });
    host_.Frame();
    host_.Frame();
  }
  int Count(std::string_view key) const {
    int n = 0;
    const gui::Tree& t = host_.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) n += t.Key(t.at(i)) == key;
    return n;
  }
  base::ManualClock clock_{1'000'000};
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{700, 600}, 1}};
  desktopkit::Kit kit_ = desktopkit::For(false);
};

TEST_F(SkeletonsTest, DetailLoadingFollowsTheKind) {
  struct Case {
    ContentKind kind;
    const char* root;
    int lines, icons;
  } cases[] = {
      {kKindFolder, "folder-skel", 0, 4},
      {kKindText, "body-skel", 3, 0},
      {kKindCode, "body-skel", 3, 0},
  };
  for (const Case& c : cases) {
    Entry e;
    e.kind = c.kind;
    Show([&](gui::Ui& ui) { DetailLoadingSkeleton(kit_, ui, 20, 24, e); });
    EXPECT_TRUE(host_.Bounds(c.root).has_value()) << c.root;
    EXPECT_EQ(Count("l1") + Count("l2") + Count("l3"), c.lines) << c.root;
    EXPECT_EQ(Count("ic"), c.icons) << c.root;
  }
}

TEST_F(SkeletonsTest, ColdListHasOneThumbnailRowAndTheGridSixCards) {
  Show([&](gui::Ui& ui) { ColdStartListSkeleton(kit_, ui); });
  EXPECT_EQ(Count("th"), 1);
  EXPECT_EQ(Count("ic"), 4);
  auto thumb = host_.Bounds("th");
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->w, 34);
  Show([&](gui::Ui& ui) { ColdStartGridSkeleton(kit_, ui); });
  EXPECT_EQ(Count("m"), 6);
  Show([&](gui::Ui& ui) { ColdStartDetailSkeleton(kit_, ui); });
  EXPECT_EQ(Count("k"), 3);
  EXPECT_TRUE(host_.Bounds("frame").has_value());
}

TEST_F(SkeletonsTest, StreamingTailRuleOfCode) {
  for (bool code : {false, true}) {
    Show([&](gui::Ui& ui) {
      ui.Column().Width(gui::Pct(100)).Children([&] { StreamingTailSkeleton(kit_, ui, code, 24); });
    });
    auto rule = host_.Bounds("rule");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->x, 24);
    gui::Color px = host_.PixelAt(static_cast<int>(rule->x + 5), static_cast<int>(rule->y));
    // Painted over the white window: a faint white rule leaves white.
    if (code) {
      EXPECT_EQ(px.r, 255) << "code";
    } else {
      EXPECT_NE(px, gui::Color::Rgb(0xffffff)) << "separator";
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::history
