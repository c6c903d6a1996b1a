// The activity rail of the registered workspaces and what its picks do.
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shell/shell.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::shell {
namespace {

struct RailRow {
  std::string_view page, label, icon;
  bool primary;
};

constexpr RailRow kRail[] = {
    {"history", "历史", "history", true}, {"devices", "设备", "devices", true},
    {"plugins", "插件", "plugins", true}, {"audit", "审计日志", "shield", true},
    {"settings", "设置", "gear", false},
};

// The rail keeps pointers to indicator tones; these outlive every frame.
constexpr desktopkit::StatusTone kTones[] = {desktopkit::ToneNeutral, desktopkit::ToneSuccess,
                                             desktopkit::ToneInfo, desktopkit::ToneWarning,
                                             desktopkit::ToneDanger};

const desktopkit::StatusTone* ToneRef(desktopkit::StatusTone tone) {
  int i = static_cast<int>(tone);
  return &kTones[i >= 0 && i < 5 ? i : 0];
}

}  // namespace

RailItems Shell::ActivityRailItems() const {
  RailItems items;
  std::string page = CurrentPage();
  for (const RailRow& row : kRail) {
    // The history item always stands: its page is the window's fallback.
    Workspace* w = Find(row.page);
    if (!w && row.page != "history") continue;
    desktopkit::ActivityRailItem item{
        .ID = std::string(row.page),
        .Label = Tr(v_, row.label),
        .Icon = std::string(row.icon),
        .Active = page == row.page,
    };
    if (w) {
      RailMark mark = w->Mark(v_);
      if (mark.badge > 0) {
        item.Badge = std::to_string(mark.badge);
        item.BadgeTone = mark.badge_tone;
      }
      if (mark.indicator) item.Indicator = ToneRef(*mark.indicator);
      item.ShortcutHint = mark.shortcut_hint;
    }
    (row.primary ? items.primary : items.secondary).push_back(std::move(item));
  }
  return items;
}

void Shell::RenderActivityRail(gui::Ui& ui, const desktopkit::Kit& kit, bool strip) {
  RailItems items = ActivityRailItems();
  desktopkit::ActivityRailProps props{
      .Label = Tr(v_, "工作区"),
      .Primary = std::move(items.primary),
      .Secondary = std::move(items.secondary),
      .Strip = strip,
  };
  for (const std::unique_ptr<Workspace>& w : workspaces_) {
    std::function<void(bool)> entry = w->RailEntry(ui, v_, kit);
    if (!entry) continue;
    props.Transfer = [entry, strip] { entry(strip); };
    props.TransferVisible = true;
    break;
  }
  std::string picked = desktopkit::ActivityRail(kit, ui, props);
  if (!picked.empty()) Pick(picked, strip);
}

void Shell::Pick(const std::string& id, bool strip) {
  if (id == "settings" && v_.page == "settings") {
    ReturnFromSettings();
  } else if (!strip && id == CurrentPage()) {
    v_.sidebar_hidden = !v_.sidebar_hidden;
  } else {
    SwitchWorkspace(id);
    if (strip) v_.sidebar_hidden = true;
  }
}

}  // namespace zuvi::desktopui::shell
