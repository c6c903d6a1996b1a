// The trace list: traces grouped under local calendar days ("今天", "昨天", or the date), each
// group a section header, each trace a row with its origin tile, title, time, subtitle, micro bar
// and impact badge, and "加载更多" while a further page exists. Only the rows in view are built.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/data.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"
#include "gui/virtual_list.h"

namespace zuvi::desktopui::audit {

struct DayGroup {
  std::string label;          // translated
  std::vector<size_t> items;  // indexes into the trace list, in list order
  int64_t day_start_ms = 0;   // the local day's start; 0 for traces of no known time
};

// The local calendar day that holds t_ms: its start and the next day's start (Unix ms), whatever
// the day's length in hours.
std::pair<int64_t, int64_t> LocalDayBoundsMs(int64_t t_ms);

// What a group's header counts: its loaded traces, or, for the last group while more pages
// follow, the service's count of its day when known.
int64_t GroupCount(const WorkspaceState& s, const std::vector<DayGroup>& groups, size_t group);

// Groups by the local calendar day of each trace's time against now; a label keeps the place of
// its first occurrence, so no label occurs twice.
std::vector<DayGroup> GroupTracesByDay(const ViewState& v, const std::vector<TraceSummary>& traces,
                                       int64_t now_ms);

class TraceList {
 public:
  // Draws the master list (or its empty state) and handles row clicks and "加载更多".
  void Build(gui::Ui& ui, const desktopkit::Kit& kit, ViewState& v,
             const std::shared_ptr<AuditModel>& m, const Palette& p);

 private:
  struct Row {
    enum Kind { kHeader, kTrace, kMore } kind;
    size_t index = 0;  // the group (header) or the trace
    std::string key;
  };
  void Rebuild(const ViewState& v, const WorkspaceState& s, int64_t now_ms);
  void TraceRow(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
                const TraceSummary& t, bool selected);

  gui::VirtualList list_{gui::VirtualListOptions{.estimated_height = 72}};
  std::vector<DayGroup> groups_;
  std::vector<Row> rows_;
  // What the rows were built from.
  uint64_t built_revision_ = UINT64_MAX;
  size_t built_count_ = 0;
  bool built_more_ = false;
  std::string built_today_, built_language_;
};

}  // namespace zuvi::desktopui::audit
