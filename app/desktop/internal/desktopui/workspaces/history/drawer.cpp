#include "app/desktop/internal/desktopui/workspaces/history/drawer.h"

#include <algorithm>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_pane.h"
#include "app/desktop/internal/desktopui/workspaces/history/favorite.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/transitions.h"

namespace zuvi::desktopui::history {
namespace {

using gui::Length;

const Entry* Shown(const ViewState& v) {
  for (const Entry& e : LiveHistoryRows(v).entries) {
    if (e.id == SelectedID(v)) return &e;
  }
  if (v.live && v.live->retained && v.live->retained->id == SelectedID(v))
    return &*v.live->retained;
  return nullptr;
}

int IndexOf(const std::vector<Entry>& list, const std::string& id) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

void Header(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e) {
  if (!e.source_app_name.empty()) {
    if (e.source_app_icon) {
      ui.Image(e.source_app_icon, "app-icon")
          .Width(Length::Px(22))
          .Height(Length::Px(22))
          .Radius(5.5f)
          .Shrink(0)
          .Role(gui::Role::kImage)
          .AccessibleName(e.source_app_name);
    } else {
      ui.Box("app-fallback")
          .Width(Length::Px(22))
          .Height(Length::Px(22))
          .Radius(5.5f)
          .Shrink(0)
          .Background(kit.Color("background-secondary-default"))
          .Border(1, kit.Color("separator-border"))
          .AlignItems(gui::Align::kCenter)
          .Justify(gui::Justify::kCenter)
          .Children([&] { kit.Icon(ui, "package", 13).TextColor(kit.Color("text-secondary")); });
    }
  }
  std::string text =
      e.source_app_name.empty() ? desktopkit::SingleLineText(EntryTitle(v, e)) : e.source_app_name;
  ui.Text(text, e.source_app_name.empty() ? "entry-title" : "app-name")
      .FontSize(13.5f)
      .FontWeight(600)
      .TextColor(kit.Color("text-primary"))
      .MaxLines(1)
      .Shrink(1)
      .MinWidth(Length::Px(0));
  desktopkit::KindBadge(kit, ui, static_cast<desktopkit::ContentKind>(e.kind), EntryKindLabel(v, e),
                        1)
      .Shrink(0);
}

}  // namespace

void DrawerSwitch::Show(const Entry& e, int j, int requested_dir, bool animate, int64_t now_ms) {
  if (!initialized) {
    initialized = true;
    running = false;
  } else if (last_id != e.id) {
    if (!last_id.empty() && animate) {
      prev = last_entry;
      prev_idx = last_idx;
      dir = requested_dir != 0                          ? static_cast<float>(requested_dir)
            : (j >= 0 && last_idx >= 0 && j < last_idx) ? -1.0f
                                                        : 1.0f;
      start_ms = now_ms;
      running = true;
    } else {
      prev.reset();
      running = false;
    }
  }
  last_id = e.id;
  last_idx = j;
  last_entry = e;
}

float DrawerSwitch::Progress(int64_t now_ms) {
  if (!running) {
    prev.reset();
    return 1;
  }
  float t = static_cast<float>(now_ms - start_ms) / kDrawerSwitchMs;
  float p = t >= 1 ? 1 : kSettleCurve.Eval(std::max(t, 0.0f));
  if (p >= 0.999f) {
    running = false;
    prev.reset();
    return 1;
  }
  return p;
}

int PagerStep(ViewState& v, const std::vector<Entry>& list, int j, int step) {
  if (list.empty() || j < 0) return 0;
  int dir = step < 0 ? -1 : 1;
  int n = static_cast<int>(list.size());
  const std::string& target = list[((n + step + j) % n + n) % n].id;
  SelectEntry(v, target);
  if (!target.empty()) {
    history::State(v).list.pendingScrollTop = false;
    history::State(v).list.pendingScrollID = target;
  }
  return dir;
}

void CloseDrawer(ViewState& v) {
  HistoryViewState& h = history::State(v);
  h.detail_open = false;
  h.inspector = false;
  h.list.Focus();
}

void GridDetailDrawer(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v,
                      const std::vector<Entry>& list, const DrawerSlots& slots) {
  const Entry* shown = Shown(v);
  if (!shown) return;
  Entry e = *shown;
  int j = IndexOf(list, e.id);
  gui::El root = ui.Column("drawer-root");
  root.Grow(1).MinHeight(Length::Px(0)).AlignItems(gui::Align::kStretch);
  DrawerSwitch& sw = root.State<DrawerSwitch>("drawer-switch-s1");
  int& requested = root.State<int>("drawer-switch-dir");
  int64_t now = ui.FrameTime();
  sw.Show(e, j, requested, history::State(v).inspector && !ui.ReducedMotion(), now);
  requested = 0;
  float p = sw.Progress(now);
  if (p < 1) ui.RequestAnimationFrame();
  float q = DrawerSwitch::Outgoing(p);
  bool busy = ShowBusy(*v.live);
  bool stale = ShowForegroundLoading(*v.live);

  root.Children([&] {
    ui.Row("drawer-bar")
        .Height(Length::Px(48))
        .Shrink(0)
        .AlignItems(gui::Align::kCenter)
        .Padding(gui::Insets{0, 12, 0, 16})
        .Gap(8)
        .Background(kit.Color("background-primary-default"))
        .Children([&] {
          ui.Box("drawer-title-stage")
              .Grow(1)
              .MinWidth(Length::Px(0))
              .Height(Length::Px(28))
              .Clip()
              .Children([&] {
                if (sw.prev && p < 0.999f) {
                  gui::El out = ui.Row(gui::Key("title-out-" + sw.prev->id));
                  out.Absolute(Length::Px(0), Length::Px(0), Length::Px(0), Length::Px(0))
                      .AlignItems(gui::Align::kCenter)
                      .Gap(8)
                      .Translate(0, -4 * q)
                      .Opacity(1 - q)
                      .AccessibilityHidden(true)
                      .Children([&] { Header(kit, ui, v, *sw.prev); });
                }
                gui::El in = ui.Row(gui::Key("title-in-" + e.id));
                in.Absolute(Length::Px(0), Length::Px(0), Length::Px(0), Length::Px(0))
                    .AlignItems(gui::Align::kCenter)
                    .Gap(8);
                if (p < 0.999f) in.Translate(0, 4 * (1 - p)).Opacity(p);
                in.Children([&] { Header(kit, ui, v, e); });
              });
          ui.Row("drawer-actions").AlignItems(gui::Align::kCenter).Shrink(0).Gap(3).Children([&] {
            ui.Row("pager").Children([&] {
              bool few = list.size() < 2;
              for (auto [key, icon, label, step] : {std::tuple{"prev", "back", "上一条", -1},
                                                    {"next", "chevronRight", "下一条", 1}}) {
                gui::El b = desktopkit::ToolbarIconButton(
                    kit, ui,
                    {.Icon = icon, .Label = Tr(v, label), .Tooltip = Tr(v, label), .Disabled = few},
                    key);
                if (b.Clicked()) requested = PagerStep(v, list, j, step);
              }
            });
            gui::El pin = desktopkit::ToolbarIconButton(kit, ui,
                                                        {.Icon = "pin",
                                                         .Label = Tr(v, "切换收藏"),
                                                         .Tooltip = Tr(v, "切换收藏"),
                                                         .Tinted = e.pinned,
                                                         .Tint = kit.Color("status-orange-text"),
                                                         .Disabled = busy},
                                                        "drawer-pin");
            if (pin.Clicked()) ToggleFavorites(v, {e.id});
            gui::El del = desktopkit::ToolbarIconButton(
                kit, ui, {.Icon = "delete", .Label = Tr(v, "删除"), .Tooltip = Tr(v, "删除")},
                "drawer-del");
            if (del.Clicked() && slots.request_delete) slots.request_delete(v, {e.id});
            gui::El close = desktopkit::ToolbarIconButton(
                kit, ui,
                {.Icon = "dismiss", .Label = Tr(v, "关闭详情"), .Tooltip = Tr(v, "关闭详情")},
                "drawer-close");
            if (close.Clicked()) CloseDrawer(v);
          });
        });
    ui.Box("drawer-bar-line")
        .Height(Length::Px(1))
        .Shrink(0)
        .Background(kit.Color("separator-border"));

    gui::El body_stage = ui.Box("drawer-body-stage");
    body_stage.Grow(1).MinHeight(Length::Px(0)).Clip();
    // The body ends above the dock's band, as in the pane.
    if (slots.dock) body_stage.Margin(gui::Insets{.bottom = kDockRoom});
    body_stage.Children([&] {
      auto page = [&](const Entry& entry, const std::string& scroll_key, int idx, bool live) {
        gui::El scroll = desktopkit::Scroll(kit, ui, gui::Key(scroll_key));
        scroll.Grow(1).MinHeight(Length::Px(0));
        float a = ui.Animate(scroll, "drawer-stale-a", stale ? 0.78f : 1,
                             gui::Motion::Tween(140, gui::kEaseOut).NonMotion());
        if (a < 0.999f) scroll.Opacity(a);
        scroll.Children([&] {
          ui.Column("body").Padding(gui::Insets{14, 18, 24, 18}).Gap(14).Children([&] {
            if (slots.body) slots.body(entry, idx, list, live);
          });
        });
      };
      if (sw.prev && p < 0.999f) {
        const Entry& out_entry = *sw.prev;
        gui::El out = ui.Column(gui::Key("body-out-" + out_entry.id));
        out.Absolute(Length::Px(0), Length::Px(0), Length::Px(0), Length::Px(0))
            .Translate(-16 * sw.dir * q, 0)
            .Opacity(1 - q)
            .AccessibilityHidden(true)
            .Children(
                [&] { page(out_entry, "drawer-scroll-out-" + out_entry.id, sw.prev_idx, false); });
      }
      gui::El in = ui.Column(gui::Key("body-in-" + e.id));
      in.Absolute(Length::Px(0), Length::Px(0), Length::Px(0), Length::Px(0));
      if (p < 0.999f) in.Translate(24 * sw.dir * (1 - p), 0).Opacity(p);
      in.Children([&] { page(e, "drawer-scroll-" + e.id, j, true); });
    });
    // The dock stands in the band at the drawer's foot, as in the pane.
    if (slots.dock) {
      ui.Column("drawer-dock")
          .Absolute(Length::Px(0), Length::Px(0), Length::Px(0), Length::Px(0))
          .PassThrough()
          .Children([&] { slots.dock(e); });
    }
  });
}

}  // namespace zuvi::desktopui::history
