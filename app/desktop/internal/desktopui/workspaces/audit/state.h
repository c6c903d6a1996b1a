// The audit workspace's state between frames: the filters, the loaded trace list, the selection
// with its detail and detail cache, the guards that keep late answers from overwriting newer
// questions, and the management dialogs.
//
// Thread safety: UI thread only. Worker jobs never see this record; they get copies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopui/workspaces/audit/records.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui::audit {

// Whether the history item of a shown detail still exists. Only the service's "not found" makes
// it removed; any other failure of the check leaves it unknown (and the detail uncached).
enum class HistoryState { kNone, kAvailable, kRemoved, kUnknown };

struct CachedDetail {
  TraceDetail detail;
  HistoryState history = HistoryState::kNone;
};

// What one export writes: the format ("jsonl" or "csv"), the records it covers, and the save
// dialog's title in the language shown when the user asked for it.
struct ExportRequest {
  std::string format;
  ListQuery query;
  std::string dialog_title;
};

// The injected exporter: asks for a destination and writes the export there. An empty path
// without error means the user cancelled.
using Exporter =
    std::function<base::Result<std::string>(const base::Context& ctx, const ExportRequest& req)>;

struct ManagementState {
  Exporter exporter;
  bool export_open = false;
  bool retention_open = false;
  bool clear_open = false;
  int64_t export_since = 0;  // Unix ms; 0 while no export runs
  int64_t write_since = 0;   // Unix ms; 0 while no retention or clear write runs
  std::string format = "jsonl";
  std::string scope = "filtered";  // or "selected"
  std::string retention;           // days, decimal
  std::string write_error;         // untranslated key

  bool DialogOpen() const { return export_open || retention_open || clear_open; }
};

struct WorkspaceState {
  desktopkit::NavState nav;
  std::string search;
  std::string target_filter;
  std::string time_range;
  std::vector<TraceSummary> traces;
  uint64_t traces_revision = 0;  // raised whenever traces is replaced or appended to
  std::string next_cursor;
  // How many traces of the trail match the filters, as the last page said; absent when the
  // service could not count them.
  std::optional<int64_t> total;
  // The service's count of the traces of one local day (by the day's start, Unix ms), asked for
  // the last day of the loaded pages while more pages follow.
  std::map<int64_t, int64_t> day_totals;
  Availability availability;
  std::string selected_id;
  std::optional<TraceDetail> detail;
  std::string detail_loaded_id;
  HistoryState detail_history = HistoryState::kNone;
  bool detail_failed = false;
  std::map<std::string, CachedDetail> detail_cache;
  std::vector<std::string> detail_cache_order;
  std::string detail_loading_id;
  int64_t detail_loading_since = 0;  // Unix ms; 0 when refreshed in place or idle
  uint64_t detail_request_seq = 0;
  std::string return_trace_id;
  uint64_t read_revision = 0;
  bool loading = false;
  bool detail_loading = false;
  bool loaded = false;
  bool list_failed = false;
  std::string last_query_key;
  bool show_structured = false;
  bool detail_open = false;
  bool narrow_search_open = false;
  bool focus_search = false;  // the opened narrow search takes the keyboard focus next frame
  std::map<std::string, bool> collapsed_stages;
  std::string highlight_stage;
  int64_t highlight_until = 0;  // Unix ms
  ManagementState management;
  // The body's width as measured in the last frame (0 before the first).
  float body_width = 0;
};

}  // namespace zuvi::desktopui::audit
