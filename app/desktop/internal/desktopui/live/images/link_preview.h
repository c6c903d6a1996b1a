// Link previews: the "link_preview.v1" annotation the service's link plugin leaves on a text item,
// turned into the card's record with its favicon and preview image read from the service, and
// the card the detail view draws from it (a tall card over the preview image, or a compact one).
//
// Thread safety: LoadLinkPreview runs on a detail worker thread under the read's context; the
// record it returns is immutable and may be shared. RenderLinkPreviewCard belongs to the UI
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/images/history_image.h"
#include "base/context.h"
#include "base/json.h"
#include "gui/image.h"
#include "gui/ui.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::images {

inline constexpr std::string_view kLinkPreviewType = "link_preview.v1";
// Favicons larger than this are left out.
inline constexpr int64_t kMaxFaviconBytes = 64 << 10;
// The card shows this many code points of the description, then "…".
inline constexpr size_t kDescriptionLimit = 180;

struct LinkPreviewInfo {
  std::string siteName;
  std::string title;
  std::string description;
  std::string canonical;
  std::shared_ptr<const gui::Image> favicon;  // raster or vector; null when absent
  HistoryImagePtr thumbnail;                  // null when absent
};
using LinkPreviewPtr = std::shared_ptr<const LinkPreviewInfo>;

// The first annotation (the service's HistoryAnnotation records, in order) of type
// "link_preview.v1" whose payload decodes and has a title or description that is not blank, with
// its assets read for history item id; the preview image is decoded at edge (0: full size).
// Null when none qualifies. Failures of the assets only leave them out.
LinkPreviewPtr LoadLinkPreview(const base::Context& ctx, const api::Client& client,
                               std::string_view id, int edge,
                               std::span<const base::json::Value> annotations);

// A favicon's bytes decoded as a raster, else as an SVG of a positive size; null when neither.
std::shared_ptr<const gui::Image> DecodeFavicon(std::span<const uint8_t> bytes);

// What the card shows, worked out from the entry's text and the record.
struct LinkCardTexts {
  std::string address;      // the text trimmed, else the canonical address
  std::string host;         // the site name, else the address's host without "www."
  std::string description;  // cut to kDescriptionLimit code points and "…"
};
LinkCardTexts LinkCardTextsOf(std::string_view entry_text, const LinkPreviewInfo& info);

// The host of an http(s) address, without a leading "www." when the host has at least 4
// characters; empty when the text does not parse as such an address.
std::string HostLabel(std::string_view address);

struct LinkPreviewCardProps {
  std::span<const std::string> terms;  // search terms highlighted in every text of the card
  std::string_view text;               // the entry's text
  const LinkPreviewInfo* info = nullptr;
  gui::Color card_background;
  gui::Color strip_background;
  gui::Color border;
};

// Draws the card under the element key "link-preview": the hero card when the record has a
// thumbnail with pixels, otherwise the compact card. REQUIRES: props.info.
gui::El RenderLinkPreviewCard(gui::Ui& ui, const desktopkit::Kit& kit,
                              const LinkPreviewCardProps& props);

}  // namespace zuvi::desktopui::images
