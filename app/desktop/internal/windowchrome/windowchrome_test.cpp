#include "app/desktop/internal/windowchrome/windowchrome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::windowchrome {
namespace {

TEST(WindowChromeTest, FilterCaptionButtons) {
  EXPECT_EQ(FilterCaptionButtons({" Close", "MAXIMIZE", "close", "help"}),
            (std::vector<std::string>{"close", "maximize"}));
  EXPECT_TRUE(FilterCaptionButtons({"help", ""}).empty());
}

TEST(WindowChromeTest, Configure) {
  WindowOptions o;
  Configure(o, "linux", false);
  EXPECT_EQ(o.TitleBarStyle, "hidden");
  EXPECT_TRUE(o.HideWindowButtons);
  EXPECT_TRUE(o.Desc.frameless);
  Configure(o, "linux", true);
  EXPECT_EQ(o.TitleBarStyle, "default");
  EXPECT_FALSE(o.HideWindowButtons);
  EXPECT_FALSE(o.Desc.frameless);
  WindowOptions mac;
  Configure(mac, "darwin", false);
  EXPECT_FALSE(mac.HideWindowButtons);
  EXPECT_EQ(mac.WindowButtonPosition, (gui::ScreenPoint{14, 18}));
}

TEST(WindowChromeTest, LinuxDisplayDetection) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    const char* want;
  } cases[] = {
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", " X11 ,wayland"}},
       "x11"},
      {{{"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}}, "x11"},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "wayland"},
      {{{"DISPLAY", ":0"}}, "x11"},
      {{{"XDG_SESSION_TYPE", "Wayland"}}, "wayland"},
      {{{"XDG_SESSION_TYPE", "X11"}}, "x11"},
      {{{"XDG_SESSION_TYPE", "tty"}}, "unknown"},
      {{}, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectLinuxDisplayFromEnv([&](std::string_view k) {
                auto it = c.env.find(std::string(k));
                return it == c.env.end() ? std::string() : it->second;
              }),
              c.want);
  }
  EXPECT_EQ(DetectDisplay("darwin"), "darwin");
  EXPECT_EQ(DetectDisplay("plan9"), "unknown");
}

TEST(WindowChromeTest, CornerRadius) {
  EXPECT_EQ(WindowCornerRadius(std::nullopt), 8);
  EXPECT_EQ(WindowCornerRadius(0.0f), 8);
  EXPECT_EQ(WindowCornerRadius(-3.0f), 8);
  EXPECT_EQ(WindowCornerRadius(std::nanf("")), 8);
  EXPECT_EQ(WindowCornerRadius(INFINITY), 8);
  EXPECT_EQ(WindowCornerRadius(10.0f), 10);
}

class CaptionTest : public ::testing::Test {
 protected:
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{600, 300}, 1}};
};

TEST_F(CaptionTest, ButtonsLayOutActAndColour) {
  int minimized = 0, toggled = 0, closed = 0;
  bool maximized = false;
  Actions a{[&] { ++minimized; }, [&] { ++toggled; }, [&] { ++closed; },
            [&] { return maximized; }};
  host_.SetView([&](gui::Ui& ui) { View(ui, a, "en", [&] { ui.Box("content").Grow(1); }); });
  host_.Frame();
  auto close = host_.Bounds("close");
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->w, 42);
  EXPECT_EQ(close->h, 32);
  EXPECT_EQ(close->x + close->w, 600);  // pushed to the end
  auto caption = host_.Bounds("caption");
  ASSERT_TRUE(caption.has_value());
  EXPECT_EQ(caption->h, 48);
  EXPECT_EQ(host_.Bounds("minimize")->x + 42 + 2, host_.Bounds("maximize")->x);
  gui::AccessibleTree at = host_.Accessibility();
  for (const char* key : {"minimize", "maximize", "close"}) {
    const gui::AccessibleNode* n = at.FindKey(key);
    ASSERT_NE(n, nullptr) << key;
    EXPECT_EQ(n->role, gui::Role::kButton);
    EXPECT_FALSE(n->name.empty()) << key;  // the translated label
    EXPECT_TRUE(n->children.empty()) << key;  // the glyph is decoration
  }

  host_.Click(host_.Center("minimize"));
  host_.Frame();
  host_.Click(host_.Center("maximize"));
  host_.Frame();
  host_.Click(host_.Center("close"));
  host_.Frame();
  EXPECT_EQ(minimized, 1);
  EXPECT_EQ(toggled, 1);
  EXPECT_EQ(closed, 1);

  // Hovering close paints the danger fill.
  host_.MovePointer(host_.Center("close"));
  host_.Frame();
  host_.Frame();
  gui::Point c = host_.Center("close");
  EXPECT_EQ(host_.PixelAt(int(c.x) - 15, int(c.y) - 10), gui::Color::Rgb(0xE7000B));
}

TEST_F(CaptionTest, RestoreLabelAndUnknownNamesDrawNothing) {
  bool drawn_row = false;
  host_.SetView([&](gui::Ui& ui) {
    ControlsForSide(ui, "leading", Actions{}, "en", {"help"});
    drawn_row = ui.LastTree().FindKey("window-controls-leading") != gui::kNoNode;
  });
  host_.Frame();
  host_.Frame();
  EXPECT_FALSE(drawn_row);
  EXPECT_EQ(host_.LastTree().FindKey("window-controls-leading"), gui::kNoNode);
}

}  // namespace
}  // namespace zuvi::windowchrome
