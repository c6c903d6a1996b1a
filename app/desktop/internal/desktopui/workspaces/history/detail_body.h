// The detail body: everything shown about one history entry in the list's detail pane and in
// the grid's drawer. Top to bottom: the header (kind and provenance), the main preview (a typed
// card, or a framed text, code, image, file or folder view), a QR card, three facts, the image
// facts (pane only), the tags and the delivery section. It sends no requests: it reads the entry
// and the live model, and shows loading states while the live model reads the entry's detail.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// What the host (pane or drawer) passes for the entry it shows.
struct DetailBodyProps {
  std::string source_name;         // HistorySourceName of the entry
  std::vector<std::string> terms;  // HistoryHighlightTerms of the entry
  gui::Color separator;            // "separator-border"
  bool in_drawer = false;
  bool live = true;       // false for the drawer's outgoing copy during a switch
  int64_t position = -1;  // drawer: the entry's place in the whole search (-1: not in the list)
  std::string total;      // drawer: how many the search finds (HistoryTotal)
};

// What other parts of the main window draw inside the body; an empty slot draws nothing.
struct DetailBodySlots {
  // The typed preview card that stands as the main preview (verification code, colour, JSON,
  // link, video, archive, table); true when it drew one, else the framed view follows.
  std::function<bool(const Entry&, const DetailBodyProps&)> typed_previews;
  // The QR card below the main preview; called only for an entry with a QR text.
  std::function<void(const Entry&, const DetailBodyProps&)> qr_preview;
  // The icon of the sync plugin an external item came through (none: no icon).
  std::function<std::shared_ptr<const gui::Image>(const Entry&)> source_icon;
  // The entry's delivery cards; in_drawer puts them on the drawer's inner surface.
  std::function<void(const Entry&, bool in_drawer)> delivery;
};

// The preview frame's kind: 0 text, 1 code, 2 image, 3 file or folder.
int DetailFrameKind(const ViewState& v, const Entry& e);
// The list excerpt that stands in for the content while the detail loads, when it may.
std::optional<std::string> InterimText(const ViewState& v, const Entry& e);
// The entry's size: for a folder reference what the item stores plus the files of its listing
// ("≥" before it when the listing was cut, "—" before it was listed or when the listing failed);
// else the entry's size, else its text's length in characters.
std::string SizeLabel(const ViewState& v, const Entry& e);
// The content or preview error to show (untranslated), empty when none.
const std::string& DetailMessage(const Entry& e);
// The label of the "dev" fact.
std::string HistorySourceLabel(const ViewState& v, const Entry& e);
// The picture's width and height, else the image source's; none without either.
std::optional<std::pair<int, int>> ImageDimensions(const Entry& e);

// Draws the body into the host's column. Clicking the quick-look button sets quick_look.
void RenderDetailBody(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e,
                      const DetailBodyProps& props, const DetailBodySlots& slots);

}  // namespace zuvi::desktopui::history
