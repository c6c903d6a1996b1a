#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/chips.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/pages.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/relaxations.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/widgets.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "base/text.h"

namespace zuvi::desktopui::historyempty {
namespace {

using gui::Align;
using gui::Length;

constexpr size_t kKeywordLimit = 28;
// clang-format off
constexpr std::string_view kSpellingHint = "请检查拼写或换用更短的关键词。搜索匹配纯文本、网页正文与文件名，不检索图片文字或文件内部内容。";
// clang-format on
constexpr size_t kDeviceNameLimit = 12;

void Title(const PageContext& c, ViewState& v, std::string_view keyword) {
  std::string pattern = Tr(v, "没有找到匹配 %s 的内容");
  TitleParts t = SplitTitle(pattern, keyword);
  gui::Ui& ui = c.ui;
  ui.Row("title-row")
      .Wrap()
      .Center()
      .Gap(5)
      .MaxWidth(Length::Px(420))
      .Role(gui::Role::kHeading)
      .AccessibleName(t.whole)
      .Children([&] {
        auto text = [&](std::string_view s, gui::Key key) {
          ui.Text(s, key).FontSize(17).FontWeight(600).TextColor(c.p.textPrimary);
        };
        if (!t.split) {
          text(t.whole, "full");
          return;
        }
        if (!t.prefix.empty()) text(t.prefix, "pre");
        ui.Box("q-pill")
            .Padding(1, 7)
            .Radius(6)
            .Background(c.p.subtleBg)
            .Border(1, c.p.sep)
            .Children([&] {
              ui.Text(keyword, "q")
                  .FontSize(16)
                  .FontWeight(600)
                  .TextColor(c.p.textPrimary)
                  .SingleLine();
            });
        if (!t.suffix.empty()) text(t.suffix, "suf");
      });
}

void Chips(const PageContext& c, ViewState& v, const std::vector<ConstraintChip>& chips) {
  gui::Ui& ui = c.ui;
  ui.Row("echo")
      .Margin(gui::Insets{.top = 14})
      .Gap(6)
      .Wrap()
      .Justify(gui::Justify::kCenter)
      .MaxWidth(Length::Px(424))
      .Children([&] {
        for (const ConstraintChip& chip : chips) {
          bool removed = false;
          ui.Box(gui::Key("echo-" + chip.id)).Children([&] {
            removed = desktopkit::SearchToken(c.kit, ui, chip.field + ":", chip.value, chip.kind,
                                              TrFormat(v, "清除%s筛选", chip.field))
                          .second;
          });
          if (!removed) continue;
          chip.remove(v);
          if (chip.refresh) RefreshSearchBox(v, c.search);
        }
      });
}

void RelaxationCard(const PageContext& c, ViewState& v, const std::vector<Relaxation>& rs) {
  gui::Ui& ui = c.ui;
  const EmptyPalette& p = c.p;
  ui.Column("relax-card")
      .Width(gui::Pct(100))
      .MaxWidth(Length::Px(424))
      .Margin(gui::Insets{.top = 18})
      .Radius(12)
      .Clip()
      .Background(p.subtleBg)
      .Border(1, p.border)
      .AlignItems(Align::kStretch)
      .Children([&] {
        ui.Row("hd").Padding(gui::Insets{8, 14, 6, 14}).AlignItems(Align::kCenter).Children([&] {
          ui.Text(Tr(v, "试试放宽条件"), "l")
              .FontSize(11)
              .FontWeight(600)
              .TextColor(p.textTertiary)
              .Grow(1);
          ui.Text(Tr(v, "点击立即切换"), "r").FontSize(11).TextColor(p.textTertiary).SingleLine();
        });
        for (const Relaxation& r : rs) {
          ui.Box(gui::Key("sep-" + r.id))
              .Width(gui::Pct(100))
              .Height(Length::Px(1))
              .Shrink(0)
              .Background(p.sep);
          gui::El row = ui.Button(gui::Key("rel-" + r.id));
          bool hover = row.Hovered();
          row.Width(gui::Pct(100))
              .Padding(9, 14)
              .Gap(10)
              .AlignItems(Align::kCenter)
              .Role(gui::Role::kButton)
              .AccessibleName(r.label)
              .FocusRing(gui::FocusRing{.color = c.kit.Color("border-focus-ring"), .offset = -2});
          if (hover) row.Background(p.rowHoverBg);
          row.Children([&] {
            ui.Box("ic")
                .Size(Length::Px(24), Length::Px(24))
                .Radius(6)
                .Center()
                .Background(p.surfaceBg)
                .Border(1, hover ? p.accentBorder : p.sep)
                .AccessibilityHidden(true)
                .Children([&] {
                  c.kit.Icon(ui, "retry", 13).TextColor(hover ? p.accentFg : p.textSecondary);
                });
            ui.Text(r.label, "lbl")
                .FontSize(12.5f)
                .FontWeight(500)
                .TextColor(p.textPrimary)
                .Grow(1)
                .MinWidth(Length::Px(0));
            ui.Box("cnt").Padding(2, 8).Radius(999).Background(p.accentBg).Shrink(0).Children([&] {
              ui.Text(TrCount(v, "%d 条", r.count))
                  .FontSize(11.5f)
                  .FontWeight(600)
                  .TextColor(p.accentFg)
                  .SingleLine();
            });
            c.kit.Icon(ui, "chevronRight", 14, "chev")
                .TextColor(p.textTertiary)
                .AccessibilityHidden(true);
          });
          if (row.Clicked()) {
            r.apply(v);
            RefreshSearchBox(v, c.search);
          }
        }
      });
}

void HintChip(const PageContext& c, ViewState& v, gui::Key key, const std::string& text,
              std::string_view field, std::string_view value) {
  gui::Ui& ui = c.ui;
  gui::El b = ui.Button(key);
  bool hover = b.Hovered();
  b.Height(Length::Px(24))
      .Padding(0, 8)
      .Radius(6)
      .Center()
      .Background(hover ? c.p.surfaceBg : c.p.subtleBg)
      .Border(1, hover ? c.p.borderHover : c.p.border)
      .AccessibleName(text)
      .FocusRing(gui::FocusRing{.color = c.kit.Color("border-focus-ring"), .offset = 2})
      .Children([&] { ui.Text(text).FontSize(11.5f).TextColor(c.p.textPrimary).SingleLine(); });
  if (b.Clicked()) {
    ClearSearch(v, c.search);
    SetSearchCondition(v, c.search, field, value);
  }
}

void ExampleFilters(const PageContext& c, ViewState& v) {
  gui::Ui& ui = c.ui;
  ui.Row("syntax")
      .Margin(gui::Insets{.top = 20})
      .Gap(6)
      .Wrap()
      .Justify(gui::Justify::kCenter)
      .AlignItems(Align::kCenter)
      .Children([&] {
        ui.Text(Tr(v, "按条件筛选："), "lbl").FontSize(11.5f).TextColor(c.p.textSecondary);
        HintChip(c, v, "syn-img", "/" + Tr(v, "图片"), "type", "image");
        HintChip(c, v, "syn-folder", "/" + Tr(v, "文件夹"), "type", "folder");
        HintChip(c, v, "syn-today", "on:" + Tr(v, "今天"), "time", "today");
        for (const Device& d : LiveRoster(v).devices) {
          if (d.id == "local") continue;
          HintChip(c, v, "syn-dev", "@" + Abbreviate(d.DisplayName(), kDeviceNameLimit), "source",
                   d.id);
          break;
        }
      });
}

}  // namespace

TitleParts SplitTitle(std::string_view pattern, std::string_view keyword) {
  TitleParts t;
  size_t at = pattern.find("%s");
  t.whole = std::string(pattern);
  if (at == std::string_view::npos) return t;
  t.whole.replace(at, 2, keyword);
  t.split = true;
  t.prefix = std::string(base::TrimSpace(pattern.substr(0, at)));
  t.suffix = std::string(base::TrimSpace(pattern.substr(at + 2)));
  return t;
}

void RenderEmptySearchNoResults(const PageContext& c, ViewState& v) {
  const EmptyPalette& p = c.p;
  std::string keyword(base::TrimSpace(history::State(v).query));
  std::vector<ConstraintChip> chips = ActiveConstraintChips(v);
  std::vector<Relaxation> rs = ActiveRelaxations(v);
  bool filter_only = keyword.empty() && !chips.empty();
  gui::Ui& ui = c.ui;

  ui.NextKey("badge");
  EmptySquircleBadge(ui, c.kit, filter_only ? "filter" : "search",
                     BadgeTone{p.subtleBg, p.border, p.textSecondary, std::nullopt}, p);
  if (filter_only) {
    ui.NextKey("title");
    EmptyTitleText(ui, Tr(v, "当前筛选条件下没有内容"), p);
    ui.NextKey("desc");
    EmptyDescText(ui, Tr(v, "同时满足以下条件的历史条目为空，可以移除部分条件或扩大时间范围。"), p);
  } else {
    Title(c, v, Abbreviate(keyword, kKeywordLimit));
    ui.NextKey("desc");
    EmptyDescText(
        ui,
        chips.empty()
            ? Tr(v, kSpellingHint)
            : TrFormat(v, "当前同时生效了 %d 项范围或筛选条件，放宽任意一项即可扩大查找范围。",
                       std::to_string(chips.size())),
        p);
  }
  if (!chips.empty()) Chips(c, v, chips);
  if (!rs.empty()) RelaxationCard(c, v, rs);

  const Relaxation* scope = nullptr;
  for (const Relaxation& r : rs) {
    if (r.id == "scope") scope = &r;
  }
  ui.Row("actions")
      .Margin(gui::Insets{.top = 18})
      .Gap(8)
      .Wrap()
      .Justify(gui::Justify::kCenter)
      .Children([&] {
        if (scope) {
          gui::El expand =
              EmptyActionButton(ui, c.kit, "expand-scope",
                                TrFormat(v, "在全部项目中搜索 (%d)", std::to_string(scope->count)),
                                "", "", p, ButtonStyle::kPrimary);
          if (expand.Clicked()) {
            scope->apply(v);
            RefreshSearchBox(v, c.search);
          }
        }
        std::string label = !scope && !keyword.empty() && chips.empty() ? Tr(v, "清除搜索词")
                                                                        : Tr(v, "清除全部筛选");
        if (EmptyActionButton(ui, c.kit, "clear-all", label, "", "Esc", p, ButtonStyle::kDefault)
                .Clicked()) {
          ClearAllHistoryFilters(v, c.search);
        }
      });
  if (chips.empty()) ExampleFilters(c, v);
}

}  // namespace zuvi::desktopui::historyempty
