// What one history entry shows as a list row or a grid card, and the date groups both are divided
// into. Every builder here is a pure function of the view and the entry; the actions of a row
// (copy, favourite) are attached by the list that draws it.
//
// Thread safety: UI thread (the builders read the view state).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/grid_item.h"
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "app/desktop/internal/desktopui/live/entry.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// Consecutive entries whose date starts with the same word form one group, titled by that word
// (translated) with "%d 项" as trailing text.
std::vector<desktopkit::ListGroup> HistoryGroups(const ViewState& v,
                                                 const std::vector<Entry>& entries);
// The date without a leading "今天 " or "昨天 ".
std::string TimeText(std::string_view date);
// The second line of a list row under the given title (possibly empty).
std::string ListRowExcerpt(std::string_view title, const Entry& e);
struct TitleExcerpt {
  std::string title, excerpt;
};
TitleExcerpt ListRowTitleExcerpt(const ViewState& v, const Entry& e);
// The list row's meta line from the source's name; has_source_icon: the row shows a sync
// plugin's icon before it.
std::string ListRowMeta(const ViewState& v, const Entry& e, std::string_view source_name,
                        bool has_source_icon);
// The grid card's meta line: the source name and, except for pictures, the size.
std::string GridCardMeta(const ViewState& v, const Entry& e, std::string_view source_name);
// The terms to highlight: the entry's match ranges (code points of preview, else title), else
// the plain words of the query.
std::vector<std::string> HistoryHighlightTerms(const Entry& e, std::string_view query);
// The kind the entry's row, card and details name: its typed preview's (link, verification code,
// colour, JSON, video; the later wins) before its content's.
std::string EntryKindLabel(const ViewState& v, const Entry& e);
// The entry's source as the user knows it.
std::string HistorySourceName(const ViewState& v, const Entry& e);
std::string SourceName(const ViewState& v, std::string_view source);
// Whether the entry is expected to show a picture (files up to 32 MiB with a picture's name).
bool ExpectImagePreview(const ViewState& v, const Entry& e);
inline constexpr int64_t kImagePreviewMaxBytes = 32 << 20;
// The pictures of entries as images, each made once from its decoded picture (else the entry's
// image) and kept while the picture is.
class PictureImages {
 public:
  desktopkit::ImageSource Of(const Entry& e);
  // Forgets the images of pictures no longer in entries.
  void Keep(const std::vector<Entry>& entries);

 private:
  std::map<const HistoryImage*, std::pair<HistoryImagePtr, desktopkit::ImageSource>> made_;
};
std::vector<desktopkit::GridTag> TagChipsOf(const ViewState& v, const Entry& e);

// The row and the card without their actions.
// image: the entry's picture as an image (PictureImages), or none.
desktopkit::ItemListItem BuildListRow(const ViewState& v, const Entry& e,
                                      const desktopkit::ImageSource& image);
desktopkit::GridItem BuildGridCard(const ViewState& v, const Entry& e,
                                   const desktopkit::ImageSource& image);

}  // namespace zuvi::desktopui::history
