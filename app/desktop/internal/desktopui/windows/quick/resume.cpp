#include "app/desktop/internal/desktopui/windows/quick/resume.h"

#include <utility>

#include "app/desktop/internal/desktopui/windows/quick/words.h"
#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::desktopui::quickpanel {

PanelResume TakeResume(const PanelState& s, const ::zuvi::quickpanel::Controller* controller) {
  PanelResume r{.query = s.query,
                .kind = s.kind,
                .favorite_only = s.favorite_only,
                .chips = s.chips,
                .window_zoom = s.window_zoom,
                .text_zoom = s.text_zoom};
  // Only a failed action's message carries over, never the capture text of an opening.
  if (!s.visible && controller != nullptr && s.acted)
    r.paste_failure = controller->FailureMessage();
  if (!r.paste_failure.empty() && !s.multi_ids.empty() && !s.merge_committed_id.empty()) {
    r.merge = PanelResume::Merge{.ids = s.multi_ids,
                                 .entries = s.multi_entries,
                                 .sep_id = s.merge_sep_id,
                                 .req_key = s.merge_req_key,
                                 .req_id = s.merge_req_id,
                                 .committed_id = s.merge_committed_id};
  }
  return r;
}

void RestoreResume(PanelState& s, PanelResume r) {
  s.query = std::move(r.query);
  s.query_start = s.query_end = RuneLength(s.query);
  s.select_query = !s.query.empty();
  s.kind = std::move(r.kind);
  s.favorite_only = r.favorite_only;
  s.chips = std::move(r.chips);
  s.paste_failure = std::move(r.paste_failure);
  s.window_zoom = r.window_zoom;
  s.text_zoom = r.text_zoom;
  if (r.merge) {
    s.multi_mode = true;
    s.multi_ids = std::move(r.merge->ids);
    s.multi_entries = std::move(r.merge->entries);
    s.merge_sep_id = std::move(r.merge->sep_id);
    s.merge_req_key = std::move(r.merge->req_key);
    s.merge_req_id = std::move(r.merge->req_id);
    s.merge_committed_id = std::move(r.merge->committed_id);
    s.merge_req_unconfirmed = false;
  }
}

}  // namespace zuvi::desktopui::quickpanel
