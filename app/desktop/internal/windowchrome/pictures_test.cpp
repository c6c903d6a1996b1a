// The caption buttons look as their reference pictures in testdata/ do: at rest and with the
// pointer on close or on maximise, light and dark, at 1x and 2x. To accept a new look on purpose,
// run with ZUVI_SCREENSHOT_DIR=<folder>, look at the pictures written there and copy them into
// testdata/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "base/clock.h"
#include "base/random.h"
#include "gui/headless_host.h"
#include "gui/picture_compare.h"

namespace zuvi::windowchrome {
namespace {

namespace fs = std::filesystem;

struct CaptionPicture {
  bool dark;
  float scale;
  std::string hovered;  // the button under the pointer; empty: none
  bool maximized = false;
};

std::string Name(const CaptionPicture& p) {
  return std::string("caption-") + (p.hovered.empty() ? "rest" : p.hovered) +
         (p.maximized ? "-maximized" : "") + (p.dark ? "-dark-" : "-light-") +
         (p.scale > 1 ? "2x" : "1x") + ".png";
}

TEST(CaptionPictureTest, TheButtonsLookAsTheirReferencePictures) {
  const CaptionPicture pictures[] = {
      {false, 1, ""},
      {true, 1, ""},
      {false, 2, ""},
      {true, 2, ""},
      {false, 1, "close"},
      {true, 2, "close"},
      {true, 1, "maximize", true},
      {false, 2, "minimize"},
  };
  const char* asked = std::getenv("ZUVI_SCREENSHOT_DIR");
  const fs::path dir = fs::temp_directory_path() / ("zuvi-caption-" + base::RandomHex(8));
  fs::create_directories(dir);
  for (const CaptionPicture& p : pictures) {
    base::ManualClock clock;
    gui::HeadlessHost host(clock, gui::HeadlessOptions{{180, 48}, p.scale});
    const Actions actions{[] {}, [] {}, [] {}, [&] { return p.maximized; }};
    host.SetView([&](gui::Ui& ui) {
      ui.theme().dark = p.dark;
      const desktopkit::Kit kit = desktopkit::For(p.dark);
      // A strip of the toolbar's background with the buttons at its end, as the window has them.
      gui::El bar = ui.Row("bar");
      bar.Size(gui::Pct(100), gui::Pct(100)).AlignItems(gui::Align::kCenter);
      bar.Justify(gui::Justify::kEnd).Padding(0, 8).Background(kit.Color("background-full"));
      bar.Children([&] {
        ControlsForSide(ui, "trailing", actions, "en", {"minimize", "maximize", "close"});
      });
    });
    host.Frame();
    if (!p.hovered.empty()) host.MovePointer(host.Center(p.hovered));
    // The hover look settles; the tooltip's delay has not passed.
    for (int i = 0; i < 4; ++i) {
      clock.Advance(100);
      host.Frame();
    }
    const std::string name = Name(p);
    ASSERT_TRUE(host.SavePng(dir / name)) << name;
    if (asked != nullptr && *asked != 0) ASSERT_TRUE(host.SavePng(fs::path(asked) / name));
    EXPECT_LT(gui::DifferingPixelShare(dir / name, fs::path("testdata") / name), 0.01)
        << name << " differs from testdata/" << name << " (painted in " << dir << ")";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::windowchrome
