// Trees and a text measurer for the layout's tests and benchmarks: nested rows and columns, and
// a page of list rows, built straight on a Tree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gui/layout.h"

namespace zuvi::gui {

// Text of n bytes is n cells of half its font size; lines break at whole cells.
class CountingMeasurer final : public TextMeasurer {
 public:
  TextMetrics Measure(const Tree& tree, const Node& node, float max_width) override {
    ++calls_[uint32_t(&node - tree.nodes().data())];
    ++total_;
    float cell = node.text.size * 0.5f;
    float line = node.text.line_height > 0 ? node.text.line_height : node.text.size * 1.25f;
    int n = int(tree.Text(node).size());
    int per_line = n;
    if (max_width >= 0) per_line = std::max(1, int(max_width / cell));
    int lines = n == 0 ? 1 : (n + per_line - 1) / per_line;
    if (node.text.max_lines > 0) lines = std::min(lines, int(node.text.max_lines));
    TextMetrics m;
    m.width = float(std::min(n, per_line)) * cell;
    m.height = float(lines) * line;
    m.baseline = node.text.size;
    m.lines = lines;
    return m;
  }
  int total() const { return total_; }
  int MaxPerNode() const {
    int most = 0;
    for (const auto& [node, count] : calls_) most = std::max(most, count);
    return most;
  }
  void Reset() {
    calls_.clear();
    total_ = 0;
  }

 private:
  std::unordered_map<uint32_t, int> calls_;
  int total_ = 0;
};

// A small builder over Tree for styles set field by field.
class Builder {
 public:
  explicit Builder(Tree& tree) : tree_(tree) {}
  uint32_t Root(float w, float h) {
    uint32_t i = Add(kNoNode, NodeKind::kBox);
    tree_.at(i).layout.width = Length::Px(w);
    tree_.at(i).layout.height = Length::Px(h);
    return i;
  }
  uint32_t Box(uint32_t parent) { return Add(parent, NodeKind::kBox); }
  uint32_t Text(uint32_t parent, std::string_view text) {
    uint32_t i = Add(parent, NodeKind::kText);
    tree_.SetText(tree_.at(i), text);
    return i;
  }
  LayoutStyle& L(uint32_t i) { return tree_.at(i).layout; }
  Node& N(uint32_t i) { return tree_.at(i); }

 private:
  uint32_t Add(uint32_t parent, NodeKind kind) {
    return tree_.Add(parent, ElementId{++next_id_}, kind);
  }
  Tree& tree_;
  uint64_t next_id_ = 0;
};

using BuildFn = std::function<void(Builder&)>;

// Rows and columns nested `depth` deep, each level a label, the next level growing, and a tail.
inline void Nested(Builder& b, int depth, float width) {
  uint32_t parent = b.Root(width, 600);
  for (int d = 0; d < depth; ++d) {
    uint32_t level = b.Box(parent);
    LayoutStyle& l = b.L(level);
    l.direction = d % 2 ? Direction::kColumn : Direction::kRow;
    l.grow = 1;
    l.padding = Insets{2, 3, 2, 3};
    l.column_gap = 4;
    l.row_gap = 2;
    l.align_items = d % 3 == 2 ? Align::kCenter : Align::kStretch;
    b.Text(level, "level label");
    parent = level;
  }
  b.Text(parent, "the innermost text, long enough to wrap over a few lines of the column");
  uint32_t tail = b.Text(parent, "tail");
  b.L(tail).shrink = 0;
}

// A page of list rows: a row of an icon box, a column of a title row and a wrapping body, and a
// trailing meta column; inside a split view of a fixed sidebar and a scrolling content column.
inline void WideList(Builder& b, int rows) {
  uint32_t root = b.Root(1200, 800);
  b.L(root).direction = Direction::kRow;
  uint32_t sidebar = b.Box(root);
  b.L(sidebar).width = Length::Px(240);
  b.L(sidebar).padding = Insets{8, 8, 8, 8};
  b.Text(sidebar, "sidebar");
  uint32_t content = b.Box(root);
  b.L(content).grow = 1;
  b.N(content).flags |= kFlagScrollY;
  b.L(content).row_gap = 6;
  b.L(content).padding = Insets{12, 12, 12, 12};
  for (int i = 0; i < rows; ++i) {
    uint32_t row = b.Box(content);
    b.L(row).direction = Direction::kRow;
    b.L(row).column_gap = 10;
    b.L(row).align_items = Align::kCenter;
    b.L(row).padding = Insets{6, 8, 6, 8};
    uint32_t icon = b.Box(row);
    b.L(icon).width = Length::Px(32);
    b.L(icon).height = Length::Px(32);
    uint32_t main = b.Box(row);
    b.L(main).grow = 1;
    b.L(main).row_gap = 2;
    uint32_t title = b.Box(main);
    b.L(title).direction = Direction::kRow;
    b.L(title).column_gap = 6;
    b.L(title).align_items = Align::kBaseline;
    uint32_t name = b.Text(title, std::string_view("clipboard entry title").substr(0, 10 + i % 11));
    b.L(name).grow = 1;
    b.N(name).text.max_lines = 1;
    b.Text(title, "12:0" + std::to_string(i % 10));
    b.Text(main, std::string_view("a body that wraps onto more lines as the window narrows and "
                                  "then some more words")
                     .substr(0, 20 + size_t(i * 7 % 60)));
    uint32_t meta = b.Box(row);
    b.L(meta).align_items = Align::kEnd;
    b.Text(meta, "device");
    b.Text(meta, std::to_string(i * 13 % 997) + " KB");
  }
}

// A scrolling settings page: groups of a title and rows of a label column and a control, nested
// in cards. Every few groups one is capped below its content (its rows shrink) and one sits in a
// fixed-height box its content overflows, so offered heights both fit and fall short.
inline void SettingsPage(Builder& b, int groups) {
  uint32_t root = b.Root(900, 1000);
  uint32_t page = b.Box(root);
  b.L(page).grow = 1;
  b.N(page).flags |= kFlagScrollY;
  b.L(page).padding = Insets{16, 16, 16, 16};
  b.L(page).row_gap = 12;
  for (int g = 0; g < groups; ++g) {
    uint32_t holder = page;
    if (g % 4 == 3) {
      holder = b.Box(page);
      b.L(holder).height = Length::Px(60);
    }
    uint32_t group = b.Box(holder);
    b.L(group).padding = Insets{12, 12, 12, 12};
    b.L(group).row_gap = 6;
    if (g % 4 == 1) b.L(group).max_height = Length::Px(90);
    b.Text(group, "group title " + std::to_string(g));
    uint32_t card = b.Box(group);
    b.L(card).padding = Insets{4, 8, 4, 8};
    for (int r = 0; r < 1 + g % 3; ++r) {
      uint32_t row = b.Box(card);
      b.L(row).direction = Direction::kRow;
      b.L(row).column_gap = 8;
      b.L(row).align_items = Align::kCenter;
      uint32_t label = b.Box(row);
      b.L(label).grow = 1;
      b.L(label).shrink = 1;
      b.Text(label, "setting name");
      b.Text(label, std::string_view("a description that wraps when the page is narrow enough")
                        .substr(0, size_t(10 + (g * 7 + r * 13) % 46)));
      uint32_t control = b.Box(row);
      b.L(control).width = Length::Px(float(40 + 30 * (r % 3)));
      b.L(control).height = Length::Px(28);
    }
  }
}

}  // namespace zuvi::gui
