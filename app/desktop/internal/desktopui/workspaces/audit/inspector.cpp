#include "app/desktop/internal/desktopui/workspaces/audit/inspector.h"

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/management.h"
#include "app/desktop/internal/desktopui/workspaces/audit/timeline.h"
#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"

namespace zuvi::desktopui::audit {

namespace {

// clang-format off
constexpr std::string_view kIncompleteNote = "审计记录不完整（%s）：部分在途步骤未收到终态回执，受影响结果已标记为「未知」。";
// clang-format on

using gui::Length;
using gui::Pct;

void CenteredLine(const Draw& d, std::string_view text, gui::Key key) {
  d.ui.Column(key)
      .Width(Pct(100))
      .Padding(48, 24)
      .Gap(8)
      .AlignItems(gui::Align::kCenter)
      .Children([&] {
        d.ui.Text(text, "t")
            .FontSize(13)
            .TextColor(d.kit.Color("text-secondary"))
            .TextAlign(gui::TextAlign::kCenter);
      });
}

gui::El SmallButton(const Draw& d, std::string_view text, desktopkit::ButtonProps props,
                    gui::Key key, float height, float radius) {
  gui::El el;
  d.ui.Box(key).Children([&] { el = d.kit.Button(d.ui, text, props); });
  el.Height(Length::Px(height)).Radius(radius);
  return el;
}

}  // namespace

InspectorFlags InspectorFlagsFor(float w) {
  InspectorFlags f;
  bool known = w > 0;
  f.inset = known && w < 540 ? 14 : 18;
  f.stacked = known && w < 460;
  f.narrow = known && w < 420;
  return f;
}

std::string SourceDisplay(const ViewState& v, const TraceSummary& t) {
  if (!t.SourceAppName.empty()) return t.SourceAppName;
  if (!t.SourceAppID.empty()) return t.SourceAppID;
  return OriginLabel(v, t.Origin);
}

const std::string& Inspector::JSONText(const TraceDetail& detail) {
  std::string key = detail.Trace.TraceID + "|" + std::to_string(detail.Trace.UpdatedMs) + "|" +
                    std::to_string(detail.Steps.size()) + "|" +
                    std::to_string(detail.Attempts.size());
  if (key != json_key_) {
    json_key_ = std::move(key);
    json_text_ = TraceDetailJSON(detail);
  }
  return json_text_;
}

void Inspector::JSONPanel(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
                          const TraceDetail& detail) {
  gui::Ui& ui = d.ui;
  const std::string& text = JSONText(detail);
  ui.Column("json")
      .Width(Pct(100))
      .Radius(10)
      .Background(d.p.card_bg)
      .Border(1, d.p.card_border)
      .Clip()
      .Children([&] {
        ui.Row("json-head")
            .Width(Pct(100))
            .Padding(9, 14)
            .Gap(10)
            .AlignItems(gui::Align::kCenter)
            .Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true})
            .Children([&] {
              ui.Text(Tr(v, "仅含白名单字段 · 零剪贴板正文 / 路径 / 设备地址 / 分享 URL"), "title")
                  .FontSize(11.5f)
                  .TextColor(d.kit.Color("text-secondary"))
                  .SingleLine()
                  .Grow(1)
                  .Basis(Length::Px(0))
                  .MinWidth(Length::Px(0));
              gui::El copy;
              ui.Box("copy-json").Shrink(0).Children([&] {
                copy = d.kit.Button(
                    ui, Tr(v, "复制 JSON"),
                    {.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall});
              });
              if (copy.Clicked() && m->copy_text) {
                m->copy_text(ui, v, text, Tr(v, "已复制 Trace JSON"));
              }
            });
        ui.Box("json-body").Width(Pct(100)).Padding(12, 14).Background(d.p.inset_bg).Children([&] {
          ui.Text(text, "t")
              .FontFamily("monospace")
              .FontSize(11.5f)
              .TabularFigures()
              .TextColor(d.kit.Color("text-secondary"));
        });
      });
}

void Inspector::Build(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
                      bool single, float width) {
  WorkspaceState& s = m->s;
  if (s.selected_id.empty()) {
    d.ui.Column("placeholder")
        .Width(Pct(100))
        .Padding(56, 24)
        .Gap(10)
        .AlignItems(gui::Align::kCenter)
        .Children([&] {
          d.ui.Box("tile")
              .Size(Length::Px(46), Length::Px(46))
              .Radius(13)
              .Background(d.p.inset_bg)
              .Center()
              .Children([&] {
                d.kit.Icon(d.ui, "shield", 22, "ic").TextColor(d.kit.Color("text-tertiary"));
              });
          d.ui.Text(Tr(v, "选择左侧追踪，查看本机可核验的生命周期证据"), "t")
              .FontSize(13)
              .TextColor(d.kit.Color("text-tertiary"))
              .TextAlign(gui::TextAlign::kCenter);
        });
    return;
  }
  if (s.detail_failed) {
    CenteredLine(d, Tr(v, "追踪详情不可用。"), "failed");
    return;
  }
  if (!s.detail) {
    CenteredLine(d, Tr(v, "正在加载追踪详情…"), "loading");
    return;
  }
  // A copy: the apply functions of this frame may replace the shown detail.
  TraceDetail detail = *s.detail;
  InspectorFlags fl = InspectorFlagsFor(width);
  Header(d, v, m, detail, single, fl);
  Body(d, v, m, detail, fl);
}

void Inspector::Header(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
                       const TraceDetail& detail, bool single, const InspectorFlags& fl) {
  WorkspaceState& s = m->s;
  const TraceSummary& t = detail.Trace;
  gui::Ui& ui = d.ui;
  gui::El header = ui.Column("inspector-header");
  header.Width(Pct(100)).Padding(gui::Insets{12, fl.inset, 10, fl.inset}).Gap(7);
  header.Background(d.p.workspace_bg).Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
  header.Children([&] {
    if (single) {
      desktopkit::ButtonProps props{.Variant = desktopkit::ButtonLink,
                                    .Size = desktopkit::SizeSmall};
      gui::El back;
      ui.Box("back").Children([&] { back = d.kit.Button(ui, Tr(v, "← 返回追踪列表"), props); });
      if (back.Clicked()) s.detail_open = false;
    }
    if (!s.return_trace_id.empty()) {
      gui::El ret = SmallButton(
          d, Tr(v, "返回原追踪"),
          {.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall, .Icon = "back"},
          "return", 26, 6);
      if (ret.Clicked()) {
        std::string id = s.return_trace_id;
        SelectTrace(s, id);
        s.return_trace_id.clear();
      }
    }
    gui::El top = fl.stacked ? ui.Column("top") : ui.Row("top");
    top.Width(Pct(100)).Gap(fl.stacked ? 7 : 10);
    if (!fl.stacked) top.Wrap().AlignItems(gui::Align::kCenter);
    top.Children([&] {
      // The title gives way down to nothing, the badge beside it never: the row is at least the
      // badge wide, so that the buttons wrap to a line of their own before they would cover it.
      // Stacked, the row is a line of the column, as high as its content.
      gui::El title = ui.Row("title");
      title.Gap(8).AlignItems(gui::Align::kCenter);
      if (fl.stacked) {
        title.Width(Pct(100)).Shrink(0);
      } else {
        title.Grow(1).Basis(Length::Px(0)).Shrink(1);
      }
      title.Children([&] {
        ui.Text(TraceTitle(v, t), "text")
            .FontSize(14.5f)
            .FontWeight(700)
            .TextColor(d.kit.Color("text-primary"))
            .SingleLine()
            .Shrink(1)
            .MinWidth(Length::Px(0));
        ImpactBadgeView(d, t);
      });
      ui.Row("actions").Gap(6).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
        if (!t.HistoryID.empty() && m->resend) {
          if (s.detail_history == HistoryState::kAvailable) {
            gui::El resend = SmallButton(
                d, Tr(v, "重新发送"),
                {.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall, .Icon = "send"},
                "resend", 28, 7);
            if (resend.Clicked()) m->resend(v, t.HistoryID);
          } else {
            SmallButton(d, Tr(v, "重新发送不可用"),
                        {.Variant = desktopkit::ButtonQuiet,
                         .Size = desktopkit::SizeSmall,
                         .Disabled = true},
                        "resend", 28, 7);
          }
        }
        ManagementStatus st = Status(v, s);
        bool disabled = st.unavailable || st.export_busy || !s.management.exporter;
        gui::El exp = SmallButton(d, Tr(v, "导出"),
                                  {.Variant = desktopkit::ButtonSecondary,
                                   .Size = desktopkit::SizeSmall,
                                   .Icon = "download",
                                   .Label = Tr(v, "导出此追踪"),
                                   .Tooltip = Tr(v, "导出此追踪"),
                                   .Disabled = disabled},
                                  "export", 28, 7);
        if (exp.Clicked() && !disabled && s.management.export_since == 0) {
          OpenExport(s, "selected");
        }
      });
    });
    // Meta row: time and source, the trace ID chip (copies the whole ID), the history chip.
    ui.Row("meta")
        .Height(Length::Px(22))
        .Gap(6)
        .AlignItems(gui::Align::kCenter)
        .Shrink(1)
        .Children([&] {
          std::string meta =
              FormatFullTime(TraceTimeMs(t)) + " · " + Tr(v, "来源：") + SourceDisplay(v, t);
          ui.Text(meta, "when")
              .FontSize(11.5f)
              .TabularFigures()
              .SingleLine()
              .Shrink(1)
              .MinWidth(Length::Px(0))
              .TextColor(d.kit.Color("text-secondary"));
          gui::El chip = ui.Row("trace-id");
          chip.Height(Length::Px(20))
              .Padding(0, 6)
              .Gap(4)
              .Radius(5)
              .Background(d.p.inset_bg)
              .AlignItems(gui::Align::kCenter)
              .Shrink(0)
              .AccessibleName(Tr(v, "复制 Trace ID"));
          chip.Border(1, chip.Hovered() ? d.kit.Color("border-button-hover") : d.p.sep);
          chip.Children([&] {
            ui.Text(ShortID(t.TraceID), "t")
                .FontSize(10.5f)
                .TabularFigures()
                .TextColor(d.kit.Color("text-secondary"))
                .SingleLine();
            d.kit.Icon(ui, "copy", 10, "ic").TextColor(d.kit.Color("text-tertiary"));
          });
          if (chip.Clicked() && m->copy_text) {
            m->copy_text(ui, v, t.TraceID, Tr(v, "已复制 Trace ID"));
          }
          if (!t.HistoryID.empty()) {
            std::string text = "#" + CompactAuditID(t.HistoryID);
            if (s.detail_history == HistoryState::kRemoved) text += Tr(v, " · 已移除");
            NeutralChip(d, text, "history");
          }
        });
    if (t.Kind != "system") {
      StageRibbon(d, s, detail, v.live ? v.live->Now() : 0);
    }
  });
}

void Inspector::Body(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
                     const TraceDetail& detail, const InspectorFlags& fl) {
  WorkspaceState& s = m->s;
  const TraceSummary& t = detail.Trace;
  gui::Ui& ui = d.ui;
  int64_t now = v.live ? v.live->Now() : 0;
  ui.Column("body")
      .Width(Pct(100))
      .Padding(gui::Insets{12, fl.inset, 24, fl.inset})
      .Gap(11)
      .Children([&] {
        if (t.Incomplete) {
          devices::SurfaceColors c = devices::DeviceWarnBannerSurface(d.kit);
          ui.Row("incomplete")
              .Width(Pct(100))
              .Padding(9, 12)
              .Gap(9)
              .AlignItems(gui::Align::kStart)
              .Radius(9)
              .Background(c.fill)
              .Border(1, c.border)
              .Children([&] {
                d.kit.Icon(ui, "warning", 14, "ic").TextColor(c.text).Shrink(0);
                ui.Text(TrFill(v, kIncompleteNote, {ReasonLabel(v, t.IncompleteReason)}), "t")
                    .FontSize(11.5f)
                    .TextColor(c.text)
                    .Grow(1)
                    .Basis(Length::Px(0))
                    .MinWidth(Length::Px(0));
              });
        }
        ui.Row("view").Width(Pct(100)).Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
          ui.Text(Tr(v, s.show_structured ? "白名单结构化字段" : "阶段证据时间线"), "label")
              .FontSize(11.5f)
              .FontWeight(600)
              .TextColor(d.kit.Color("text-secondary"))
              .Grow(1)
              .MinWidth(Length::Px(100))
              .SingleLine();
          std::string mode = s.show_structured ? "json" : "timeline";
          desktopkit::SegmentedControlProps props{
              .Items = {{.Value = "timeline", .Label = Tr(v, "时间线")},
                        {.Value = "json", .Label = Tr(v, "白名单 JSON")}},
              .Label = Tr(v, "详情视图模式")};
          d.kit.ToolbarSegmentedControl(ui, &mode, props);
          s.show_structured = mode == "json";
        });
        if (s.show_structured) {
          JSONPanel(d, v, m, detail);
        } else {
          StageLinks links;
          links.follow = [&v, &m](const std::string& id) { FollowLineage(v, m, id); };
          if (m->open_history) {
            links.open_history = [&v, &m](const std::string& id) { m->open_history(v, id); };
          }
          if (t.Kind == "system") {
            SystemTimeline(d, s, detail, fl.narrow, now, links);
          } else {
            CopyTimeline(d, s, detail, fl.narrow, now, links);
          }
        }
      });
}

}  // namespace zuvi::desktopui::audit
