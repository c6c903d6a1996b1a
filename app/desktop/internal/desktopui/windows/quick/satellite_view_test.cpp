#include "app/desktop/internal/desktopui/windows/quick/satellite_view.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"
#include "app/desktop/internal/desktopui/windows/quick/telemetry.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;

class SatelliteViewTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(5));
    Start();
    AttachController();
    system->OpenWithTarget(::zuvi::quickpanel::Target{.ID = 7, .Name = "Editor"});
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 5 && Idle(); }));
    satellite.SetView([this](gui::Ui& ui) { SatelliteView(ui, kit, s()); });
    s().on_update = [this] { ++updates; };
  }
  void Preview(PanelEntry e) {
    s().entries = {e};
    s().rows = {e};
    s().selected = 0;
    s().preview_id = e.id;
  }

  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost satellite{clock, gui::HeadlessOptions{{400, 300}, 1}};
  int updates = 0;
};

TEST_F(SatelliteViewTest, TheMenuRunsTheClickedAction) {
  OpenActions(s());
  ASSERT_FALSE(s().menu.empty());
  satellite.Frame();
  EXPECT_TRUE(satellite.Bounds("sat-menu").has_value());
  std::optional<gui::Rect> paste = satellite.Bounds("paste");
  ASSERT_TRUE(paste.has_value());
  // The satellite measured itself while drawing and asked to be resized.
  EXPECT_TRUE(s().satellite_measured_ok);
  EXPECT_GE(updates, 1);
  EXPECT_FALSE(s().measure_text);  // lent for the frame only
  satellite.Click({paste->x + 5, paste->y + 5});
  satellite.Frame();
  DrainUI();
  EXPECT_EQ(clipboard->applied, std::vector<std::string>{s().rows.empty() ? "" : "h0"});
}

TEST_F(SatelliteViewTest, APreviewIsSelectableTextAndReportedReady) {
  std::vector<observability::QuickPanelSample> samples;
  s().telemetry = SessionTelemetry::New(
      [&](observability::QuickPanelSample x) { samples.push_back(std::move(x)); }, {}, clock);
  Preview({.id = "p1", .text = "hello world", .kind = "文本", .source = "Laptop", .age = "1m"});
  s().telemetry->OnPreviewStart("p1", "文本");
  satellite.Frame();
  EXPECT_TRUE(satellite.Bounds("sat-text").has_value());
  EXPECT_TRUE(satellite.Bounds("sat-meta").has_value());
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].event, "preview");
  EXPECT_EQ(samples[0].content_kind, "text");

  // Files: one row per line; an application name gets its own header row.
  Preview({.id = "p2",
           .text = "a.txt\nb.txt\nc.txt",
           .kind = "文件",
           .source = "Laptop",
           .age = "1m",
           .source_app_name = "Files"});
  satellite.Frame();
  for (const char* key : {"sat-file-0", "sat-file-1", "sat-file-2", "sat-app-header"}) {
    EXPECT_TRUE(satellite.Bounds(key).has_value()) << key;
  }
  EXPECT_FALSE(satellite.Bounds("sat-file-3").has_value());

  // Nothing previewed: nothing drawn.
  s().preview_id.clear();
  satellite.Frame();
  EXPECT_FALSE(satellite.Bounds("sat-meta").has_value());
}

TEST_F(SatelliteViewTest, TheKeyboardScrollsALongPreview) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + "\n";
  Preview({.id = "p1", .text = text, .kind = "文本", .source = "Laptop", .age = "1m"});
  satellite.Frame();
  satellite.Frame();
  std::optional<gui::Rect> top = satellite.Bounds("sat-text");
  ASSERT_TRUE(top.has_value());
  // The scroll eases out over 90 ms: part of the way (more than half, ease-out) midway.
  ScrollPreview(s(), 120);
  satellite.Frame();
  EXPECT_EQ(s().preview_scroll, 0);
  clock.Advance(45);
  satellite.Frame();
  satellite.Frame();
  std::optional<gui::Rect> midway = satellite.Bounds("sat-text");
  ASSERT_TRUE(midway.has_value());
  EXPECT_LT(midway->y, top->y - 60);
  EXPECT_GT(midway->y, top->y - 120);
  EXPECT_TRUE(satellite.FrameIfDue()) << "frames are asked for while it runs";
  clock.Advance(45);
  satellite.Frame();
  satellite.Frame();
  EXPECT_FLOAT_EQ(satellite.Bounds("sat-text")->y, top->y - 120);
  // Up past the top stops there; down past the end stops at the last line.
  ScrollPreview(s(), -500);
  satellite.Frame();
  clock.Advance(90);
  satellite.Frame();
  satellite.Frame();
  EXPECT_FLOAT_EQ(satellite.Bounds("sat-text")->y, top->y);
  ScrollPreview(s(), 100'000);
  satellite.Frame();
  clock.Advance(90);
  satellite.Frame();
  satellite.Frame();
  std::optional<gui::Rect> end = satellite.Bounds("sat-text");
  std::optional<gui::Rect> view = satellite.Bounds("satellite-scroll--p1");
  ASSERT_TRUE(end && view);
  EXPECT_GT(end->y + end->h, view->y + view->h - 40) << "the last line shows";
  EXPECT_LT(end->y, top->y - 120);
}

// Writes the satellite's pictures when ZUVI_SCREENSHOT_DIR names a directory.
TEST_F(SatelliteViewTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (dir == nullptr) GTEST_SKIP() << "ZUVI_SCREENSHOT_DIR not set";
  for (bool dark : {false, true}) {
    kit = desktopkit::For(dark);
    const std::string suffix = dark ? "-dark.png" : ".png";
    Preview({.id = "p1",
             .text = "The quick brown fox jumps over the lazy dog.\n敏捷的棕色狐狸跳过了懒狗。",
             .kind = "文本",
             .source = "Laptop",
             .age = "1m"});
    satellite.Frame();
    ASSERT_TRUE(satellite.SavePng(std::string(dir) + "/satellite-preview" + suffix).has_value());
    s().rows = {s().entries[0]};
    OpenActions(s());
    satellite.Frame();
    ASSERT_TRUE(satellite.SavePng(std::string(dir) + "/satellite-menu" + suffix).has_value());
    OpenActions(s());
  }
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
