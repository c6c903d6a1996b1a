#include "app/desktop/internal/desktopui/workspaces/audit/stage_body.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/receive_view.h"
#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;
using gui::Pct;

// clang-format off
constexpr std::string_view kAttributionNote = "ⓘ 归属规则：同一块经两条路径到达时，仅计入最先通过校验并写入组装的路径；各路径累计耗时与顶部「接收阶段耗时」口径独立。";
constexpr std::string_view kEvidenceNote = "ⓘ 证据边界：remote_received 仅证明对端已接收，不证明对端已写入系统剪贴板或粘贴；relay_stored 表示密文已存中转，对端接收尚未确认。";
// clang-format on

void RoutePill(const Draw& d, std::string_view label, std::string_view value, int tone,
               gui::Key key) {
  ToneColors c = AuditToneColors(d.kit, tone);
  bool neutral = tone < 1 || tone > 4;
  gui::Color bg = neutral ? d.p.card_bg : c.background;
  gui::Color fg = neutral ? d.kit.Color("text-secondary") : c.text;
  d.ui.Row(key)
      .Padding(2, 8)
      .Gap(5)
      .Radius(6)
      .AlignItems(gui::Align::kCenter)
      .Shrink(0)
      .Background(bg)
      .Border(1, fg.WithAlpha(0.24f))
      .Children([&] {
        d.ui.Text(label, "l")
            .FontSize(10.5f)
            .FontWeight(700)
            .TabularFigures()
            .SingleLine()
            .TextColor(fg);
        d.ui.Text(value, "v").FontSize(11).SingleLine().TextColor(fg);
      });
}

void LineageBanner(const Draw& d, std::string_view message, std::string_view link, bool available,
                   const std::string& trace_id, const StageLinks& links, gui::Key key) {
  d.ui.Row(key)
      .Width(Pct(100))
      .Padding(8, 10)
      .Gap(10)
      .AlignItems(gui::Align::kCenter)
      .Background(d.p.banner_bg)
      .Radius(8)
      .Border(1, d.p.banner_border)
      .Children([&] {
        d.ui.Text(message, "msg")
            .FontSize(11.5f)
            .TextColor(d.p.banner_fg)
            .Grow(1)
            .Basis(Length::Px(0))
            .MinWidth(Length::Px(0));
        if (!available || !links.follow) {
          d.ui.Text(Tr(d.v, "已不可用"), "gone")
              .FontSize(11)
              .TextColor(d.kit.Color("text-tertiary"));
          return;
        }
        gui::El btn = d.kit.Button(
            d.ui, link, {.Variant = desktopkit::ButtonLink, .Size = desktopkit::SizeSmall});
        if (btn.Clicked()) links.follow(trace_id);
      });
}

void TargetRow(const Draw& d, const Attempt& a, const Target& t, std::span<const Step* const> steps,
               bool last) {
  const ViewState& v = d.v;
  auto [route, path] = TargetRoute(a, t, steps);
  std::string id = "tg-" + t.TargetID + "-" + t.BackendID;
  gui::El row = d.ui.Column(gui::Key::Item(id));
  row.Width(Pct(100)).Padding(9, 11).Gap(6);
  if (!last) row.Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
  row.Children([&] {
    d.ui.Row("top").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      d.ui.Text(TargetName(v, t.TargetID), "name")
          .FontSize(12.5f)
          .FontWeight(600)
          .SingleLine()
          .TextColor(d.kit.Color("text-primary"))
          .Shrink(1)
          .MinWidth(Length::Px(0));
      if (!t.BackendID.empty()) NeutralChip(d, t.BackendID, "backend");
      StatusPill(d, ReceiptLabel(v, t.ReceiptStage, t.Status), ReceiptTone(t), "receipt");
    });
    d.ui.Row("routes").Wrap().Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
      bool any = false;
      std::string receipt = ReceiptLabel(v, t.ReceiptStage, t.Status);
      if (route == "lan_direct") {
        RoutePill(d, Tr(v, "局域网直传"), receipt, ReceiptTone(t), "lan");
        any = true;
      }
      if (!t.P2POutcome.empty()) {
        std::string label = "P2P";
        if (std::string p = TransportPathLabel(v, path); !p.empty()) label += " · " + p;
        int tone = RouteOutcomeTone(t.P2POutcome);
        if (tone == 1 && path == "derp") tone = 3;
        RoutePill(d, label, RouteOutcomeLabel(v, t.P2POutcome), tone, "p2p");
        any = true;
      }
      if (!t.RelayOutcome.empty()) {
        RoutePill(d, Tr(v, "中转"), RouteOutcomeLabel(v, t.RelayOutcome), 2, "relay");
        any = true;
      }
      if (!t.ReasonCode.empty()) {
        RoutePill(d, Tr(v, "策略"), ReasonLabel(v, t.ReasonCode), 3, "policy");
        any = true;
      }
      if (!any) RoutePill(d, TargetPhaseTag(t), receipt, ReceiptTone(t), "phase");
    });
  });
}

void AttemptBox(const Draw& d, const Attempt& a, std::span<const Step* const> steps) {
  const ViewState& v = d.v;
  std::string id = "att-" + a.AttemptID;
  d.ui.Column(gui::Key::Item(id))
      .Width(Pct(100))
      .Radius(9)
      .Border(1, d.p.sep)
      .Background(d.p.card_subtle_bg)
      .Clip()
      .Children([&] {
        d.ui.Row("head")
            .Width(Pct(100))
            .Padding(7, 11)
            .Gap(8)
            .Wrap()
            .AlignItems(gui::Align::kCenter)
            .Background(d.p.inset_bg)
            .Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true})
            .Children([&] {
              d.ui.Row("left")
                  .Gap(7)
                  .AlignItems(gui::Align::kCenter)
                  .Grow(1)
                  .Basis(Length::Px(0))
                  .Children([&] {
                    d.ui.Text(TriggerLabel(v, a.Trigger), "trigger")
                        .FontSize(11.5f)
                        .FontWeight(600)
                        .SingleLine()
                        .TextColor(d.kit.Color("text-primary"));
                    if (!a.AttemptID.empty()) NeutralChip(d, ShortID(a.AttemptID), "id");
                  });
              if (!a.OperationID.empty()) {
                NeutralChip(d, "op=" + ShortID(a.OperationID), "op");
              } else if (a.InFlight) {
                StatusPill(d, Tr(v, "进行中"), 2, "inflight");
              }
            });
        if (a.Targets.empty()) {
          d.ui.Row("none")
              .Width(Pct(100))
              .Padding(9, 11)
              .Gap(8)
              .AlignItems(gui::Align::kCenter)
              .Children([&] {
                std::string text =
                    a.ReasonCode.empty() ? a.Disposition : ReasonLabel(v, a.ReasonCode);
                d.ui.Text(text, "t")
                    .FontSize(11.5f)
                    .TextColor(d.kit.Color("text-secondary"))
                    .Grow(1)
                    .Basis(Length::Px(0));
                if (!a.Disposition.empty()) NeutralChip(d, a.Disposition, "disp");
              });
          return;
        }
        for (size_t i = 0; i < a.Targets.size(); ++i) {
          TargetRow(d, a, a.Targets[i], steps, i + 1 == a.Targets.size());
        }
      });
}

void SubRowView(const Draw& d, const Step& step) {
  SubRow sub = SubRowDetails(d.v, step);
  std::string id = "step-" + std::to_string(step.Seq);
  d.ui.Row(gui::Key::Item(id))
      .Width(Pct(100))
      .Padding(7, 9)
      .Gap(10)
      .Radius(8)
      .Background(d.p.card_subtle_bg)
      .Border(1, d.p.sep)
      .AlignItems(gui::Align::kStart)
      .Children([&] {
        d.ui.Column("main")
            .Grow(1)
            .Basis(Length::Px(0))
            .MinWidth(Length::Px(0))
            .Gap(2)
            .Children([&] {
              d.ui.Row("top").Gap(6).Wrap().AlignItems(gui::Align::kCenter).Children([&] {
                if (!sub.tag.empty()) NeutralChip(d, sub.tag, "tag");
                d.ui.Text(sub.title, "title")
                    .FontSize(12)
                    .FontWeight(600)
                    .TextColor(d.kit.Color("text-primary"));
              });
              if (!sub.detail.empty()) {
                d.ui.Text(sub.detail, "detail")
                    .FontSize(11.5f)
                    .TextColor(d.kit.Color("text-secondary"));
              }
            });
        d.ui.Column("right").Shrink(0).AlignItems(gui::Align::kEnd).Gap(3).Children([&] {
          StatusPill(d, StateLabel(d.v, step.Status), StageStateTone(step.Status), "status");
          if (step.DurationMs > 0) {
            d.ui.Text(std::to_string(step.DurationMs) + " ms", "dur")
                .FontSize(11)
                .TabularFigures()
                .TextColor(d.kit.Color("text-tertiary"));
          }
        });
      });
}

void Note(const Draw& d, std::string_view text, gui::Key key) {
  d.ui.Text(text, key).FontSize(11).TextColor(d.kit.Color("text-tertiary"));
}

void KVCell(const Draw& d, const KV& kv, gui::Key key, bool grows) {
  gui::El cell = d.ui.Column(key);
  cell.Gap(2);
  if (grows) {
    cell.Grow(1).Basis(Length::Px(0)).MinWidth(Length::Px(0));
  } else {
    cell.Width(Pct(100));
  }
  cell.Children([&] {
    d.ui.Text(kv.first, "k").FontSize(11).TextColor(d.kit.Color("text-tertiary"));
    d.ui.Text(kv.second, "v")
        .FontSize(12)
        .FontWeight(500)
        .TabularFigures()
        .TextColor(d.kit.Color("text-primary"));
  });
}

}  // namespace

void KVGrid(const Draw& d, const std::vector<KV>& pairs, bool compact) {
  bool one_column = compact || pairs.size() == 1;
  d.ui.Column("kv").Width(Pct(100)).Gap(one_column ? 7 : 8).Children([&] {
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (one_column) {
        KVCell(d, pairs[i], gui::Key::Item("r-" + std::to_string(i)), false);
        continue;
      }
      if (i % 2 != 0) continue;
      d.ui.Row(gui::Key::Item("row-" + std::to_string(i)))
          .Width(Pct(100))
          .Gap(18)
          .AlignItems(gui::Align::kStart)
          .Children([&] {
            for (size_t j = i; j < std::min(i + 2, pairs.size()); ++j) {
              KVCell(d, pairs[j], gui::Key::Item("c-" + std::to_string(j)), true);
            }
          });
    }
  });
}

int ReceiptTone(const Target& t) {
  const std::string& r = t.ReceiptStage;
  if (r == "remote_received") return 1;
  if (r == "relay_stored" || r == "local_written") return 2;
  if (r == "remote_discarded") return 3;
  if (t.Status == "failed") return 4;
  if (t.Status == "unknown") return 3;
  return 0;
}

int RouteOutcomeTone(std::string_view o) {
  if (o == "ok" || o == "delivered" || o == "remote_received") return 1;
  if (o == "failed" || o == "timeout" || o == "unknown" || o == "probe_timeout") return 3;
  return 2;
}

std::string TriggerLabel(const ViewState& v, std::string_view trigger) {
  if (trigger == "auto" || trigger == "automatic") return Tr(v, "自动分发");
  if (trigger == "manual" || trigger == "explicit") return Tr(v, "手动发送");
  if (trigger == "retry") return Tr(v, "手动重试");
  if (trigger.empty()) return Tr(v, "发送尝试");
  return std::string(trigger);
}

std::pair<std::string, std::string> TargetRoute(const Attempt& a, const Target& t,
                                                std::span<const Step* const> steps) {
  std::pair<std::string, std::string> out;
  for (const Step* s : steps) {
    if (s->AttemptID != a.AttemptID || !s->Meta) continue;
    const StepMeta& m = *s->Meta;
    if (m.TargetID != t.TargetID || m.BackendID != t.BackendID) continue;
    if (m.TransportPath.empty() && m.Route != "lan_direct") continue;
    if (s->Type == "sync.target_route") {
      out = {m.Route, m.TransportPath};
    } else if (s->Type == "sync.target_result") {
      out = {m.Route, m.TransportPath};
      break;
    }
  }
  return out;
}

std::string_view StageEmptyMessage(std::string_view state) {
  if (state == "skipped") return "已跳过该阶段。";
  if (state == "unknown") return "操作中断且无终态证据，结果未知。";
  if (state == "unavailable") return "该阶段不在当前版本覆盖范围内或未捕获到早期证据（不可用）。";
  return "该阶段无本机记录。";
}

void StageBody(const Draw& d, const WorkspaceState& s, const TraceDetail& detail,
               std::string_view stage, std::string_view state, std::span<const Step* const> steps,
               bool narrow, const StageLinks& links) {
  const ViewState& v = d.v;
  const TraceSummary& t = detail.Trace;
  if (stage == "capture" && !t.ParentTraceID.empty()) {
    LineageBanner(d, TrFill(v, "衍生自父追踪 #%s", {CompactAuditID(t.ParentTraceID)}),
                  Tr(v, "回到父追踪 →"), detail.ParentTraceAvailable, t.ParentTraceID, links,
                  "parent-banner");
  }
  std::vector<KV> kv = StageKV(v, stage, detail, steps, s.availability.RetentionDays);
  if (!kv.empty()) KVGrid(d, kv, narrow);
  bool received = stage == "capture" && t.Origin == "remote";
  if (received) {
    ReceiveTransferBox(d, ReceiveTransferOf(steps), narrow, "recv-transfer");
    Note(d, Tr(v, kAttributionNote), "recv-note");
  }
  bool attempts = stage == "sync" && !detail.Attempts.empty();
  if (attempts) {
    for (const Attempt& a : detail.Attempts) AttemptBox(d, a, steps);
    Note(d, Tr(v, kEvidenceNote), "ev-note");
  }
  bool sub_rows = stage == "processing" || stage == "use" || (stage == "sync" && !attempts);
  if (sub_rows) {
    for (const Step* step : steps) SubRowView(d, *step);
  }
  if (kv.empty() && !received && !attempts && (!sub_rows || steps.empty())) {
    d.ui.Text(Tr(v, StageEmptyMessage(state)), "empty")
        .FontSize(11.5f)
        .TextColor(d.kit.Color("text-secondary"));
  }
  if (stage == "commit" && !t.HistoryID.empty() && s.detail_history == HistoryState::kAvailable &&
      links.open_history) {
    d.ui.Row("jump-hist")
        .Width(Pct(100))
        .Justify(gui::Justify::kEnd)
        .Margin(gui::Insets{.top = 2})
        .Children([&] {
          gui::El btn =
              d.kit.Button(d.ui, TrFill(v, "跳转到历史条目 #%s →", {CompactAuditID(t.HistoryID)}),
                           {.Variant = desktopkit::ButtonLink, .Size = desktopkit::SizeSmall});
          if (btn.Clicked()) links.open_history(t.HistoryID);
        });
  }
  if (stage == "use") {
    for (size_t i = 0; i < detail.ChildTraceIDs.size(); ++i) {
      const std::string& child = detail.ChildTraceIDs[i];
      std::string id = "child-banner-" + std::to_string(i);
      LineageBanner(d, TrFill(v, "此操作产生了衍生追踪 #%s", {CompactAuditID(child)}),
                    Tr(v, "查看衍生追踪 →"), true, child, links, gui::Key::Item(id));
    }
  }
}

void FollowLineage(ViewState& v, const std::shared_ptr<AuditModel>& m, const std::string& id) {
  WorkspaceState& s = m->s;
  if (s.return_trace_id.empty()) s.return_trace_id = s.selected_id;
  SelectTrace(s, id);
  LoadAuditDetail(v, m, id, false);
}

}  // namespace zuvi::desktopui::audit
