#include "app/desktop/internal/desktopui/workspaces/plugins/presentation.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::plugins {
namespace {

using desktopkit::TextStyle;

// The colour with its alpha scaled by factor, rounded half up.
gui::Color Faded(gui::Color c, float factor) {
  float a = std::round(c.a / 255.0f * factor * 255.0f);
  c.a = static_cast<uint8_t>(std::clamp(a, 0.0f, 255.0f));
  return c;
}

bool HasWord(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

constexpr std::array<std::string_view, 16> kGlyphs{
    "chat",  "code", "devices", "edit",    "file", "filter", "folder", "globe",
    "image", "link", "lock",    "package", "send", "shield", "tag",    "text"};

}  // namespace

std::pair<gui::Color, gui::Color> AccentSurface(const desktopkit::Kit& kit) {
  if (kit.Dark) {
    return {Faded(kit.Color("accent-500"), 0.12f), Faded(kit.Color("accent-400"), 0.32f)};
  }
  return {kit.Color("accent-50"), kit.Color("accent-200")};
}

gui::Color CardBorder(const desktopkit::Kit& kit) {
  return kit.Color(kit.Dark ? "border-button-default" : "separator-border");
}
gui::Color CardBorderHover(const desktopkit::Kit& kit) { return kit.Color("border-button-hover"); }
gui::Color InsetBg(const desktopkit::Kit& kit, bool raised) {
  if (kit.Dark) return kit.WorkspaceCanvas();
  return kit.Color(raised ? "background-primary-default" : "background-secondary-default");
}
gui::Color CanvasBg(const desktopkit::Kit& kit) {
  return kit.Color("background-secondary-default");
}
gui::Color CardBg(const desktopkit::Kit& kit) { return kit.CardSurface(); }
gui::Color InspectorBg(const desktopkit::Kit& kit) { return kit.WorkspaceCanvas(); }
gui::Color InspectorCardBg(const desktopkit::Kit& kit) { return kit.SubtleCardSurface(); }
gui::Color AccentText(const desktopkit::Kit& kit) {
  return kit.Color(kit.Dark ? "accent-400" : "accent-600");
}

IconColors PluginIconColors(const desktopkit::Kit& kit, std::string_view tone) {
  if (tone == "teal") {
    gui::Color bg = kit.Color("status-cyan-background");
    return {bg, bg, kit.Color("status-cyan-text")};
  }
  if (tone == "purple") {
    gui::Color bg = kit.Color("status-purple-background");
    return {bg, bg, kit.Color("status-purple-text")};
  }
  if (tone == "accent") {
    auto [bg, border] = AccentSurface(kit);
    return {bg, border, AccentText(kit)};
  }
  return {InsetBg(kit, false), CardBorder(kit), kit.Color("text-primary")};
}

PluginIcon PluginIconForCategory(std::string_view category,
                                 const std::vector<std::string>& capabilities) {
  if (HasWord(capabilities, "sync_backend")) return {"globe", "teal"};
  if (category == "sync") return {"globe", "teal"};
  if (category == "text") return {"edit", "accent"};
  if (category == "share") return {"send", "purple"};
  if (category == "organize") return {"tag", "accent"};
  if (HasWord(capabilities, "action")) return {"send", "purple"};
  return {"package", "accent"};
}

PluginIcon PluginPresentationIcon(std::string_view category,
                                  const std::vector<std::string>& capabilities,
                                  const std::vector<std::string_view>& candidates) {
  PluginIcon out = PluginIconForCategory(category, capabilities);
  for (std::string_view c : candidates) {
    if (std::find(kGlyphs.begin(), kGlyphs.end(), c) != kGlyphs.end()) {
      out.icon = std::string(c);
      break;
    }
  }
  return out;
}

TileMetrics PluginTileMetrics(float size) {
  if (size >= 44) return {20, 12};
  if (size <= 32) return {15, 8};
  return {18, 10};
}

gui::El PluginIconTile(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                       std::string_view tone, const ImagePtr& image, float size, gui::Key key) {
  TileMetrics m = PluginTileMetrics(size);
  IconColors c = PluginIconColors(kit, tone);
  gui::El tile = ui.Box(key);
  tile.Width(gui::Length::Px(size))
      .Height(gui::Length::Px(size))
      .Shrink(0)
      .Radius(m.radius)
      .Background(c.background)
      .Border(1, c.border)
      .AlignItems(gui::Align::kCenter)
      .Justify(gui::Justify::kCenter);
  tile.Children([&] {
    if (image) {
      float side = size <= 32 ? size - 4 : size - 6;
      ui.Image(image, "ico-image")
          .Width(gui::Length::Px(side))
          .Height(gui::Length::Px(side))
          .ImageFit(gui::ImageFit::kContain)
          .Radius(m.radius - 2)
          .AccessibilityHidden(true);
    } else {
      kit.Icon(ui, icon, m.glyph, "ico").TextColor(c.foreground);
    }
  });
  return tile;
}

gui::El PluginSidebarIcon(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                          std::string_view tone, const ImagePtr& image, bool muted, gui::Key key) {
  gui::El box = ui.Box(key);
  box.Width(gui::Length::Px(18))
      .Height(gui::Length::Px(18))
      .Shrink(0)
      .Radius(5)
      .AccessibilityHidden(true);
  if (muted) box.Opacity(0.55f);
  box.Children([&] {
    if (image) {
      ui.Image(image, "img")
          .Width(gui::Length::Px(18))
          .Height(gui::Length::Px(18))
          .ImageFit(gui::ImageFit::kContain)
          .Radius(5);
      return;
    }
    IconColors c = PluginIconColors(kit, tone);
    ui.Box("tile")
        .Width(gui::Length::Px(18))
        .Height(gui::Length::Px(18))
        .Radius(5)
        .Background(c.background)
        .AlignItems(gui::Align::kCenter)
        .Justify(gui::Justify::kCenter)
        .Children([&] { kit.Icon(ui, icon, 12, "ico").TextColor(c.foreground); });
  });
  return box;
}

void PluginDetailHeaderCard(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                            std::string_view tone, const ImagePtr& image, std::string_view title,
                            std::string_view description, const std::vector<HeaderBadge>& badges,
                            const std::function<void()>& actions) {
  ui.Row("plugin-header")
      .Padding(18, 20)
      .Radius(14)
      .Background(kit.CardSurface())
      .Border(1, CardBorder(kit))
      .Gap(16)
      .AlignItems(gui::Align::kStart)
      .Children([&] {
        PluginIconTile(ui, kit, icon, tone, image, 44, "ico");
        ui.Column("meta").Grow(1).MinWidth(gui::Length::Px(0)).Gap(5).Children([&] {
          ui.Row("title-row").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
            kit.Text(ui, title, {.Kind = desktopkit::TextTitle, .Strong = true});
            for (size_t i = 0; i < badges.size(); ++i) {
              if (badges[i].text.empty()) continue;
              ui.Box(gui::Key("b-" + std::to_string(i))).Children([&] {
                desktopkit::Tag(kit, ui, badges[i].text, {.Color = badges[i].color});
              });
            }
          });
          if (!description.empty()) {
            ui.Box("desc").Children(
                [&] { kit.Text(ui, description, {.Tone = desktopkit::TextSecondary}); });
          }
        });
        if (actions) {
          ui.Row("actions").Gap(8).AlignItems(gui::Align::kCenter).Shrink(0).Children(actions);
        }
      });
}

void PluginFactStrip(gui::Ui& ui, const desktopkit::Kit& kit, const std::vector<FactItem>& facts) {
  if (facts.empty()) return;
  ui.Row("plugin-facts")
      .Radius(12)
      .Background(kit.CardSurface())
      .Border(1, CardBorder(kit))
      .AlignItems(gui::Align::kStretch)
      .Children([&] {
        for (size_t i = 0; i < facts.size(); ++i) {
          if (i > 0) {
            ui.Box(gui::Key("div-" + std::to_string(i)))
                .Width(gui::Length::Px(1))
                .Shrink(0)
                .Background(kit.Color("separator-border"));
          }
          ui.Column(gui::Key("cell-" + std::to_string(i)))
              .Grow(1)
              .Basis(gui::Length::Px(0))
              .MinWidth(gui::Length::Px(0))
              .Padding(11, 14)
              .Gap(3)
              .Children([&] {
                ui.Box("l").Children([&] {
                  kit.Text(ui, facts[i].label,
                           {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
                });
                ui.Box("v").Children([&] {
                  if (facts[i].monospace) {
                    kit.Text(ui, facts[i].value,
                             {.Kind = desktopkit::TextCaption, .Strong = true, .Mono = true});
                  } else {
                    kit.Text(ui, facts[i].value, {.Strong = true});
                  }
                });
              });
        }
      });
}

void PluginZeroConfigCard(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view title,
                          std::string_view text) {
  ui.Row("plugin-zero-config")
      .Padding(16, 18)
      .Radius(12)
      .Background(kit.CardSurface())
      .Border(1, CardBorder(kit))
      .Gap(14)
      .AlignItems(gui::Align::kCenter)
      .Children([&] {
        ui.Box("ico")
            .Width(gui::Length::Px(36))
            .Height(gui::Length::Px(36))
            .Shrink(0)
            .Radius(10)
            .Background(kit.Color("notification-success-background"))
            .AccessibilityHidden(true)
            .AlignItems(gui::Align::kCenter)
            .Justify(gui::Justify::kCenter)
            .Children([&] {
              kit.Icon(ui, "check", 16, "chk")
                  .TextColor(kit.Color("notification-success-foreground"));
            });
        ui.Column("body").Grow(1).MinWidth(gui::Length::Px(0)).Gap(2).Children([&] {
          ui.Box("t").Children([&] { kit.Text(ui, title, {.Strong = true}); });
          ui.Box("d").Children([&] { kit.Text(ui, text, {.Tone = desktopkit::TextSecondary}); });
        });
      });
}

void PluginPrivacyCard(gui::Ui& ui, const desktopkit::Kit& kit, const ViewState& v,
                       std::string_view text) {
  ui.Column("privacy")
      .Padding(12, 14)
      .Gap(4)
      .Radius(12)
      .Background(InspectorCardBg(kit))
      .Children([&] {
        kit.Text(ui, Tr(v, "隐私与安全"), {.Strong = true});
        kit.Text(ui, text, {.Tone = desktopkit::TextSecondary});
      });
}

void PluginHowToCard(gui::Ui& ui, const desktopkit::Kit& kit,
                     const std::vector<std::string>& lines) {
  auto [accent_bg, accent_border] = AccentSurface(kit);
  ui.Column("how-to")
      .Padding(12, 14)
      .Gap(10)
      .Radius(12)
      .Background(InspectorCardBg(kit))
      .Border(1, CardBorder(kit))
      .Children([&] {
        for (size_t i = 0; i < lines.size(); ++i) {
          ui.Row(gui::Key(std::to_string(i))).Gap(10).AlignItems(gui::Align::kStart).Children([&] {
            ui.Box("n")
                .Width(gui::Length::Px(18))
                .Height(gui::Length::Px(18))
                .Shrink(0)
                .Radius(9)
                .Background(accent_bg)
                .Border(1, accent_border)
                .AlignItems(gui::Align::kCenter)
                .Justify(gui::Justify::kCenter)
                .Children([&] {
                  kit.Text(ui, std::to_string(i + 1),
                           {.Kind = desktopkit::TextCaption, .Strong = true})
                      .TextColor(AccentText(kit));
                });
            ui.Box("t").Grow(1).MinWidth(gui::Length::Px(0)).Children([&] {
              kit.Text(ui, lines[i], {});
            });
          });
        }
      });
}

StatusLabel ExternalPluginStatus(const ViewState& v, const api::PluginInfo& p) {
  using desktopkit::ToneDanger;
  using desktopkit::ToneNeutral;
  using desktopkit::ToneSuccess;
  using desktopkit::ToneWarning;
  if (p.needs_settings) return {"需要配置", ToneWarning};
  // The service started without it: it failed to start.
  if (!p.error.empty()) return {"不可用", ToneDanger};
  if (v.live && HasWord(p.capabilities, "sync_backend")) {
    for (const api::SyncBackendInfo& b : v.live->sync_backends) {
      if (b.id != p.id) continue;
      if (b.state == "running") return {"运行中", ToneSuccess};
      if (b.state == "suspended") return {"已暂停", ToneWarning};
      if (b.state == "restarting") return {"正在重启", ToneWarning};
      if (b.state == "unavailable") return {"不可用", ToneDanger};
    }
  }
  if (!p.running_version.empty()) {
    return p.restart_required ? StatusLabel{"需要重启", ToneWarning}
                              : StatusLabel{"运行中", ToneSuccess};
  }
  if (p.restart_required && p.configured_enabled) return {"需要重启", ToneWarning};
  return {"已停用", ToneNeutral};
}

std::string ExternalPluginCapsLabel(const ViewState& v, const api::PluginInfo& p) {
  std::string out;
  for (const std::string& c : p.capabilities) {
    std::string label;
    if (c == "action") {
      label = Tr(v, "动作") + " (Action)";
    } else if (c == "enricher") {
      label = Tr(v, "异步富化") + " (Enricher)";
    } else if (c == "processor" && p.processor_stage == "guard") {
      label = Tr(v, "前置拦截") + " (Guard)";
    } else if (c == "processor") {
      label = Tr(v, "内容处理") + " (Annotate)";
    } else if (c == "sync_backend") {
      label = Tr(v, "同步后端") + " (Sync)";
    } else {
      label = c;
    }
    if (!out.empty()) out += " · ";
    out += label;
  }
  return out.empty() ? "—" : out;
}

}  // namespace zuvi::desktopui::plugins
