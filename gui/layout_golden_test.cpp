// Layout geometry against a recorded golden file, over a table of generated and hand-built trees,
// and the number of text measurements per node, which must not grow with the nesting depth.
//
// The golden file is regenerated with ZUVI_WRITE_LAYOUT_GOLDEN=<path> (only when the layout is
// meant to change).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/layout.h"
#include "gui/layout_test_trees.h"

namespace zuvi::gui {
namespace {

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return int(Next() % uint64_t(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  T Pick(std::initializer_list<T> values) {
    return values.begin()[Below(int(values.size()))];
  }

 private:
  uint64_t s_;
};

Length RandomLength(Rng& r, int auto_percent) {
  if (r.Chance(auto_percent)) return Length::Auto();
  if (r.Chance(25)) return Pct(r.Pick({25.0f, 33.3f, 50.0f, 100.0f}));
  // One draw per statement: the order of two draws in one expression is the compiler's choice.
  const float whole = float(10 + r.Below(150));
  return Length::Px(whole + r.Pick({0.0f, 0.5f, 0.25f}));
}

Insets RandomInsets(Rng& r, int zero_percent) {
  if (r.Chance(zero_percent)) return Insets{};
  return Insets{float(r.Below(12)), float(r.Below(12)), float(r.Below(12)), float(r.Below(12))};
}

void RandomStyle(Rng& r, Builder& b, uint32_t i) {
  LayoutStyle& l = b.L(i);
  l.direction = r.Chance(50) ? Direction::kRow : Direction::kColumn;
  l.wrap = r.Chance(20);
  l.align_items = r.Pick({Align::kStretch, Align::kStretch, Align::kStart, Align::kCenter,
                          Align::kEnd, Align::kBaseline});
  if (r.Chance(25)) {
    l.align_self =
        r.Pick({Align::kStart, Align::kCenter, Align::kEnd, Align::kStretch, Align::kBaseline});
  }
  l.align_content = r.Pick({AlignContent::kStart, AlignContent::kCenter, AlignContent::kEnd,
                            AlignContent::kSpaceBetween, AlignContent::kStretch});
  l.justify = r.Pick({Justify::kStart, Justify::kStart, Justify::kCenter, Justify::kEnd,
                      Justify::kSpaceBetween, Justify::kSpaceAround, Justify::kSpaceEvenly});
  l.row_gap = r.Pick({0.0f, 0.0f, 4.0f, 10.0f, 2.5f});
  l.column_gap = r.Pick({0.0f, 0.0f, 6.0f, 8.0f});
  l.grow = r.Pick({0.0f, 0.0f, 1.0f, 2.0f, 0.5f});
  l.shrink = r.Pick({1.0f, 1.0f, 1.0f, 0.0f, 3.0f});
  l.basis = RandomLength(r, 75);
  l.width = RandomLength(r, 65);
  l.height = RandomLength(r, 70);
  if (r.Chance(15)) l.min_width = RandomLength(r, 0);
  if (r.Chance(15)) l.min_height = RandomLength(r, 0);
  if (r.Chance(15)) l.max_width = RandomLength(r, 0);
  if (r.Chance(15)) l.max_height = RandomLength(r, 0);
  l.padding = RandomInsets(r, 50);
  l.margin = RandomInsets(r, 70);
  if (r.Chance(5)) {
    l.absolute = true;
    l.left = RandomLength(r, 50);
    l.top = RandomLength(r, 50);
    l.right = RandomLength(r, 60);
    l.bottom = RandomLength(r, 60);
  }
  Node& n = b.N(i);
  if (r.Chance(3)) n.flags |= kFlagOverlay;
  if (r.Chance(10)) {
    n.flags |= r.Pick<uint32_t>({kFlagScrollX, kFlagScrollY, kFlagScrollX | kFlagScrollY});
    n.scroll_x = float(r.Below(3) * 40);
    n.scroll_y = float(r.Below(3) * 40);
  }
  if (r.Chance(15)) {
    n.text.size = r.Pick({11.0f, 13.0f, 16.0f, 20.0f});
    n.text.set |= kSetSize;
  }
  if (r.Chance(10)) {
    n.text.line_height = r.Pick({15.0f, 18.5f});
    n.text.set |= kSetLineHeight;
  }
}

void RandomChildren(Rng& r, Builder& b, uint32_t parent, int depth, int& budget) {
  int count = 1 + r.Below(depth == 0 ? 6 : 4);
  for (int c = 0; c < count && budget > 0; ++c) {
    --budget;
    bool leaf = depth >= 4 || r.Chance(40);
    if (leaf && r.Chance(65)) {
      static constexpr std::string_view kWords =
          "copy paste history device sync pinned note 会议 code snippet link image";
      size_t len = size_t(1 + r.Below(60));
      uint32_t t = b.Text(parent, kWords.substr(size_t(r.Below(10)), len));
      LayoutStyle& l = b.L(t);
      l.grow = r.Pick({0.0f, 0.0f, 1.0f});
      l.shrink = r.Pick({1.0f, 1.0f, 0.0f});
      if (r.Chance(20)) l.width = RandomLength(r, 0);
      if (r.Chance(20)) l.max_width = RandomLength(r, 0);
      l.padding = RandomInsets(r, 70);
      l.margin = RandomInsets(r, 80);
      if (r.Chance(20)) b.N(t).text.max_lines = uint8_t(1 + r.Below(2));
      if (r.Chance(20)) l.align_self = r.Pick({Align::kStart, Align::kCenter, Align::kBaseline});
      continue;
    }
    uint32_t box = b.Box(parent);
    RandomStyle(r, b, box);
    if (!leaf) RandomChildren(r, b, box, depth + 1, budget);
  }
}

void RandomTree(Builder& b, uint64_t seed) {
  Rng r(seed);
  const float height = float(150 + r.Below(600));
  const float width = float(200 + r.Below(800));
  uint32_t root = b.Root(width, height);
  b.L(root).direction = r.Chance(50) ? Direction::kRow : Direction::kColumn;
  b.L(root).padding = RandomInsets(r, 50);
  int budget = 20 + r.Below(40);
  RandomChildren(r, b, root, 0, budget);
}

struct GoldenCase {
  std::string name;
  BuildFn build;
};

std::vector<GoldenCase> GoldenCases() {
  std::vector<GoldenCase> cases;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    cases.push_back(
        {"random " + std::to_string(seed), [seed](Builder& b) { RandomTree(b, seed); }});
  }
  for (int depth : {1, 3, 6, 9}) {
    for (float width : {120.0f, 333.5f, 900.0f}) {
      cases.push_back({"nested " + std::to_string(depth) + " at " + std::to_string(int(width)),
                       [depth, width](Builder& b) { Nested(b, depth, width); }});
    }
  }
  cases.push_back({"list of 12 rows", [](Builder& b) { WideList(b, 12); }});
  cases.push_back({"settings page of 16 groups", [](Builder& b) { SettingsPage(b, 16); }});
  return cases;
}

void Put(std::string& out, float v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.push_back(' ');
  out.append(buf, res.ptr);
}

// Every node's geometry, exact to the bit (shortest round-trip decimal).
std::string Dump(const Tree& tree) {
  std::string out;
  for (uint32_t i = 0; i < tree.size(); ++i) {
    const Node& n = tree.at(i);
    out += std::to_string(i);
    for (float v : {n.geo.x, n.geo.y, n.geo.w, n.geo.h, n.geo.baseline, n.geo.content_w,
                    n.geo.content_h, n.geo.window.x, n.geo.window.y, n.scroll_x, n.scroll_y}) {
      Put(out, v);
    }
    out += '\n';
  }
  return out;
}

std::string LayOut(const BuildFn& build) {
  Tree tree;
  Builder b(tree);
  build(b);
  CountingMeasurer m;
  LayoutTree(tree, m);
  return Dump(tree);
}

constexpr const char* kGoldenPath = "testdata/layout_golden.txt";

TEST(LayoutGoldenTest, GeometryMatchesTheRecordedEngine) {
  std::vector<GoldenCase> cases = GoldenCases();
  if (const char* path = std::getenv("ZUVI_WRITE_LAYOUT_GOLDEN")) {
    std::ofstream out(path, std::ios::binary);
    for (const GoldenCase& c : cases) out << "# " << c.name << '\n' << LayOut(c.build);
    ASSERT_TRUE(out.good());
    GTEST_SKIP() << "golden written to " << path;
  }
  std::ifstream in(kGoldenPath, std::ios::binary);
  ASSERT_TRUE(in.good()) << kGoldenPath << " (run from gui/)";
  std::unordered_map<std::string, std::string> golden;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.starts_with("# ")) {
      name = line.substr(2);
      golden[name];
    } else {
      golden[name] += line + '\n';
    }
  }
  ASSERT_EQ(golden.size(), cases.size());
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(golden.contains(c.name));
    std::string got = LayOut(c.build);
    const std::string& want = golden[c.name];
    if (got == want) continue;
    std::istringstream g(got), w(want);
    std::string gl, wl;
    while (std::getline(w, wl)) {
      std::getline(g, gl);
      if (gl != wl) break;
    }
    ADD_FAILURE() << "first differing node:\n  want " << wl << "\n  got  " << gl;
  }
}

// Laying a tree out twice gives the same geometry: nothing of one layout leaks into the next.
TEST(LayoutGoldenTest, RepeatedLayoutOfOneTreeIsStable) {
  for (uint64_t seed : {3u, 17u, 42u}) {
    Tree tree;
    Builder b(tree);
    RandomTree(b, seed);
    CountingMeasurer m;
    LayoutTree(tree, m);
    std::string first = Dump(tree);
    LayoutTree(tree, m);
    EXPECT_EQ(Dump(tree), first) << "seed " << seed;
  }
}

struct DepthCase {
  int depth;
  float width;
};

// Measurements of a node, counted at the text leaves. Each level of nesting used to double them
// (the deepest text was measured 327,678 times at depth 16). Answered once per node and
// constraint they still grow with the number of distinct constraints that reach a level, but far
// slower (368 at depth 16, 5,585 when the text wraps at every level), and a flat list measures
// each text a few times only.
TEST(LayoutGoldenTest, MeasurementsDoNotDoubleWithEachLevelOfNesting) {
  for (DepthCase c : {DepthCase{4, 500}, DepthCase{8, 500}, DepthCase{12, 700}, DepthCase{16, 900},
                      DepthCase{16, 150}}) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " width " + std::to_string(int(c.width)));
    Tree tree;
    Builder b(tree);
    Nested(b, c.depth, c.width);
    CountingMeasurer m;
    LayoutTree(tree, m);
    EXPECT_LE(m.MaxPerNode(), 16 + int(std::pow(1.75, c.depth)));
  }
  Tree tree;
  Builder b(tree);
  WideList(b, 100);
  CountingMeasurer m;
  LayoutTree(tree, m);
  EXPECT_LE(m.MaxPerNode(), 16);
  EXPECT_LE(m.total(), 4 * int(tree.size()));
}

// The widths each text is measured at, beside the counting measurer's sizes.
class WidthsMeasurer final : public TextMeasurer {
 public:
  TextMetrics Measure(const Tree& tree, const Node& node, float max_width) override {
    widths_[uint32_t(&node - tree.nodes().data())].insert(max_width);
    return counting_.Measure(tree, node, max_width);
  }
  const std::set<float>& Of(uint32_t node) { return widths_[node]; }

 private:
  CountingMeasurer counting_;
  std::unordered_map<uint32_t, std::set<float>> widths_;
};

// Cards of a fixed height in a row that shares its width among them, in a pane measured for the
// width of its content first: a card's size is fixed in every measurement, so its texts are laid
// out only at the width they are drawn at, while a card that takes part in a baseline still
// places its text on the row's baseline.
TEST(LayoutGoldenTest, ABoxOfFixedSizeLaysOutItsTextsOnlyWhereTheyAreDrawn) {
  Tree tree;
  Builder b(tree);
  uint32_t root = b.Root(640, 400);
  b.L(root).direction = Direction::kRow;
  uint32_t pane = b.Box(root);
  b.L(pane).grow = 1;
  uint32_t cards = b.Box(pane);
  b.L(cards).direction = Direction::kRow;
  b.L(cards).column_gap = 10;
  std::vector<uint32_t> texts;
  for (int i = 0; i < 3; ++i) {
    uint32_t slot = b.Box(cards);
    b.L(slot).grow = 1;
    b.L(slot).basis = Length::Px(0);
    b.L(slot).min_width = Length::Px(0);
    uint32_t card = b.Box(slot);
    b.L(card).height = Length::Px(90);
    b.L(card).padding = Insets{8, 8, 8, 8};
    texts.push_back(b.Text(card, "a clip text that wraps over several lines of the card"));
    b.N(texts.back()).text.max_lines = 3;
  }
  uint32_t line = b.Box(pane);
  b.L(line).direction = Direction::kRow;
  b.L(line).align_items = Align::kBaseline;
  uint32_t big = b.Text(line, "big");
  b.N(big).text.size = 30;
  uint32_t chip = b.Box(line);
  b.L(chip).width = Length::Px(80);
  b.L(chip).height = Length::Px(40);
  b.L(chip).padding = Insets{20, 0, 0, 0};
  uint32_t small = b.Text(chip, "small");
  b.N(small).text.size = 10;
  WidthsMeasurer m;
  LayoutTree(tree, m);
  for (uint32_t t : texts) {
    EXPECT_EQ(m.Of(t), std::set<float>{tree.at(t).geo.w});
    EXPECT_GT(tree.at(t).geo.w, 100);
  }
  const Node& chip_node = tree.at(chip);
  ASSERT_GT(tree.at(small).geo.baseline, 0);
  EXPECT_NEAR(chip_node.geo.baseline, 20 + tree.at(small).geo.baseline, 0.01);
  EXPECT_NEAR(tree.at(big).geo.y + tree.at(big).geo.baseline,
              chip_node.geo.y + chip_node.geo.baseline, 0.01);
}

}  // namespace
}  // namespace zuvi::gui
