#include "gui/layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

struct Expect {
  std::string key;
  Rect rect;
};

struct LayoutCase {
  std::string name;
  std::function<void(Ui&)> build;
  std::vector<Expect> expect;
};

void Boxes(Ui& ui, std::initializer_list<std::pair<const char*, gui::Size>> boxes) {
  for (const auto& [key, size] : boxes) ui.Box(key).Size(size.w, size.h);
}

std::vector<LayoutCase> Cases() {
  return {
      {"grow shares free space by factor",
       [](Ui& ui) {
         ui.Row("row").Size(350, 40).Children([&] {
           ui.Box("a").Width(50);
           ui.Box("b").Grow(1);
           ui.Box("c").Grow(2);
         });
       },
       {{"a", {0, 0, 50, 40}}, {"b", {50, 0, 100, 40}}, {"c", {150, 0, 200, 40}}}},
      {"shrink weighs factor by basis",
       [](Ui& ui) {
         ui.Row("row").Size(200, 10).Children([&] {
           ui.Box("a").Width(150).Shrink(1);
           ui.Box("b").Width(150).Shrink(3);
         });
       },
       {{"a", {0, 0, 125, 10}}, {"b", {125, 0, 75, 10}}}},
      {"no shrink keeps the basis",
       [](Ui& ui) {
         ui.Row("row").Size(100, 10).Children([&] {
           ui.Box("a").Width(80).Shrink(0);
           ui.Box("b").Width(80);
         });
       },
       {{"a", {0, 0, 80, 10}}, {"b", {80, 0, 20, 10}}}},
      {"padding gap and margin",
       [](Ui& ui) {
         ui.Row("row").Padding(10).Gap(5).AlignItems(Align::kStart).Children([&] {
           ui.Box("a").Size(20, 20).Margin(Insets{0, 0, 0, 3});
           ui.Box("b").Size(20, 20);
         });
       },
       {{"row", {0, 0, 400, 40}}, {"a", {13, 10, 20, 20}}, {"b", {38, 10, 20, 20}}}},
      {"basis overrides width",
       [](Ui& ui) {
         ui.Row("row").Size(300, 10).Children([&] {
           ui.Box("a").Width(10).Basis(60);
           ui.Box("b").Basis(Pct(10));
         });
       },
       {{"a", {0, 0, 60, 10}}, {"b", {60, 0, 30, 10}}}},
      {"wrap breaks lines and stacks them with the row gap",
       [](Ui& ui) {
         ui.Row("row").Width(100).Wrap().Gap(10).AlignItems(Align::kStart).Children([&] {
           Boxes(ui, {{"a", {40, 20}}, {"b", {40, 20}}, {"c", {40, 20}}});
         });
       },
       {{"a", {0, 0, 40, 20}},
        {"b", {50, 0, 40, 20}},
        {"c", {0, 30, 40, 20}},
        {"row", {0, 0, 100, 50}}}},
      {"justify space-between",
       [](Ui& ui) {
         ui.Row("row").Size(200, 10).Justify(Justify::kSpaceBetween).Children([&] {
           Boxes(ui, {{"a", {20, 10}}, {"b", {20, 10}}, {"c", {20, 10}}});
         });
       },
       {{"a", {0, 0, 20, 10}}, {"b", {90, 0, 20, 10}}, {"c", {180, 0, 20, 10}}}},
      {"justify center and end",
       [](Ui& ui) {
         ui.Column("col").Children([&] {
           ui.Row("r1").Size(100, 10).Justify(Justify::kCenter).Children([&] {
             ui.Box("a").Size(20, 10);
           });
           ui.Row("r2").Size(100, 10).Justify(Justify::kEnd).Children([&] {
             ui.Box("b").Size(20, 10);
           });
         });
       },
       {{"a", {40, 0, 20, 10}}, {"b", {80, 10, 20, 10}}}},
      {"justify space-evenly and space-around",
       [](Ui& ui) {
         ui.Column("col").Children([&] {
           ui.Row("r1").Size(100, 10).Justify(Justify::kSpaceEvenly).Children([&] {
             Boxes(ui, {{"a", {20, 10}}, {"b", {20, 10}}});
           });
           ui.Row("r2").Size(100, 10).Justify(Justify::kSpaceAround).Children([&] {
             Boxes(ui, {{"c", {20, 10}}, {"d", {20, 10}}});
           });
         });
       },
       {{"a", {20, 0, 20, 10}},
        {"b", {60, 0, 20, 10}},
        {"c", {15, 10, 20, 10}},
        {"d", {65, 10, 20, 10}}}},
      {"align items and align self",
       [](Ui& ui) {
         ui.Row("row").Size(100, 100).AlignItems(Align::kCenter).Children([&] {
           ui.Box("a").Size(20, 20);
           ui.Box("b").Size(20, 20).AlignSelf(Align::kEnd);
           ui.Box("c").Width(20).AlignSelf(Align::kStretch);
           ui.Box("d").Size(20, 20).AlignSelf(Align::kStart);
         });
       },
       {{"a", {0, 40, 20, 20}},
        {"b", {20, 80, 20, 20}},
        {"c", {40, 0, 20, 100}},
        {"d", {60, 0, 20, 20}}}},
      {"max size caps growth and the rest takes the remainder",
       [](Ui& ui) {
         ui.Row("row").Size(300, 10).Children([&] {
           ui.Box("a").Grow(1).MaxWidth(50);
           ui.Box("b").Grow(1);
         });
       },
       {{"a", {0, 0, 50, 10}}, {"b", {50, 0, 250, 10}}}},
      {"min size stops shrinking",
       [](Ui& ui) {
         ui.Row("row").Size(100, 10).Children([&] {
           ui.Box("a").Width(80).MinWidth(70);
           ui.Box("b").Width(80);
         });
       },
       {{"a", {0, 0, 70, 10}}, {"b", {70, 0, 30, 10}}}},
      {"min and max on the cross axis",
       [](Ui& ui) {
         ui.Row("row").Size(100, 100).Children([&] {
           ui.Box("a").Width(10).MaxHeight(30);
           ui.Box("b").Size(10, 5).MinHeight(15);
         });
       },
       {{"a", {0, 0, 10, 30}}, {"b", {10, 0, 10, 15}}}},
      {"percentages of the parent's inner box",
       [](Ui& ui) {
         ui.Row("row").Size(400, 80).Padding(Insets{0, 0, 0, 0}).Children([&] {
           ui.Box("a").Size(Pct(25), Pct(50));
           ui.Box("b").Width(Pct(50)).MaxHeight(Pct(25));
         });
       },
       {{"a", {0, 0, 100, 40}}, {"b", {100, 0, 200, 20}}}},
      {"absolute insets against the parent",
       [](Ui& ui) {
         ui.Box("frame").Size(200, 100).Children([&] {
           ui.Box("a").Absolute(10, Length(), 20, 5).Height(30);
           ui.Box("b").Absolute(Pct(50), Pct(10)).Size(Pct(25), 10);
           ui.Box("c").Absolute(0, 0, 0, 0);
         });
       },
       {{"a", {10, 65, 170, 30}}, {"b", {100, 10, 50, 10}}, {"c", {0, 0, 200, 100}}}},
      {"absolute children take no space in the flow",
       [](Ui& ui) {
         ui.Row("row").Children([&] {
           ui.Box("a").Size(30, 30);
           ui.Box("abs").Absolute(0, 0).Size(5, 5);
           ui.Box("b").Size(30, 30);
         });
       },
       {{"a", {0, 0, 30, 30}}, {"b", {30, 0, 30, 30}}, {"abs", {0, 0, 5, 5}}}},
      {"column stretches width and hugs height",
       [](Ui& ui) {
         ui.Column("col").Width(120).Padding(4).Gap(2).Children([&] {
           ui.Box("a").Height(10);
           ui.Box("b").Height(20).Margin(Insets{0, 6, 0, 6});
         });
       },
       {{"col", {0, 0, 120, 40}}, {"a", {4, 4, 112, 10}}, {"b", {10, 16, 100, 20}}}},
      {"nested rows grow inside a column",
       [](Ui& ui) {
         ui.Column("col").Size(200, 100).Children([&] {
           ui.Box("top").Height(20);
           ui.Row("mid").Grow(1).Children([&] {
             ui.Box("l").Width(50);
             ui.Box("r").Grow(1);
           });
         });
       },
       {{"mid", {0, 20, 200, 80}}, {"l", {0, 20, 50, 80}}, {"r", {50, 20, 150, 80}}}},
  };
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class GuiLayoutTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 300}, 1}};
};

TEST_P(GuiLayoutTest, GivesExpectedRectangles) {
  const LayoutCase& c = GetParam();
  host_.SetView(c.build);
  host_.Frame();
  for (const Expect& e : c.expect) {
    auto r = host_.Bounds(e.key);
    ASSERT_TRUE(r.has_value()) << e.key;
    EXPECT_NEAR(r->x, e.rect.x, 0.01) << e.key;
    EXPECT_NEAR(r->y, e.rect.y, 0.01) << e.key;
    EXPECT_NEAR(r->w, e.rect.w, 0.01) << e.key;
    EXPECT_NEAR(r->h, e.rect.h, 0.01) << e.key;
  }
}

INSTANTIATE_TEST_SUITE_P(GuiTrees, GuiLayoutTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                           std::string n;
                           for (char ch : info.param.name)
                             n += std::isalnum((unsigned char)ch) ? ch : '_';
                           return n;
                         });

TEST(GuiLayoutBaselineTest, RowAlignsTextOfDifferentSizesOnOneBaseline) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{400, 200}, 1});
  host.SetView([](Ui& ui) {
    ui.Row("row").AlignItems(Align::kBaseline).Children([&] {
      ui.Text("Big 大", "big").FontSize(32);
      ui.Text("small 小", "small").FontSize(12);
      ui.Box("box").Size(10, 10);
    });
  });
  host.Frame();
  const Tree& t = host.LastTree();
  const Node& big = t.at(t.FindKey("big"));
  const Node& small = t.at(t.FindKey("small"));
  const Node& box = t.at(t.FindKey("box"));
  ASSERT_GT(big.geo.baseline, 0);
  ASSERT_GT(small.geo.baseline, 0);
  EXPECT_NEAR(big.geo.window.y + big.geo.baseline, small.geo.window.y + small.geo.baseline, 0.01);
  EXPECT_GT(small.geo.window.y, big.geo.window.y);
  // A box without text sits on the baseline with its bottom edge.
  EXPECT_NEAR(box.geo.window.Bottom(), big.geo.window.y + big.geo.baseline, 0.01);
}

TEST(GuiLayoutScrollTest, ScrollContainerKeepsItsSizeAndReportsContent) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{200, 200}, 1});
  host.SetView([](Ui& ui) {
    ui.Scroll("list").Height(100).Children([&] {
      for (int i = 0; i < 10; ++i) ui.Box(Key::Index(i)).Height(30);
    });
  });
  host.Frame();
  const Tree& t = host.LastTree();
  const Node& list = t.at(t.FindKey("list"));
  EXPECT_EQ(list.geo.h, 100);
  EXPECT_EQ(list.geo.content_h, 300);
}

}  // namespace
}  // namespace zuvi::gui
