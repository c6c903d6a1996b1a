// Pictures of the pages this workspace draws itself, light and dark, at 1x and 2x. With
// ZUVI_SCREENSHOT_DIR set every one is written there to be looked at; two are kept in testdata/
// and each run compares against those. To accept a new look, run with ZUVI_SCREENSHOT_DIR and
// copy the two pictures named in kKept into testdata/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "gui/picture_compare.h"

namespace zuvi::desktopui::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPages[] = {"general", "appearance", "quickPanel", "sync", "storage"};
// The pictures kept as references: one page in each appearance.
constexpr const char* kKept[] = {"settings-sync-light-1x.png", "settings-appearance-dark-1x.png"};

std::string PictureName(const std::string& page, bool dark, float scale) {
  return "settings-" + page + (dark ? "-dark-" : "-light-") + (scale > 1 ? "2x" : "1x") + ".png";
}

class SettingsPicturesTest : public testing::SettingsFixture {
 protected:
  void SetUp() override {
    painted = true;
    SettingsHooks hooks;
    const cliinstall::Outcome installed{
        .status = {.Bin = "/home/u/.local/bin", .Installed = true, .Complete = true}};
    hooks.cli = {.read = [installed](const base::Context&) { return installed; },
                 .install = [installed](const base::Context&) { return installed; },
                 .remove = [installed](const base::Context&) { return installed; }};
    hooks.backup = {
        .export_file = [](const base::Context&, const std::string&,
                          const std::string&) -> base::Result<std::string> { return ""; },
        .read_file = [](const base::Context&, const std::string&)
            -> base::Result<std::optional<std::string>> { return std::optional<std::string>(); }};
    config::Config cfg;
    cfg.sync.relay.url = "https://relay.example";
    Open(cfg, "general", std::move(hooks));
    ASSERT_TRUE(PumpUntil([&] { return Shown("已安装"); }));
  }
  // Draws the page until it is still (motions ended, the preview on a fixed frame) and writes
  // it where it is asked for and kept.
  void Picture(const std::string& page, bool in_dark, float scale, const fs::path& dir) {
    dark = in_dark;
    Pages(v()).sections.Value = page;
    host.Resize({1100, 1800}, scale);
    for (int i = 0; i < 12; ++i) {
      clock.Advance(100);
      Frame();
    }
    const std::string name = PictureName(page, in_dark, scale);
    ASSERT_TRUE(host.SavePng(dir / name)) << name;
  }
};

TEST_F(SettingsPicturesTest, EveryPageInBothAppearancesAndScales) {
  const char* asked = std::getenv("ZUVI_SCREENSHOT_DIR");
  const fs::path dir =
      asked ? fs::path(asked)
            : fs::temp_directory_path() / ("zuvi-settings-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* page : kPages) {
    for (bool in_dark : {false, true}) {
      for (float scale : {1.0f, 2.0f}) {
        // Only the kept pictures are drawn when nobody asked to look at them all.
        const std::string name = PictureName(page, in_dark, scale);
        bool kept = false;
        for (const char* k : kKept) kept = kept || name == k;
        if (!asked && !kept) continue;
        Picture(page, in_dark, scale, dir);
      }
    }
  }
  for (const char* k : kKept) {
    const double share = gui::DifferingPixelShare(dir / k, fs::path("testdata") / k);
    EXPECT_LT(share, 0.01) << k << " differs from testdata/" << k << " (kept in " << dir << ")";
  }
  if (!asked) fs::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::desktopui::settings
