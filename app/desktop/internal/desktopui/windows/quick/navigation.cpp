#include "app/desktop/internal/desktopui/windows/quick/navigation.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/telemetry.h"
#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::desktopui::quickpanel {
namespace {

constexpr int kListPage = 8;

bool ImageGrid(const PanelState& s) { return s.kind == "图片"; }

void RedrawIn(PanelState& s, int64_t ms) {
  if (s.redraw_in) s.redraw_in(ms);
}

void MoveSelection(PanelState& s, bool down, int step) {
  s.list_browsing = true;
  SelectRow(s, s.selected + (down ? step : -step));
}

const PanelEntry* EntryByID(const std::vector<PanelEntry>& list, const std::string& id) {
  if (id.empty()) return nullptr;
  auto it = std::ranges::find(list, id, &PanelEntry::id);
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

void Tick(PanelState& s, int64_t now_ms, std::weak_ptr<Waker> waker) {
  s.now = now_ms;
  if (s.blur_due != 0) {
    if (s.now < s.blur_due) {
      RedrawIn(s, s.blur_due - s.now);
    } else {
      s.blur_due = 0;
      // A window that got its focus back stays open.
      if (s.native_focused && !s.native_focused()) DismissBlur(s);
    }
  }
  if (s.live) s.live->desktop->BindWake(std::move(waker));
  Poll(s);
  if (s.merge_busy && s.merge_since != 0 && s.now < s.merge_since + kBusyThresholdMs) {
    RedrawIn(s, s.merge_since + kBusyThresholdMs - s.now);
  }
  if (s.query_due != 0) {
    if (s.now < s.query_due) {
      RedrawIn(s, s.query_due - s.now);
    } else {
      s.query_due = 0;
      ApplySearch(s);
      Update(s);
    }
  }
  if (s.preview_due != 0) {
    if (s.now < s.preview_due) {
      RedrawIn(s, s.preview_due - s.now);
      return;
    }
    s.preview_due = 0;
    bool changed = s.preview_id != s.pending_preview;
    s.preview_id = s.pending_preview;
    s.expanded = !s.pending_preview.empty();
    Update(s);
    if (changed && s.telemetry) {
      if (const PanelEntry* e = EntryByID(s.entries, s.preview_id)) {
        s.telemetry->OnPreviewStart(e->id, e->kind);
      }
    }
    if (changed) {
      // The live model learns the new preview at once and loads its details.
      if (s.panel_invalidate) s.panel_invalidate();
      Poll(s);
    }
  }
}

bool IsBlurPending(const PanelState& s) {
  return s.blur_due != 0 && s.now != 0 && s.now < s.blur_due;
}

void DismissBlur(PanelState& s) {
  if (!s.visible) return;
  s.blur_due = 0;
  InvalidateMerge(s);
  if (s.telemetry) s.telemetry->SetOutcome("dismissed_blur");
  if (s.live && s.live->system) s.live->system->Dismiss(false);
  s.visible = false;
  Update(s);
}

int ActiveIndex(const PanelState& s) {
  int i = s.hovered >= 0 && !s.keyboard ? s.hovered : s.selected;
  return i >= 0 && i < static_cast<int>(s.rows.size()) ? i : -1;
}

const PanelEntry* Active(const PanelState& s) {
  int i = ActiveIndex(s);
  return i < 0 ? nullptr : &s.rows[static_cast<size_t>(i)];
}

const PanelEntry* PreviewEntry(const PanelState& s) {
  if (!s.menu.empty()) return Active(s);
  return EntryByID(s.entries, s.preview_id);
}

void SchedulePreview(PanelState& s) {
  const PanelEntry* e = Active(s);
  if (!e) {
    s.preview_id.clear();
    s.preview_due = 0;
    return;
  }
  if (!s.menu.empty()) return;
  if (s.preview_id == e->id && s.preview_due == 0) return;
  if (s.pending_preview == e->id && s.preview_due != 0) return;
  s.pending_preview = e->id;
  s.preview_due = s.now + (s.expanded ? kNextPreviewDelayMs : kFirstPreviewDelayMs);
}

void SelectRow(PanelState& s, int index) {
  if (s.rows.empty()) return;
  s.selected = std::clamp(index, 0, static_cast<int>(s.rows.size()) - 1);
  s.reveal_selection = true;
  if (s.focus_input) s.focus_input();
  s.hovered = -1;
  s.keyboard = true;
  s.suggest_focused = false;
  ClampGridTopForSelection(s);
  SchedulePreview(s);
  Update(s);
}

void Navigate(PanelState& s, bool down) {
  if (!s.menu.empty()) {
    std::vector<PanelAction> list = Actions(s);
    int n = static_cast<int>(list.size());
    if (n == 0) return;
    int step = down ? 1 : -1;
    for (int i = 0; i < n; ++i) {
      s.cursor = ((s.cursor + step) % n + n) % n;
      if (list[static_cast<size_t>(s.cursor)].enabled) break;
    }
    Update(s);
    return;
  }
  const std::vector<Filter>& offered = Suggestions(s);
  if (!offered.empty()) {
    int n = static_cast<int>(offered.size());
    s.suggest_focused = true;
    int step = down == s.suggest_below ? 1 : -1;
    s.suggest_cursor = ((s.suggest_cursor + step) % n + n) % n;
    Update(s);
    return;
  }
  if (!s.rows.empty()) {
    MoveSelection(s, down, ImageGrid(s) ? kGridColumns : 1);
    return;
  }
  std::vector<Relaxation> offers = LiveRelaxations(s);
  if (offers.empty()) return;
  int n = static_cast<int>(offers.size());
  s.relax_cursor = ((s.relax_cursor + (down ? 1 : -1)) % n + n) % n;
  Update(s);
}

void PageNavigate(PanelState& s, bool down) {
  if (!s.menu.empty() || !Suggestions(s).empty() || s.rows.empty()) return;
  MoveSelection(s, down, ImageGrid(s) ? kGridColumns * 3 : kListPage);
}

void TogglePreviewNow(PanelState& s) {
  if (!s.menu.empty()) return;
  if (!s.preview_id.empty()) {
    s.preview_id.clear();
    s.pending_preview.clear();
    s.preview_due = 0;
    s.expanded = false;
  } else if (const PanelEntry* e = Active(s)) {
    s.preview_id = s.pending_preview = e->id;
    s.preview_due = 0;
    s.expanded = true;
  }
  Update(s);
}

bool ToggleImageActualSize(PanelState& s) {
  if (!s.menu.empty()) return false;
  const PanelEntry* e = PreviewEntry(s);
  if (!e || !HasImagePreview(s, *e)) return false;
  if (!e->preview_error.empty()) return true;
  // A picture reduced in loading cannot be shown pixel for pixel.
  if (!CanShowActualSize(s, *e)) return true;
  s.actual_size = !s.actual_size;
  s.image_pan_x = s.image_pan_y = 0;
  s.image_dragging = false;
  Update(s);
  return true;
}

void ScrollPreview(PanelState& s, double dy) {
  if (!s.menu.empty() || PreviewEntry(s) == nullptr) return;
  s.preview_scroll += dy;
  Update(s);
}

}  // namespace zuvi::desktopui::quickpanel
