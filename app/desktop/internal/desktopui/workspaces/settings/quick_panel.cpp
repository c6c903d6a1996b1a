// The quick panel page: how the panel opens and where, the floating stack's paste key, the action
// cue and the quick-open prompts.
#include "app/desktop/internal/desktopui/workspaces/settings/quick_panel.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_selector.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

namespace zuvi::desktopui::settings {
namespace {

// Texts longer than a line, kept whole so that each stays one catalogue key.
// clang-format off
constexpr std::string_view kInterceptPasteHint = "悬浮队列非空时按 ⌘V / Ctrl+V 直接顺序粘贴，空栈或退出自动恢复；关闭后仅使用专用粘贴键。";
constexpr std::string_view kAllowLocalHint = "默认仅对其他设备同步的内容弹出轻提示；开启后，声明支持本机复制的插件也会在复制时提示。";
// clang-format on

using desktopkit::SelectItem;

void ShortcutStatusRow(PageFrame& f, const SettingsHooks& hooks) {
  ViewState& v = f.v;
  ShortcutStatus st = hooks.quick_panel_shortcut_status();
  KeyedRow(f.kit, f.ui, "shortcut-status", Tr(v, "当前注册状态"),
           st.error.empty() ? Tr(v, "显示系统全局快捷键实际注册结果。") : st.error, false, nullptr,
           [&] {
             PillText pill = ShortcutPill(v, st);
             f.ui.NextKey(std::string_view(pill.key));
             SettingsPill(f.ui, f.kit, pill.label, pill.tone, true);
             if (st.error.empty()) return;
             f.ui.NextKey("retry-shortcut");
             gui::El b = f.kit.Button(f.ui, Tr(v, "重试注册快捷键"),
                                      {.Size = desktopkit::SizeSmall, .Disabled = LooksBusy(v)});
             if (b.Clicked() && EditsAccepted(v) && hooks.retry_quick_panel_shortcut) {
               hooks.retry_quick_panel_shortcut();
             }
           });
}

void ShortcutGroup(PageFrame& f, const SettingsHooks& hooks) {
  ViewState& v = f.v;
  config::Desktop& d = f.cfg.desktop;
  KeyedGroup(f.kit, f.ui, "shortcut", Tr(v, "全局快捷键"), nullptr, "", [&] {
    KeyedRow(f.kit, f.ui, "shortcut-select", Tr(v, "打开快捷面板"),
             Tr(v, "在常规模式运行时生效。切换后由托盘进程原子替换注册。"), false, nullptr, [&] {
               if (d.shortcuts.contains("global.toggleQuickPanel")) {
                 f.ui.NextKey("shortcut-settings");
                 gui::El b =
                     f.kit.Button(f.ui, Tr(v, "编辑快捷键"), {.Size = desktopkit::SizeSmall});
                 if (b.Clicked()) Pages(v).sections.Value = "shortcuts";
                 return;
               }
               TextSelect(f, Tr(v, "全局快捷键"), &d.quick_panel_shortcut,
                          QuickPanelShortcutItems(v), false);
             });
    KeyedRow(f.kit, f.ui, "double-tap", Tr(v, "双击修饰键打开快捷面板"), "", false, nullptr, [&] {
      TextSelect(f, Tr(v, "双击修饰键打开快捷面板"), &d.quick_panel_double_tap,
                 {{"", TrIn(v, "state", "关闭")},
                  {"alt", "Option / Alt"},
                  {"control", "Ctrl"},
                  {"meta", "Command / Win / Super"}},
                 false);
    });
    if (hooks.quick_panel_shortcut_status) ShortcutStatusRow(f, hooks);
    KeyedRow(f.kit, f.ui, "preview-quick-panel", Tr(v, "预览快捷面板"),
             Tr(v, "立即打开快捷面板查看当前外观与键盘交互。"), false, nullptr, [&] {
               f.ui.NextKey("open-quick-panel");
               gui::El b = f.kit.Button(
                   f.ui, Tr(v, "打开快捷面板"),
                   {.Size = desktopkit::SizeSmall, .Disabled = !hooks.open_quick_panel});
               if (b.Clicked() && hooks.open_quick_panel) hooks.open_quick_panel();
             });
  });
}

void PositionGroup(PageFrame& f) {
  ViewState& v = f.v;
  config::Desktop& d = f.cfg.desktop;
  KeyedGroup(f.kit, f.ui, "quick-panel-position", Tr(v, "显示位置"), nullptr, "", [&] {
    KeyedRow(
        f.kit, f.ui, "quick-panel-position", Tr(v, "弹出位置"),
        Tr(v,
           "选择快捷面板打开时的位置。选“跟随输入框”时，无法获取光标则锚定输入框下方或跟随鼠标。"),
        false, nullptr, [&] {
          std::string position = d.QuickPanelPositionOrDefault();
          if (TextSelect(f, Tr(v, "弹出位置"), &position,
                         {{"center", Tr(v, "屏幕中央")},
                          {"cursor", Tr(v, "跟随鼠标")},
                          {"caret", Tr(v, "跟随输入框")}},
                         false)) {
            d.quick_panel_position = position;
          }
        });
  });
}

void StackGroup(PageFrame& f, StackModePreviewPair& preview) {
  ViewState& v = f.v;
  KeyedGroup(f.kit, f.ui, "floating-stack", Tr(v, "悬浮模式"), nullptr, "", [&] {
    f.ui.Column("stack-display-mode").Width(gui::Pct(100)).Children([&] {
      std::string mode(f.cfg.desktop.stack.DisplayModeOrDefault());
      if (StackModeSelector(f, preview, &mode, LooksBusy(v), !EditsAccepted(v))) {
        f.cfg.desktop.stack.display_mode = mode;
        f.changed = true;
      }
    });
    OptionalSwitchRow(f, "stack-intercept-paste", Tr(v, "临时接管系统粘贴键"),
                      Tr(v, kInterceptPasteHint), &f.cfg.desktop.stack.intercept_paste, true, false,
                      false);
  });
}

void CueGroup(PageFrame& f) {
  ViewState& v = f.v;
  config::DesktopCue& cue = f.cfg.desktop.cue;
  KeyedGroup(f.kit, f.ui, "action-cue", Tr(v, "动作轻提示"), nullptr, "", [&] {
    OptionalSwitchRow(f, "cue-enabled", Tr(v, "启用动作轻提示"),
                      Tr(v, "匹配已启用的轻提示插件动作时，在屏幕下方弹出不抢占焦点的胶囊提示。"),
                      &cue.enabled, true, false, false);
    // Read after the switch, so the rows below follow a toggle in the same frame.
    bool off = !cue.EnabledOrDefault();
    KeyedRow(f.kit, f.ui, "cue-duration", Tr(v, "显示时长"),
             Tr(v, "未悬停时自动消失前的倒计时长度。"), false, nullptr, [&] {
               int64_t shown = cue.DurationOrDefault();
               f.ui.NextKey("cue-duration-select");
               if (NumberSelect(f, Tr(v, "显示时长"), &shown, CueDurationItems(v), off)) {
                 if (shown >= config::kCueDurationMinMs && shown <= config::kCueDurationMaxMs) {
                   cue.duration_ms = shown;
                 }
               }
             });
    KeyedRow(f.kit, f.ui, "cue-shortcut", Tr(v, "临时触发快捷键"),
             Tr(v, "仅在轻提示可见期间临时生效，消失后立即释放。"), false, nullptr, [&] {
               f.ui.NextKey("cue-shortcut-select");
               TextSelect(
                   f, Tr(v, "临时触发快捷键"), &cue.shortcut,
                   {{"Space", "Space"}, {"Alt+Space", "Alt+Space"}, {"", TrIn(v, "state", "关闭")}},
                   off);
             });
    OptionalSwitchRow(f, "cue-allow-local", Tr(v, "允许本机复制触发轻提示"), Tr(v, kAllowLocalHint),
                      &cue.allow_local_copy, false, off, off);
  });
}

void QuickOpenGroup(PageFrame& f) {
  ViewState& v = f.v;
  config::DesktopQuickOpen& q = f.cfg.desktop.quick_open;
  struct Row {
    const char* key;
    const char* title;
    const char* description;
    std::optional<bool>* value;
    bool fallback;
  } rows[] = {
      {"qo-url", "网页链接", "收到其他设备同步的网页链接时，提示在默认浏览器中打开。", &q.url,
       true},
      {"qo-reveal", "在文件夹中显示", "收到文件或文件夹时，提示在系统文件管理器中定位。", &q.reveal,
       true},
      {"qo-file", "打开文件", "收到安全类型的文件时，提示用系统默认应用直接打开。", &q.file, true},
      {"qo-app", "应用深链", "收到白名单内的应用链接（如 VS Code、Obsidian）时提示打开。", &q.app,
       false},
      {"qo-reveal-path", "本地路径文本", "收到本机存在的绝对路径文本时，提示在文件夹中显示。",
       &q.reveal_path, false},
      {"qo-email", "邮件地址", "收到邮箱地址时，提示调用默认邮件客户端写信。", &q.email, false},
  };
  KeyedGroup(f.kit, f.ui, "quick-open", Tr(v, "快捷打开"), nullptr, "", [&] {
    for (const Row& r : rows) {
      OptionalSwitchRow(f, r.key, Tr(v, r.title), Tr(v, r.description), r.value, r.fallback, false,
                        false);
    }
  });
}

}  // namespace

std::vector<SelectItem> QuickPanelShortcutItems(const ViewState& v) {
  return {{"Ctrl+Alt+V", "Ctrl+Alt+V"}, {"Cmd+Ctrl+V", "Command+Ctrl+V"},
          {"Ctrl+`", "Ctrl+`"},         {"CmdOrCtrl+Shift+Space", "Command/Ctrl+Shift+Space"},
          {"Win+V", "Win+V"},           {"", TrIn(v, "state", "关闭")}};
}

std::vector<SelectItem> CueDurationItems(const ViewState& v) {
  std::vector<SelectItem> items;
  for (int s : {3, 5, 8, 10, 15}) {
    items.push_back({std::to_string(s * 1000), Fill(Tr(v, "%d 秒"), {std::to_string(s)})});
  }
  return items;
}

PillText ShortcutPill(const ViewState& v, const ShortcutStatus& st) {
  if (!st.error.empty()) {
    return {"conflict-pill",
            st.effective.empty() ? Tr(v, "注册冲突") : Tr(v, "注册冲突 · 仍为 ") + st.effective,
            desktopkit::ToneWarning};
  }
  if (!st.effective.empty()) {
    return {"active-pill", Tr(v, "已注册：") + st.effective, desktopkit::ToneSuccess};
  }
  return {"off-pill", Tr(v, "已关闭"), desktopkit::ToneNeutral};
}

void QuickPanelPage(PageFrame& f, const SettingsHooks& hooks, StackModePreviewPair& stack_preview) {
  ShortcutGroup(f, hooks);
  PositionGroup(f);
  StackGroup(f, stack_preview);
  CueGroup(f);
  QuickOpenGroup(f);
}

}  // namespace zuvi::desktopui::settings
