#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/layout.h"

namespace zuvi::gui {
namespace {

// What a frame shows of a small window: a sidebar of labels beside a scrolled list, and a
// popover. Each field is one thing a frame may change.
struct Page {
  std::string label = "History";
  float side_width = 160;
  int rows = 30;
  float scroll = 0;
  Color text = Color::Rgb(0x111827);
  bool popover = false;
};

void PageView(Ui& ui, const Page& p) {
  ui.Root().Direction(Direction::kRow).Children([&] {
    ui.Column("side").Width(p.side_width).Padding(8).Gap(4).Children([&] {
      ui.Text(p.label, "title").FontSize(14).TextColor(p.text);
      for (int i = 0; i < 6; ++i) ui.Text("Folder " + std::to_string(i), Key::Index(i));
      if (p.popover) {
        ui.Popover(Rect{20, 20, 10, 10}).Padding(6).Children([&] { ui.Text("Rename"); });
      }
    });
    El list = ui.Scroll("list");
    list.Grow(1).Gap(2).Children([&] {
      for (int i = 0; i < p.rows; ++i) {
        ui.Row(Key::Index(i)).Height(24).Padding(4).Children([&] {
          ui.Text("Row " + std::to_string(i)).Grow(1);
        });
      }
    });
    if (p.scroll > 0) list.ScrollTo(Point{0, p.scroll});
  });
}

// The window rectangle of every node of the tree, by identity.
std::vector<std::pair<uint64_t, Rect>> Boxes(const Tree& t) {
  std::vector<std::pair<uint64_t, Rect>> out;
  for (const Node& n : t.nodes()) out.emplace_back(n.id.value, n.geo.window);
  return out;
}

// The indexes of the node with the literal key and its descendants.
std::vector<uint32_t> Subtree(const Tree& t, std::string_view key) {
  std::vector<uint32_t> out;
  const uint32_t root = t.FindKey(key);
  if (root == kNoNode) return out;
  for (uint32_t i = 0; i < t.size(); ++i) {
    if (i == root || t.IsAncestor(root, i)) out.push_back(i);
  }
  return out;
}

struct ChangeCase {
  std::string name;
  std::function<void(Page&)> change;
  bool side_kept;  // the sidebar keeps its boxes
  bool rows_kept;  // and the list's rows
  uint32_t most;   // the most nodes the frame of the change lays out
};

constexpr uint32_t kAny = 1u << 30;

// A frame after a change keeps the boxes of what did not change and lays out the rest, and what
// it shows is what a window drawing the changed page from scratch lays out.
TEST(GuiLayoutMemoryTest, AFrameLaysOutOnlyWhatChangedAndMatchesAFreshLayout) {
  const std::vector<ChangeCase> cases = {
      {"nothing new", [](Page&) {}, true, true, 0},
      {"the text's colour", [](Page& p) { p.text = Color::Rgb(0x2563eb); }, true, true, 0},
      // The scroll thumb shows from the next frame on: the boxes around it take it in.
      {"the list scrolled", [](Page& p) { p.scroll = 100; }, true, true, 4},
      {"a row added to the list", [](Page& p) { p.rows = 31; }, true, false, kAny},
      {"a longer sidebar title",
       [](Page& p) { p.label = "History of everything copied this week"; }, false, true, kAny},
      {"a wider sidebar", [](Page& p) { p.side_width = 200; }, false, false, kAny},
      {"a popover opened in the sidebar", [](Page& p) { p.popover = true; }, false, true, kAny},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualClock clock;
    Page page;
    HeadlessHost kept(clock, HeadlessOptions{{480, 320}, 1});
    kept.SetView([&](Ui& ui) { PageView(ui, page); });
    kept.Frame();
    kept.Frame();  // a popover shows from its second frame
    c.change(page);
    FrameStats changed = kept.Frame();
    const LayoutMemory& memory = kept.core().layout_memory();
    auto all_kept = [&](std::string_view key) {
      bool all = true;
      for (uint32_t i : Subtree(kept.LastTree(), key)) all &= memory.Kept(i);
      return all;
    };
    EXPECT_EQ(all_kept("side"), c.side_kept);
    bool rows_kept = true;
    for (uint32_t i : Subtree(kept.LastTree(), "list")) {
      if (kept.LastTree().at(i).parent != kept.LastTree().FindKey("list")) continue;
      if (kept.LastTree().at(i).flags & kFlagOverlay) continue;  // the scroll thumb
      rows_kept &= memory.Kept(i);
    }
    EXPECT_EQ(rows_kept, c.rows_kept);
    EXPECT_LE(changed.laid_out, c.most);
    kept.Frame();

    HeadlessHost fresh(clock, HeadlessOptions{{480, 320}, 1});
    fresh.SetView([&](Ui& ui) { PageView(ui, page); });
    fresh.Frame();
    fresh.Frame();
    EXPECT_EQ(Boxes(kept.LastTree()), Boxes(fresh.LastTree()));
  }
}

// A frame with nothing new neither lays out nor paints anything.
TEST(GuiLayoutMemoryTest, AnIdleFrameDoesNoLayoutOrPaint) {
  base::ManualClock clock;
  Page page;
  HeadlessHost host(clock, HeadlessOptions{{480, 320}, 1});
  host.SetView([&](Ui& ui) { PageView(ui, page); });
  FrameStats first = host.Frame();
  EXPECT_EQ(first.laid_out, host.LastTree().size());
  for (int i = 0; i < 3; ++i) {
    FrameStats idle = host.Frame();
    EXPECT_EQ(idle.laid_out, 0u);
    EXPECT_TRUE(idle.damage.empty());
  }
}

// Another window size or scale lays everything out again.
TEST(GuiLayoutMemoryTest, AResizeLaysOutEverything) {
  struct Resize {
    gui::Size size;
    float scale;
  };
  for (const Resize& r : {Resize{{520, 320}, 1}, Resize{{480, 320}, 2}}) {
    base::ManualClock clock;
    Page page;
    HeadlessHost host(clock, HeadlessOptions{{480, 320}, 1});
    host.SetView([&](Ui& ui) { PageView(ui, page); });
    host.Frame();
    host.Resize(r.size, r.scale);
    FrameStats s = host.Frame();
    EXPECT_EQ(s.laid_out, host.LastTree().size());
  }
}

}  // namespace
}  // namespace zuvi::gui
