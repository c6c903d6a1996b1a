#include "app/desktop/internal/desktopui/workspaces/audit/list.h"

#include <time.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;
using gui::Pct;

struct Date {
  int y = 0, m = 0, d = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

Date LocalDate(int64_t ms) {
  time_t t = static_cast<time_t>(ms / 1000);
  struct tm out {};
  localtime_r(&t, &out);
  return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday};
}

// The calendar day before, whatever the length of that day in hours.
Date DayBefore(Date d) {
  struct tm t {};
  t.tm_year = d.y - 1900;
  t.tm_mon = d.m - 1;
  t.tm_mday = d.d - 1;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  mktime(&t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

std::string DateText(Date d) { return fmt::format("{:04d}-{:02d}-{:02d}", d.y, d.m, d.d); }

int64_t MidnightMs(Date d) {
  struct tm t {};
  t.tm_year = d.y - 1900;
  t.tm_mon = d.m - 1;
  t.tm_mday = d.d;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

// The calendar day after, whatever the length of that day in hours.
Date DayAfter(Date d) {
  struct tm t {};
  t.tm_year = d.y - 1900;
  t.tm_mon = d.m - 1;
  t.tm_mday = d.d + 1;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  mktime(&t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

}  // namespace

std::pair<int64_t, int64_t> LocalDayBoundsMs(int64_t t_ms) {
  const Date d = LocalDate(t_ms);
  return {MidnightMs(d), MidnightMs(DayAfter(d))};
}

int64_t GroupCount(const WorkspaceState& s, const std::vector<DayGroup>& groups, size_t group) {
  const DayGroup& g = groups[group];
  const auto loaded = static_cast<int64_t>(g.items.size());
  if (s.next_cursor.empty() || group + 1 != groups.size() || g.day_start_ms == 0) return loaded;
  auto it = s.day_totals.find(g.day_start_ms);
  return it == s.day_totals.end() ? loaded : std::max(loaded, it->second);
}

std::vector<DayGroup> GroupTracesByDay(const ViewState& v, const std::vector<TraceSummary>& traces,
                                       int64_t now_ms) {
  Date today = LocalDate(now_ms);
  Date yesterday = DayBefore(today);
  std::vector<DayGroup> groups;
  std::map<std::string, size_t> by_label;
  for (size_t i = 0; i < traces.size(); ++i) {
    int64_t t = TraceTimeMs(traces[i]);
    std::string label;
    int64_t start = 0;
    if (t <= 0) {
      label = Tr(v, "未知日期");
    } else {
      Date d = LocalDate(t);
      label = d == today ? Tr(v, "今天") : d == yesterday ? Tr(v, "昨天") : DateText(d);
      start = MidnightMs(d);
    }
    auto [it, added] = by_label.try_emplace(label, groups.size());
    if (added) groups.push_back(DayGroup{.label = label, .day_start_ms = start});
    groups[it->second].items.push_back(i);
  }
  return groups;
}

void TraceList::Rebuild(const ViewState& v, const WorkspaceState& s, int64_t now_ms) {
  std::string today = DateText(LocalDate(now_ms));
  std::string language = CurrentLanguage(v);
  bool more = !s.next_cursor.empty();
  if (built_revision_ == s.traces_revision && built_count_ == s.traces.size() &&
      built_more_ == more && built_today_ == today && built_language_ == language) {
    return;
  }
  built_revision_ = s.traces_revision;
  built_count_ = s.traces.size();
  built_more_ = more;
  built_today_ = today;
  built_language_ = language;
  groups_ = GroupTracesByDay(v, s.traces, now_ms);
  rows_.clear();
  for (size_t g = 0; g < groups_.size(); ++g) {
    rows_.push_back(Row{Row::kHeader, g, "day-" + std::to_string(g)});
    for (size_t i : groups_[g].items) {
      rows_.push_back(Row{Row::kTrace, i, "row-" + s.traces[i].TraceID});
    }
  }
  if (more) rows_.push_back(Row{Row::kMore, 0, "more-wrap"});
  list_.Invalidate();
}

void TraceList::TraceRow(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
                         const TraceSummary& t, bool selected) {
  std::string title = TraceTitle(v, t);
  gui::El row = d.ui.Row("trace");
  row.Width(Pct(100)).Padding(11, 14).Gap(10).AlignItems(gui::Align::kStart);
  row.Role(gui::Role::kOption).AccessibleName(title).Selected(selected);
  row.Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
  if (selected) {
    row.Background(d.p.row_selected);
  } else if (row.Hovered()) {
    row.Background(d.p.row_hover_bg);
  }
  row.Children([&] {
    if (selected) {
      d.ui.Box("sel-bar")
          .Absolute(Length::Px(0), Length::Px(0), {}, Length::Px(0))
          .Width(Length::Px(3))
          .Background(d.p.accent_bar);
    }
    OriginTileView(d, t);
    d.ui.Column("main").Grow(1).Basis(Length::Px(0)).MinWidth(Length::Px(0)).Gap(4).Children([&] {
      d.ui.Row("top").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
        d.ui.Text(title, "title")
            .FontSize(12.5f)
            .FontWeight(600)
            .TextColor(d.kit.Color("text-primary"))
            .SingleLine()
            .Grow(1)
            .Basis(Length::Px(0))
            .MinWidth(Length::Px(0));
        d.ui.Text(FormatShortTime(TraceTimeMs(t)), "time")
            .FontSize(11)
            .TabularFigures()
            .TextColor(d.kit.Color("text-tertiary"))
            .Shrink(0);
      });
      std::string sub = TraceSubtitle(v, t);
      if (!sub.empty()) {
        d.ui.Text(sub, "sub").FontSize(11.5f).TextColor(d.kit.Color("text-secondary")).SingleLine();
      }
      d.ui.Row("foot")
          .Gap(8)
          .AlignItems(gui::Align::kCenter)
          .Margin(gui::Insets{.top = 2})
          .Children([&] {
            MicroBar(d, t);
            d.ui.Box("sp").Grow(1);
            // A long badge in a narrow list is cut short within the row.
            ImpactBadgeView(d, t).Shrink(1).MinWidth(Length::Px(0));
          });
    });
  });
  if (row.Clicked()) {
    std::string id = t.TraceID;  // the row's record may move once the selection changes
    m->s.return_trace_id.clear();
    SelectTrace(m->s, id);
    m->s.detail_open = true;
    LoadAuditDetail(v, m, id, false);
  }
}

void TraceList::Build(gui::Ui& ui, const desktopkit::Kit& kit, ViewState& v,
                      const std::shared_ptr<AuditModel>& m, const Palette& p) {
  WorkspaceState& s = m->s;
  Draw d{ui, kit, v, p};
  if (s.traces.empty()) {
    gui::El empty = ui.Column("empty");
    empty.Grow(1).Width(Pct(100)).Center().Gap(10).Padding(24).Children([&] {
      ui.Box("tile")
          .Size(Length::Px(44), Length::Px(44))
          .Radius(12)
          .Background(p.inset_bg)
          .Center()
          .Children(
              [&] { kit.Icon(ui, "shield", 20, "ic").TextColor(kit.Color("text-tertiary")); });
      ui.Text(Tr(v, s.loading ? "正在加载审计记录…" : "暂无匹配的生命周期记录"), "msg")
          .FontWeight(600)
          .TextColor(kit.Color("text-primary"))
          .TextAlign(gui::TextAlign::kCenter);
      if (!s.loading) {
        ui.Text(Tr(v, "请调整筛选条件。空列表只表示没有匹配的记录。"), "hint")
            .FontSize(12)
            .TextColor(kit.Color("text-secondary"))
            .TextAlign(gui::TextAlign::kCenter);
      }
    });
    return;
  }
  Rebuild(v, s, v.live ? v.live->Now() : 0);
  list_.SetSelectedFill([this, &s](size_t i) {
    return rows_[i].kind == Row::kTrace && s.traces[rows_[i].index].TraceID == s.selected_id;
  });
  gui::El el = list_.Build(
      ui, "list", rows_.size(), [this](size_t i) -> std::string_view { return rows_[i].key; },
      [&](size_t i) {
        const Row& r = rows_[i];
        if (r.kind == Row::kHeader) {
          const DayGroup& g = groups_[r.index];
          ui.Row("hdr")
              .Width(Pct(100))
              .Padding(8, 14)
              .AlignItems(gui::Align::kCenter)
              .Background(p.workspace_bg)
              .Shadow(gui::Shadow{.y = -1, .color = p.sep, .inset = true})
              .Children([&] {
                ui.Text(g.label, "label")
                    .FontSize(11.5f)
                    .FontWeight(600)
                    .TextColor(kit.Color("text-secondary"))
                    .Grow(1);
                ui.Text(TrCount(v, "%d 条", GroupCount(s, groups_, r.index)), "count")
                    .FontSize(11)
                    .TabularFigures()
                    .TextColor(kit.Color("text-tertiary"));
              });
        } else if (r.kind == Row::kTrace) {
          const TraceSummary& t = s.traces[r.index];
          TraceRow(d, v, m, t, t.TraceID == s.selected_id);
        } else {
          ui.Row("more-row")
              .Width(Pct(100))
              .Padding(10)
              .Justify(gui::Justify::kCenter)
              .Children([&] {
                desktopkit::ButtonProps props{.Variant = desktopkit::ButtonQuiet,
                                              .Size = desktopkit::SizeSmall,
                                              .Disabled = s.loading};
                gui::El more = kit.Button(ui, Tr(v, "加载更多"), props);
                if (more.Clicked() && !s.loading) LoadAudit(v, m, true, s.next_cursor);
              });
        }
      },
      {}, [this](size_t i) { return rows_[i].kind == Row::kHeader; });
  el.Grow(1).Width(Pct(100)).MinHeight(Length::Px(0)).AccessibleName(Tr(v, "审计追踪列表"));
}

}  // namespace zuvi::desktopui::audit
