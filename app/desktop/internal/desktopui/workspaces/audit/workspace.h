// The audit workspace of the main window (page "audit"): a sidebar of trace groups with the
// storage card, a toolbar with search, device and time filters, refresh and the management menu,
// and a body with the availability banner over the trace list and the inspector, which share the
// width or, in a narrow body, take turns.
//
//   auto ws = NewAuditWorkspace({.service = NewApiAuditService(client), .exporter = exporter});
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/audit/data.h"
#include "app/desktop/internal/desktopui/workspaces/audit/inspector.h"
#include "app/desktop/internal/desktopui/workspaces/audit/list.h"
#include "app/desktop/internal/desktopui/workspaces/audit/state.h"

namespace zuvi::desktopui::audit {

// The performance view's seams; while they are empty the "perf" entry shows an empty page.
struct PerfHooks {
  std::function<void(ViewState&, bool force)> load;
  std::function<bool(const ViewState&)> busy;
  // Number of series and the sample interval in ms of the loaded data.
  std::function<std::pair<int, int64_t>(const ViewState&)> stats;
  std::function<void(WorkspaceFrame&, bool narrow)> toolbar;
  std::function<void(WorkspaceFrame&, float width)> view;
  // Empties what the performance view loaded (after the audit store was cleared).
  std::function<void(ViewState&)> reset;
  // The view's nearest deadline (Unix ms, 0 for none), as NextDeadline.
  std::function<int64_t(const ViewState&)> deadline;
};

struct AuditWorkspaceDeps {
  std::shared_ptr<AuditService> service;
  Exporter exporter;  // empty: export is unavailable
  PerfHooks perf;
  // Sends a history item to every device again; empty: no resend.
  std::function<void(ViewState&, const std::string& history_id)> resend;
  // Copies a text and shows the success message; empty: nothing is copied.
  CopyText copy_text;
  // Shows the history item in the history workspace with its inspector open; empty: no jump.
  std::function<void(ViewState&, const std::string& history_id)> open_history;
};

// Single column, master and detail widths of the split for a body width.
struct SplitWidths {
  bool single = false;
  float master = 0;
  float detail = 0;
};
SplitWidths SplitFor(float body_width);
// The body width before the first measurement, from the window width.
float InitialBodyWidth(float window_width);
// Below this window width the toolbar holds only its refresh button (and the search behind a
// button); the performance page then shows its window select in its own range controls.
inline constexpr float kAuditToolbarNarrow = 820;
bool AuditToolbarNarrow(const WorkspaceFrame& f);

class AuditWorkspace final : public Workspace {
 public:
  explicit AuditWorkspace(AuditWorkspaceDeps deps);

  std::string_view Page() const override { return "audit"; }
  WorkspacePlace Place() const override {
    return {.label = "审计日志", .icon = "shield", .rail_rank = 40, .tone_rank = 50};
  }
  WorkspaceLayout Build(WorkspaceFrame& frame) override;
  void Enter(ViewState& v) override;
  bool Escape(ViewState& v, float width) override;
  bool Modal(const ViewState& v) const override;
  RailMark Mark(const ViewState& v) const override;

  void SetExporter(Exporter exporter) { m_->s.management.exporter = std::move(exporter); }
  AuditModel& model() { return *m_; }
  const std::shared_ptr<AuditModel>& shared_model() { return m_; }

 private:
  void Sidebar(WorkspaceFrame& f, const Palette& p);
  void SidebarFooter(WorkspaceFrame& f, const Palette& p);
  void Toolbar(WorkspaceFrame& f, bool narrow);
  void Filters(WorkspaceFrame& f);
  void Search(WorkspaceFrame& f, bool narrow, bool compact);
  void Body(WorkspaceFrame& f, const Palette& p);
  void Banner(WorkspaceFrame& f);
  void Split(WorkspaceFrame& f, const Palette& p, float body_width);
  void InspectorPane(WorkspaceFrame& f, const Palette& p, bool single, float width);
  void BindDeadline(ViewState& v);

  std::shared_ptr<AuditModel> m_;
  PerfHooks perf_;
  TraceList list_;
  Inspector inspector_;
};

std::unique_ptr<Workspace> NewAuditWorkspace(AuditWorkspaceDeps deps);

// A banner row in the error tone (4) or the warning tone (any other).
void BannerBox(gui::Ui& ui, const desktopkit::Kit& kit, int tone, std::string_view text,
               gui::Key key);

}  // namespace zuvi::desktopui::audit
