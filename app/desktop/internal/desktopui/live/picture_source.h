// The seam through which content loading reads preview pictures: the process-wide image request
// queue and the decoders of desktopui/live/images behind it. Tests derive their own sources.
//
// Thread safety: every method may be called from any thread (the detail readers).
#pragma once

#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/live/images/history_image.h"
#include "app/desktop/internal/desktopui/live/live_client.h"
#include "base/context.h"
#include "internal/localapi/records_history.h"

namespace zuvi::desktopui {

struct PictureResult {
  HistoryImagePtr picture;
  std::string content_error;  // the content cannot be shown at all
  std::string preview_error;  // only the picture cannot be shown
};

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // A slot of the image request queue, held while the returned token lives; nullptr when the
  // context ended first. selected: the selected entry's read goes first.
  virtual std::shared_ptr<void> TakeSlot(const base::Context& ctx, bool selected);
  // The part of an image item to show, or -1 when none can be.
  virtual int PreviewPart(const api::HistoryItem& item);
  // Reads the picture from an opened part, fitted into edge (0: full size). sniff: the part's
  // type is found from its bytes rather than taken from its MIME type.
  virtual PictureResult ReadPreview(const base::Context& ctx, PartContent& part, int edge,
                                    bool sniff);
};

// The process's source: the image request queue and the picture readers.
std::shared_ptr<PictureSource> DefaultPictureSource();

}  // namespace zuvi::desktopui
