#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/card_common.h"
#include "app/desktop/internal/desktopui/widgets/previews/json_tree.h"
#include "base/json.h"

namespace zuvi::desktopui::previews {
namespace {

// The tree of the entry the card shows, with the user's expansions.
struct JSONDetailState {
  std::string id;
  std::vector<JSONDetailNode> nodes;
  bool raw_open = false;
  std::vector<std::string> terms;  // the search terms the tree was last opened at
  float tree_h = -1;               // the tree's height at the last layout; -1 before one
};

// The most the tree takes of the card; a taller one scrolls within it.
constexpr float kTreeMaxHeight = 340;

gui::Color ValueColor(const desktopkit::Kit& kit, JSONValueKind k) {
  switch (k) {
    case JSONValueKind::kString:
      return kit.Color("status-lime-text");
    case JSONValueKind::kNumber:
      return kit.Color("status-blue-text");
    case JSONValueKind::kBool:
      return kit.Color("status-orange-text");
    default:
      return kit.Color("text-tertiary");
  }
}

gui::El Mono(gui::Ui& ui, std::string_view text, gui::Key key, gui::Color color, float size = 12) {
  gui::El t = ui.Text(text, key);
  t.FontFamily("monospace").FontSize(size).TextColor(color);
  return t;
}

void Key(const CardContext& c, const JSONDetailNode& n) {
  gui::Ui& ui = c.ui;
  gui::Color tertiary = c.kit.Color("text-tertiary");
  if (n.in_array) {
    Mono(ui, "[" + n.key + "]", "idx", tertiary).SingleLine();
    return;
  }
  std::string quoted;
  base::json::AppendString(quoted, n.key);
  Mono(ui, quoted, "k", c.kit.Color("status-purple-text")).FontWeight(600).SingleLine();
  Mono(ui, ":", "colon", tertiary);
}

void CountBox(const CardContext& c, gui::Key key, const JSONDetailNode& n, gui::Color color) {
  std::string count = std::to_string(n.child_count);
  std::string text = n.kind == JSONValueKind::kObject ? "{" + count + "}" : "[" + count + "]";
  c.ui.Box(key)
      .Padding(1, 5)
      .Radius(4)
      .Background(c.kit.Color("background-tertiary-default"))
      .Children([&] { Mono(c.ui, text, "cnt", color, 11).SingleLine(); });
}

void Nodes(const CardContext& c, std::vector<JSONDetailNode>& nodes, gui::Color guide) {
  gui::Ui& ui = c.ui;
  ui.Column("fields").Gap(2).AlignItems(gui::Align::kStretch).Children([&] {
    for (size_t i = 0; i < nodes.size(); ++i) {
      JSONDetailNode& n = nodes[i];
      std::string index = std::to_string(i);
      gui::Key key(index);
      bool container = n.kind == JSONValueKind::kObject || n.kind == JSONValueKind::kArray;
      if (n.kind == JSONValueKind::kMarker) {
        ui.Row(key).Padding(gui::Insets{2, 6, 2, 20}).Children([&] {
          Mono(ui, "…", "m", c.kit.Color("text-tertiary"));
        });
      } else if (container && !n.children.empty()) {
        ui.Column(key).Gap(1).AlignItems(gui::Align::kStretch).Children([&] {
          gui::El hd = ui.Button("hd");
          hd.Padding(4, 6)
              .Radius(6)
              .Gap(5)
              .AlignItems(gui::Align::kCenter)
              .AccessibleName(n.label)
              .Expanded(n.open);
          if (hd.Hovered()) hd.Background(c.kit.Color("background-secondary-hover"));
          hd.Children([&] {
            c.kit.Icon(ui, n.open ? "chevronDown" : "chevronRight", 11, "chev")
                .TextColor(c.kit.Color("text-tertiary"))
                .Shrink(0);
            ui.Row("key").Gap(0).Children([&] { Key(c, n); });
            CountBox(c, "badge", n, c.kit.Color("text-secondary"));
          });
          if (hd.Clicked()) n.open = !n.open;
          if (!n.open) return;
          ui.Column("nested")
              .Margin(gui::Insets{1, 0, 3, 10})
              .Padding(gui::Insets{.left = 10})
              .AlignItems(gui::Align::kStretch)
              .Children([&] {
                // The guide line along the members' left edge.
                ui.Box("guide")
                    .Absolute(gui::Length::Px(0), gui::Length::Px(0), {}, gui::Length::Px(0))
                    .Width(gui::Length::Px(1))
                    .Background(guide);
                Nodes(c, n.children, guide);
              });
        });
      } else if (container) {
        ui.Row(key)
            .Padding(gui::Insets{3, 6, 3, 20})
            .Gap(6)
            .AlignItems(gui::Align::kCenter)
            .Children([&] {
              ui.Row("key").Children([&] { Key(c, n); });
              CountBox(c, "empty", n, c.kit.Color("text-tertiary"));
            });
      } else {
        ui.Row(key)
            .Padding(gui::Insets{3, 6, 3, 20})
            .Gap(5)
            .AlignItems(gui::Align::kStart)
            .Children([&] {
              ui.Row("key").Shrink(0).Children([&] { Key(c, n); });
              Mono(ui, n.value, "val", ValueColor(c.kit, n.kind))
                  .Grow(1)
                  .MinWidth(gui::Length::Px(0));
            });
      }
    }
  });
}

}  // namespace

std::string JSONPreviewTitle(const ViewState& v, const builtinpreview::JSONSummary& s) {
  return TrFormat(v, s.Kind == "array" ? "JSON 数组 · %d 项" : "JSON 对象 · %d 个字段",
                  std::to_string(s.Count));
}

void RenderJSONPreview(const CardContext& c, std::span<const std::string> terms, const Entry& e) {
  if (!e.json_preview) return;
  gui::Ui& ui = c.ui;
  ViewState& v = c.v;
  gui::El card = CardFrame(c, "json-preview", [] {});
  JSONDetailState& st = card.State<JSONDetailState>("json-detail");
  if (st.id != e.id) {
    int budget = kJSONNodeBudget;
    st = JSONDetailState{e.id, JSONDetailNodes(e.text, 0, budget), false, {}};
  }
  // A search that found the item opens the tree down to the member it matched; what the user
  // opened stays open.
  if (!std::ranges::equal(st.terms, terms)) {
    st.terms.assign(terms.begin(), terms.end());
    FindJSONMatch(st.nodes, terms, true);
  }
  card.Children([&] {
    ui.Row("header")
        .Padding(gui::Insets{10, 12, 10, 14})
        .Gap(8)
        .AlignItems(gui::Align::kCenter)
        .Children([&] {
          TintIcon(c, "purple", "code");
          ui.NextKey("summary");
          c.kit
              .Text(ui, JSONPreviewTitle(v, *e.json_preview),
                    desktopkit::TextStyle{
                        .Kind = desktopkit::TextBody2, .Strong = true, .SingleLine = true})
              .Grow(1)
              .MinWidth(gui::Length::Px(0));
          if (CardButton(c, "copy-pretty", Tr(v, "格式化复制"), desktopkit::ButtonQuiet, "copy")) {
            CopyPreviewText(ui, v, c.hooks, PrettyJSONText(e.text), Tr(v, "已复制格式化 JSON"));
          }
        });
    ui.Box().Width(gui::Pct(100)).Height(gui::Length::Px(1)).Background(c.p.border);
    // A tree that fits is no scroll of its own, so the wheel over it scrolls the page around it.
    // It is measured at its own height either way: one that outgrows the card scrolls again.
    const bool scrolls = st.tree_h < 0 || st.tree_h > kTreeMaxHeight;
    gui::El frame =
        scrolls ? desktopkit::Scroll(c.kit, ui, "tree-scroll") : ui.Column("tree-scroll");
    if (scrolls) frame.MaxHeight(gui::Length::Px(kTreeMaxHeight));
    frame.Children([&] {
      gui::El pad = ui.Column("tree-pad");
      pad.Padding(10, 12).AlignItems(gui::Align::kStretch).Children([&] {
        Nodes(c, st.nodes, c.p.border);
      });
      if (std::optional<gui::Rect> r = pad.Bounds()) {
        if (r->h != st.tree_h) ui.RequestFrame();
        st.tree_h = r->h;
      }
    });
    ui.Box().Width(gui::Pct(100)).Height(gui::Length::Px(1)).Background(c.p.border);
    ui.Column("raw-footer").Padding(9, 14).Background(c.p.strip).Children([&] {
      ui.NextKey("original");
      desktopkit::Disclosure(c.kit, ui, Tr(v, "JSON 原文"), &st.raw_open, [&] {
        ui.Box("raw-box")
            .Padding(10, 12)
            .Radius(8)
            .Background(c.p.inset)
            .Border(1, c.p.border)
            .Children([&] {
              ui.NextKey("text");
              c.kit.Text(ui, e.text,
                         desktopkit::TextStyle{.Kind = desktopkit::TextBody2, .Mono = true});
            });
      });
    });
  });
}

}  // namespace zuvi::desktopui::previews
