// The wizard's stages still look as their reference pictures in testdata/ do, within a tolerance
// for the edges of glyphs. To accept a new look on purpose, run with
// ZUVI_SETUP_PICTURES=<folder>, look at the pictures written there and copy them into testdata/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/desktop/internal/setupui/model.h"
#include "app/desktop/internal/setupui/render.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/random.h"
#include "gui/headless_host.h"
#include "gui/picture_compare.h"

namespace zuvi::setupui {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPictureOldData = "/home/ada/.local/share/app.riraderidide.desktop";

struct StagePicture {
  std::string name;  // testdata/<name>.png
  bool dark;
  float width;
  std::function<void(Model&)> model;
  std::string click = "";  // a control clicked before the picture is taken
};

TEST(SetupPictureTest, TheStagesLookAsTheirReferencePictures) {
  const StagePicture pictures[] = {
      {"setup-welcome-found-light", false, 780,
       [](Model& m) {
         m.Stage = std::string(kStageWelcome);
         m.Found = true;
         m.Source = std::string(kPictureOldData);
       }},
      {"setup-welcome-sync-dark", true, 780,
       [](Model& m) {
         m.Stage = std::string(kStageWelcome);
         m.Detecting = true;
       },
       "sync"},
      {"setup-welcome-actions-compact-light", false, 640,
       [](Model& m) { m.Stage = std::string(kStageWelcome); }, "actions"},
      {"setup-import-dark", true, 780,
       [](Model& m) {
         m.Stage = std::string(kStageImport);
         m.Source = std::string(kPictureOldData);
         m.Progress = {"import", 412, 1236};
       }},
      {"setup-password-compact-light", false, 640,
       [](Model& m) {
         m.Stage = std::string(kStagePassword);
         m.Source = std::string(kPictureOldData);
         m.Error = "无法解锁旧数据。请核对 v1 口令后重试。";
       }},
      {"setup-complete-compact-dark", true, 640,
       [](Model& m) {
         m.Stage = std::string(kStageComplete);
         m.Source = std::string(kPictureOldData);
         m.Report = {.status = "complete", .total = 1236, .imported = 1236, .verified = 1236};
         m.Report.tags = 4;
         m.Report.shortcuts_imported = 2;
       }},
      {"setup-partial-light", false, 780,
       [](Model& m) {
         m.Stage = std::string(kStagePartial);
         m.Source = std::string(kPictureOldData);
         m.Report = {.status = "partial",
                     .total = 1236,
                     .imported = 1230,
                     .skipped = 4,
                     .failed = 2,
                     .missing_parts = 3,
                     .verified = 1230};
       }},
  };
  const fs::path painted = fs::temp_directory_path() / ("zuvi-setup-" + base::RandomHex(8));
  ASSERT_TRUE(base::MkdirAll(painted.string()));
  const char* keep = std::getenv("ZUVI_SETUP_PICTURES");
  for (const StagePicture& p : pictures) {
    base::ManualClock clock(1'700'000'000'000);
    gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {p.width, 540}});
    Model m;
    m.Language = "zh-CN";
    p.model(m);
    Fields f;
    // Every action is wired, as the screen wires them: the buttons look as the user sees them.
    const auto none = [] {};
    const StageActions a{none, none, none, none, none, none, none, none, none};
    host.SetView([&](gui::Ui& ui) {
      ui.theme().dark = p.dark;
      ui.SetReducedMotion(true);
      Render(ui, &f, m, a);
    });
    // Entrances and fades run their course before the picture is taken.
    for (int i = 0; i < 4; ++i) {
      host.Frame();
      clock.Advance(2'000);
      if (i == 1 && !p.click.empty()) host.Click(host.Center(p.click));
    }
    host.Frame();
    const fs::path png = painted / (p.name + ".png");
    ASSERT_TRUE(host.SavePng(png)) << p.name;
    if (keep != nullptr && *keep != 0) {
      ASSERT_TRUE(host.SavePng(fs::path(keep) / (p.name + ".png")));
    }
    EXPECT_LT(gui::DifferingPixelShare(png, fs::path("testdata") / (p.name + ".png")), 0.01)
        << p.name << " differs from testdata/" << p.name << ".png (painted in " << painted << ")";
  }
  (void)base::RemoveAll(painted.string());
}

}  // namespace
}  // namespace zuvi::setupui
