#include "app/desktop/internal/desktopui/workspaces/devices/policy.h"

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/projections.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"

namespace zuvi::desktopui::devices {
namespace {

struct Kind {
  std::string_view name, label, icon;
  std::string BindingPolicy::*field;
};
const Kind kKinds[] = {{"text", "文本", "text", &BindingPolicy::text},
                       {"images", "图片", "image", &BindingPolicy::images},
                       {"files", "文件", "file", &BindingPolicy::files}};

struct Direction {
  std::string_view id, preset;
};
const Direction kDirections[] = {{"bidirectional", "全部双向"},
                                 {"send_only", "仅发送"},
                                 {"receive_only", "仅接收"},
                                 {"disabled", "不同步"}};

std::string KindLabel(const ViewState& v, const Kind& k) {
  return k.name == "files" ? FilesKindLabel(v) : Tr(v, k.label);
}

BindingPolicy Normalised(BindingPolicy p) {
  for (std::string* d : {&p.text, &p.images, &p.files}) {
    if (d->empty()) *d = "bidirectional";
  }
  return p;
}

bool GlobalSyncOn(const ViewState& v) {
  return !(v.live && v.live->loaded) || v.live->config.config.sync.enabled;
}

gui::Color SelectedInk(const desktopkit::Kit& kit, std::string_view direction, bool preset) {
  if (direction == "bidirectional") return kit.Color("accent-500");
  if (preset) return kit.Color("text-primary");
  if (direction == "send_only") {
    return kit.Color(kit.Dark ? "notification-success-foreground" : "state-success-text");
  }
  if (direction == "disabled") return kit.Color("text-secondary");
  return kit.Color("text-primary");
}

bool SegmentButton(const DetailContext& c, std::string_view key, std::string_view text,
                   std::string_view label, bool selected, bool disabled, gui::Color selected_ink) {
  gui::El b = c.ui.Button(gui::Key::Item(key));
  b.Height(22).Padding(0, 7).Radius(5).Center().Shrink(0).AccessibleName(label);
  b.Disabled(disabled).Selected(selected);
  gui::FocusRing ring;
  ring.color = c.kit.Color("border-focus-ring");
  ring.offset = 1;
  b.FocusRing(ring);
  gui::Color ink = c.kit.Color("text-secondary");
  if (selected) {
    b.Background(c.kit.CardSurface());
    ink = selected_ink;
  } else if (b.Hovered() && !disabled) {
    ink = c.kit.Color("text-primary");
  }
  b.Children([&] {
    TypeText(c.ui, text, "lbl", selected ? "caption-1-medium" : "caption-1-regular", ink)
        .SingleLine();
  });
  return b.Clicked() && !disabled;
}

gui::El Track(const DetailContext& c, gui::Key key) {
  gui::El t = c.ui.Row(key);
  t.Wrap().Padding(2).Radius(7).Gap(2).Background(c.kit.Color("background-tertiary-default"));
  return t;
}

}  // namespace

PolicyFlow BindingPolicyFlow(const ViewState& v, const DeviceBinding& b,
                             const SyncChannel* channel) {
  PolicyFlow f;
  if (!b.sync_enabled) return f;
  BindingPolicy p = Normalised(b.policy);
  for (const Kind& k : kKinds) {
    if (BindingTypeLockedReason(v, channel, k.name).locked) continue;
    const std::string& d = p.*k.field;
    if (d == "bidirectional" || d == "send_only") f.send.push_back(KindLabel(v, k));
    if (d == "bidirectional" || d == "receive_only") f.receive.push_back(KindLabel(v, k));
  }
  return f;
}

std::string FileLimitText(const ViewState& v, const SyncChannel* channel) {
  if (!channel) return {};
  if (channel->implementation_id == kBuiltinP2P) {
    int64_t limit = v.live ? v.live->config.config.sync.cross_network_file_max_bytes.bytes : 0;
    std::string value = limit < 1 ? Tr(v, "禁用（0）") : Fill(v, "%s MiB", {MiBText(limit)});
    return Tr(v, "跨网文件同步上限") + " · " + value;
  }
  std::string value = channel->auto_file_max_bytes < 1
                          ? Tr(v, "无额外上限")
                          : Fill(v, "%s MiB", {MiBText(channel->auto_file_max_bytes)});
  return Fill(v, "渠道自动文件上限：%s", {value});
}

void BindingPolicyPanel(const DetailContext& c, const DeviceBinding& b, const SyncChannel* channel,
                        bool busy) {
  ViewState& v = c.v;
  BindingPolicy p = Normalised(b.policy);
  bool global_on = GlobalSyncOn(v);
  bool dimmed = !b.sync_enabled || !global_on;
  std::string uniform =
      b.sync_enabled && p.text == p.images && p.images == p.files ? p.text : std::string();
  auto save = [&](std::optional<bool> on, const BindingPolicy& policy) {
    if (!MutationRunning(v)) c.actions.SetBindingPolicy(v, b.id, b.revision, on, policy);
  };
  c.ui.Box("divider").Height(1).Background(c.kit.Color("separator-border"));
  gui::El body = c.ui.Column("policy-body");
  body.Padding(gui::Insets{9, 12, 10, 12}).Gap(8).Background(DeviceInsetBg(c.kit, true));
  if (dimmed) body.Opacity(0.62f);
  body.Children([&] {
    c.ui.Row("presets").Wrap().Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
      TypeText(c.ui, Tr(v, "快捷模式"), "cap", "caption-1-medium", c.kit.Color("text-secondary"))
          .Shrink(0);
      c.ui.Box("spacer").Grow(1);
      Track(c, "preset-track").Children([&] {
        for (const Direction& d : kDirections) {
          std::string label = Tr(v, d.preset);
          if (SegmentButton(c, "pre-" + std::string(d.id), label, label, uniform == d.id,
                            busy || !global_on, SelectedInk(c.kit, d.id, true))) {
            std::string dir(d.id);
            save(!b.sync_enabled && d.id != "disabled" ? std::optional<bool>(true) : std::nullopt,
                 {dir, dir, dir});
          }
        }
      });
    });
    c.ui.Column("matrix").Gap(7).Children([&] {
      for (const Kind& k : kKinds) {
        std::string kind_label = KindLabel(v, k);
        LockReason lock = BindingTypeLockedReason(v, channel, k.name);
        c.ui.Row(gui::Key::Item("row-" + std::string(k.name)))
            .Wrap()
            .Gap(8)
            .AlignItems(gui::Align::kCenter)
            .Children([&] {
              c.ui.Row("kind")
                  .Gap(6)
                  .AlignItems(gui::Align::kCenter)
                  .Grow(1)
                  .MinWidth(0)
                  .Children([&] {
                    c.ui.Box("tile")
                        .Width(22)
                        .Height(22)
                        .Radius(6)
                        .Center()
                        .Background(c.kit.SubtleCardSurface())
                        .Border(1, DeviceCardBorder(c.kit))
                        .Children([&] {
                          c.kit.Icon(c.ui, k.icon, 12, "icon")
                              .TextColor(c.kit.Color("foreground-icon-secondary"))
                              .AccessibilityHidden(true);
                        });
                    TypeText(c.ui, kind_label, "name", "body-2-medium", c.kit.Color("text-primary"))
                        .SingleLine();
                  });
              if (lock.locked) {
                SurfaceColors warn = DeviceWarnBannerSurface(c.kit);
                c.ui.Row("locked")
                    .Height(24)
                    .Padding(0, 7)
                    .Radius(7)
                    .Gap(5)
                    .AlignItems(gui::Align::kCenter)
                    .Shrink(0)
                    .Background(warn.fill)
                    .Border(1, warn.border)
                    .Children([&] {
                      TypeText(c.ui, lock.reason, "reason", "caption-1-regular", warn.text);
                      if (lock.reason == Tr(v, "渠道已关闭") &&
                          c.kit
                              .DressButton(c.ui, c.ui.Button("adjust"), Tr(v, "调整"),
                                           {.Variant = desktopkit::ButtonLink,
                                            .Size = desktopkit::SizeSmall})
                              .Clicked()) {
                        c.actions.OpenPluginSettings(v, b.instance_id);
                      }
                    });
                return;
              }
              const std::string& current = p.*k.field;
              Track(c, "options").Children([&] {
                for (const Direction& d : kDirections) {
                  std::string text = BindingDirectionShortLabel(v, d.id);
                  if (SegmentButton(c, "opt-" + std::string(d.id), text, kind_label + "：" + text,
                                    b.sync_enabled && current == d.id, busy || dimmed,
                                    SelectedInk(c.kit, d.id, false)) &&
                      current != d.id) {
                    BindingPolicy next = p;
                    next.*k.field = std::string(d.id);
                    save(std::nullopt, next);
                  }
                }
              });
            });
      }
    });
    PolicyFlow flow = BindingPolicyFlow(v, b, channel);
    c.ui.Column("flow")
        .Padding(7, 9)
        .Radius(8)
        .Gap(3)
        .Background(c.kit.SubtleCardSurface())
        .Border(1, DeviceCardBorder(c.kit))
        .Children([&] {
          auto line = [&](std::string_view key, std::string_view caption,
                          const std::vector<std::string>& kinds) {
            std::string value;
            for (const std::string& k : kinds) value += (value.empty() ? "" : " · ") + k;
            c.ui.Row(key).Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
              TypeText(c.ui, caption, "cap", "caption-1-regular", c.kit.Color("text-secondary"))
                  .Grow(1);
              TypeText(c.ui, value.empty() ? Tr(v, "无") : value, "val",
                       value.empty() ? "caption-1-regular" : "caption-1-medium",
                       c.kit.Color("text-primary"));
            });
          };
          line("send", Tr(v, "本机 → 对端"), flow.send);
          line("receive", Tr(v, "对端 → 本机"), flow.receive);
        });
    if (channel) {
      bool builtin = channel->implementation_id == kBuiltinP2P;
      c.ui.Row("file-limit").Wrap().Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
        TypeText(c.ui, FileLimitText(v, channel), "t", "caption-1-regular",
                 c.kit.Color("text-secondary"))
            .Grow(1);
        if (c.kit
                .DressButton(c.ui, c.ui.Button("limit-link"),
                             Tr(v, builtin ? "前往同步" : "插件设置"),
                             {.Variant = desktopkit::ButtonLink, .Size = desktopkit::SizeSmall})
                .Clicked()) {
          if (builtin) {
            if (c.hooks.switch_workspace) {
              c.hooks.switch_workspace(v, "settings");
            } else {
              v.prev_workspace = v.page;
              v.page = "settings";
            }
            v.commands.Run<cmd::ShowSettingsSection>(v, std::string_view("sync"));
          } else {
            c.actions.OpenPluginSettings(v, b.instance_id);
          }
        }
      });
    }
  });
}

}  // namespace zuvi::desktopui::devices
