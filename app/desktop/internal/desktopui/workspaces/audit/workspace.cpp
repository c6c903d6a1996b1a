#include "app/desktop/internal/desktopui/workspaces/audit/workspace.h"

#include <algorithm>
#include <set>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/sidebar_width.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/inspector.h"
#include "app/desktop/internal/desktopui/workspaces/audit/management.h"
#include "app/desktop/internal/desktopui/workspaces/audit/marks.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "base/text.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;
using gui::Pct;

constexpr float kNarrow = kAuditToolbarNarrow, kCompact = 1020;
// The search field gives way to the filters down to its own least width.
constexpr float kSearchMinWidth = desktopkit::kSearchFieldMinWidth;
// The toolbar's parts the filters' fit counts besides the labels: the row's paddings, the
// sidebar's button, the least of the title kept, an icon button, the gap between two parts and
// what a quiet button takes around its label.
constexpr float kToolbarPads = 24, kToggleWidth = 28, kTitleLeast = 96, kIconButtonWidth = 28,
                kToolbarGap = 8, kQuietButtonChrome = 24;
constexpr int64_t kDefaultDiskLimit = 536'870'912;

const desktopkit::StatusTone kInfo = desktopkit::ToneInfo, kSuccess = desktopkit::ToneSuccess,
                             kWarning = desktopkit::ToneWarning, kDanger = desktopkit::ToneDanger;

bool Degraded(const Availability& a) { return a.Degraded || !a.Gaps.empty(); }

std::string Trim(std::string_view s) { return std::string(base::TrimSpace(s)); }

// What the sidebar takes around its footer's button label (the footer's and the button's padding,
// the icon and its gap) and around a section title.
constexpr float kClearButtonChrome = 78, kSectionTitleChrome = 42;
// The sidebar's section titles and its footer's button label, and the kit's type of each.
constexpr std::string_view kCopySection = "复制追踪", kSystemSection = "系统与诊断";
constexpr std::string_view kClearLabel = "清空本地审计";
constexpr std::string_view kSectionType = "caption-2-semibold", kButtonType = "body-2-medium";

// The docked sidebar widens to show the footer's clear button and the section titles whole when a
// translation is longer than the usual width leaves room for.
float SidebarWidthFor(gui::Ui& ui, const ViewState& v) {
  const std::string clear = Tr(v, kClearLabel), copy = Tr(v, kCopySection),
                    system = Tr(v, kSystemSection);
  const SidebarText texts[] = {{clear, kButtonType, kClearButtonChrome},
                               {copy, kSectionType, kSectionTitleChrome},
                               {system, kSectionType, kSectionTitleChrome}};
  return SidebarWidthFitting(ui, texts);
}

std::vector<desktopkit::SelectItem> TargetItems(const ViewState& v, const WorkspaceState& s) {
  std::vector<desktopkit::SelectItem> targets = {{"", Tr(v, "全部设备与渠道")}};
  std::set<std::string> listed = {""};
  if (v.live) {
    for (const auto& [id, peer] : v.live->peers) {
      if (id.empty() || !listed.insert(id).second) continue;
      std::string name = peer.name.empty() ? id : peer.name;
      if (peer.kind == "external") name = Tr(v, "外部渠道 · ") + name;
      targets.push_back({id, name});
    }
  }
  std::string current = Trim(s.target_filter);
  if (!current.empty() && listed.insert(current).second) targets.push_back({current, current});
  return targets;
}

std::vector<desktopkit::SelectItem> TimeItems(const ViewState& v) {
  return {{"24h", Tr(v, "最近 24 小时")},
          {"7d", Tr(v, "最近 7 天")},
          {"30d", Tr(v, "最近 30 天")},
          {"all", Tr(v, "全部时间")}};
}

bool ShowsReset(WorkspaceState& s) {
  return !s.search.empty() || !s.target_filter.empty() ||
         (TabValue(s) == "copy" && NavValue(s) != "all") || TimeRange(s) != "7d";
}

// The width a select takes with the item of value chosen.
float ChosenSelectWidth(gui::Ui& ui, const std::vector<desktopkit::SelectItem>& items,
                        std::string_view value) {
  for (const desktopkit::SelectItem& item : items) {
    if (item.Value == value) return LaidOutWidth(ui, item.Label, "body-medium") + kSelectChrome;
  }
  return items.empty() ? 0 : LaidOutWidth(ui, items.front().Label, "body-medium") + kSelectChrome;
}

// Whether the toolbar row of the main window holds, side by side, the sidebar's button, the
// title (whole, or at least kTitleLeast of it), the search field at its least width, the filters
// with their chosen labels, the reset button, the refresh and menu buttons and the window's own
// buttons. Where a translation's labels need more, the toolbar takes its narrow form.
bool FiltersFit(const WorkspaceFrame& f, const std::string& title, WorkspaceState& s) {
  if (f.width <= 0) return true;
  gui::Ui& ui = f.ui;
  const ViewState& v = f.v;
  float title_w = std::min(LaidOutWidth(ui, title, "headline-semibold"), kTitleLeast);
  float need = kToolbarPads + kToggleWidth + title_w + kSearchMinWidth +
               ChosenSelectWidth(ui, TargetItems(v, s), Trim(s.target_filter)) +
               ChosenSelectWidth(ui, TimeItems(v), TimeRange(s)) + 2 * kIconButtonWidth +
               6 * kToolbarGap + f.toolbar_trailing_w;
  if (ShowsReset(s)) need += LaidOutWidth(ui, Tr(v, "重置"), "body-medium") + kQuietButtonChrome;
  return need <= f.width;
}
}  // namespace

bool AuditToolbarNarrow(const WorkspaceFrame& f) { return f.width > 0 && f.width < kNarrow; }

SplitWidths SplitFor(float body) {
  SplitWidths w;
  w.single = body > 0 && body < 700;
  w.master = body < 920 ? 300 : 368;
  w.detail = std::max(body - w.master, 360.f);
  return w;
}

float InitialBodyWidth(float window) {
  if (window >= 900) return std::max(window - 270, 320.f);
  if (window >= 760) return std::max(window - 56, 320.f);
  return window;
}

void BannerBox(gui::Ui& ui, const desktopkit::Kit& kit, int tone, std::string_view text,
               gui::Key key) {
  gui::Color bg, line, fg;
  if (tone == 4) {
    fg = kit.Color("status-rose-text");
    bg = kit.Color("status-rose-background");
    line = fg.WithAlpha(0.35f);
  } else {
    devices::SurfaceColors s = devices::DeviceWarnBannerSurface(kit);
    bg = s.fill;
    line = s.border;
    fg = s.text;
  }
  ui.Row(key)
      .Width(Pct(100))
      .Padding(8, 14)
      .Gap(8)
      .AlignItems(gui::Align::kCenter)
      .Background(bg)
      .Shadow(gui::Shadow{.y = -1, .color = line, .inset = true})
      .Children([&] {
        kit.Icon(ui, "warning", 14, "ic").TextColor(fg).Shrink(0);
        ui.Text(text, "t").FontSize(12).TextColor(fg).Grow(1).MinWidth(Length::Px(0));
      });
}

AuditWorkspace::AuditWorkspace(AuditWorkspaceDeps deps)
    : m_(std::make_shared<AuditModel>(std::move(deps.service))), perf_(std::move(deps.perf)) {
  m_->s.management.exporter = std::move(deps.exporter);
  m_->resend = std::move(deps.resend);
  m_->copy_text = std::move(deps.copy_text);
  m_->open_history = std::move(deps.open_history);
  m_->on_cleared = perf_.reset;
}

void AuditWorkspace::BindDeadline(ViewState& v) {
  AuditMarks& marks = Marks(v);
  if (marks.bound) return;
  marks.bound = true;
  v.commands.Handle<cmd::AuditChanged>([](ViewState& view) { Marks(view).dirty = true; });
  std::weak_ptr<AuditModel> weak = m_;
  cmd::NextPageDeadline::Function previous = v.commands.Get<cmd::NextPageDeadline>();
  v.commands.Handle<cmd::NextPageDeadline>(
      [previous, weak, perf = perf_.deadline](const ViewState& v) -> int64_t {
        int64_t due = previous ? previous(v) : 0;
        std::shared_ptr<AuditModel> m = weak.lock();
        if (v.page != "audit" || !m || !v.live) return due;
        for (int64_t at : {NextDeadline(m->s, v.live->Now()), perf ? perf(v) : int64_t{0}}) {
          if (at != 0 && (due == 0 || at < due)) due = at;
        }
        return due;
      });
}

void AuditWorkspace::Enter(ViewState& v) {
  BindDeadline(v);
  if (TabValue(m_->s) == "perf") {
    if (perf_.load) perf_.load(v, true);
    return;
  }
  RefreshAudit(v, m_);
}

bool AuditWorkspace::Escape(ViewState& v, float width) {
  (void)v;
  if (m_->s.narrow_search_open && width > 0 && width < kNarrow) {
    m_->s.narrow_search_open = false;
    return true;
  }
  return false;
}

bool AuditWorkspace::Modal(const ViewState& v) const {
  (void)v;
  return m_->s.management.DialogOpen();
}

RailMark AuditWorkspace::Mark(const ViewState& v) const {
  (void)v;
  RailMark mark;
  const Availability& a = m_->s.availability;
  if (m_->s.loaded && (Degraded(a) || a.Status == "degraded")) {
    mark.indicator = desktopkit::ToneWarning;
  }
  return mark;
}

WorkspaceLayout AuditWorkspace::Build(WorkspaceFrame& f) {
  ViewState& v = f.v;
  WorkspaceState& s = m_->s;
  BindDeadline(v);
  std::string tab = TabValue(s);
  if (tab == "perf") {
    if (perf_.load) perf_.load(v, false);
  } else {
    LoadAudit(v, m_, false, "");
    if (!s.detail_failed) LoadAuditDetail(v, m_, s.selected_id, false);
  }
  auto palette = std::make_shared<Palette>(NewPalette(f.kit));
  bool narrow = AuditToolbarNarrow(f);
  bool compact = f.width > 0 && f.width < kCompact;
  if (tab != "perf" && !narrow) {
    narrow = !FiltersFit(f, Tr(v, tab == "system" ? "系统与信任事件" : "复制生命周期追踪"), s);
  }
  if (!narrow) s.narrow_search_open = false;

  WorkspaceLayout out;
  desktopkit::SplitViewProps& props = out.props;
  props.ToolbarLabel = Tr(v, "审计日志");
  props.Sidebar = [this, &f, palette] { Sidebar(f, *palette); };
  props.SidebarWidth = SidebarWidthFor(f.ui, v);
  if (tab == "perf") {
    props.Title = Tr(v, "性能统计");
    if (!compact) {
      auto [series, interval_ms] = perf_.stats ? perf_.stats(v) : std::pair<int, int64_t>{0, 0};
      int64_t secs = interval_ms / 1000;
      if (secs < 1) secs = 5;
      props.Subtitle = TrFill(v, "%d 个进程与插件 · 采样间隔 %ds",
                              {std::to_string(series), std::to_string(secs)});
    }
    props.ToolbarLoading = perf_.busy && perf_.busy(v);
    props.Toolbar = [this, &f, narrow] {
      if (perf_.toolbar) perf_.toolbar(f, narrow);
    };
  } else {
    props.Title = Tr(v, tab == "system" ? "系统与信任事件" : "复制生命周期追踪");
    if (!compact) {
      if (s.loaded && s.availability.Status == "unavailable") {
        props.Subtitle = Tr(v, "采集不可用");
      } else if (Degraded(s.availability)) {
        props.Subtitle = Tr(v, "采集降级");
      } else {
        // The service counts the matching trail; without its count, the loaded traces are a
        // lower bound while more pages follow.
        props.Subtitle = TrFill(
            v, "共 %d 条",
            {s.total ? std::to_string(std::max<int64_t>(*s.total, int64_t(s.traces.size())))
                     : std::to_string(s.traces.size()) + (s.next_cursor.empty() ? "" : "+")});
      }
    }
    props.ToolbarLoading = s.loading;
    props.Search = [this, &f, narrow, compact] { Search(f, narrow, compact); };
    props.SearchTakeover = narrow && s.narrow_search_open;
    if (!narrow) props.SearchMinWidth = kSearchMinWidth;
    props.SearchCloseLabel = Tr(v, "收起搜索");
    std::weak_ptr<AuditModel> weak = m_;
    props.OnSearchClose = [weak] {
      if (auto m = weak.lock()) m->s.narrow_search_open = false;
    };
    props.Toolbar = [this, &f, narrow] { Toolbar(f, narrow); };
  }
  out.content = [this, &f, palette] { Body(f, *palette); };
  out.overlay = [this, &f] {
    f.ui.Box("audit-dialogs").Children([&] { ManagementDialogs(f.ui, f.kit, f.v, m_); });
  };
  return out;
}

void AuditWorkspace::Sidebar(WorkspaceFrame& f, const Palette& p) {
  ViewState& v = f.v;
  WorkspaceState& s = m_->s;
  NavValue(s);
  auto item = [&](std::string id, std::string_view label, const desktopkit::StatusTone* tone,
                  std::string icon) {
    desktopkit::SidebarNavItem it;
    it.ID = std::move(id);
    it.Label = Tr(v, label);
    it.Status = tone;
    it.Icon = std::move(icon);
    return it;
  };
  desktopkit::SidebarNavProps props;
  props.Label = Tr(v, "审计日志");
  props.Sections = {
      desktopkit::SidebarNavSection{.ID = "sec-copy",
                                    .Title = Tr(v, kCopySection),
                                    .Items = {item("all", "全部追踪", &kInfo, ""),
                                              item("synced", "有传输记录", &kSuccess, ""),
                                              item("blocked", "策略 / 安全拦截", &kWarning, ""),
                                              item("failed", "发送失败", &kDanger, ""),
                                              item("unknown", "结果未知", &kWarning, ""),
                                              item("received", "对端接收", &kInfo, "")}},
      desktopkit::SidebarNavSection{.ID = "sec-system",
                                    .Title = Tr(v, kSystemSection),
                                    .Items = {item("system", "系统与信任", nullptr, "lock"),
                                              item("perf", "性能统计", nullptr, "quickPanel")}},
  };
  props.FooterContent = [this, &f, &p] { SidebarFooter(f, p); };
  s.nav.clearEvents();
  f.ui.Column("audit-sidebar").Grow(1).Width(Pct(100)).Children([&] {
    desktopkit::SidebarNav(f.kit, f.ui, &s.nav, props).Grow(1);
  });
  if (!s.nav.Changed()) return;
  s.return_trace_id.clear();
  s.detail_open = false;
  SelectTrace(s, "");
  if (NavValue(s) == "perf") {
    if (perf_.load) perf_.load(v, true);
  } else {
    RefreshAudit(v, m_);
  }
}

void AuditWorkspace::SidebarFooter(WorkspaceFrame& f, const Palette& p) {
  gui::Ui& ui = f.ui;
  ViewState& v = f.v;
  WorkspaceState& s = m_->s;
  const Availability& a = s.availability;
  int64_t days = a.RetentionDays < 1 ? 30 : a.RetentionDays;
  int64_t used = std::max<int64_t>(a.DiskBytes, 0);
  int64_t limit = a.DiskLimitBytes < 1 ? kDefaultDiskLimit : a.DiskLimitBytes;
  float fill = std::min(1.f, static_cast<float>(used) / static_cast<float>(limit));
  if (used > 0) fill = std::max(fill, 0.03f);
  ManagementStatus st = Status(v, s);
  ui.Column("foot").Gap(8).Padding(8).Width(Pct(100)).Children([&] {
    gui::El card = ui.Column("storage-card");
    card.Width(Pct(100)).Padding(10).Gap(7).Radius(10).Background(p.card_bg);
    bool hover = card.Hovered() && !st.unavailable;
    card.Border(1, hover ? f.kit.Color("border-button-hover") : p.card_border);
    card.Children([&] {
      // Each row's second text moves under its first where a translation leaves no room.
      ui.Row("r1").Wrap().Gap(2, 6).AlignItems(gui::Align::kCenter).Children([&] {
        ui.Text(Tr(v, "本机存储"), "t")
            .FontWeight(600)
            .FontSize(12)
            .TextColor(f.kit.Color("text-primary"))
            .Grow(1);
        ui.Text(Fill(Tr(v, "%s / %s"), {HumanBytes(used), HumanBytes(limit)}), "n")
            .FontSize(11)
            .TabularFigures()
            .SingleLine()
            .TextColor(f.kit.Color("text-tertiary"));
      });
      ui.Box("bar")
          .Width(Pct(100))
          .Height(Length::Px(4))
          .Radius(2)
          .Background(p.inset_bg)
          .Children([&] {
            ui.Box("fill")
                .Width(Pct(fill * 100))
                .Height(Pct(100))
                .Radius(2)
                .Background(f.kit.Color("accent-500"));
          });
      ui.Row("r2").Wrap().Gap(2, 6).AlignItems(gui::Align::kCenter).Children([&] {
        ui.Text(TrFill(v, "保留 %d 天", {std::to_string(days)}), "d")
            .FontSize(11)
            .TextColor(f.kit.Color("text-secondary"))
            .Grow(1);
        ui.Text(Tr(v, "仅本机 SQLite"), "db")
            .FontSize(11)
            .TextColor(f.kit.Color("text-tertiary"))
            .MinWidth(Length::Px(0));
      });
    });
    if (card.Clicked() && !st.unavailable && !st.write_busy) OpenRetention(v, s, a.RetentionDays);
    desktopkit::ButtonProps props{.Variant = desktopkit::ButtonQuiet,
                                  .Size = desktopkit::SizeSmall,
                                  .Icon = "delete",
                                  .Disabled = st.unavailable || st.write_busy};
    gui::El clear;
    ui.Box("clear-btn").Children([&] { clear = f.kit.Button(ui, Tr(v, kClearLabel), props); });
    if (clear.Clicked() && !props.Disabled && s.management.write_since == 0 &&
        !(v.live && v.live->busy)) {
      OpenClear(v, s);
    }
  });
}

void AuditWorkspace::Filters(WorkspaceFrame& f) {
  gui::Ui& ui = f.ui;
  ViewState& v = f.v;
  WorkspaceState& s = m_->s;
  ui.Box("device-filter").Children([&] {
    auto [el, changed] =
        desktopkit::Select(f.kit, ui,
                           desktopkit::SelectProps{.Items = TargetItems(v, s),
                                                   .Value = &s.target_filter,
                                                   .Label = Tr(v, "按涉及设备筛选"),
                                                   .Small = true});
    if (changed) RefreshAudit(v, m_);
  });
  TimeRange(s);
  ui.Box("time-filter").Children([&] {
    auto [el, changed] = desktopkit::Select(f.kit, ui,
                                            desktopkit::SelectProps{.Items = TimeItems(v),
                                                                    .Value = &s.time_range,
                                                                    .Label = Tr(v, "时间范围"),
                                                                    .Small = true});
    if (changed) RefreshAudit(v, m_);
  });
  if (!ShowsReset(s)) return;
  desktopkit::ButtonProps props{.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall};
  gui::El reset;
  ui.Box("reset").Children([&] { reset = f.kit.Button(ui, Tr(v, "重置"), props); });
  if (reset.Clicked()) {
    s.search.clear();
    s.target_filter.clear();
    if (TabValue(s) == "copy") s.nav.Value = "all";
    s.time_range = "7d";
    RefreshAudit(v, m_);
  }
}

void AuditWorkspace::Toolbar(WorkspaceFrame& f, bool narrow) {
  gui::Ui& ui = f.ui;
  ViewState& v = f.v;
  ui.Row("audit-tb").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
    if (!narrow) Filters(f);
    gui::El refresh = desktopkit::ToolbarIconButton(
        f.kit, ui,
        desktopkit::ToolbarIconButtonProps{.Icon = "retry",
                                           .Label = Tr(v, "刷新"),
                                           .Tooltip = Tr(v, "刷新审计日志"),
                                           .Disabled = m_->s.loading,
                                           .Busy = m_->s.loading},
        "audit-refresh");
    if (refresh.Clicked() && !m_->s.loading) RefreshAudit(v, m_);
    ManagementMenu(ui, f.kit, v, m_);
  });
}

void AuditWorkspace::Search(WorkspaceFrame& f, bool narrow, bool compact) {
  gui::Ui& ui = f.ui;
  ViewState& v = f.v;
  WorkspaceState& s = m_->s;
  if (narrow && !s.narrow_search_open) {
    bool active = !Trim(s.search).empty();
    gui::El open = desktopkit::ToolbarIconButton(
        f.kit, ui,
        desktopkit::ToolbarIconButtonProps{.Icon = "search",
                                           .Label = Tr(v, "搜索审计记录"),
                                           .Tooltip = Tr(v, "搜索审计记录"),
                                           .Tinted = active,
                                           .Tint = f.kit.Color("accent-500")},
        "audit-search-open");
    if (open.Clicked()) s.narrow_search_open = s.focus_search = true;
    return;
  }
  gui::El box = ui.Box("search");
  if (narrow) {
    box.Grow(1).MinWidth(Length::Px(160));
  } else {
    // The field gives way, rather than running under the filters, where their labels (longer
    // in some languages) leave it less than its width.
    box.Width(Length::Px(compact ? 190 : 240)).Shrink(1).MinWidth(Length::Px(0));
  }
  box.Children([&] {
    desktopkit::FieldResult r =
        desktopkit::SearchField(f.kit, ui, Tr(v, "搜索审计记录"), &s.search,
                                Tr(v, "Trace ID、历史 ID、原因码…"), "", false);
    r.Element.Width(Pct(100));
    // Opened from its icon, the field takes the keys at once.
    if (narrow && s.focus_search) {
      r.Input.RequestFocus();
      s.focus_search = false;
    }
    if (narrow && r.Escaped) s.narrow_search_open = false;
  });
}

void AuditWorkspace::Banner(WorkspaceFrame& f) {
  WorkspaceState& s = m_->s;
  ViewState& v = f.v;
  const Availability& a = s.availability;
  if (s.list_failed) {
    BannerBox(f.ui, f.kit, 4, Tr(v, "无法读取本地审计日志。请重试。"), "err");
  } else if (s.loaded && a.Status == "unavailable") {
    BannerBox(f.ui, f.kit, 3, Tr(v, "本机审计采集当前不可用，无法确认该时段内的操作记录。"),
              "unavail");
  } else if (Degraded(a)) {
    std::string text =
        a.DroppedCount > 0
            ? TrFill(v, "审计队列溢出或写入失败，已丢弃 %d 条事件。受影响的操作已标为不完整。",
                     {std::to_string(a.DroppedCount)})
            : Tr(v, "部分时段存在审计采集缺口或写入降级，受影响的操作结果可能不完整。");
    BannerBox(f.ui, f.kit, 3, text, "gap");
  }
}

void AuditWorkspace::Body(WorkspaceFrame& f, const Palette& p) {
  WorkspaceState& s = m_->s;
  gui::El body = f.ui.Column("audit-body");
  if (std::optional<gui::Rect> r = body.Bounds(); r && r->w > 0) s.body_width = r->w;
  float body_width = s.body_width > 0 ? s.body_width : InitialBodyWidth(f.width);
  body.Grow(1).MinWidth(Length::Px(0)).MinHeight(Length::Px(0)).Background(p.workspace_bg);
  body.Children([&] {
    if (TabValue(s) == "perf") {
      f.ui.Column("audit-perf").Grow(1).Width(Pct(100)).Children([&] {
        if (perf_.view) perf_.view(f, body_width);
      });
      return;
    }
    f.ui.Column("audit-avail").Width(Pct(100)).Children([&] { Banner(f); });
    Split(f, p, body_width);
  });
}

void AuditWorkspace::Split(WorkspaceFrame& f, const Palette& p, float body_width) {
  gui::Ui& ui = f.ui;
  WorkspaceState& s = m_->s;
  SplitWidths w = SplitFor(body_width);
  {
    if (w.single) {
      ui.Column("single").Grow(1).Width(Pct(100)).MinHeight(Length::Px(0)).Children([&] {
        if (s.detail_open) {
          InspectorPane(f, p, true, body_width);
        } else {
          list_.Build(ui, f.kit, f.v, m_, p);
        }
      });
      return;
    }
    ui.Row("split").Grow(1).Width(Pct(100)).MinHeight(Length::Px(0)).Children([&] {
      ui.Column("master")
          .Width(Length::Px(w.master))
          .Shrink(0)
          .Background(p.workspace_bg)
          .Shadow(gui::Shadow{.x = -1, .color = p.sep, .inset = true})
          .Children([&] { list_.Build(ui, f.kit, f.v, m_, p); });
      InspectorPane(f, p, false, w.detail);
    });
  }
}

void AuditWorkspace::InspectorPane(WorkspaceFrame& f, const Palette& p, bool single, float width) {
  gui::Ui& ui = f.ui;
  WorkspaceState& s = m_->s;
  std::string key;
  if (!s.selected_id.empty() && !s.detail_failed && s.detail) key = s.detail->Trace.TraceID;
  gui::El pane = ui.Column("detail");
  pane.Grow(1)
      .Basis(Length::Px(0))
      .MinWidth(Length::Px(0))
      .MinHeight(Length::Px(0))
      .Background(p.workspace_bg)
      .Clip();
  float progress =
      desktopkit::DetailSwitchProgress(ui, pane, "audit-detail", key, ui.ReducedMotion());
  bool stale = s.detail_loading && s.detail && s.detail->Trace.TraceID != s.selected_id &&
               s.detail_loading_since != 0 && f.v.live &&
               f.v.live->Now() - s.detail_loading_since > kBusyShowMs;
  desktopkit::ApplyStaleDimming(ui, pane, "audit-detail", stale);
  std::string content_key = s.detail_failed ? "detail-error"
                            : key.empty()   ? "detail-empty"
                                            : "detail-" + key;
  pane.Children([&] {
    gui::El scroll = desktopkit::Scroll(f.kit, ui, gui::Key::Item(content_key));
    scroll.Grow(1).Width(Pct(100)).MinHeight(Length::Px(0)).Background(p.workspace_bg);
    scroll.AccessibleName(Tr(f.v, "追踪详情"));
    if (!key.empty()) desktopkit::ApplyDetailFadeMotion(scroll, progress);
    scroll.Children([&] { inspector_.Build(Draw{ui, f.kit, f.v, p}, f.v, m_, single, width); });
  });
}

std::unique_ptr<Workspace> NewAuditWorkspace(AuditWorkspaceDeps deps) {
  return std::make_unique<AuditWorkspace>(std::move(deps));
}

}  // namespace zuvi::desktopui::audit
