// The texts the history shows of a file item's video, archive and table previews: list excerpts,
// card lines and the video's copied summary.
//
// Thread safety: UI thread only (the texts are translated for the view's language).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::desktopui {
struct ViewState;
struct Entry;
}  // namespace zuvi::desktopui

namespace zuvi::desktopui::previews {

// The lines of text, trimmed, blank ones dropped.
std::vector<std::string> NonEmptyTrimmedLines(std::string_view text);

// "无音轨" when the video is known to have no audio, else the audio codec (maybe empty).
std::string VideoAudioText(const ViewState& v, const builtinpreview::VideoPreview& p);
bool VideoPortrait(const builtinpreview::VideoPreview& p);
std::string VideoPreviewSpecLine(const ViewState& v, const builtinpreview::VideoPreview& p);
std::string VideoPreviewExcerpt(const ViewState& v, const builtinpreview::VideoPreview& p);
std::string VideoPreviewCopySummary(const ViewState& v, const Entry& e,
                                    const builtinpreview::VideoPreview& p);
// The card's "resolution / FPS" cell; "—" without either.
std::string VideoDimensionsText(const builtinpreview::VideoPreview& p);

std::string ArchivePreviewExcerpt(const ViewState& v, const builtinpreview::ArchivePreview& p);
std::string ArchivePreviewSummary(const ViewState& v, const builtinpreview::ArchivePreview& p);
std::string ArchiveEntryMeta(const ViewState& v, const builtinpreview::ArchiveEntry& e);
// The footer's count of the first level (at most `shown` rows are drawn).
std::string ArchiveFooterText(const ViewState& v, const builtinpreview::ArchivePreview& p,
                              size_t shown);

std::string TablePreviewExcerpt(const ViewState& v, const builtinpreview::TablePreview& p);
std::string TablePreviewSubtitle(const ViewState& v, const builtinpreview::TablePreview& p);
std::string TableFooterInfo(const ViewState& v, const builtinpreview::TablePreview& p,
                            size_t columns);
std::string TableFooterFormat(const builtinpreview::TablePreview& p);

}  // namespace zuvi::desktopui::previews
