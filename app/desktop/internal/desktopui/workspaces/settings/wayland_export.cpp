#include "app/desktop/internal/desktopui/workspaces/settings/wayland_export.h"

#include <utility>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "base/text.h"

namespace zuvi::desktopui::settings {
namespace {

// Texts longer than a line, kept whole so that each stays one catalogue key.
// clang-format off
constexpr std::string_view kWaylandIncludeDesc = "在 %s 中引入托管配置，修改快捷键后自动更新。";
constexpr std::string_view kWaylandAddDesc = "将生成的快捷键命令添加到你的 Wayland 合成器配置中。";
constexpr std::string_view kWaylandIntro = "Niri、Sway 等合成器不支持应用直接注册全局快捷键，可将下方配置加入合成器配置中。";
constexpr std::string_view kWaylandSkipped = "已跳过两段式快捷键（合成器配置仅支持单步组合键）。";
constexpr std::string_view kWaylandSyncFailed = "托管文件同步失败，请检查配置目录写入权限。";
constexpr std::string_view kWaylandAddOnce = "在 %s 中添加一次下方引用行；后续在此页修改快捷键会自动更新托管文件。";
constexpr std::string_view kWaylandFullNote = "不使用 include 时，也可直接复制整段配置粘贴到合成器配置文件中。";
constexpr std::string_view kWaylandBindNote = "将以下命令绑定到你的 Wayland 合成器快捷键配置中。";
// clang-format on

bool WaylandManaged(std::string_view compositor) {
  return compositor == waylandbinds::kNiri || compositor == waylandbinds::kHyprland ||
         compositor == waylandbinds::kSway;
}

std::string WaylandTrimNewlines(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void WaylandCopyButton(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, std::string_view key,
                       bool include, const waylandbinds::Rendered& r) {
  ui.NextKey(key);
  gui::El b = kit.Button(ui, Tr(v, include ? "复制引用行" : "复制完整配置"),
                         {.Size = desktopkit::SizeSmall, .Icon = "copy"});
  if (!b.Clicked()) return;
  if (include) {
    CopyShortcutSnippet(ui, v, r.include, Tr(v, "已复制引用行"));
  } else {
    CopyShortcutSnippet(ui, v, r.content, Tr(v, "已复制完整配置"));
  }
}

void WaylandSnippetCard(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                        WaylandExportState& s, const waylandbinds::Rendered& r) {
  bool include = s.mode == "include" && !r.include.empty();
  gui::Color border = kit.Color("separator-border");
  ui.Column("snippet-card")
      .Width(gui::Pct(100))
      .Radius(12)
      .Clip()
      .Background(kit.CardSurface())
      .Border(1, border)
      .Children([&] {
        ui.Row("header")
            .Width(gui::Pct(100))
            .Padding(10, 14)
            .Gap(8)
            .AlignItems(gui::Align::kCenter)
            .Justify(gui::Justify::kSpaceBetween)
            .Children([&] {
              if (include) {
                kit.Text(ui, r.main_config, {.Kind = desktopkit::TextCaption, .Mono = true});
              } else {
                kit.Text(ui, Tr(v, "完整配置片段"),
                         {.Kind = desktopkit::TextCaption, .Strong = true});
              }
              WaylandCopyButton(ui, v, kit, "copy-snippet", include, r);
            });
        ui.Box("divider-top").Width(gui::Pct(100)).Height(gui::Length::Px(1)).Background(border);
        std::string code = include ? r.include : WaylandTrimNewlines(r.content);
        ui.Column("code")
            .Width(gui::Pct(100))
            .Padding(12, 14)
            .Background(kit.SubtleCardSurface())
            .Children([&] {
              gui::RichSpan span{code, {}};
              ui.SelectableText(std::span(&span, 1), {}, "code-text")
                  .Width(gui::Pct(100))
                  .FontFamily("monospace")
                  .FontSize(11.5f)
                  .TextColor(kit.Color("text-primary"));
            });
        ui.Box("divider-bottom").Width(gui::Pct(100)).Height(gui::Length::Px(1)).Background(border);
        ui.Column("footer").Width(gui::Pct(100)).Children([&] {
          if (include && !s.sync_err.empty()) {
            ui.NextKey("sync-failed-footer");
            SettingsFooterBar(ui, kit, Tr(v, kWaylandSyncFailed), true, nullptr);
          } else if (include && !s.synced_path.empty()) {
            ui.NextKey("synced-note");
            SettingsNoteRow(ui, kit, Fill(Tr(v, "托管文件已自动同步：%s"), {s.synced_path}));
          } else if (include) {
            ui.NextKey("add-once-note");
            SettingsNoteRow(ui, kit, Fill(Tr(v, kWaylandAddOnce), {r.main_config}));
          } else {
            ui.NextKey("full-note");
            SettingsNoteRow(ui, kit,
                            Tr(v, r.include.empty() ? kWaylandBindNote : kWaylandFullNote));
          }
        });
      });
}

void WaylandSheetBody(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, WaylandExportState& s,
                      const config::Desktop& desktop) {
  waylandbinds::Rendered r = SyncWaylandShortcutState(s, desktop);
  if (s.mode.empty() || (s.mode == "include" && r.include.empty())) {
    s.mode = r.include.empty() ? "full" : "include";
  }
  ui.Column("wayland-sheet-body").Width(gui::Pct(100)).Gap(14).Children([&] {
    kit.Text(ui, Tr(v, kWaylandIntro),
             {.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary});
    KeyedGroup(kit, ui, "wayland-format", "", nullptr, "", [&] {
      KeyedRow(kit, ui, "compositor-format", Tr(v, "合成器格式"), "", false, nullptr, [&] {
        std::string chosen = s.compositor;
        auto [el, picked] =
            desktopkit::Select(kit, ui,
                               desktopkit::SelectProps{.Items = {{"niri", "Niri"},
                                                                 {"hyprland", "Hyprland"},
                                                                 {"sway", "Sway"},
                                                                 {"generic", Tr(v, "通用命令")}},
                                                       .Value = &chosen,
                                                       .Label = Tr(v, "合成器格式")});
        if (picked && chosen != s.compositor) {
          s.compositor = chosen;
          s.last_synced_key.clear();
          s.sync_err.clear();
          s.mode = WaylandManaged(chosen) ? "include" : "full";
          // The rest of the sheet shows the new format in the next frame.
          ui.RequestFrame();
        }
      });
      if (r.include.empty()) return;
      KeyedRow(kit, ui, "config-mode", Tr(v, "配置方式"), "", false, nullptr, [&] {
        kit.SegmentedControl(
            ui, {.Items = {{"include", Tr(v, "引用行（推荐）")}, {"full", Tr(v, "完整配置")}},
                 .Value = &s.mode,
                 .Label = Tr(v, "配置方式")});
      });
    });
    WaylandSnippetCard(ui, v, kit, s, r);
    if (r.two_stroke > 0) {
      ui.NextKey("two-stroke-note");
      SubtleInfoCard(ui, kit, "", Tr(v, kWaylandSkipped));
    }
  });
}

}  // namespace

bool WaylandExportVisible(const WaylandExportState& s) {
  const WaylandEnvironment& e = s.environment;
  bool display = e.display_is_wayland && e.display_is_wayland();
  return waylandbinds::IsWaylandSession(e.os, display, e.env);
}

std::string CompositorLabel(const ViewState& v, std::string_view compositor) {
  if (compositor == waylandbinds::kNiri) return "Niri";
  if (compositor == waylandbinds::kSway) return "Sway";
  if (compositor == waylandbinds::kHyprland) return "Hyprland";
  return Tr(v, "通用命令");
}

waylandbinds::Rendered SyncWaylandShortcutState(WaylandExportState& s,
                                                const config::Desktop& desktop) {
  const WaylandEnvironment& e = s.environment;
  if (s.compositor.empty()) s.compositor = waylandbinds::DetectCompositor(e.env);
  if (!s.command) s.command = e.command ? e.command() : waylandbinds::CommandSpec{};
  if (!s.config_dir) s.config_dir = e.config_dir ? e.config_dir() : std::string();
  waylandbinds::Rendered r = waylandbinds::Render(
      s.compositor, *s.command, *s.config_dir,
      {.shortcuts = desktop.shortcuts, .quick_panel_shortcut = desktop.quick_panel_shortcut});
  if (!WaylandManaged(s.compositor) || r.path.empty()) return r;
  std::string key = r.path;
  key.push_back('\0');
  key += r.content;
  if (key == s.last_synced_key) return r;
  base::Result<bool> wrote = waylandbinds::SyncManagedFile(r.path, r.content);
  if (!wrote) {
    // Kept as it was, so the next drawing tries again.
    s.sync_err = wrote.error().message();
    return r;
  }
  s.sync_err.clear();
  s.synced_path = r.path;
  s.last_synced_key = std::move(key);
  return r;
}

void CopyShortcutSnippet(gui::Ui& ui, ViewState& v, std::string_view text,
                         std::string_view message) {
  if (base::TrimSpace(text).empty() || !ui.clipboard()) return;
  ui.clipboard()->SetText(text);
  v.toasts.Success(message, {.ID = "wayland-shortcut-copy"});
}

void WaylandShortcutExportRow(PageFrame& f, WaylandExportState& s) {
  if (!WaylandExportVisible(s)) return;
  ViewState& v = f.v;
  s.last_desktop = f.cfg.desktop;
  waylandbinds::Rendered r = SyncWaylandShortcutState(s, f.cfg.desktop);
  std::string description = r.include.empty() ? Tr(v, kWaylandAddDesc)
                                              : Fill(Tr(v, kWaylandIncludeDesc), {r.main_config});
  KeyedRow(
      f.kit, f.ui, "wayland-compositor-row", Tr(v, "Wayland 合成器配置"), description, false,
      [&] {
        f.ui.NextKey("wayland-pill");
        if (!s.sync_err.empty()) {
          SettingsPill(f.ui, f.kit, Tr(v, "同步失败"), desktopkit::ToneWarning, true);
        } else if (WaylandManaged(s.compositor) && !s.synced_path.empty()) {
          SettingsPill(f.ui, f.kit, Fill(Tr(v, "%s · 已同步"), {CompositorLabel(v, s.compositor)}),
                       desktopkit::ToneSuccess, true);
        } else {
          SettingsPill(f.ui, f.kit, CompositorLabel(v, s.compositor), desktopkit::ToneNeutral,
                       false);
        }
      },
      [&] {
        WaylandCopyButton(f.ui, v, f.kit, "wayland-copy", !r.include.empty(), r);
        f.ui.NextKey("wayland-configure");
        gui::El b =
            f.kit.Button(f.ui, Tr(v, "配置详情"),
                         {.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall});
        if (b.Clicked()) s.sheet_open = true;
      });
}

void WaylandShortcutSheet(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          WaylandExportState& s) {
  if (!WaylandExportVisible(s)) {
    s.sheet_open = false;
    return;
  }
  std::optional<config::Desktop> desktop;
  if (v.live) {
    desktop = v.live->config.config.desktop;
  } else {
    desktop = s.last_desktop;
  }
  bool done = desktopkit::Sheet(kit, ui,
                                [&] {
                                  if (desktop) WaylandSheetBody(ui, v, kit, s, *desktop);
                                },
                                {.Open = &s.sheet_open,
                                 .Title = Tr(v, "Wayland 合成器快捷键配置"),
                                 .DoneLabel = Tr(v, "完成")});
  if (done) s.sheet_open = false;
}

}  // namespace zuvi::desktopui::settings
