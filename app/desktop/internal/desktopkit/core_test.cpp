#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using gui::Color;

TEST(ParseColorTest, Cases) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t rgba;
  } cases[] = {
      {"  #ABC  ", true, 0xAABBCCFF},
      {"#abcd", true, 0xAABBCCDD},
      {"#12345", false, 0},
      {"#1234567", false, 0},
      {"#GGGGGG", false, 0},
      {"#", false, 0},
      {"#00ff0080", true, 0x00FF0080},
      {"transparent", true, 0x00000000},
      {"Transparent", false, 0},
      {"rgb(255, 0, 0)", true, 0xFF0000FF},
      {"rgba(0 0 0 / 50%)", true, 0x00000080},
      {"rgb(100%, 0%, 0%)", true, 0xFF0000FF},
      {"rgba(10,20,30,0.5)", true, 0x0A141E80},
      {"rgb(1,2)", false, 0},
      {"rgb(1,2,x)", false, 0},
      {"rgb 1,2,3", false, 0},
      {"rgb)1,2,3(", false, 0},
      {"rgb(1,2,3,2,9)", true, 0x010203FF},  // fields after the fourth are ignored
      {"rgb(256,0,0)", true, 0x000000FF},    // low 8 bits of the rounded value
      {"red", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    auto got = ParseColor(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (got && c.ok) {
      EXPECT_EQ(*got, Color::Rgba(c.rgba)) << c.text;
    }
  }
  EXPECT_FALSE(ParseCustomColor("red").has_value());
  EXPECT_FALSE(ParseCustomColor("rgb(1,2,3)").has_value());
  EXPECT_EQ(ParseCustomColor("#fff"), Color::Rgb(0xFFFFFF));
}

class KitCoreTest : public ::testing::Test {
 protected:
  const gui::Node& Node(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    EXPECT_NE(i, gui::kNoNode) << key;
    return host_.LastTree().at(i == gui::kNoNode ? 0 : i);
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{1200, 800}, 1}};
  Kit kit_ = For(false);
};

TEST_F(KitCoreTest, TextStylesTonesAndFamilies) {
  struct Case {
    const char* key;
    TextStyle style;
    float size;
    int weight;
  } cases[] = {
      {"title-strong", {TextTitle, TextPrimary, true}, 20, 500},
      {"display", {TextCaption, TextPrimary, false, false, true}, 32, 500},
      {"headline-strong", {TextHeadline, TextPrimary, true}, 16, 600},
      {"body2", {TextBody2}, 13, 400},
      {"caption-strong", {TextCaption, TextPrimary, true}, 12, 500},
      {"unlisted-strong", {TextKind(9), TextPrimary, true}, 14, 400},
      {"body-strong", {TextBody, TextPrimary, true}, 14, 500},
  };
  host_.SetView([&](gui::Ui& ui) {
    for (const Case& c : cases) {
      ui.NextKey(c.key);
      kit_.Text(ui, "x", c.style);
    }
    ui.NextKey("mono");
    kit_.Text(ui, "x", {TextBody, TextDanger, false, true, false, true});
  });
  host_.Frame();
  for (const Case& c : cases) {
    EXPECT_EQ(Node(c.key).text.size, c.size) << c.key;
    EXPECT_EQ(Node(c.key).text.weight, c.weight) << c.key;
  }
  const gui::Node& mono = Node("mono");
  EXPECT_EQ(host_.ui().families()[mono.text.family], "monospace");
  EXPECT_EQ(mono.text.color, Color::Rgb(0xFB2C36));
  EXPECT_TRUE(mono.flags & gui::kFlagSingleLine);
  EXPECT_EQ(kit_.ToneColor(TextSuccess), Color::Rgb(0x3C6300));
  EXPECT_EQ(kit_.ToneColor(TextTone(42)), Color::Rgb(0x0A0A0A));
  EXPECT_EQ(kit_.StatusColor(ToneWarning), Color::Rgb(0x894B00));
}

TEST_F(KitCoreTest, IconsEmptyKnownAndUnknown) {
  std::string logged;
  base::StderrLogger sink(base::LogLevel::kInfo, &base::RealClock(), &logged);
  SetLogger(&sink);
  host_.SetView([&](gui::Ui& ui) {
    kit_.Icon(ui, "", 18, "empty");
    kit_.Icon(ui, "settings", 16, "settings");
    kit_.Icon(ui, "Add", 20, "bad");
    kit_.Icon(ui, "Add", 20, "bad-again");
  });
  host_.Frame();
  host_.Frame();
  SetLogger(nullptr);
  EXPECT_EQ(host_.Bounds("empty")->w, 18);
  EXPECT_EQ(Node("empty").kind, gui::NodeKind::kBox);
  EXPECT_EQ(Node("settings").kind, gui::NodeKind::kImage);
  EXPECT_EQ(host_.Bounds("bad")->w, 20);
  EXPECT_EQ(Node("bad").kind, gui::NodeKind::kBox);
  // Logged once however often it is drawn.
  size_t first = logged.find("Add");
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_EQ(logged.find("Add", first + 1), std::string::npos) << logged;
  EXPECT_DEATH(kit_.Glyph(host_.ui(), "nope", 10), "desktopkit: unknown glyph nope");
}

TEST_F(KitCoreTest, EveryIconNameDrawsAGlyph) {
  const char* names[] = {
      "add",      "back",      "chat",     "check",    "chevronDown", "chevronRight", "code",
      "copy",     "delete",    "desktop",  "devices",  "dismiss",     "download",     "edit",
      "file",     "filter",    "folder",   "gear",     "globe",       "grid",         "history",
      "image",    "info",      "keyboard", "link",     "list",        "lock",         "maximize",
      "merge",    "moon",      "more",     "osAndroid", "osIOS",      "osLinux",      "osMacOS",
      "osWindows", "package",  "phone",    "pin",      "plugins",     "quickPanel",   "remove",
      "retry",    "search",    "send",     "settings", "shield",      "sidebar",      "sun",
      "tablet",   "tag",       "text",     "unknown",  "unlock",      "update",       "warning"};
  static_assert(std::size(names) == 56);
  host_.SetView([&](gui::Ui& ui) {
    for (const char* n : names) kit_.Icon(ui, n, 16, gui::Key(n));
  });
  host_.Frame();
  for (const char* n : names) EXPECT_EQ(Node(n).kind, gui::NodeKind::kImage) << n;
}

TEST_F(KitCoreTest, ScaledRootLaysOutInLogicalPixels) {
  float scale = 1.2f;
  host_.SetView([&](gui::Ui& ui) {
    kit_.ScaledUiRoot(ui, [&] { ui.Box("fill").Grow(1); }, scale);
  });
  host_.Frame();
  const gui::Node& root = Node("desktopkit.root");
  EXPECT_NEAR(root.geo.w, 1000, 0.01);
  EXPECT_NEAR(root.geo.h, 666.67, 0.01);
  EXPECT_FLOAT_EQ(root.transform.sx, 1.2f);
  EXPECT_EQ(root.transform.origin_x, 0);
  EXPECT_EQ(root.background, Color::Rgb(0xFFFFFF));
  scale = 1;
  host_.Frame();
  EXPECT_EQ(Node("desktopkit.root").geo.w, 1200);
  EXPECT_TRUE(Node("desktopkit.root").transform.Identity());
}

TEST_F(KitCoreTest, SurfacesAndLayoutTokens) {
  Kit dark = For(true);
  Color canvas = dark.WorkspaceCanvas();
  EXPECT_NEAR(canvas.r, 0x1D, 2);
  EXPECT_EQ(canvas.r, canvas.g);
  EXPECT_EQ(kit_.WorkspaceCanvas(), Color::Rgb(0xFFFFFF));
  EXPECT_EQ(dark.SubtleCardSurface(), Color::Rgb(0x262626));
  EXPECT_EQ(kit_.SubtleCardSurface(), Color::Rgb(0xF7F7F7));
  EXPECT_EQ(dark.DrawerInnerSurface(), canvas);
  LayTokens t = dark.LayTok();
  EXPECT_EQ(t.View, canvas);
  EXPECT_EQ(t.Code, Color::Rgb(0x162556));
  EXPECT_EQ(t.Fg3, Color::Rgb(0x525252));
  EXPECT_EQ(t.Hover, Color::Rgb(0x262626));
}

TEST_F(KitCoreTest, ErrorShakeAndDetailSwitch) {
  int seq = 3;
  float x = -1;
  std::string detail;
  float p = -1;
  host_.SetView([&](gui::Ui& ui) {
    gui::El e = ui.Box("e");
    x = SnappyErrorShake(ui, e, "dock.shake", seq, false);
    p = DetailSwitchProgress(ui, e, "detail", detail, false);
  });
  host_.Frame();
  EXPECT_EQ(x, 0);  // opened with an error: no shake
  EXPECT_EQ(p, 1);
  ++seq;
  host_.Frame();
  EXPECT_EQ(x, 6);
  bool swung_negative = false;
  for (int i = 0; i < 200 && x != 0; ++i) {
    clock_.Advance(16);
    host_.Frame();
    swung_negative |= x < 0;
  }
  EXPECT_EQ(x, 0);
  EXPECT_TRUE(swung_negative);

  detail = "a";  // from empty: no fade
  host_.Frame();
  EXPECT_EQ(p, 1);
  detail = "b";  // between two keys: restarts at 0
  host_.Frame();
  EXPECT_EQ(p, 0);
  clock_.Advance(200);
  host_.Frame();
  EXPECT_EQ(p, 1);
}

}  // namespace
}  // namespace zuvi::desktopkit
