#include "app/desktop/internal/desktopkit/transfer.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

const Kit kLight = For(false);

TEST(TransferBars, ReceiveBlock) {
  gui::Color cyan = gui::Color::Rgb(0x06B6D4);
  struct Case {
    const char* name;
    uint8_t state;
    std::optional<double> progress;
    TransferBar want;
  } cases[] = {
      {"failed without progress", TransferStateFailed, std::nullopt,
       {100, false, DockAlpha(kLight.Color("foreground-icon-error"), 0.75f)}},
      {"failed at 5", TransferStateFailed, 5,
       {12, false, DockAlpha(kLight.Color("foreground-icon-error"), 0.75f)}},
      {"failed at 250", TransferStateFailed, 250,
       {100, false, DockAlpha(kLight.Color("foreground-icon-error"), 0.75f)}},
      {"done", TransferStateDone, 30,
       {100, false, DockAlpha(kLight.Color("notification-success-foreground"), 0.72f)}},
      {"active without progress", TransferStateActive, std::nullopt, {100, true, cyan}},
      {"active at 40", TransferStateActive, 40, {40, false, cyan}},
      {"active below 0", TransferStateActive, -3, {0, false, cyan}},
  };
  for (const Case& c : cases) {
    TransferTaskItem t{.Direction = TransferDirectionReceive, .State = c.state,
                       .Progress = c.progress};
    EXPECT_EQ(TransferReceiveBar(kLight, t), c.want) << c.name;
  }
}

TEST(TransferBars, SendTargets) {
  gui::Color accent = kLight.Color("accent-500");
  gui::Color error = kLight.Color("foreground-icon-error");
  gui::Color ok = kLight.Color("notification-success-foreground");
  struct Case {
    const char* name;
    TransferTargetRow row;
    gui::Color dot;
    TransferBar bar;
  } cases[] = {
      {"queued neutral", {.Tone = ToneNeutral, .Progress = 60, .Queued = true},
       kLight.Color("text-tertiary"), {8, false, DockAlpha(kLight.Color("text-tertiary"), 0.35f)}},
      {"waiting, indeterminate", {.Tone = ToneNeutral, .Progress = -1},
       kLight.Color("text-tertiary"), {0, true, accent}},
      {"sending", {.Tone = ToneInfo, .Progress = 45}, accent, {45, false, accent}},
      {"danger at 3", {.Tone = ToneDanger, .Progress = 3}, error, {12, false, DockAlpha(error, 0.75f)}},
      {"delivered", {.Tone = ToneSuccess, .Progress = 10}, ok, {100, false, DockAlpha(ok, 0.65f)}},
      {"tone out of range", {.Tone = 9, .Progress = 150}, kLight.Color("text-tertiary"),
       {100, false, accent}},
  };
  for (const Case& c : cases) {
    TransferTargetLook l = TransferTargetRowLook(kLight, c.row);
    EXPECT_EQ(l.dot, c.dot) << c.name;
    EXPECT_EQ(l.bar, c.bar) << c.name;
  }
}

TEST(TransferRing, ArcAndAccent) {
  constexpr float kPi = std::numbers::pi_v<float>;
  EXPECT_FALSE(TransferRingArc(true, 0.0, 0, false));  // no arc at 0 %
  auto full = TransferRingArc(true, 150.0, 0, false);
  ASSERT_TRUE(full);
  EXPECT_FLOAT_EQ(full->sweep, 2 * kPi);
  EXPECT_EQ(full->segments, 62);
  auto spin = TransferRingArc(true, std::nullopt, 575'000'000, false);  // half a turn in
  ASSERT_TRUE(spin);
  EXPECT_NEAR(spin->start, -kPi / 2 + kPi, 1e-5);
  EXPECT_EQ(spin->segments, 17);
  EXPECT_FLOAT_EQ(TransferRingArc(true, std::nullopt, 575'000'000, true)->start, -kPi / 2);
  auto idle = TransferRingArc(false, 10.0, 0, false);
  EXPECT_FLOAT_EQ(idle->sweep, 2 * kPi);  // finished or failed: a full ring
  EXPECT_EQ(TransferRingArc(true, 1.0, 0, false)->segments, 6);
  EXPECT_EQ(TransferAccentFor(kLight, TransferDirectionReceive, ToneInfo), gui::Color::Rgb(0x06B6D4));
  EXPECT_EQ(TransferAccentFor(For(true), TransferDirectionReceive, ToneInfo), gui::Color::Rgb(0x22D3EE));
  EXPECT_EQ(TransferAccentFor(kLight, TransferDirectionSend, ToneInfo), kLight.Color("accent-500"));
  EXPECT_EQ(TransferAccentFor(kLight, TransferDirectionSend, ToneSuccess),
            kLight.Color("status-lime-text"));
  EXPECT_EQ(TransferAccentFor(kLight, TransferDirectionSend, 17), kLight.Color("accent-500"));
  std::string empty, cap = "All", done = "done";
  EXPECT_EQ(TransferFilterValue(nullptr), "all");
  EXPECT_EQ(TransferFilterValue(&empty), "all");
  EXPECT_EQ(TransferFilterValue(&cap), "All");
  EXPECT_EQ(TransferFilterValue(&done), "done");
}

class TransferCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    props_.Visible = true;
    props_.Open = &open_;
    props_.Filter = &filter_;
    props_.OnCancelTask = [&](const std::string& id) { calls_.push_back("cancel:" + id); };
    props_.OnRetryTask = [&](const std::string& id) { calls_.push_back("retry:" + id); };
    props_.OnClearFinished = [&] { calls_.push_back("clear"); };
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] { TransferCenter(kit_, ui, props_); });
    });
  }
  bool Has(std::string_view key) const { return host_.LastTree().FindKey(key) != gui::kNoNode; }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{800, 700}, 1}};
  Kit kit_ = For(false);
  TransferCenterProps props_;
  bool open_ = false;
  std::string filter_;
  std::vector<std::string> calls_;
};

TEST_F(TransferCenterTest, TriggerOpensThePopoverWithCardsAndFooter) {
  props_.Tone = ToneInfo;
  props_.TotalCount = 2;
  props_.DoneCount = 0;
  props_.CancelAllLabel = "全部取消";
  props_.AutoHidePill = "3 s";  // the cancel-all button wins only with its callback
  props_.Tasks = {
      TransferTaskItem{.ID = "r1", .Direction = TransferDirectionReceive, .Title = "照片.heic",
                       .StatusText = "42%", .StatusTone = ToneInfo, .Progress = 42},
      TransferTaskItem{.ID = "s1", .Direction = TransferDirectionSend, .State = TransferStateFailed,
                       .Title = "notes.txt", .StatusText = "失败", .StatusTone = ToneDanger,
                       .Targets = {{.ID = "t1", .Name = "Office", .Tone = ToneDanger, .Progress = 3,
                                    .Reason = "offline"}},
                       .CanCancel = true, .CanRetry = true}};
  host_.Frame();
  EXPECT_TRUE(Has("trigger"));
  EXPECT_FALSE(Has("popover"));
  host_.Click(host_.Center("trigger"));
  host_.Frame();
  EXPECT_TRUE(open_);
  host_.Frame();
  host_.Frame();
  EXPECT_TRUE(Has("shell"));
  EXPECT_TRUE(Has("prog"));     // the receive block
  EXPECT_TRUE(Has("targets"));  // the send block
  EXPECT_TRUE(Has("reason"));
  EXPECT_TRUE(Has("autohide"));
  EXPECT_FALSE(Has("cancel-all"));
  // The clear button is disabled with nothing finished.
  host_.Click(host_.Center("clear"));
  host_.Frame();
  EXPECT_TRUE(calls_.empty());
  host_.Click(host_.Center("retry"));
  host_.Frame();
  EXPECT_EQ(calls_, std::vector<std::string>{"retry:s1"});
  host_.Click(host_.Center("done"));
  host_.Frame();
  EXPECT_EQ(filter_, "done");
  host_.Click(host_.Center("close"));
  host_.Frame();
  EXPECT_FALSE(open_);
}

TEST_F(TransferCenterTest, EmptyListAndHiding) {
  open_ = true;
  host_.Frame();
  host_.Frame();
  host_.Frame();
  ASSERT_TRUE(Has("msg"));
  props_.Visible = false;
  host_.Frame();
  EXPECT_FALSE(open_);
  EXPECT_FALSE(Has("trigger"));
}

TEST_F(TransferCenterTest, WithoutAnOpenFlagThePopoverNeverShows) {
  props_.Open = nullptr;
  host_.Frame();
  host_.Click(host_.Center("trigger"));
  host_.Frame();
  host_.Frame();
  EXPECT_FALSE(Has("shell"));
}

}  // namespace
}  // namespace zuvi::desktopkit
