// The picture of an image entry in its detail: a shimmer until a picture exists, a fade when the
// first picture of the shown entry arrives, a reduced preview blurred until the full-size picture
// replaces it, and a badge while a slow full-size load runs.
//
// Thread safety: UI thread only.
#pragma once

#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

inline constexpr int64_t kImageFadeMs = 150;
inline constexpr int64_t kImageUnblurMs = 210;

// What the stage remembers of the entry it showed last.
struct DetailImageFade {
  bool initialized = false;
  std::string last_id;
  bool had_image = false;

  enum class Step { kKeep, kReset, kFadeIn };
  // Notes this frame's entry: kReset for another entry (its state shows at once), kFadeIn when
  // the shown entry gets its first picture.
  Step Note(const std::string& id, bool has_image);
};

// A picture decoded to a reduced size that the full-size one will replace.
inline bool ReducedPreview(const Entry& e) { return e.picture && e.picture->edge != 0; }

// The image stage of the given height for the entry.
void DetailImagePreview(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
                        float height);

}  // namespace zuvi::desktopui::history
