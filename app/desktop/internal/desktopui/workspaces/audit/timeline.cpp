#include "app/desktop/internal/desktopui/workspaces/audit/timeline.h"

#include <array>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/stage_body.h"
#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;
using gui::Pct;

struct StageLabels {
  std::string_view stage, ribbon, timeline;
};

constexpr std::array<StageLabels, 6> kStageLabels{{
    {"capture", "捕获", ""},
    {"processing", "处理", "② Processing · 流水线处理"},
    {"commit", "落库", "③ Commit · 本地落库"},
    {"sync", "同步", "④ Sync · 多端分发"},
    {"use", "使用", "⑤ Use · 消费与衍生"},
    {"end", "终结", "⑥ End · 终结与保留"},
}};

std::string CollapseKey(const TraceDetail& d, std::string_view stage) {
  return d.Trace.TraceID + ":" + std::string(stage);
}

// The marker column: a ring with the state's glyph and, unless last, the line down to the next.
void Rail(const Draw& d, std::string_view state, bool last) {
  MarkerColors c = AuditMarkerColors(d.kit, state, d.p);
  d.ui.Column("rail")
      .Width(Length::Px(22))
      .Shrink(0)
      .AlignItems(gui::Align::kCenter)
      .AlignSelf(gui::Align::kStretch)
      .Children([&] {
        d.ui.Box("marker")
            .Size(Length::Px(22), Length::Px(22))
            .Radius(999)
            .Background(c.fill)
            .Border(1.5f, c.ring)
            .Center()
            .Shrink(0)
            .Children([&] {
              d.ui.Text(StageGlyph(state), "g").FontSize(11).FontWeight(700).TextColor(c.glyph);
            });
        if (!last) d.ui.Box("line").Width(Length::Px(1)).Grow(1).Background(d.p.sep);
      });
}

// One card of a timeline: header (label, summary, duration) toggling its body.
void StageCard(const Draw& d, WorkspaceState& s, const TraceDetail& detail, std::string_view key,
               std::string_view label, std::string_view state, bool last, bool narrow,
               int64_t now_ms, const StageLinks& links) {
  const ViewState& v = d.v;
  std::vector<const Step*> steps = StageSteps(detail, key);
  std::string ck = CollapseKey(detail, key);
  bool muted = IdleState(state);
  auto it = s.collapsed_stages.find(ck);
  bool collapsed = it != s.collapsed_stages.end() ? it->second : muted;
  std::string summary = StageSummaryText(v, key, state, detail, steps);
  std::string duration = StageDuration(v, key, state, steps);
  if (key == "capture" && detail.Trace.Origin == "remote" && duration != "—") {
    duration = TrFill(v, "接收阶段耗时 %s", {duration});
  }
  bool highlighted = key == s.highlight_stage && now_ms < s.highlight_until;
  d.ui.Row(gui::Key::Item(std::string("stage-") + std::string(key)))
      .Width(Pct(100))
      .Gap(10)
      .Children([&] {
        Rail(d, state, last);
        gui::El card = d.ui.Column("card");
        card.Grow(1)
            .Basis(Length::Px(0))
            .MinWidth(Length::Px(0))
            .Radius(10)
            .Background(d.p.card_bg);
        card.Border(1, highlighted ? d.kit.Color("accent-500") : d.p.card_border);
        if (muted) card.Opacity(0.72f);
        card.Children([&] {
          gui::El head = d.ui.Row("head");
          head.Width(Pct(100)).Padding(9, 12).Gap(8).AlignItems(gui::Align::kCenter);
          head.Role(gui::Role::kButton).Expanded(!collapsed).AccessibleName(label);
          head.Children([&] {
            d.kit.Icon(d.ui, collapsed ? "chevronRight" : "chevronDown", 12, "chev")
                .TextColor(d.kit.Color("text-tertiary"));
            d.ui.Column("txt")
                .Grow(1)
                .Basis(Length::Px(0))
                .MinWidth(Length::Px(0))
                .Gap(2)
                .Children([&] {
                  d.ui.Text(label, "label")
                      .FontSize(12.5f)
                      .FontWeight(600)
                      .TextColor(d.kit.Color("text-primary"))
                      .SingleLine();
                  d.ui.Text(summary, "summary")
                      .FontSize(11.5f)
                      .TextColor(d.kit.Color("text-secondary"));
                });
            d.ui.Text(duration, "dur")
                .FontSize(11)
                .TabularFigures()
                .Shrink(0)
                .TextColor(d.kit.Color("text-tertiary"));
          });
          if (head.Clicked()) s.collapsed_stages[ck] = !collapsed;
          if (collapsed) return;
          d.ui.Column("stage-body")
              .Width(Pct(100))
              .Padding(gui::Insets{0, 12, 10, 12})
              .Gap(8)
              .Children([&] { StageBody(d, s, detail, key, state, steps, narrow, links); });
        });
      });
}

}  // namespace

std::string_view RibbonLabel(std::string_view stage) {
  for (const StageLabels& l : kStageLabels) {
    if (l.stage == stage) return l.ribbon;
  }
  return stage;
}

std::string_view TimelineLabel(std::string_view stage, const TraceSummary& trace) {
  if (stage == "capture") {
    const std::string& origin = trace.Origin;
    if (FailedRead(trace)) return "① Capture · 读取失败";
    if (origin == "action") return "① Capture · Action 生成";
    if (origin == "remote" || origin == "external") return "① Receive · 远端接收";
    if (origin == "host_block") return "① Capture · 捕获前阻断";
    return "① Capture · 本机捕获";
  }
  for (const StageLabels& l : kStageLabels) {
    if (l.stage == stage) return l.timeline;
  }
  return stage;
}

std::string_view StageGlyph(std::string_view state) {
  if (state == "ok" || state == "dedup") return "✓";
  if (state == "active" || state == "pending" || state == "in_flight") return "●";
  if (state == "warn" || state == "partial" || state == "blocked" || state == "terminated") {
    return "!";
  }
  if (state == "unknown") return "?";
  if (state == "failed") return "×";
  return "·";
}

void StageRibbon(const Draw& d, WorkspaceState& s, const TraceDetail& detail, int64_t now_ms) {
  d.ui.Row("ribbon")
      .Wrap()
      .Gap(4)
      .AlignItems(gui::Align::kCenter)
      .Margin(gui::Insets{.top = 2})
      .Children([&] {
        for (size_t i = 0; i < std::size(kStages); ++i) {
          std::string_view key = kStages[i];
          std::string_view state = StageState(detail.Trace.Stages, key);
          if (i > 0) {
            d.ui.Box(gui::Key::Index(static_cast<int64_t>(i)))
                .Size(Length::Px(8), Length::Px(1))
                .Background(d.p.sep)
                .Shrink(0);
          }
          std::string label = Tr(d.v, RibbonLabel(key));
          gui::El chip = d.ui.Row(gui::Key::Item(std::string("p-") + std::string(key)));
          chip.Height(Length::Px(24))
              .Padding(0, 8)
              .Gap(5)
              .Radius(6)
              .AlignItems(gui::Align::kCenter)
              .Shrink(0)
              .AccessibleName(label)
              .Role(gui::Role::kButton);
          chip.Background(chip.Hovered() ? d.p.card_hover_bg : d.p.pill_bg);
          chip.Border(1, chip.Hovered() ? d.kit.Color("border-button-hover") : d.p.sep);
          if (IdleState(state)) chip.Opacity(0.56f);
          chip.Children([&] {
            d.ui.Box("dot")
                .Size(Length::Px(6), Length::Px(6))
                .Radius(999)
                .Background(StageDotColor(d.kit, state, d.p));
            d.ui.Text(label, "t")
                .FontSize(11)
                .FontWeight(500)
                .TextColor(d.kit.Color("text-primary"))
                .SingleLine();
          });
          if (chip.Clicked()) {
            s.show_structured = false;
            s.collapsed_stages[CollapseKey(detail, key)] = false;
            s.highlight_stage = std::string(key);
            s.highlight_until = now_ms + kHighlightMs;
          }
        }
      });
}

void CopyTimeline(const Draw& d, WorkspaceState& s, const TraceDetail& detail, bool narrow,
                  int64_t now_ms, const StageLinks& links) {
  for (std::string_view key : kStages) {
    StageCard(d, s, detail, key, Tr(d.v, TimelineLabel(key, detail.Trace)),
              StageState(detail.Trace.Stages, key), key == "end", narrow, now_ms, links);
  }
}

void SystemTimeline(const Draw& d, WorkspaceState& s, const TraceDetail& detail, bool narrow,
                    int64_t now_ms, const StageLinks& links) {
  d.ui.Column("system").Width(Pct(100)).Gap(10).Children([&] {
    if (detail.Steps.empty()) {
      StageCard(d, s, detail, detail.Trace.EntryType, StepTypeLabel(d.v, detail.Trace.EntryType),
                "ok", true, narrow, now_ms, links);
      return;
    }
    for (size_t i = 0; i < detail.Steps.size(); ++i) {
      const Step& step = detail.Steps[i];
      bool last = i + 1 == detail.Steps.size();
      d.ui.Row(gui::Key::Item("sys-" + std::to_string(step.Seq)))
          .Width(Pct(100))
          .Gap(10)
          .Children([&] {
            Rail(d, step.Status, last);
            d.ui.Column("card")
                .Grow(1)
                .Basis(Length::Px(0))
                .MinWidth(Length::Px(0))
                .Padding(9, 12)
                .Gap(6)
                .Radius(10)
                .Background(d.p.card_bg)
                .Border(1, d.p.card_border)
                .Children([&] {
                  d.ui.Row("head").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
                    d.ui.Text(StepTypeLabel(d.v, step.Type), "label")
                        .FontSize(12.5f)
                        .FontWeight(600)
                        .TextColor(d.kit.Color("text-primary"))
                        .Grow(1)
                        .Basis(Length::Px(0))
                        .MinWidth(Length::Px(0));
                    d.ui.Text(FormatShortTime(step.AtMs), "time")
                        .FontSize(11)
                        .TabularFigures()
                        .TextColor(d.kit.Color("text-tertiary"));
                    StatusPill(d, StateLabel(d.v, step.Status), StageStateTone(step.Status),
                               "status");
                  });
                  if (std::vector<KV> kv = StepKV(d.v, step); !kv.empty()) KVGrid(d, kv, narrow);
                });
          });
    }
  });
}

}  // namespace zuvi::desktopui::audit
