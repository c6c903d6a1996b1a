#include <algorithm>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"

namespace zuvi::desktopui::devices {
namespace {

constexpr float kTwoColumnWidth = 580;

int ChannelTone(std::string_view state) {
  if (state == "running") return kToneSuccess;
  if (state == "restarting") return kToneWarning;
  if (state == "unavailable") return kToneError;
  return kToneNeutral;
}

std::string Joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Who uses the channel: its external channels, or the devices with an authorized path over it.
std::vector<std::string> ChannelLinks(const ViewState& v, const SyncChannel& s) {
  std::vector<std::string> links;
  if (s.external_channels) {
    for (const ExternalChannel& ch : LiveRoster(v).channels) {
      if (ch.backend_id == s.id) links.push_back(ch.name);
    }
  } else {
    for (const Device& d : LiveRoster(v).devices) {
      bool linked = std::any_of(d.bindings.begin(), d.bindings.end(), [&](const DeviceBinding& b) {
        return b.state == "authorized" && b.instance_id == s.id;
      });
      if (linked) links.push_back(d.DisplayName());
    }
  }
  if (links.empty()) links.push_back(Tr(v, "无"));
  return links;
}

void ChannelCard(const DetailContext& c, bool embedded, const SyncChannel& s) {
  ViewState& v = c.v;
  std::vector<std::string> kinds;
  if (!s.no_text) kinds.push_back(Tr(v, "文本"));
  if (!s.no_images) kinds.push_back(Tr(v, "图片"));
  if (!s.no_files) kinds.push_back(FilesKindLabel(v));
  if (kinds.empty()) kinds.push_back(Tr(v, "无"));
  SubCard(c.kit, c.ui, gui::Key::Item(s.id)).Grow(1).Basis(0).MinWidth(0).Gap(10).Children([&] {
    c.ui.Row("top").Gap(8).AlignItems(gui::Align::kStart).Children([&] {
      c.ui.Column("meta").Grow(1).MinWidth(0).Gap(3).Children([&] {
        c.ui.Row("title-row").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
          SyncPluginIcon(c, s.id, 18, "icon");
          TypeText(c.ui, ChannelDisplayName(v, s.id), "name", "body-medium",
                   c.kit.Color("text-primary"))
              .MaxLines(2)
              .MinWidth(0);
        });
        // Wraps where a translation of the kinds is longer than the card leaves room for.
        TypeText(c.ui, s.implementation_id + " · " + Joined(kinds, " · "), "meta-line",
                 "caption-1-regular", c.kit.Color("text-secondary"))
            .MinWidth(0);
      });
      StatusPill(c.kit, c.ui, ChannelStateLabel(v, s.state), ChannelTone(s.state), "state");
    });
    if (s.restart) {
      InlineBadge(c.kit, c.ui, Tr(v, "需重启"), kToneWarning, "restart")
          .AlignSelf(gui::Align::kStart);
    }
    if (embedded) return;
    std::string format = s.external_channels ? "外部渠道：%s" : "关联设备：%s";
    c.ui.Box("sep").Height(1).Background(c.kit.Color("separator-border"));
    c.ui.Row("foot").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      TypeText(c.ui, Fill(v, format, {Joined(ChannelLinks(v, s), " · ")}), "links",
               "caption-1-regular", c.kit.Color("text-secondary"))
          .SingleLine()
          .Grow(1)
          .MinWidth(0);
      if (c.kit
              .DressButton(c.ui, c.ui.Button("settings"), Tr(v, "插件设置"),
                           {.Variant = desktopkit::ButtonLink, .Size = desktopkit::SizeSmall})
              .Shrink(0)
              .Clicked()) {
        c.actions.OpenPluginSettings(v, s.id);
      }
    });
  });
}

void ControlRow(const DetailContext& c, gui::Key key, std::string_view title,
                std::string_view detail, bool value, bool disabled, gui::Key switch_key,
                const std::function<void(bool)>& flipped) {
  c.ui.Row(key).Padding(12, 14).Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
    c.ui.Column("info").Gap(2).Grow(1).MinWidth(0).Children([&] {
      TypeText(c.ui, title, "t", "body-medium", c.kit.Color("text-primary"));
      TypeText(c.ui, detail, "s", "caption-1-regular", c.kit.Color("text-secondary"));
    });
    bool copy = value;
    c.ui.Box(switch_key).Shrink(0).Children([&] {
      c.kit.Base().Switch(c.ui, &copy,
                          {.Label = std::string(title), .LabelHidden = true, .Disabled = disabled});
    });
    if (copy != value && !disabled) flipped(copy);
  });
}

}  // namespace

void SyncChannelOverview(const DetailContext& c, bool embedded, float width) {
  ViewState& v = c.v;
  const std::vector<SyncChannel>& list = LiveRoster(v).sync_channels;
  size_t running = std::count_if(list.begin(), list.end(),
                                 [](const SyncChannel& s) { return s.state == "running"; });
  std::string title = Tr(v, embedded ? "同步渠道运行概览" : "同步渠道管理");
  std::string summary = Fill(v, "%d 个渠道运行中", {std::to_string(running)});
  SectionCard(c.kit, c.ui, "channel-overview").Gap(14).Children([&] {
    c.ui.Column("heading").Children([&] {
      SectionHeader(c.kit, c.ui, title, summary, [&] {
        if (c.kit
                .DressButton(
                    c.ui, c.ui.Button("plugins"), Tr(v, "前往插件设置"),
                    {.Variant = embedded ? desktopkit::ButtonLink : desktopkit::ButtonSecondary,
                     .Size = desktopkit::SizeSmall})
                .Clicked()) {
          c.actions.OpenPluginSettings(v, "");
        }
      });
    });
    if (list.empty()) {
      c.ui.Column("empty").Children([&] {
        desktopkit::ContentUnavailable(c.kit, c.ui, "package",
                                       Tr(v, "当前没有运行中的同步渠道（仅本地历史模式）"), "");
      });
      return;
    }
    // Copied: the plugin settings entry may change the view while the cards are drawn.
    std::vector<SyncChannel> channels = list;
    size_t columns = width >= kTwoColumnWidth ? 2 : 1;
    c.ui.Column("grid").Gap(12).Children([&] {
      for (size_t i = 0; i < channels.size(); i += columns) {
        c.ui.Row(gui::Key::Item(channels[i].id))
            .Gap(12)
            .AlignItems(gui::Align::kStretch)
            .Children([&] {
              size_t end = std::min(channels.size(), i + columns);
              for (size_t j = i; j < end; ++j) ChannelCard(c, embedded, channels[j]);
              if (end - i < columns) c.ui.Box("space").Grow(1).Basis(0);
            });
      }
    });
  });
}

std::shared_ptr<const gui::Image> SyncPluginImage(const DetailContext& c, std::string_view id,
                                                  float size) {
  return c.hooks.sync_plugin_image ? c.hooks.sync_plugin_image(c.ui, c.v, id, size) : nullptr;
}

void SyncPluginIcon(const DetailContext& c, std::string_view id, float size, gui::Key key) {
  std::shared_ptr<const gui::Image> image = SyncPluginImage(c, id, size);
  if (!image) return;
  c.ui.Image(image, key)
      .Width(size)
      .Height(size)
      .ImageFit(gui::ImageFit::kContain)
      .Shrink(0)
      .AccessibilityHidden(true);
}

void ExternalChannelIconTile(const DetailContext& c, std::string_view backend_id, bool raised,
                             float size, gui::Key key) {
  std::shared_ptr<const gui::Image> image = SyncPluginImage(c, backend_id, 0.7f * size);
  if (!image) {
    IconTile(c.kit, c.ui, "chat", false, raised, size, key);
    return;
  }
  c.ui.Box(key)
      .Width(size)
      .Height(size)
      .Radius(0.26f * size)
      .Center()
      .Shrink(0)
      .Background(DeviceInsetBg(c.kit, raised))
      .Border(1, DeviceCardBorder(c.kit))
      .Children([&] {
        c.ui.Image(image, "image")
            .Width(0.7f * size)
            .Height(0.7f * size)
            .ImageFit(gui::ImageFit::kContain)
            .AccessibilityHidden(true);
      });
}

void ExternalChannelDetail(const DetailContext& c, std::string_view channel_id) {
  ViewState& v = c.v;
  const ExternalChannel* found = FindChannel(v, channel_id);
  if (!found) return;
  ExternalChannel ch = *found;
  bool shown_busy = PagesBusy(v);
  c.ui.Column("ext-ch-detail").Gap(16).Children([&] {
    SectionCard(c.kit, c.ui, "hero").Children([&] {
      c.ui.Row("hero-row").Wrap().Gap(14).AlignItems(gui::Align::kCenter).Children([&] {
        HeroIdentity(
            c, {.icon = [&] { ExternalChannelIconTile(c, ch.backend_id, true, 54, "ic"); },
                .name = ch.name,
                .after_name =
                    [&] {
                      if (RenameButton(c)) {
                        devices::State(v).renaming = true;
                        devices::State(v).rename_draft = ch.name;
                      }
                      StatusPill(c.kit, c.ui, Tr(v, ch.enabled ? "已启用" : "已停用"),
                                 ch.enabled ? kToneSuccess : kToneNeutral, "st");
                    },
                .specs =
                    [&] {
                      c.ui.Row("specs").Wrap().Gap(7).AlignItems(gui::Align::kCenter).Children([&] {
                        SpecChip(c.kit, c.ui, "", Tr(v, "类型"), Tr(v, "外部渠道"), false, "type");
                        SpecChip(c.kit, c.ui, "", Tr(v, "来源插件"), ch.backend_id, false, "src");
                      });
                    }});
        if (OutlineDangerButton(c.kit, c.ui, Tr(v, "移除渠道"), "", shown_busy, "remove-ch")
                .Clicked() &&
            !MutationRunning(v)) {
          c.actions.ConfirmRemoveChannel(v, ch);
        }
      });
    });
    if (devices::State(v).renaming) {
      c.ui.Column("rename-ch").Children([&] {
        InlineRenameBox(c, Tr(v, "渠道名称"), "", false, "", [&](std::string name) {
          if (!name.empty()) {
            c.actions.UpdateChannel(v, ch.id, ch.revision, name, std::nullopt, std::nullopt);
          }
        });
      });
    }
    if (!ch.last_error.empty()) {
      c.ui.Row("ch-err")
          .Padding(10, 14)
          .Radius(12)
          .Gap(8)
          .AlignItems(gui::Align::kCenter)
          .Background(c.kit.Color("notification-error-background"))
          .Border(1, c.kit.Color("text-error-primary").WithAlpha(0.3f))
          .Children([&] {
            TypeText(c.ui, BindingErrorLabel(v, ch.last_error), "t", "caption-1-regular",
                     c.kit.Color("notification-error-foreground"));
          });
    }
    SectionCard(c.kit, c.ui, "controls").Gap(12).Children([&] {
      c.ui.Column("head").Children([&] {
        SectionHeader(
            c.kit, c.ui, Tr(v, "渠道控制"),
            Tr(v, "外部渠道无法提供 Zuvi 设备身份证明，因此没有设备指纹，也不共享设备级信任。"));
      });
      c.ui.Column("box")
          .Radius(12)
          .Background(c.kit.SubtleCardSurface())
          .Border(1, DeviceCardBorder(c.kit))
          .Clip()
          .Children([&] {
            ControlRow(
                c, "row-en", Tr(v, "启用此渠道同步"), Tr(v, "关闭后停止经此外部渠道收发内容"),
                ch.enabled, shown_busy, "sw-en", [&](bool on) {
                  c.actions.UpdateChannel(v, ch.id, ch.revision, std::nullopt, on, std::nullopt);
                });
            c.ui.Box("sep").Height(1).Background(c.kit.Color("separator-border"));
            ControlRow(c, "row-auto", Tr(v, "收到时自动写入剪贴板"),
                       Tr(v, "开启后来自此渠道的内容会自动应用到系统剪贴板"), ch.auto_apply,
                       shown_busy || !ch.enabled, "sw-auto", [&](bool on) {
                         c.actions.UpdateChannel(v, ch.id, ch.revision, std::nullopt, std::nullopt,
                                                 on);
                       });
          });
    });
  });
}

}  // namespace zuvi::desktopui::devices
