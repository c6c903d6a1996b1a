#include "app/desktop/internal/desktopkit/toolbar.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

class ToolbarTest : public ::testing::Test {
 protected:
  const gui::Node* Node(std::string_view key) const {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{400, 300}, 1}};
  Kit kit_ = For(false);
};

TEST_F(ToolbarTest, QuietButtonSizesAndStates) {
  host_.SetView([&](gui::Ui& ui) {
    ui.Root().Children([&] {
      ui.Row().Gap(4).Children([&] {
        ToolbarIconButton(kit_, ui, {.Icon = "retry", .Label = "刷新"}, "icon");
        ToolbarQuietButton(kit_, ui, "筛选", {.Icon = "filter", .Hint = "F"}, "small");
        ui.NextKey("medium");
        kit_.Button(ui, "", ButtonProps{.Variant = ButtonQuiet, .Icon = "pin", .Label = "固定"});
        ui.NextKey("medium-text");
        kit_.Button(ui, "复制", ButtonProps{.Variant = ButtonQuiet, .Icon = "copy"});
        ToolbarIconButton(kit_, ui, {.Icon = "retry", .Label = "刷新", .Busy = true}, "busy");
        ToolbarIconButton(kit_, ui, {.Icon = "retry", .Label = "刷新", .Disabled = true}, "off");
      });
    });
  });
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(Node("icon")->geo.w, 28);
  EXPECT_EQ(Node("icon")->geo.h, 28);
  EXPECT_EQ(Node("small")->geo.h, 28);
  EXPECT_NE(Node("hint"), nullptr);
  EXPECT_EQ(Node("medium")->geo.w, 28);  // icon-only is 28 whatever the size
  EXPECT_EQ(Node("medium-text")->geo.h, 32);
  EXPECT_FLOAT_EQ(Node("busy")->opacity, 0.65f);
  EXPECT_FLOAT_EQ(Node("off")->opacity, 0.35f);
  EXPECT_NE(Node("busy"), nullptr);
  // Hovering the busy button shows no fill.
  host_.MovePointer(host_.Center("busy"));
  host_.Frame();
  EXPECT_TRUE(Node("busy")->background.Transparent());
  host_.MovePointer(host_.Center("icon"));
  host_.Frame();
  EXPECT_EQ(Node("icon")->background, (gui::Color{243, 243, 246, 255}));
}

TEST_F(ToolbarTest, DisablingAnOpenMenuClosesIt) {
  bool open = false, disabled = false;
  std::string chosen;
  host_.SetView([&](gui::Ui& ui) {
    ui.Root().Children([&] {
      auto [trigger, id] = ToolbarIconMenu(
          kit_, ui,
          IconMenuProps{.Entries = {MenuEntry{.ID = "export", .Label = "导出"}},
                        .Icon = "more", .Label = "更多", .Disabled = disabled, .Open = &open},
          "menu");
      if (!id.empty()) chosen = id;
    });
  });
  host_.Frame();
  host_.Click(host_.Center("menu"));
  host_.Frame();
  EXPECT_TRUE(open);
  host_.Frame();
  host_.Frame();
  gui::Point item = host_.Center("export");
  ASSERT_GE(item.x, 0);
  host_.Click(item);
  host_.Frame();
  EXPECT_EQ(chosen, "export");
  EXPECT_FALSE(open);
  open = true;
  disabled = true;
  host_.Frame();
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace zuvi::desktopkit
