#include <map>
#include <set>

#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/policy.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"
#include "internal/identity/identity.h"

namespace zuvi::desktopui::devices {
namespace {

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

bool Customised(const DeviceBinding& b) {
  for (const std::string* d : {&b.policy.text, &b.policy.images, &b.policy.files}) {
    if (!d->empty() && *d != "bidirectional") return true;
  }
  return false;
}

// What the page computes once before drawing.
struct PageFacts {
  AggregateStatus status;
  std::vector<DeviceBinding> paths;  // authorized, in record order
  std::optional<PendingDevice> request;
  std::vector<std::string> free_channels;
  bool all_paused = false;
  std::string summary;
};

PageFacts Facts(const ViewState& v, const Device& d) {
  PageFacts f;
  f.status = DeviceAggregateStatus(v, d);
  std::set<std::string> bound;
  for (const DeviceBinding& b : d.bindings) {
    bound.insert(b.instance_id);
    if (b.state == "authorized") f.paths.push_back(b);
  }
  if (const PendingDevice* p = FindPending(v, d.id)) f.request = *p;
  for (const SyncChannel& s : LiveRoster(v).sync_channels) {
    if (s.pairing && s.state == "running" && !bound.contains(s.id)) f.free_channels.push_back(s.id);
  }
  f.all_paused = !f.paths.empty();
  for (const DeviceBinding& b : f.paths) f.all_paused = f.all_paused && !b.sync_enabled;
  for (const DeviceBinding& b : f.paths) {
    if (b.connection == "connected" && b.sync_enabled) {
      f.summary = ConnectionSummaryText(v, b);
      break;
    }
  }
  if (f.summary.empty()) {
    for (const DeviceBinding& b : f.paths) {
      if (!b.last_checked.empty()) {
        f.summary = ConnectionSummaryText(v, b);
        break;
      }
    }
  }
  return f;
}

std::pair<std::string, int> PathStatus(const ViewState& v, const DeviceBinding& b) {
  if (!b.sync_enabled) return {Tr(v, "已暂停"), kToneNeutral};
  if (b.connection == "connected") {
    return {Joined({Tr(v, "已连接"), BindingPathLabel(v, b.connection_path),
                    b.latency_ms > 0 ? Fill(v, "%d ms", {std::to_string(b.latency_ms)}) : ""}),
            kToneSuccess};
  }
  if (b.connection == "connecting") return {Tr(v, "正在重连…"), kToneWarning};
  return {Tr(v, "未连接"), kToneNeutral};
}

void Hero(const DetailContext& c, const Device& d, const PageFacts& f) {
  ViewState& v = c.v;
  bool shown_busy = PagesBusy(v);
  SectionCard(c.kit, c.ui, "hero").Children([&] {
    c.ui.Row("hero-row").Wrap().Gap(14).AlignItems(gui::Align::kCenter).Children([&] {
      const std::string name = d.DisplayName();
      HeroIdentity(
          c, {.icon = [&] { DeviceAvatar(c.v, c.kit, c.ui, 54, d, c.kit.CardSurface(), "ic"); },
              .name = name,
              .after_name =
                  [&] {
                    if (RenameButton(c)) {
                      devices::State(v).renaming = true;
                      devices::State(v).rename_draft = d.user_name.empty() ? name : d.user_name;
                    }
                    StatusPill(c.kit, c.ui, f.status.label, f.status.tone, "st");
                  },
              .below_name =
                  [&] {
                    if (!d.user_name.empty() && !d.reported_name.empty() &&
                        d.user_name != d.reported_name) {
                      TypeText(c.ui, Tr(v, "对方自报：") + d.reported_name, "reported",
                               "caption-1-regular", c.kit.Color("text-secondary"))
                          .SingleLine();
                    }
                  },
              .specs =
                  [&] {
                    std::string seen = DisplayRelativeTime(v, d.last_seen);
                    HeroDeviceSpecs(c, d, {[&] {
                                      if (!seen.empty()) {
                                        SpecChip(c.kit, c.ui, "", Tr(v, "最近活动"), seen, false,
                                                 "seen");
                                      }
                                      if (!f.summary.empty()) {
                                        SpecChip(c.kit, c.ui, "", "", f.summary, false, "conn");
                                      }
                                    }});
                  }});
      c.ui.Row("hero-acts").Gap(8).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
        if (f.paths.size() > 1 &&
            c.kit
                .DressButton(c.ui, c.ui.Button("toggle-all-paths"),
                             Tr(v, f.all_paused ? "恢复全部路径" : "暂停全部路径"),
                             {.Size = desktopkit::SizeSmall, .Disabled = shown_busy})
                .Clicked() &&
            !MutationRunning(v)) {
          c.actions.SetAllBindingsSync(v, f.paths, f.all_paused);
        }
        if (OutlineDangerButton(c.kit, c.ui, Tr(v, "移除设备"), "", shown_busy, "remove-device")
                .Clicked() &&
            !MutationRunning(v)) {
          c.actions.ConfirmRemoveDevice(v, d);
        }
      });
    });
  });
}

void InlineApproval(const DetailContext& c, const PendingDevice& p) {
  ViewState& v = c.v;
  bool shown_busy = PagesBusy(v);
  SurfaceColors accent = DeviceAccentSurface(c.kit);
  c.ui.Column("inline-approve")
      .Padding(16, 18)
      .Radius(14)
      .Gap(12)
      .Background(accent.fill)
      .Border(1.5f, accent.border)
      .Children([&] {
        c.ui.Row("head").Gap(8).AlignItems(gui::Align::kStart).Children([&] {
          c.kit.Icon(c.ui, "shield", 16, "ic").TextColor(c.kit.Color("accent-500")).Shrink(0);
          c.ui.Column("txt").Gap(2).Grow(1).MinWidth(0).Children([&] {
            TypeText(c.ui, Tr(v, "待批准新同步路径：") + PendingPathNames(v, p), "t", "body-medium",
                     c.kit.Color("text-primary"));
            CaptionText(c.kit, c.ui,
                        Tr(v, "此设备已受信任，但新增同步路径仍需核对指纹并显式批准。"), "s");
          });
        });
        FingerprintPanel(c, "path-" + p.id, p.fingerprint, 0);
        c.ui.Row("acts").Gap(8).Justify(gui::Justify::kEnd).Children([&] {
          if (OutlineDangerButton(c.kit, c.ui, Tr(v, "拒绝"), "", shown_busy, "deny-path")
                  .Clicked() &&
              !MutationRunning(v)) {
            c.actions.RejectPendingPaths(v, p.id);
          }
          if (ApproveButton(c.kit, c.ui, Tr(v, "接受"), shown_busy, "approve-path").Clicked() &&
              !MutationRunning(v)) {
            c.actions.Approve(v, p.id, true);
          }
        });
      });
}

void PathCard(const DetailContext& c, const Device& d, const DeviceBinding& b, size_t n) {
  ViewState& v = c.v;
  bool shown_busy = PagesBusy(v);
  const SyncChannel* channel = FindSyncChannel(v, b.instance_id);
  bool stopped = channel && channel->state != "running";
  auto [status, tone] = PathStatus(v, b);
  std::string name = ChannelDisplayName(v, b.instance_id);
  bool expanded = PathExpanded(v, b.id, n);
  bool customised = Customised(b);
  std::vector<std::string> meta{b.implementation_id};
  if (!b.last_checked.empty()) {
    meta.push_back(Tr(v, "上次检测 ") + DisplayRelativeTime(v, b.last_checked));
  }
  if (!b.last_active.empty()) {
    meta.push_back(Tr(v, "最近活动 ") + DisplayRelativeTime(v, b.last_active));
  }
  gui::El card = c.ui.Column(gui::Key::Item("path-" + b.id));
  card.Radius(12).Background(c.kit.SubtleCardSurface()).Border(1, DeviceCardBorder(c.kit)).Clip();
  card.Children([&] {
    c.ui.Row("head").Padding(12, 14).Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      gui::El toggle = c.ui.Button("toggle-expand");
      toggle.Grow(1).MinWidth(0).Gap(6).AlignItems(gui::Align::kStart);
      toggle.AccessibleName(Tr(v, "展开或收起同步策略") + " " + name);
      if (n > 1) toggle.Expanded(expanded);
      toggle.Children([&] {
        if (n > 1) {
          c.ui.Box("chev").Padding(gui::Insets{.top = 3}).Shrink(0).Children([&] {
            c.kit.Icon(c.ui, expanded ? "chevronDown" : "chevronRight", 12, "icon")
                .TextColor(c.kit.Color("foreground-icon-tertiary"))
                .AccessibilityHidden(true);
          });
        }
        c.ui.Column("info").Gap(3).Grow(1).MinWidth(0).Children([&] {
          c.ui.Row("trow").Wrap().Gap(7).AlignItems(gui::Align::kCenter).Children([&] {
            SyncPluginIcon(c, b.instance_id, 15, "plugin-icon");
            TypeText(c.ui, name, "name", "body-medium", c.kit.Color("text-primary"));
            StatusPill(c.kit, c.ui, status, tone, "conn-pill");
            if (customised && b.sync_enabled) {
              InlineBadge(c.kit, c.ui, Tr(v, "自定义"), kToneAccent, "custom-badge");
            }
            if (stopped) {
              InlineBadge(c.kit, c.ui, ChannelStateLabel(v, channel->state), kToneWarning,
                          "stop-badge");
            }
          });
          TypeText(c.ui, Joined(meta), "meta-line", "caption-1-regular",
                   c.kit.Color("text-secondary"))
              .SingleLine();
          if (!expanded) {
            TypeText(c.ui, BindingPolicySummary(v, b), "pol-sum", "caption-1-regular",
                     c.kit.Color("text-tertiary"))
                .SingleLine();
          }
          if (!b.last_error.empty() && b.sync_enabled && !stopped) {
            TypeText(c.ui, BindingErrorLabel(v, b.last_error), "err", "caption-1-regular",
                     c.kit.Color("text-error-primary"));
          }
        });
      });
      if (toggle.Clicked() && n > 1) devices::State(v).expanded_bindings[b.id] = !expanded;
      if (stopped) {
        c.ui.Row("warn-row").Wrap().Gap(4).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
          TypeText(c.ui, Tr(v, "对应同步渠道未运行"), "w", "caption-1-regular",
                   c.kit.Color("status-yellow-text"));
          if (c.kit
                  .DressButton(c.ui, c.ui.Button("jump"), Tr(v, "前往插件设置"),
                               {.Variant = desktopkit::ButtonLink, .Size = desktopkit::SizeSmall})
                  .Clicked()) {
            c.actions.OpenPluginSettings(v, b.instance_id);
          }
        });
      }
      c.ui.Row("acts").Gap(6).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
        bool on = b.sync_enabled;
        c.ui.Box("sw").Children([&] {
          c.kit.Base().Switch(
              c.ui, &on,
              {.Label = Tr(v, "同步") + " " + name, .LabelHidden = true, .Disabled = shown_busy});
        });
        if (on != b.sync_enabled && !MutationRunning(v)) {
          c.actions.SetBindingSync(v, b.id, b.revision, on);
        }
        std::vector<desktopkit::MenuEntry> entries;
        if (customised) {
          entries.push_back({.ID = "reset-policy",
                             .Label = Tr(v, "恢复默认策略"),
                             .Icon = "retry",
                             .Disabled = shown_busy});
        }
        entries.push_back(
            {.ID = "policy", .Label = Tr(v, "查看同步渠道策略…"), .Icon = "settings"});
        entries.push_back({.ID = "remove",
                           .Label = Tr(v, "移除此路径"),
                           .Icon = "delete",
                           .Destructive = true,
                           .Disabled = shown_busy});
        std::string more = Tr(v, "更多操作");
        auto [trigger, picked] = desktopkit::ToolbarIconMenu(
            c.kit, c.ui, {.Entries = entries, .Icon = "more", .Label = more, .Tooltip = more},
            "more");
        (void)trigger;
        if (picked == "policy") {
          c.actions.OpenPluginSettings(v, b.instance_id);
        } else if (picked == "remove" && !MutationRunning(v)) {
          c.actions.ConfirmRemoveBinding(v, d, b);
        } else if (picked == "reset-policy" && !MutationRunning(v)) {
          c.actions.SetBindingPolicy(v, b.id, b.revision,
                                     b.sync_enabled ? std::nullopt : std::optional<bool>(true),
                                     {"bidirectional", "bidirectional", "bidirectional"});
        }
      });
    });
    if (expanded) {
      c.ui.Column("pol-panel").Children([&] { BindingPolicyPanel(c, b, channel, shown_busy); });
    }
  });
}

void PathsCard(const DetailContext& c, const Device& d, const PageFacts& f) {
  ViewState& v = c.v;
  bool shown_busy = PagesBusy(v);
  size_t n = f.paths.size();
  SectionCard(c.kit, c.ui, "sync-paths").Gap(12).Children([&] {
    c.ui.Column("head").Children([&] {
      SectionHeader(
          c.kit, c.ui, Fill(v, "同步路径 (%d)", {std::to_string(n)}),
          Tr(v, "单路径开关控制是否暂停该路径；策略仅控制本机自动同步与接收，手动发送不受限制。"),
          [&] {
            c.ui.Row("head-acts").Gap(6).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
              if (n > 0) {
                bool mine =
                    devices::State(v).refreshing && (devices::State(v).refreshing_id.empty() ||
                                                     devices::State(v).refreshing_id == d.id);
                bool disabled = shown_busy || devices::State(v).refreshing;
                if (c.kit
                        .DressButton(c.ui, c.ui.Button("probe-device"),
                                     Tr(v, mine ? "检测中…" : "检测连接"),
                                     {.Variant = desktopkit::ButtonQuiet,
                                      .Size = desktopkit::SizeSmall,
                                      .Icon = "retry",
                                      .Disabled = disabled})
                        .Clicked() &&
                    !disabled) {
                  c.actions.RefreshDevices(v, d.id);
                }
              }
              bool none_free = f.free_channels.empty();
              gui::El add = c.kit.DressButton(
                  c.ui, c.ui.Button("add-path"), Tr(v, "添加路径"),
                  {.Variant = desktopkit::ButtonLink,
                   .Size = desktopkit::SizeSmall,
                   .Icon = "add",
                   .Tooltip = none_free ? Tr(v, "所有运行中的可配对同步渠道均已关联") : "",
                   .Disabled = none_free || shown_busy});
              if (add.Clicked() && !none_free && !MutationRunning(v)) {
                c.actions.OpenPairingSheet(v, d.id, f.free_channels.front());
              }
            });
          });
    });
    if (n > 0) {
      c.ui.Column("paths-box").Gap(10).Children([&] {
        for (const DeviceBinding& b : f.paths) PathCard(c, d, b, n);
      });
      return;
    }
    SubCard(c.kit, c.ui, "empty-paths").AlignItems(gui::Align::kCenter).Gap(8).Children([&] {
      TypeText(c.ui, Tr(v, "暂无已授权同步路径"), "t", "body-medium", c.kit.Color("text-primary"));
      CaptionText(c.kit, c.ui,
                  Tr(v, "设备信任仍然保留，但目前不会同步任何内容。通过同步渠道重新关联即可恢复。"),
                  "s");
      bool pairable = false;
      for (const SyncChannel& s : LiveRoster(v).sync_channels) {
        pairable = pairable || (s.pairing && s.state == "running");
      }
      if (pairable) {
        if (c.kit
                .DressButton(c.ui, c.ui.Button("add-first-path"), Tr(v, "添加同步路径"),
                             {.Variant = desktopkit::ButtonPrimary,
                              .Size = desktopkit::SizeSmall,
                              .Icon = "add",
                              .Disabled = shown_busy})
                .Clicked() &&
            !MutationRunning(v)) {
          c.actions.OpenPairingSheet(
              v, d.id, f.free_channels.empty() ? std::string() : f.free_channels.front());
        }
      } else if (c.kit
                     .DressButton(
                         c.ui, c.ui.Button("go-plugins-path"), Tr(v, "前往插件设置"),
                         {.Variant = desktopkit::ButtonPrimary, .Size = desktopkit::SizeSmall})
                     .Clicked()) {
        c.actions.OpenPluginSettings(v, "");
      }
    });
  });
}

}  // namespace

bool PathExpanded(const ViewState& v, std::string_view binding_id, size_t authorized) {
  auto it = devices::State(v).expanded_bindings.find(std::string(binding_id));
  if (it != devices::State(v).expanded_bindings.end()) return it->second;
  return authorized == 1;
}

std::string ConnectionSummaryText(const ViewState& v, const DeviceBinding& b) {
  std::vector<std::string> parts;
  if (b.connection == "connected" && b.sync_enabled) {
    parts.push_back(BindingPathLabel(v, b.connection_path));
    if (b.latency_ms > 0) parts.push_back(Fill(v, "%d ms", {std::to_string(b.latency_ms)}));
  }
  std::string checked = DisplayRelativeTime(v, b.last_checked);
  if (!checked.empty()) parts.push_back(Fill(v, "检测于 %s", {checked}));
  return Joined(parts);
}

void FingerprintText(const DetailContext& c, std::string_view fingerprint, gui::Key key) {
  // The digits in groups of four whatever spacing the service wrote them with; a fingerprint
  // that does not read as one shows as it came.
  base::Result<std::string> digits = identity::NormalizeFingerprint(fingerprint);
  std::string grouped;
  if (digits) {
    for (size_t i = 0; i < digits->size(); ++i) {
      if (i > 0 && i % 4 == 0) grouped += ' ';
      grouped += (*digits)[i];
    }
  } else {
    grouped = std::string(fingerprint);
  }
  c.ui.Column(key).Gap(4).Children([&] {
    CaptionText(c.kit, c.ui, Tr(c.v, "指纹"), "fp-label");
    c.ui.Text(grouped, "fp-text")
        .FontFamily("monospace")
        .FontSize(13)
        .TextColor(c.kit.Color("text-primary"));
  });
}

void FingerprintPanel(const DetailContext& c, std::string_view key, std::string_view fingerprint,
                      int stage_mode) {
  if (c.hooks.fingerprint_panel) {
    c.hooks.fingerprint_panel(c, key, fingerprint, stage_mode);
  } else {
    FingerprintText(c, fingerprint, key);
  }
}

void TrustedDeviceDetail(const DetailContext& c, const Device& d) {
  ViewState& v = c.v;
  PageFacts f = Facts(v, d);
  c.ui.Column("trusted-detail").Gap(16).Children([&] {
    Hero(c, d, f);
    if (devices::State(v).renaming) {
      std::string hint = d.reported_name.empty()
                             ? Tr(v, "只修改本机显示的名称；留空则恢复使用对方自报名。")
                             : Fill(v, "只修改本机显示的名称；留空则恢复使用对方自报名（%s）。",
                                    {d.reported_name});
      c.ui.Column("rename-peer").Children([&] {
        InlineRenameBox(c, Tr(v, "设备备注名"), d.reported_name, true, hint,
                        [&](std::string name) { c.actions.RenamePeer(v, d.id, d.revision, name); });
      });
    }
    if (f.request) InlineApproval(c, *f.request);
    PathsCard(c, d, f);
    if (!d.fingerprint.empty() && c.hooks.fingerprint_section) {
      c.hooks.fingerprint_section(c, "fp-sec", Tr(v, "安全核对（设备指纹）"), 2,
                                  Tr(v, "由双方公钥共同派生，两端应完全一致"), d.fingerprint);
    } else if (!d.fingerprint.empty()) {
      SectionCard(c.kit, c.ui, "fp-sec").Children([&] {
        SectionHeader(c.kit, c.ui, Tr(v, "安全核对（设备指纹）"),
                      Tr(v, "由双方公钥共同派生，两端应完全一致"));
        FingerprintText(c, d.fingerprint, "fp");
      });
    }
  });
}

}  // namespace zuvi::desktopui::devices
