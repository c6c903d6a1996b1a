#include "gui/state_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

struct Counter {
  explicit Counter(int start) : n(start) {}
  int n;
};

class GuiStateTest : public ::testing::Test {
 protected:
  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{200, 200}, 1}};
};

TEST_F(GuiStateTest, StateLivesWhileBuiltAndIsDroppedWhenTheElementDisappears) {
  bool show = true;
  int seen = 0;
  host_.SetView([&](Ui& ui) {
    if (!show) return;
    auto e = ui.Box("holder");
    Counter& c = e.State<Counter>("count", 10);
    seen = ++c.n;
  });
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(seen, 12);
  show = false;
  host_.Frame();
  show = true;
  host_.Frame();
  EXPECT_EQ(seen, 11);  // made afresh
}

TEST_F(GuiStateTest, ItemKeysKeepStateWithTheirItemWhenTheListReorders) {
  std::vector<std::string> items = {"x", "y", "z"};
  std::vector<std::string> values;
  host_.SetView([&](Ui& ui) {
    values.clear();
    ui.Column().Children([&] {
      for (const std::string& id : items) {
        std::string& s = ui.Box(Key::Item(id)).State<std::string>("label", "new " + id);
        values.push_back(s);
        s = "kept " + id;
      }
    });
  });
  host_.Frame();
  items = {"z", "x"};
  host_.Frame();
  EXPECT_EQ(values, (std::vector<std::string>{"kept z", "kept x"}));
  items = {"y"};
  host_.Frame();
  EXPECT_EQ(values, (std::vector<std::string>{"new y"}));  // y was not built for a frame
}

std::vector<std::string>* clashes = nullptr;
void RecordClash(ElementId, std::string_view key) { clashes->emplace_back(key); }

TEST_F(GuiStateTest, KeysOnOneElementAreSeparateAndATypeChangeIsReportedThenReplacesTheValue) {
  std::vector<std::string> seen_clashes;
  clashes = &seen_clashes;
  StateTypeClashHandler before = SetStateTypeClashHandler(&RecordClash);
  int a = 0, b = 0;
  float track = 0;
  std::string text;
  host_.SetView([&](Ui& ui) {
    auto e = ui.Box("e");
    a = ++e.State<int>("a", 0);
    b = (e.State<int>("b", 100) += 1);
    text = e.State<std::string>("a", "replaced");
    track = ui.Animate(e, "b", 5, Motion::Tween(100));  // an animation track over int state
  });
  host_.Frame();
  SetStateTypeClashHandler(before);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 101);
  EXPECT_EQ(text, "replaced");
  EXPECT_EQ(track, 5);
  EXPECT_EQ(seen_clashes, (std::vector<std::string>{"a", "b"}));
}

TEST_F(GuiStateTest, AKeyReusedWithAnotherTypeStopsATestBuildByDefault) {
#ifdef NDEBUG
  GTEST_SKIP() << "a release build keeps running on a clash; only builds with assertions stop";
#endif
  host_.SetView([&](Ui& ui) {
    auto e = ui.Box("e");
    e.State<int>("open", 0);
    e.State<bool>("open", false);
  });
  EXPECT_DEATH(host_.Frame(), "element state key \"open\" reused with another type");
}

TEST_F(GuiStateTest, BoundsAreThoseOfTheLastLayout) {
  float width = 50;
  std::vector<std::optional<Rect>> seen;
  host_.SetView([&](Ui& ui) { seen.push_back(ui.Box("b").Size(width, 10).Bounds()); });
  host_.Frame();
  width = 80;
  host_.Frame();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].has_value());
  ASSERT_TRUE(seen[1].has_value());
  EXPECT_EQ(seen[1]->w, 50);  // what the user saw, not what this frame will lay out
}

}  // namespace
}  // namespace zuvi::gui
