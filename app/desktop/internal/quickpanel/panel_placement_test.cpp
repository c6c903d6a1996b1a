// Where PanelHost puts the panel's window at each opening: the placement mode configured at that
// moment, the platform's anchor for it, and the displays with their work areas.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/quickpanel/panel_host.h"

namespace zuvi::quickpanel {
namespace {

constexpr int64_t kWidth = 200;
constexpr int64_t kHeight = 100;

// A window of a fixed size that remembers where it was last placed.
class PlacedWindow : public PanelWindow {
 public:
  explicit PlacedWindow(std::optional<Point>* at) : at_(at) {}
  bool Show() override { return visible_ = true; }
  void Hide() override { visible_ = false; }
  bool Visible() override { return visible_; }
  bool Focused() override { return visible_; }
  std::pair<int64_t, int64_t> Extent() override { return {kWidth, kHeight}; }
  void MoveTo(const Point& at) override { *at_ = at; }

 private:
  std::optional<Point>* at_;
  bool visible_ = false;
};

// One 1000x800 monitor whose bottom 100 pixels are a dock; the caret sits at (300, 200).
class AnchoredPlatform : public Platform {
 public:
  base::Result<Target> Capture() override { return Target{7, 70, 700, "原应用"}; }
  base::Status Check(const Target&) override { return {}; }
  base::Status Activate(const Target&) override { return {}; }
  bool OwnsForeground() override { return true; }
  base::Result<bool> Ready(const Target&) override { return true; }
  base::Status Paste(const Target&) override { return {}; }

  PlacementAnchor Anchor(std::string_view mode) const {
    PlacementAnchor a;
    a.Monitors = {{5, {0, 0, 1000, 800}}};
    if (mode == "caret") {
      a.Kind = AnchorKind::kCaret;
      a.Rect = {300, 200, 2, 16};
    }
    return a;
  }
};

class ResolvingPlatform : public AnchoredPlatform, public PositionResolver {
 public:
  std::pair<PlacementAnchor, bool> CapturePlacement(std::string_view mode,
                                                    const Target& target) override {
    modes.emplace_back(mode);
    targets.push_back(target.ID);
    return {Anchor(mode), monitors_found};
  }
  std::vector<std::string> modes;
  std::vector<uint64_t> targets;
  bool monitors_found = true;
};

class ListingPlatform : public ResolvingPlatform, public DisplayLister {
 public:
  std::vector<Display> Displays() override {
    return {{5, {0, 0, 1000, 800}, {0, 0, 1000, 700}, 1.0, true}};
  }
};

class NullClipboard : public ClipboardApplier {
 public:
  std::pair<std::string, base::Status> Apply(const base::Context&, const api::Client*,
                                             std::string_view, bool) override {
    return {"m", {}};
  }
  bool Matches(std::string_view) override { return true; }
};

class PanelPlacementTest : public ::testing::Test {
 protected:
  void Make(std::shared_ptr<Platform> platform) {
    auto inline_run = [](std::function<void()> fn) { fn(); };
    panel_ = std::make_unique<PanelHost>(PanelHostOptions{
        .clipboard = std::make_shared<NullClipboard>(),
        .platform = std::move(platform),
        .dispatch = inline_run,
        .spawn = inline_run,
        .window = std::make_unique<PlacedWindow>(&at_),
        .placement_mode = [this] { return mode_; },
    });
  }
  // One opening for the platform's target; where the window was put (none: left to the
  // framework).
  std::optional<Point> Open() {
    at_.reset();
    panel_->OpenWithTelemetry(Target{7, 70, 700, "原应用"}, "", false, {});
    return at_;
  }

  std::string mode_;
  std::optional<Point> at_;
  std::unique_ptr<PanelHost> panel_;
};

TEST_F(PanelPlacementTest, EachOpeningUsesTheModeConfiguredAtThatMoment) {
  auto platform = std::make_shared<ListingPlatform>();
  Make(platform);
  struct Case {
    std::string configured, asked;
    Point at;
  };
  // Centred in the work area above the dock, not in the whole monitor; at the caret: its left
  // edge, 6 below it.
  const Case cases[] = {
      {"", "center", {400, 300}},
      {"caret", "caret", {300, 222}},
      {"center", "center", {400, 300}},
      {"caret", "caret", {300, 222}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    mode_ = c.configured;
    std::optional<Point> at = Open();
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, c.at);
    EXPECT_EQ(platform->modes.back(), c.asked);
    EXPECT_EQ(platform->targets.back(), 7u);
    panel_->HideWithOutcome("dismissed_escape");
  }
  EXPECT_EQ(platform->modes.size(), 4u);
}

TEST_F(PanelPlacementTest, WithoutADisplayListEachMonitorIsADisplay) {
  Make(std::make_shared<ResolvingPlatform>());
  std::optional<Point> at = Open();
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, (Point{400, 350}));
}

TEST_F(PanelPlacementTest, NoMonitorOrNoResolverLeavesTheWindowToTheFramework) {
  auto platform = std::make_shared<ListingPlatform>();
  platform->monitors_found = false;
  Make(platform);
  EXPECT_FALSE(Open());
  EXPECT_EQ(platform->modes.size(), 1u);
  EXPECT_TRUE(panel_->OpenAndVisible());

  Make(std::make_shared<AnchoredPlatform>());
  EXPECT_FALSE(Open());
  EXPECT_TRUE(panel_->OpenAndVisible());
}

}  // namespace
}  // namespace zuvi::quickpanel
