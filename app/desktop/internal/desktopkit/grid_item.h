// The history item as the card grid shows it (GridItem, with its video facts), and the small pieces
// the grid cards and the card rows of the lists share: kind tints, the play glyph, tag chips, the
// thumbnail fade and three text functions.
//
// Nothing here keeps state except the thumbnail fade, which lives as element-local state on the
// caller's element.
//
// Thread safety: UI thread of the window being built; the text functions are pure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

// An image handle; null means no image.
using ImageSource = std::shared_ptr<const gui::Image>;
// Extra drawing over an image, given the image's rectangle (element coordinates).
using ImageDrawOver = std::function<void(gui::Painter&, gui::Rect)>;

struct GridVideoPreview {
  std::string Container;   // shown upper-cased
  std::string Duration;    // preformatted
  std::string Resolution;  // preformatted
  std::string SpecLine;
  std::string RatioLabel;  // stands in for the resolution of a portrait video
  bool Portrait = false;
  bool Muted = false;  // not drawn
};

// One card of the grid, filled by the history views.
struct GridItem {
  std::string ID;
  std::string Title;
  std::string Subtitle;
  ContentKind Kind = KindText;
  std::string KindLabel;
  std::string Text;
  // A folder item's lines of Text (the non-empty ones, in order) that name files rather than
  // folders: each is badged by its extension, the others as folders.
  std::vector<bool> FileLines;
  std::optional<gui::Color> ColorSwatch;
  std::string Time;
  std::string Meta;
  ImageSource SourceIcon;
  std::string SourceAppName;
  ImageSource SourceAppIcon;
  bool Pinned = false;
  std::vector<GridTag> Tags;
  std::vector<std::string> Highlight;
  std::function<void()> Media;  // builds the picture inside the image area
  std::string VerificationCode;
  std::optional<GridVideoPreview> VideoPreview;
  std::string LinkSite;
  std::string LinkTitle;
  std::string LinkDescription;
  ImageSource LinkFavicon;
  ImageSource LinkImage;
  ImageDrawOver LinkImageDrawOver;
  bool ImageLoading = false;
  std::function<void()> Badges;
  std::function<void()> OnCopy;
  std::function<void()> OnPin;
  std::string CopyLabel;  // "Copy" when empty
  std::string PinLabel;   // "Pin" when empty
};

// A link preview: a link title or description.
inline bool LinkLike(const GridItem& item) {
  return !item.LinkTitle.empty() || !item.LinkDescription.empty();
}

// (background, text colour) of a kind, and of a card's header (videos purple, links blue).
std::pair<gui::Color, gui::Color> GridKindTint(const Kit& kit, ContentKind kind);
std::pair<gui::Color, gui::Color> GridHeaderKindTint(const Kit& kit, const GridItem& item);
// The kind icon of tiles and pills: code, image, file, folder, else text.
IconName GridKindIcon(ContentKind kind);

// top composited over under (straight alpha); the result keeps under's alpha.
gui::Color CompositeOver(gui::Color top, gui::Color under);

// A square box of the given size holding a filled play triangle.
gui::El DrawPlayGlyph(gui::Ui& ui, float size, gui::Color color, gui::Key key = {});

// The look of a row of tag chips (each chip a dot and the label).
struct TagChipLook {
  float height = 17, padX = 6, radius = 9, gap = 4;
  float dot = 5, dotRadius = 2.5f;
  float labelSize = 9.5f;
  gui::Color background;  // the zero colour: no background
  gui::Color label;       // the zero colour: inherited
};
// The source icon (when there is one, 14 px) and text as one growing line keyed "meta"; a growing
// spacer when text is empty, so what follows keeps its place.
void SourceMeta(const Kit& kit, gui::Ui& ui, const ImageSource& icon, const std::string& text,
                float font_size);
// The first two tags as chips, in a row keyed "tags"; nothing for no tags.
void TagChips(const Kit& kit, gui::Ui& ui, std::span<const GridTag> tags, const TagChipLook& look);

// The fade of a thumbnail that may arrive while it is shown, as element-local state of el.
struct ThumbFadeState {
  bool initialized = false;
  std::string lastID;
  bool hadImage = false;
};
// The thumbnail's opacity this frame: 1 at once for a first frame or another item; from 0 over
// 140 ms when the item's picture arrives while it is shown (also under reduced motion).
float ThumbFade(gui::Ui& ui, gui::El& el, std::string_view state_key, std::string_view track,
                std::string_view id, bool has_image);
// Applies a fade value to the element, leaving a settled one alone.
inline void ApplyThumbFade(gui::El& el, float fade) {
  if (fade < 0.999f) el.Opacity(fade);
}

// ---- text ----

// (site, path) of an address: the host (and port) without "www.", and the request part ("" for
// "/"). Text that is not an address with a host gives ("", the trimmed text).
std::pair<std::string, std::string> SplitLinkPreview(std::string_view text);
// The lines of text, trimmed, without the empty ones.
std::vector<std::string> NonEmptyLines(std::string_view text);
// text without a first line equal to title (then trimmed); otherwise text unchanged.
std::string StripLeadingTitle(std::string_view text, std::string_view title);

}  // namespace zuvi::desktopkit
