#include "app/desktop/internal/desktopui/workspaces/audit/palette.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::audit {
namespace {

TEST(AuditTones, StatesToTones) {
  const std::pair<std::string, int> cases[] = {
      {"ok", 1},        {"dedup", 1},       {"active", 1},  {"pending", 2},
      {"in_flight", 2}, {"warn", 3},        {"partial", 3}, {"blocked", 3},
      {"unknown", 3},   {"terminated", 3},  {"failed", 4},  {"", 0},
      {"skipped", 0},   {"unavailable", 0}, {"OK", 0},      {"deleted", 0},
  };
  for (const auto& [state, tone] : cases) EXPECT_EQ(StageStateTone(state), tone) << state;
  EXPECT_EQ(StageMarkerTone("active"), 2);
  EXPECT_EQ(StageMarkerTone("failed"), 4);

  desktopkit::Kit kit = desktopkit::For(false);
  Palette p = NewPalette(kit);
  for (int tone : {-1, 0, 7}) {
    ToneColors c = AuditToneColors(kit, tone);
    EXPECT_EQ(c.background, kit.Color("background-tertiary-default")) << tone;
    EXPECT_EQ(c.text, kit.Color("text-secondary"));
  }
  EXPECT_EQ(AuditToneColors(kit, 4).accent, kit.Color("text-error-primary"));
  EXPECT_EQ(StageDotColor(kit, "active", p), kit.Color("accent-500")) << "active is blue as a dot";
  EXPECT_EQ(StageDotColor(kit, "skipped", p), p.skip_dot);
  MarkerColors neutral = AuditMarkerColors(kit, "whatever", p);
  EXPECT_EQ(neutral.fill, p.card_bg);
  EXPECT_EQ(neutral.ring, p.skip_dot);
  EXPECT_EQ(neutral.glyph, kit.Color("text-tertiary"));
  MarkerColors failed = AuditMarkerColors(kit, "failed", p);
  EXPECT_EQ(failed.fill, kit.Color("status-rose-background"));
  EXPECT_EQ(failed.ring, kit.Color("text-error-primary"));
}

TEST(AuditPalette, DarkModeUsesTranslucentAccents) {
  desktopkit::Kit light = desktopkit::For(false), dark = desktopkit::For(true);
  Palette l = NewPalette(light), d = NewPalette(dark);
  EXPECT_EQ(l.row_selected, light.Color("accent-50"));
  EXPECT_EQ(d.row_selected, dark.Color("accent-500").WithAlpha(0.14f));
  EXPECT_EQ(d.banner_bg, d.row_selected);
  EXPECT_EQ(d.card_subtle_bg, d.workspace_bg);
  EXPECT_EQ(l.card_border, light.Color("separator-border"));
  EXPECT_EQ(d.card_border, dark.Color("border-button-default"));
}

TEST(AuditListLook, OriginTilesBadgesAndMicroBars) {
  auto trace = [](std::string kind, std::string entry, std::string origin, std::string impact,
                  std::string content, bool incomplete) {
    TraceSummary t;
    t.Kind = std::move(kind);
    t.EntryType = std::move(entry);
    t.Origin = std::move(origin);
    t.Impact = std::move(impact);
    t.ContentType = std::move(content);
    t.Incomplete = incomplete;
    return t;
  };
  struct Case {
    TraceSummary t;
    std::string icon, family;
  };
  const Case cases[] = {
      {trace("system", "trust.device_revoked", "", "failed", "", true), "shield", "orange"},
      {trace("system", "trust.device_approved", "", "", "", true), "lock", "lime"},
      {trace("system", "audit.cleared", "", "", "", false), "shield", "blue"},
      {trace("", "", "remote", "unknown", "", false), "warning", "rose"},
      {trace("", "", "local_system", "", "", true), "warning", "rose"},
      {trace("", "", "host_block", "", "", false), "shield", "orange"},
      {trace("", "", "", "blocked", "", false), "shield", "orange"},
      {trace("", "", "action", "", "", false), "plugins", "purple"},
      {trace("", "", "external", "", "image", false), "download", "lime"},
      {trace("", "", "", "", "files", false), "file", "blue"},
      {trace("", "", "", "", "image", false), "image", "blue"},
      {trace("", "", "", "", "directory", false), "folder", "lime"},
      {trace("", "", "", "", "text", false), "text", "blue"},
  };
  for (const Case& c : cases) {
    OriginTile tile = OriginTileSpec(c.t);
    EXPECT_EQ(tile.icon, c.icon) << c.t.Kind << c.t.EntryType << c.t.Origin << c.t.Impact;
    EXPECT_EQ(tile.family, c.family);
  }

  EXPECT_EQ(ImpactBadgeSpec("blocked").key, "策略拦截");
  EXPECT_EQ(ImpactBadgeSpec("blocked").tone, 3);
  EXPECT_EQ(ImpactBadgeSpec("local_only").key, "仅本机");
  EXPECT_EQ(ImpactBadgeSpec("anything").tone, 0);
  EXPECT_EQ(ImpactBadgeSpec("received").tone, 2);

  TraceSummary sys = trace("system", "", "", "failed", "", false);
  EXPECT_EQ(MicroBarStates(sys), (std::vector<std::string>{"failed"}));
  sys.Impact = "synced";
  EXPECT_EQ(MicroBarStates(sys), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(MicroBarStates(TraceSummary{}).size(), 6u) << "six segments even when all empty";

  TraceSummary created;
  created.UpdatedMs = 9;
  EXPECT_EQ(TraceTimeMs(created), 9);
  created.CreatedMs = 5;
  EXPECT_EQ(TraceTimeMs(created), 5);
}

TEST(AuditListLook, TargetPhaseTags) {
  auto target = [](std::string kind, std::string backend, std::string p2p, std::string relay) {
    Target t;
    t.TargetKind = std::move(kind);
    t.BackendID = std::move(backend);
    t.P2POutcome = std::move(p2p);
    t.RelayOutcome = std::move(relay);
    return t;
  };
  EXPECT_EQ(TargetPhaseTag(target("channel", "builtin.p2p", "", "x")), "channel");
  EXPECT_EQ(TargetPhaseTag(target("device", "builtin.p2p", "", "relay_stored")), "relay");
  EXPECT_EQ(TargetPhaseTag(target("device", "builtin.p2p", "remote_received", "relay_stored")),
            "p2p");
  EXPECT_EQ(TargetPhaseTag(target("device", "cloud.x", "", "")), "cloud.x");
  EXPECT_EQ(TargetPhaseTag(target("", "", "", "")), "sync");
}

}  // namespace
}  // namespace zuvi::desktopui::audit
