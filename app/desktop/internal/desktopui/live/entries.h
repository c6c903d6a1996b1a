// History entries: how a service history item becomes a row, and the detail fields of an entry.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/entry.h"
#include "internal/localapi/records_history.h"

namespace zuvi::desktopui {

// The row of a service history item; dates are formatted against now_ms.
Entry ProjectHistory(const api::HistoryItem& item, int64_t now_ms);
// At most 90 code points, else the first 90 followed by "…".
std::string ShortText(std::string_view text);
// Titles the entry by what it holds (its text, its file or folder names), shortened by
// ShortText. Such a title is the user's content: it is shown as it stands, never translated as
// the generated titles ("文本", "图片") are.
void SetContentTitle(Entry& e, std::string_view text);
// Whether the folder entry's name at index i names a file rather than a folder.
bool NamesFile(const FolderInfo& f, size_t i);
// What sending a folder entry reads, as a catalogue source text: a snapshot its saved contents, a
// reference the folder as it is now.
std::string_view FolderNote(const FolderInfo& f);
// Copies exactly the detail fields of from into into.
void CopyDetail(const Entry& from, Entry& into);
// Sets every detail field to its empty value.
void ClearDetail(Entry& e);
// The tags without "favorite", and whether it was there.
std::vector<std::string> WithoutFavorite(const std::vector<std::string>& tags, bool* pinned);
// The new tags with "favorite" kept exactly when the item's current tags hold it.
std::vector<std::string> WithFavoriteTag(const std::vector<std::string>& tags, bool favorite);
// Whether what an item holds changed between two records (kind, size or any part).
bool HistoryContentChanged(const api::HistoryItem& before, const api::HistoryItem& after);

}  // namespace zuvi::desktopui
