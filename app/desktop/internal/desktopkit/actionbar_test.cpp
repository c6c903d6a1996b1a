#include "app/desktop/internal/desktopkit/actionbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

ActionDockTarget T(std::string id, std::string name, bool online, bool disabled = false) {
  return ActionDockTarget{.ID = id, .Name = name, .Online = online, .Disabled = disabled};
}

std::vector<std::string> Ids(const std::vector<ActionDockTarget>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.ID);
  return out;
}

TEST(DockPhase, PriorityOfTheTransferFields) {
  struct Case {
    ActionDockTransfer t;
    bool open;
    std::string_view want;
  } cases[] = {
      {{.Sending = true, .ErrorLabel = "失败"}, true, "sending"},
      {{.SentLabel = "已发送", .ErrorLabel = "失败"}, true, "failed"},
      {{.SentLabel = "已发送"}, true, "sent"},
      {{}, true, "pick"},
      {{}, false, "idle"},
  };
  for (const Case& c : cases) EXPECT_EQ(DockPhase(c.t, c.open), c.want);
}

TEST(FilterDockTargets, OrderAndQuery) {
  std::vector<ActionDockTarget> ts = {T("a", "Office PC", false), T("b", "home-pc", true),
                                      T("c", "Phone", true), T("pcid", "Tablet", true),
                                      T("d", "Laptop", false)};
  struct Case {
    std::string last, query;
    std::vector<std::string> want;
  } cases[] = {
      {"", "", {"b", "c", "pcid", "a", "d"}},
      {"c", "", {"c", "b", "pcid", "a", "d"}},  // the last target leads while online
      {"a", "", {"b", "c", "pcid", "a", "d"}},  // offline: keeps its place
      {"", "  PC ", {"b", "a"}},                // trimmed, case-folded, names only
      {"", "zzz", {}},
      {"C", "", {"b", "c", "pcid", "a", "d"}},  // IDs match exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(FilterDockTargets(ts, c.last, c.query)), c.want) << c.last << "|" << c.query;
  }
  // Case folding beyond ASCII.
  EXPECT_EQ(Ids(FilterDockTargets({T("x", "ÖSTERREICH Mac", true)}, "", "österreich")),
            std::vector<std::string>{"x"});
}

TEST(EstimateDockBox, Shapes) {
  ActionDockProps props;
  props.Targets = {T("a", "A", true), T("b", "B", true), T("c", "C", false)};
  std::vector<ActionDockTarget> five(5, T("x", "X", true));
  std::vector<ActionDockTarget> nine(5, T("x", "X", true));
  for (int i = 0; i < 4; ++i) nine.push_back(T("y", "Y", false));
  struct Case {
    const char* name;
    std::string_view phase;
    bool sheet;
    std::vector<ActionDockTarget> filtered;
    float last_row;
    MorphBox want;
  } cases[] = {
      {"sheet of five online", "pick", true, five, 0, {368, 290, 18}},
      {"sheet of nine in two groups", "pick", true, nine, 0, {368, 306, 18}},
      {"sheet without matches", "pick", true, {}, 0, {368, 150, 18}},
      {"inline picker", "pick", false, {}, 0, {84 * 3 + 130, 44, 22}},
      {"idle", "idle", false, {}, 100, {320, 44, 22}},
      {"sending", "sending", false, {}, 0, {300, 44, 22}},
      {"failed", "failed", false, {}, 159, {250, 44, 22}},
      {"sent", "sent", false, {}, 0, {210, 44, 22}},
      {"measured row", "idle", false, {}, 160, {160, 44, 22}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EstimateDockBox(props, c.phase, c.sheet, c.filtered, 368, c.last_row), c.want)
        << c.name;
  }
  EXPECT_EQ(DockSheetWidth(0), 368);
  EXPECT_EQ(DockSheetWidth(300), 276);
  EXPECT_EQ(DockSheetWidth(200), 260);
  EXPECT_EQ(DockSheetWidth(900), 368);
}

TEST(DockRows, QuickSendTargetAndName) {
  ActionDockProps p;
  EXPECT_EQ(QuickSendTarget(p), nullptr);
  p.Targets = {T("a", "A", false), T("b", "B", true), T("c", "C", true)};
  EXPECT_EQ(QuickSendTarget(p)->ID, "b");
  p.LastTargetID = "a";
  EXPECT_EQ(QuickSendTarget(p)->ID, "a");  // offline, still the last one
  p.LastTargetID = "nope";
  EXPECT_EQ(QuickSendTarget(p)->ID, "b");
  p.Targets = {T("a", "A", false)};
  EXPECT_EQ(QuickSendTarget(p)->ID, "a");
  EXPECT_EQ(QuickSendName("0123456789"), "0123456789");
  EXPECT_EQ(QuickSendName("0123456789A"), "012345678…");
  EXPECT_EQ(QuickSendName("我的工作电脑在办公室里"), "我的工作电脑在办公…");
  EXPECT_EQ(DockAlpha(gui::Color{1, 2, 3, 255}, 0.42f).a, 107);
  EXPECT_EQ(DockAlpha(gui::Color{1, 2, 3, 255}, -1).a, 0);
  EXPECT_EQ(DockAlpha(gui::Color{1, 2, 3, 100}, 3).a, 255);
}

class ActionDockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        props_.PickerOpen = &open_;
        results_.push_back(ActionDock(kit_, ui, props_));
      });
    });
  }
  ActionDockResult Frame() {
    host_.Frame();
    return results_.back();
  }
  bool Has(std::string_view key) const { return host_.LastTree().FindKey(key) != gui::kNoNode; }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{600, 500}, 1}};
  Kit kit_ = For(false);
  ActionDockProps props_;
  bool open_ = false;
  std::vector<ActionDockResult> results_;
};

TEST_F(ActionDockTest, IdleRowReportsClicks) {
  props_.Targets = {T("a", "Office", true), T("b", "Phone", false)};
  props_.ShowPin = true;
  props_.MoreMenu = {MenuEntry{.ID = "delete", .Label = "删除"}};
  Frame();
  Frame();
  EXPECT_TRUE(Has("idle-row"));
  EXPECT_TRUE(Has("layer-idle-row"));
  EXPECT_FALSE(Has("cnt"));  // the count shows from four targets on
  host_.Click(host_.Center("copy"));
  EXPECT_TRUE(Frame().CopyClicked);
  EXPECT_FALSE(Frame().CopyClicked);
  host_.Click(host_.Center("quick-send"));
  EXPECT_EQ(Frame().SendTo, "a");
  host_.Click(host_.Center("pin"));
  EXPECT_TRUE(Frame().PinToggled);
  host_.Click(host_.Center("send-picker"));
  Frame();
  EXPECT_TRUE(open_);
  Frame();
  EXPECT_TRUE(Has("pick-row"));  // two targets: the inline picker
  EXPECT_TRUE(Has("layer-pick-row"));
}

// A floating dock's bar, whatever it holds, stands within the band at its container's foot that
// the content above leaves free.
TEST_F(ActionDockTest, AFloatingDocksBarStandsInItsBand) {
  props_.Floating = true;
  props_.Targets = {T("a", "Office", true), T("b", "Phone", false), T("c", "Tablet", true),
                    T("d", "Laptop", true)};
  props_.ShowPin = true;
  props_.MoreMenu = {MenuEntry{.ID = "delete", .Label = "删除"}};
  Frame();
  Frame();
  const std::optional<gui::Rect> bar = host_.Bounds("idle-row");
  ASSERT_TRUE(bar);
  EXPECT_GE(bar->y, 500 - kActionDockBand) << "the bar's top in the band";
  EXPECT_LE(bar->y + bar->h, 500);
}

TEST_F(ActionDockTest, EscapeClosesThePickerInTheSameFrame) {
  props_.Targets = {T("a", "A", true)};
  Frame();
  host_.PressKey(gui::KeyCode::kEscape);  // outside the pick phase: not taken
  Frame();
  open_ = true;
  Frame();
  EXPECT_TRUE(Has("pick-row"));
  host_.PressKey(gui::KeyCode::kEscape);
  Frame();
  EXPECT_FALSE(open_);
  EXPECT_TRUE(Has("idle-row"));
}

TEST_F(ActionDockTest, DigitsPickFromTheFilteredList) {
  props_.Targets = {T("off", "Off", false), T("on1", "On1", true), T("on2", "On2", true, true),
                    T("on3", "On3", true)};
  props_.LastTargetID = "on3";
  open_ = true;
  Frame();
  Frame();
  EXPECT_TRUE(Has("pick-sheet"));  // four targets: the sheet
  EXPECT_TRUE(Has("layer-pick-sheet"));
  // Filtered order: on3, on1, on2, off. Digit 3 names a disabled entry, 9 none.
  host_.PressKey(gui::KeyCode(int(gui::KeyCode::k1) + 2));
  EXPECT_EQ(Frame().SendTo, "");
  host_.PressKey(gui::KeyCode(int(gui::KeyCode::k1) + 8));
  EXPECT_EQ(Frame().SendTo, "");
  host_.PressKey(gui::KeyCode(int(gui::KeyCode::k1) + 1));
  EXPECT_EQ(Frame().SendTo, "on1");
  EXPECT_FALSE(open_);
}

TEST_F(ActionDockTest, ArrowsWrapAndEnterSends) {
  props_.Targets = {T("a", "A", true), T("b", "B", true), T("c", "C", false), T("d", "D", false)};
  open_ = true;
  Frame();
  Frame();
  host_.PressKey(gui::KeyCode::kUp);  // from 0 wraps to the last
  Frame();
  host_.Click(host_.Center("search"));
  Frame();
  host_.PressKey(gui::KeyCode::kEnter);
  EXPECT_EQ(Frame().SendTo, "d");
}

TEST_F(ActionDockTest, DisabledSendingIgnoresKeys) {
  props_.Targets = {T("a", "A", true), T("b", "B", true)};
  props_.SendDisabled = true;
  open_ = true;
  Frame();
  Frame();
  host_.PressKey(gui::KeyCode::k1);
  EXPECT_EQ(Frame().SendTo, "");
  EXPECT_TRUE(open_);
}

TEST_F(ActionDockTest, TransferPhasesCloseThePickerAndMorph) {
  props_.Targets = {T("a", "A", true)};
  open_ = true;
  Frame();
  Frame();
  props_.Transfer.Sending = true;
  props_.Transfer.Progress = 150;
  props_.Transfer.CanCancel = true;
  Frame();
  EXPECT_FALSE(open_);
  EXPECT_TRUE(Has("layer-sending-row"));
  // A phase change gives a new layer that enters, and the glass box morphs toward the row.
  uint32_t glass = host_.LastTree().FindKey("glass-bg");
  ASSERT_NE(glass, gui::kNoNode);
  Frame();
  const gui::Tree& t = host_.LastTree();
  uint32_t fill = t.FindKey("fill");
  ASSERT_NE(fill, gui::kNoNode);
  EXPECT_EQ(t.at(fill).geo.w, 84);  // clamped to 100 %
  host_.Click(host_.Center("cancel"));
  EXPECT_TRUE(Frame().CancelClicked);
  props_.Transfer = {};
  Frame();
  EXPECT_TRUE(Has("idle-row"));  // not the picker
  props_.Transfer.ErrorLabel = "发送失败";
  props_.Transfer.RetryLabel = "重试";
  Frame();
  Frame();
  EXPECT_TRUE(Has("fail-row"));
  host_.Click(host_.Center("retry"));
  EXPECT_TRUE(Frame().RetryClicked);
  host_.Click(host_.Center("dismiss"));
  EXPECT_TRUE(Frame().Dismissed);
}

TEST_F(ActionDockTest, ReducedMotionNeverMorphs) {
  host_.ui().SetReducedMotion(true);
  Frame();
  props_.Transfer.SentLabel = "已发送";
  Frame();
  Frame();
  const gui::Tree& t = host_.LastTree();
  uint32_t glass = t.FindKey("glass-bg");
  uint32_t host = t.FindKey("dock-host");
  ASSERT_NE(glass, gui::kNoNode);
  EXPECT_EQ(t.at(glass).geo.w, t.at(host).geo.w);  // fills the host
}

}  // namespace
}  // namespace zuvi::desktopkit
