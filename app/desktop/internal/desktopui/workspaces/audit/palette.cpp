#include "app/desktop/internal/desktopui/workspaces/audit/palette.h"

#include <array>

#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"

namespace zuvi::desktopui::audit {
namespace {

struct ToneTokens {
  std::string_view background, text, accent;
};

constexpr std::array<ToneTokens, 5> kTones{{
    {"background-tertiary-default", "text-secondary", "text-tertiary"},
    {"status-lime-background", "status-lime-text", "notification-success-foreground"},
    {"status-blue-background", "status-blue-text", "accent-500"},
    {"status-yellow-background", "status-yellow-text", "status-yellow-text"},
    {"status-rose-background", "status-rose-text", "text-error-primary"},
}};

struct StateTone {
  std::string_view state;
  int tone;
};

constexpr std::array<StateTone, 11> kStateTones{{
    {"ok", 1},
    {"dedup", 1},
    {"active", 1},
    {"pending", 2},
    {"in_flight", 2},
    {"warn", 3},
    {"partial", 3},
    {"blocked", 3},
    {"unknown", 3},
    {"terminated", 3},
    {"failed", 4},
}};

struct Impact {
  std::string_view impact;
  ImpactBadge badge;
};

constexpr std::array<Impact, 8> kImpacts{{
    {"failed", {"失败", 4}},
    {"synced", {"已同步", 1}},
    {"system", {"系统事件", 0}},
    {"blocked", {"策略拦截", 3}},
    {"unknown", {"结果未知", 3}},
    {"partial", {"部分完成", 3}},
    {"pending", {"待确认", 2}},
    {"received", {"对端接收", 2}},
}};

}  // namespace

Palette NewPalette(const desktopkit::Kit& kit) {
  const bool dark = kit.Dark;
  gui::Color workspace = kit.WorkspaceCanvas();
  gui::Color accent = kit.Color("accent-500");
  return Palette{
      .workspace_bg = workspace,
      .card_bg = kit.CardSurface(),
      .card_subtle_bg = dark ? workspace : kit.Color("background-secondary-default"),
      .card_hover_bg = kit.Color("background-primary-hover"),
      .row_hover_bg = kit.Color("background-secondary-hover"),
      .pill_bg = kit.SubtleCardSurface(),
      .inset_bg = kit.Color("background-secondary-default"),
      .sep = kit.Color("separator-border"),
      .card_border = devices::DeviceCardBorder(kit),
      .row_selected = dark ? accent.WithAlpha(0.14f) : kit.Color("accent-50"),
      .accent_bar = accent,
      .skip_dot = kit.Color("text-tertiary").WithAlpha(0.45f),
      .banner_bg = dark ? accent.WithAlpha(0.14f) : kit.Color("accent-50"),
      .banner_border = dark ? kit.Color("accent-400").WithAlpha(0.32f) : kit.Color("accent-200"),
      .banner_fg = kit.Color(dark ? "accent-400" : "accent-600"),
  };
}

ToneColors AuditToneColors(const desktopkit::Kit& kit, int tone) {
  const ToneTokens& t = kTones[(tone >= 1 && tone <= 4) ? tone : 0];
  return {kit.Color(t.background), kit.Color(t.text), kit.Color(t.accent)};
}

int StageStateTone(std::string_view state) {
  for (const StateTone& row : kStateTones) {
    if (row.state == state) return row.tone;
  }
  return 0;
}

int StageMarkerTone(std::string_view state) {
  return state == "active" ? 2 : StageStateTone(state);
}

gui::Color StageDotColor(const desktopkit::Kit& kit, std::string_view state, const Palette& p) {
  int tone = StageMarkerTone(state);
  return tone == 0 ? p.skip_dot : AuditToneColors(kit, tone).accent;
}

MarkerColors AuditMarkerColors(const desktopkit::Kit& kit, std::string_view state,
                               const Palette& p) {
  int tone = StageMarkerTone(state);
  if (tone == 0) return {p.card_bg, p.skip_dot, kit.Color("text-tertiary")};
  ToneColors c = AuditToneColors(kit, tone);
  return {c.background, c.accent, c.text};
}

std::string TargetPhaseTag(const Target& t) {
  if (t.TargetKind == "channel") return "channel";
  if (!t.RelayOutcome.empty() && t.P2POutcome != "remote_received") return "relay";
  if (t.BackendID.find("p2p") != std::string::npos) return "p2p";
  if (!t.BackendID.empty()) return t.BackendID;
  return "sync";
}

int64_t TraceTimeMs(const TraceSummary& t) { return t.CreatedMs > 0 ? t.CreatedMs : t.UpdatedMs; }

OriginTile OriginTileSpec(const TraceSummary& t) {
  if (t.Kind == "system") {
    const std::string& e = t.EntryType;
    if (e.find("revoked") != std::string::npos || e.find("removed") != std::string::npos) {
      return {"shield", "orange"};
    }
    if (e.starts_with("trust.")) return {"lock", "lime"};
    return {"shield", "blue"};
  }
  if (t.Incomplete || t.Impact == "failed" || t.Impact == "unknown") return {"warning", "rose"};
  if (FailedRead(t)) return {"warning", "rose"};
  if (t.Origin == "host_block" || t.Impact == "blocked") return {"shield", "orange"};
  if (t.Origin == "action") return {"plugins", "purple"};
  if (t.Origin == "remote" || t.Origin == "external") return {"download", "lime"};
  if (t.ContentType == "files") return {"file", "blue"};
  if (t.ContentType == "image") return {"image", "blue"};
  if (t.ContentType == "directory") return {"folder", "lime"};
  return {"text", "blue"};
}

ImpactBadge ImpactBadgeSpec(std::string_view impact) {
  for (const Impact& row : kImpacts) {
    if (row.impact == impact) return row.badge;
  }
  return {"仅本机", 0};
}

ImpactBadge TraceBadgeSpec(const TraceSummary& t) {
  if (FailedRead(t)) return {"读取失败", 4};
  return ImpactBadgeSpec(t.Impact);
}

std::vector<std::string> MicroBarStates(const TraceSummary& t) {
  if (t.Kind == "system") {
    if (t.Impact == "failed" || t.Impact == "blocked") return {t.Impact};
    return {"ok"};
  }
  const StageSummary& s = t.Stages;
  return {s.Capture, s.Processing, s.Commit, s.Sync, s.Use, s.End};
}

}  // namespace zuvi::desktopui::audit
