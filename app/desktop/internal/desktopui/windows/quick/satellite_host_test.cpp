#include "app/desktop/internal/desktopui/windows/quick/satellite_host.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::PanelFixture;

// Every operation on the flyouts made, in order: "new right", "anchor", "size", "show", ...
class Flyouts {
 public:
  class Fake final : public FlyoutHandle {
   public:
    explicit Fake(Flyouts* log) : log_(log) {}
    void Destroy() override { log_->ops.push_back("destroy"); }
    void Hide() override { log_->ops.push_back("hide"); }
    void Invalidate() override { ++log_->invalidates; }
    void SetAnchor(PanelRect a) override {
      log_->ops.push_back("anchor");
      log_->anchor = a;
    }
    void SetSize(int w, int h) override {
      log_->ops.push_back("size");
      log_->size = {w, h};
    }
    void ShowInactive() override { log_->ops.push_back("show"); }

   private:
    Flyouts* log_;
  };
  FlyoutFactory factory() {
    return [this](const FlyoutSpec& spec) {
      ops.push_back("new " + spec.placement);
      anchor = spec.anchor;
      size = {spec.width, spec.height};
      return std::make_unique<Fake>(this);
    };
  }
  std::vector<std::string> Take() { return std::exchange(ops, {}); }

  std::vector<std::string> ops;
  int invalidates = 0;
  PanelRect anchor;
  std::pair<int, int> size;
};

TEST(SatelliteHostTest, CreatesOnceThenMovesResizesAndRecreatesOnANewPlacement) {
  Flyouts f;
  SatelliteHost host;
  const PanelRect row{0, 54, 380, 30}, lower{0, 90, 380, 30};
  host.Sync(kPlaceRight, row, 400, 200, false, f.factory());
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"new right", "show"}));
  EXPECT_TRUE(host.visible());
  host.Sync(kPlaceRight, row, 400, 200, false, f.factory());
  EXPECT_TRUE(f.Take().empty());
  EXPECT_EQ(f.invalidates, 2);
  host.Sync(kPlaceRight, lower, 400, 250, false, f.factory());
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"anchor", "size"}));
  EXPECT_EQ(f.anchor, lower);
  EXPECT_EQ(f.size, (std::pair<int, int>{400, 250}));
  // Stable mode: moving and resizing a shown satellite hides it first.
  host.Sync(kPlaceRight, row, 400, 200, true, f.factory());
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"hide", "anchor", "size", "show"}));
  // From the menu ("right") to the multi-select view ("right-start"): a new window.
  host.Sync(kPlaceRightStart, {0, 0, 380, 366}, 400, 480, false, f.factory());
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"destroy", "new right-start", "show"}));
  host.Hide();
  host.Hide();
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"hide"}));
  host.Sync(kPlaceRightStart, {0, 0, 380, 366}, 400, 480, false, f.factory());
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"show"}));
}

TEST(SatelliteHostTest, NoFlyoutCanBeMade) {
  SatelliteHost host;
  host.Sync(kPlaceRight, {0, 54, 380, 30}, 400, 200, false,
            [](const FlyoutSpec&) { return std::unique_ptr<FlyoutHandle>(); });
  EXPECT_FALSE(host.visible());
  EXPECT_FALSE(host.exists());
}

class SyncWindowsTest : public PanelFixture {
 protected:
  void SetUp() override {
    Start();
    sync.satellite = &host;
    sync.make_satellite = flyouts.factory();
    sync.resize = [this](int w, int h) { resized.push_back({w, h}); };
    sync.hide_panel = [this] { ++panel_hides; };
  }
  void Preview(const std::string& id) {
    PanelEntry e{.id = id, .text = "text of " + id, .kind = "文本", .source = "L", .age = "1m"};
    s().entries = {e};
    s().rows = {e};
    s().preview_id = id;
  }

  Flyouts flyouts;
  SatelliteHost host;
  WindowSync sync;
  std::vector<std::pair<int, int>> resized;
  int panel_hides = 0;
};

TEST_F(SyncWindowsTest, TheSatelliteFollowsWhatThePanelShows) {
  SyncWindows(s(), sync);
  EXPECT_TRUE(flyouts.Take().empty());  // nothing previewed
  EXPECT_EQ(s().satellite_width, 0);

  Preview("a");
  s().anchor = {0, 120, 380, 30};
  SyncWindows(s(), sync);
  EXPECT_EQ(flyouts.Take(), (std::vector<std::string>{"new right", "show"}));
  EXPECT_EQ(s().satellite_width, 400);
  EXPECT_EQ(s().satellite_anchor, (PanelRect{0, 120, 380, 30}));
  EXPECT_EQ(flyouts.anchor, s().satellite_anchor);

  // The menu of the same row: the same placement, a new size.
  s().menu = "main";
  SyncWindows(s(), sync);
  EXPECT_EQ(flyouts.Take(), (std::vector<std::string>{"size"}));
  EXPECT_EQ(s().satellite_width, 380);

  // Stable mode puts it beside the whole panel: a new window.
  s().menu.clear();
  s().stable_satellite = true;
  SyncWindows(s(), sync);
  EXPECT_EQ(flyouts.Take(), (std::vector<std::string>{"destroy", "new right-start", "show"}));
  EXPECT_EQ(s().satellite_anchor, (PanelRect{0, 0, 380, 366}));

  // Nothing to show: hidden, and the size is cleared.
  s().preview_id.clear();
  SyncWindows(s(), sync);
  EXPECT_EQ(flyouts.Take(), (std::vector<std::string>{"hide"}));
  EXPECT_EQ(s().satellite_width, 0);
  EXPECT_EQ(s().satellite_anchor, PanelRect{});
}

TEST_F(SyncWindowsTest, ZoomResizesThePanelAndAHiddenPanelHidesEverything) {
  SyncWindows(s(), sync);
  EXPECT_TRUE(resized.empty());
  s().window_zoom = 2;
  SyncWindows(s(), sync);
  SyncWindows(s(), sync);
  EXPECT_EQ(resized, (std::vector<std::pair<int, int>>{{456, 439}}));

  Preview("a");
  SyncWindows(s(), sync);
  flyouts.Take();
  s().visible = false;
  SyncWindows(s(), sync);
  EXPECT_EQ(flyouts.Take(), (std::vector<std::string>{"hide"}));
  EXPECT_EQ(panel_hides, 1);
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
