#include "app/desktop/internal/desktopkit/delivery.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

const Kit kLightKit = For(false);

TEST(DeliveryPieces, MeterStripAndNames) {
  struct Case {
    const char* name;
    DeliveryTargetItem t;
    std::optional<float> bar;
    std::optional<float> strip;
  } cases[] = {
      {"active at 3", {.Active = true, .Value = 3}, 0.06f, 0.03f},
      {"active without value", {.Active = true}, 0.88f, std::nullopt},
      {"active at 150", {.Active = true, .Value = 150}, 1.0f, 1.0f},
      {"idle", {.Tone = ToneSuccess}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeliveryMeterSegment(kLightKit, c.t).bar, c.bar) << c.name;
    EXPECT_EQ(DeliveryStripShare(c.t, false), c.strip) << c.name;
  }
  EXPECT_EQ(DeliveryStripShare({.Active = true}, true), 0.72f);  // a still bar under reduced motion
  DeliveryTargetItem ok{.Tone = ToneSuccess};
  DeliveryTargetItem confirmed{.Tone = ToneSuccess, .Confirmed = true};
  EXPECT_EQ(DeliveryMeterSegment(kLightKit, confirmed).fill,
            kLightKit.Color("notification-success-foreground"));
  EXPECT_NE(DeliveryMeterSegment(kLightKit, ok).fill,
            DeliveryMeterSegment(kLightKit, confirmed).fill);
  EXPECT_EQ(DeliveryMeterSegment(kLightKit, {.Tone = ToneInfo}).fill,
            kLightKit.Color("border-button-hover"));
  EXPECT_EQ(DeliveryNamesLine({{.Label = "Mac"}, {.Label = ""}, {.Label = "Pixel"}}), "Mac · Pixel");
  EXPECT_EQ(DeliveryNamesLine({{.Label = ""}}), "");
  EXPECT_EQ(DeliveryDotColor(kLightKit, 7), kLightKit.Color("text-tertiary"));
}

class DeliveryCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] { result_ = DeliveryCard(kit_, ui, props_); });
    });
  }
  bool Has(std::string_view key) const { return host_.LastTree().FindKey(key) != gui::kNoNode; }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{500, 500}, 1}};
  Kit kit_ = For(false);
  DeliveryCardProps props_;
  DeliveryCardResult result_;
};

TEST_F(DeliveryCardTest, FallbackLineWithoutTargets) {
  props_.FallbackLabel = "同步状态：";
  props_.FallbackValue = "已同步";
  host_.Frame();
  EXPECT_TRUE(Has("prefix"));
  EXPECT_TRUE(Has("val"));
  EXPECT_FALSE(result_.Open);
}

TEST_F(DeliveryCardTest, ExpandsRetriesAndResetsForAnotherEntry) {
  props_.EntryID = "e1";
  props_.Summary = "已送达 1/3";
  props_.Targets = {{.ID = "a", .Label = "Mac", .Status = "已送达", .Tone = ToneSuccess},
                    {.ID = "b", .Label = "Pixel", .Status = "失败", .Tone = ToneDanger,
                     .Reason = "offline", .Retryable = true, .RetryTarget = "peer:b"},
                    {.ID = "c", .Label = "Pad", .Status = "重试中", .Tone = ToneDanger,
                     .Retryable = true, .RetryBusy = true, .RetryTarget = "peer:c"}};
  host_.Frame();
  host_.Frame();
  EXPECT_FALSE(result_.Open);
  EXPECT_TRUE(Has("preview"));
  host_.Click(host_.Center("trigger"));
  host_.Frame();
  EXPECT_TRUE(result_.Open);  // in the same frame
  host_.Frame();
  EXPECT_FALSE(Has("preview"));
  EXPECT_TRUE(Has("targets"));
  // The busy retry ignores clicks; the other reports its target.
  const gui::Tree& t = host_.LastTree();
  std::vector<gui::Point> retries;
  for (uint32_t i = 0; i < t.size(); ++i) {
    if (t.Key(t.at(i)) == "retry") {
      retries.push_back({t.at(i).geo.window.x + t.at(i).geo.window.w / 2,
                         t.at(i).geo.window.y + t.at(i).geo.window.h / 2});
    }
  }
  ASSERT_EQ(retries.size(), 2u);
  host_.Click(retries[1]);
  host_.Frame();
  EXPECT_EQ(result_.RetryTarget, "");
  host_.Click(retries[0]);
  host_.Frame();
  EXPECT_EQ(result_.RetryTarget, "peer:b");
  EXPECT_EQ(result_.RetryID, "b");
  host_.Frame();
  EXPECT_EQ(result_.RetryTarget, "");
  props_.EntryID = "e2";
  host_.Frame();
  EXPECT_FALSE(result_.Open);
}

}  // namespace
}  // namespace zuvi::desktopkit
