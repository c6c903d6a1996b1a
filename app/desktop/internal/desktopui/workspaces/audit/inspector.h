// The trace inspector: a placeholder, a loading or failure line, or the selected trace as a
// header (back and return links, title with impact badge, resend and export, the ID chips, the
// stage ribbon) over a body (the incomplete callout, the view switch, and the timeline of the six
// stages, the system steps, or the detail as JSON).
//
// Thread safety: UI thread only.
#pragma once

#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/audit/data.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

namespace zuvi::desktopui::audit {

// The layout flags of an inspector width (0 or less counts as wide).
struct InspectorFlags {
  float inset = 18;
  bool stacked = false;
  bool narrow = false;
};
InspectorFlags InspectorFlagsFor(float width);

// source_app_name, else source_app_id, else the origin's label.
std::string SourceDisplay(const ViewState& v, const TraceSummary& t);

class Inspector {
 public:
  void Build(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m, bool single,
             float width);

 private:
  void Header(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
              const TraceDetail& detail, bool single, const InspectorFlags& fl);
  void Body(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
            const TraceDetail& detail, const InspectorFlags& fl);
  void JSONPanel(const Draw& d, ViewState& v, const std::shared_ptr<AuditModel>& m,
                 const TraceDetail& detail);
  const std::string& JSONText(const TraceDetail& detail);

  // The JSON text of the last detail shown as JSON, and what it was made from.
  std::string json_key_, json_text_;
};

}  // namespace zuvi::desktopui::audit
