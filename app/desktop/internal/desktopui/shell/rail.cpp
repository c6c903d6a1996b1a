// The activity rail of the registered workspaces and what its picks do.
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shell/shell.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::shell {
namespace {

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
  for (const Workspace* w : Ordered(
           [](const WorkspacePlace& p) { return std::pair(p.secondary ? 1 : 0, p.rail_rank); })) {
    WorkspacePlace place = w->Place();
    desktopkit::ActivityRailItem item{
        .ID = std::string(w->Page()),
        .Label = Tr(v_, place.label),
        .Icon = std::string(place.icon),
        .Active = page == w->Page(),
    };
    RailMark mark = w->Mark(v_);
    if (mark.badge > 0) {
      item.Badge = std::to_string(mark.badge);
      item.BadgeTone = mark.badge_tone;
    }
    if (mark.indicator) item.Indicator = ToneRef(*mark.indicator);
    item.ShortcutHint = mark.shortcut_hint;
    (place.secondary ? items.secondary : items.primary).push_back(std::move(item));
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
  if (id == v_.page && Aside(id)) {
    ReturnFromAside();
  } else if (!strip && id == CurrentPage()) {
    v_.sidebar_hidden = !v_.sidebar_hidden;
  } else {
    SwitchWorkspace(id);
    if (strip) v_.sidebar_hidden = true;
  }
}

}  // namespace zuvi::desktopui::shell
