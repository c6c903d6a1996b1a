#include "app/desktop/internal/desktopui/workspaces/settings/shortcuteditor/page.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/keyboard/strokes.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"

namespace zuvi::desktopui::shortcuteditor {
namespace {

struct Group {
  std::string_view scope;
  std::string_view title;
};
constexpr Group kGroups[] = {
    {desktopkeys::kScopeGlobal, "全局快捷键"},
    {desktopkeys::kScopeStack, "悬浮模式（仅悬浮时临时生效）"},
    {desktopkeys::kScopeWindow, "主窗口"},
    {desktopkeys::kScopeHistory, "历史记录"},
    {desktopkeys::kScopePanel, "快捷面板"},
};

// What one frame of the page works on.
struct Page {
  settings::PageFrame& f;
  Recorder& rec;
  bool busy_look;  // controls drawn disabled
  bool accepts;    // clicks taken (no mutation is running)
};

void KeyCap(Page& p, std::string_view key, std::string_view stroke) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  ui.Row(key)
      .Height(gui::Length::Px(26))
      .Padding(0, 8)
      .Radius(5)
      .Border(1, kit.Color("border-button-default"))
      .Background(kit.SubtleCardSurface())
      .AlignItems(gui::Align::kCenter)
      .Shrink(0)
      .Children([&] {
        ui.Text(keyboard::FormatShortcutBindings({std::string(stroke)}), "cap")
            .FontSize(12)
            .FontWeight(600)
            .SingleLine()
            .TextColor(kit.Color("text-primary"));
      });
}

// Commits what Enter or the confirm button asked for; true when the working copy changed.
bool Confirm(Page& p, const desktopkeys::Action& action, const std::vector<std::string>& shown) {
  if (!p.accepts || p.rec.value.empty()) return false;
  std::vector<std::string> merged = MergeShortcutBinding(shown, p.rec.index, p.rec.value);
  return ApplyShortcut(p.f.v, p.rec, p.f.cfg, action.id, std::move(merged));
}

// The recorder drawn against its chip; true when it changed the working copy.
bool RecorderPopover(Page& p, gui::El& chip, const desktopkeys::Action& action,
                     const std::vector<std::string>& shown) {
  ViewState& v = p.f.v;
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  if (p.rec.confirm) {
    p.rec.confirm = false;
    if (Confirm(p, action, shown)) {
      chip.RequestFocus();
      return true;
    }
  }
  std::optional<gui::Rect> anchor = chip.Bounds();
  if (!anchor) return false;
  gui::El pop = ui.Popover(*anchor, {gui::Side::kBottom, gui::SideAlign::kStart, 6, 8}, "recorder");
  pop.Width(gui::Length::Px(std::min(284.0f, 0.92f * ui.WindowSize().w)))
      .Radius(10)
      .Padding(10, 12)
      .Gap(8)
      .Background(kit.Color("background-primary-default"))
      .Border(1, kit.Color("border-button-default"))
      .Role(gui::Role::kDialog)
      .AccessibleName(Tr(v, "录制快捷键"));
  kit.Shadowed(pop, "dropdown");
  if (pop.Dismissed() != gui::DismissReason::kNone) {
    p.rec.Close();
    chip.RequestFocus();
    return false;
  }
  bool changed = false;
  pop.Children([&] {
    gui::El area = ui.Row("capture");
    area.Wrap().Gap(6).MinHeight(gui::Length::Px(30)).AlignItems(gui::Align::kCenter);
    area.Focusable().Autofocus().AccessibleName(Tr(v, "按下一组或两组组合键"));
    if (area.Clicked()) area.RequestFocus();
    for (const gui::KeyPress& press : area.KeyPresses()) {
      HandleShortcutRecordInput(p.rec, press);
      if (!p.rec.open()) {
        chip.RequestFocus();
        return;
      }
    }
    area.Children([&] {
      if (p.rec.value.empty()) {
        ui.Text(Tr(v, "按下组合键"), "prompt").FontSize(12).TextColor(kit.Color("text-secondary"));
        return;
      }
      size_t space = p.rec.value.find(' ');
      KeyCap(p, "first", std::string_view(p.rec.value).substr(0, space));
      if (space == std::string::npos) return;
      ui.Text("→", "then").FontSize(12).TextColor(kit.Color("text-tertiary")).AccessibilityHidden();
      KeyCap(p, "second", std::string_view(p.rec.value).substr(space + 1));
    });
    const std::string error = !p.rec.error.empty() ? p.rec.error
                              : p.rec.unbindable   ? Tr(v, kUnbindableKeyText)
                                                   : "";
    if (!error.empty()) {
      ui.Text(error, "error").FontSize(12).TextColor(kit.Color("text-error-primary"));
    }
    ui.Row("actions")
        .Gap(8)
        .AlignItems(gui::Align::kCenter)
        .Justify(gui::Justify::kSpaceBetween)
        .Children([&] {
          ui.Text(Tr(v, "Enter 确认 · Esc 取消"), "hint")
              .FontSize(11)
              .TextColor(kit.Color("text-secondary"))
              .Shrink(1);
          ui.Row("buttons").Gap(6).Shrink(0).Children([&] {
            bool in_list = p.rec.index >= 0 && static_cast<size_t>(p.rec.index) < shown.size();
            if (in_list) {
              ui.NextKey("remove");
              gui::El remove = kit.Button(ui, Tr(v, "移除"),
                                          {.Size = desktopkit::SizeSmall, .Disabled = p.busy_look});
              if (remove.Clicked() && p.accepts) {
                std::vector<std::string> rest = shown;
                rest.erase(rest.begin() + p.rec.index);
                changed = ApplyShortcut(v, p.rec, p.f.cfg, action.id, std::move(rest));
              }
            }
            ui.NextKey("confirm");
            gui::El ok = kit.Button(ui, Tr(v, "确认"),
                                    {.Variant = desktopkit::ButtonPrimary,
                                     .Size = desktopkit::SizeSmall,
                                     .Disabled = p.busy_look || p.rec.value.empty()});
            if (ok.Clicked() && !changed) changed = Confirm(p, action, shown);
          });
        });
  });
  if (changed) chip.RequestFocus();
  return changed;
}

bool Chip(Page& p, const desktopkeys::Action& action, const std::vector<std::string>& shown,
          int index, const std::string& label, std::string_view key) {
  ViewState& v = p.f.v;
  p.f.ui.NextKey(key);
  gui::El chip = p.f.kit.Button(p.f.ui, label,
                                {.Size = desktopkit::SizeSmall,
                                 .Label = Tr(v, "录制快捷键") + " " + label,
                                 .Disabled = p.busy_look});
  if (chip.Clicked() && p.accepts) {
    p.rec.Close();
    p.rec.id = action.id;
    p.rec.index = index;
  }
  if (!p.rec.Records(action.id, index)) return false;
  return RecorderPopover(p, chip, action, shown);
}

bool ChipRow(Page& p, const desktopkeys::Action& action, const std::vector<std::string>& shown) {
  bool changed = false;
  p.f.ui.Row("chips").Wrap().Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
    if (shown.empty()) {
      changed = Chip(p, action, shown, -1, TrIn(p.f.v, "state", "关闭"), "off");
      return;
    }
    for (size_t i = 0; i < shown.size(); ++i) {
      std::string key = "chip-" + std::to_string(i);
      changed |= Chip(p, action, shown, static_cast<int>(i),
                      keyboard::FormatShortcutBindings({shown[i]}), key);
    }
    if (shown.size() < desktopkeys::kMaxBindingsPerAction) {
      changed |= Chip(p, action, shown, -1, "+", "add");
    }
  });
  return changed;
}

bool RowMenu(Page& p, const desktopkeys::Action& action, const std::vector<std::string>& shown) {
  ViewState& v = p.f.v;
  bool has_entry = p.f.cfg.desktop.shortcuts.contains(action.id);
  auto [trigger, picked] = desktopkit::ToolbarIconMenu(
      p.f.kit, p.f.ui,
      {.Entries =
           {{.ID = "reset", .Label = Tr(v, "恢复默认"), .Disabled = p.busy_look || !has_entry},
            {.ID = "clear", .Label = Tr(v, "清除绑定"), .Disabled = p.busy_look || shown.empty()}},
       .Icon = "more",
       .Label = Tr(v, "更多操作"),
       .Tooltip = Tr(v, "更多操作"),
       .Disabled = p.busy_look},
      "menu");
  (void)trigger;
  if (!p.accepts || picked.empty()) return false;
  if (picked == "clear")
    return ApplyShortcut(v, p.rec, p.f.cfg, action.id, std::vector<std::string>{});
  if (picked == "reset") return ApplyShortcut(v, p.rec, p.f.cfg, action.id, std::nullopt);
  return false;
}

}  // namespace

void EditShortcuts(settings::PageFrame& f, Recorder& recorder,
                   const settings::PageFn& global_tail) {
  ViewState& v = f.v;
  Page p{f, recorder, settings::LooksBusy(v), settings::EditsAccepted(v)};
  bool changed = false;
  for (const Group& g : kGroups) {
    settings::KeyedGroup(f.kit, f.ui, g.scope, Tr(v, g.title), nullptr, "", [&] {
      for (const desktopkeys::Action& action : desktopkeys::Actions()) {
        if (action.scope != g.scope) continue;
        std::vector<std::string> shown = DisplayedBindings(f.cfg.desktop, action);
        settings::KeyedRow(f.kit, f.ui, action.id, Tr(v, action.label), "", false, nullptr, [&] {
          changed |= ChipRow(p, action, shown);
          changed |= RowMenu(p, action, shown);
        });
      }
      if (g.scope == desktopkeys::kScopeGlobal && global_tail) global_tail(f);
    });
  }
  f.ui.NextKey("reset-all");
  gui::El reset = f.kit.Button(f.ui, Tr(v, "全部恢复默认"),
                               {.Disabled = p.busy_look || f.cfg.desktop.shortcuts.empty()});
  if (reset.Clicked() && p.accepts && !f.cfg.desktop.shortcuts.empty()) {
    f.cfg.desktop.shortcuts.clear();
    recorder.Close();
    changed = true;
  }
  if (changed) f.changed = true;
}

settings::PageHook ShortcutEditorPage(settings::PageFn global_tail) {
  auto recorder = std::make_shared<Recorder>();
  return {
      .draw = [recorder,
               global_tail](settings::PageFrame& f) { EditShortcuts(f, *recorder, global_tail); },
      .modal = [recorder](const ViewState&) { return recorder->open(); },
      .on_leave = [recorder](ViewState&) { recorder->Close(); },
      .capturing_keys = [recorder](const ViewState&) { return recorder->open(); },
  };
}

}  // namespace zuvi::desktopui::shortcuteditor
