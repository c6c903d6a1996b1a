// Search documents of a history item (the texts and extensions history search matches) and the
// repair of items whose documents could not be indexed when they were stored.
//
// Thread safety: free functions without shared state; each call may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/store/records.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

// The largest text/plain and text/html parts that are searched.
inline constexpr int64_t kMaxPlainSearchBytes = int64_t{64} << 20;
inline constexpr int64_t kMaxHtmlSearchBytes = int64_t{4} << 20;
// The largest text/plain part that goes into the trigram index. Indexing a text holds its trigrams
// in memory, some ten times its size, so a longer one stays in its blob and the index keeps its
// sketch (internal/store/search_text.h): a search reads the text only when the sketch may hold a
// term.
inline constexpr int64_t kMaxIndexedPlainBytes = int64_t{4} << 20;
// Items asked of the store per repair round.
inline constexpr int kRepairBatch = 32;

// The folded form search terms are matched against: every character lowered to one character
// (simple case mapping), so a position in the folded text is the same character position in the
// text. Invalid bytes are kept as they are.
std::string FoldSearchText(std::string_view text);

// The searchable text of an HTML document or fragment: text nodes in order, block elements set
// apart by white space, head/style/script/template left out, white space runs collapsed to single
// spaces with none at either end. Fails only when the parser does.
base::Result<std::string> HtmlSearchText(std::string_view html);

// Sets item's SearchBudget, SearchReady, SearchDocs and SearchTexts from its parts, for the index.
// A text part is read from its inline bytes or else from the "data" file of its blob under
// history_dir; a plain text over kMaxIndexedPlainBytes becomes a SearchText with its sketch, read
// piece by piece. Never fails: a part that cannot be indexed (over its cap, unreadable, wrong
// size, not UTF-8, unparsable HTML) only clears SearchReady; one over its cap is not read.
void PrepareSearch(store::HistoryItem& item, std::string_view history_dir, int64_t budget);

// The store's deriver for searches over unready items: PrepareSearch with history_dir, except that
// a plain text over kMaxIndexedPlainBytes is left unread (a SearchText without a sketch), for the
// search to read and check itself.
store::SearchDeriver SearchDeriverFor(std::string_view history_dir);

// The store's reader of the large texts' blobs under history_dir.
store::TextOpener SearchTextOpenerFor(std::string_view history_dir);

// Derives the documents again for every item the store has as not ready, 32 at a time, and stores
// them. Returns the first store error unchanged.
base::Status RepairSearch(store::Store& st, std::string_view history_dir, int64_t budget);

}  // namespace zuvi::engine
