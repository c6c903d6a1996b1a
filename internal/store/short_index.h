// The short-term index: which search documents contain a given one- or two-character term.
//
// Trigrams cannot find terms shorter than three characters, so these are answered from a second
// full-text index that lives in a file of its own beside zuvi.db (zuvi.db's schema never changes
// for it). Its tokenizer emits every character and every pair of adjacent characters of a
// document's folded text; the table is contentless, keeps no positions (detail=none) and is keyed
// by the document's row ID, so a term of one or two characters matches exactly the documents
// whose folded text contains it.
//
// The file is attached to both store connections as schema `short_idx`. On the write connection
// temporary triggers (they live in the connection, not in zuvi.db) keep the index in step with
// every insert and delete of a search document, whichever operation causes it (insert, repair,
// enrichment, delete, expiry, cleanup): documents whose ID is at most the state's `built` mark are
// indexed, later ones are left to the rebuild, which walks the documents in ID order and raises
// the mark batch by batch. The mark is kShortBuilt once every document is indexed.
//
// Beside it, `short_multi_docs` lists (id, item_seq) of every document whose item has more than
// one, so that counting the items of a term's documents needs the items of those alone. The
// first batch of a rebuild fills it; the triggers keep it in step from then on, so it is complete
// whenever the mark is kShortBuilt.
//
// The state row records the history revision, the number of documents and their highest ID as of
// the last clean close; an open that finds the file unreadable, left open by a crash, or
// disagreeing with zuvi.db rebuilds the index from the start.
//
// Thread safety: the functions run on the caller's connection (REQUIRES: its lease held).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/store/conn.h"

struct sqlite3;

namespace zuvi::store::internal {

// The built mark once the index holds every document.
inline constexpr int64_t kShortBuilt = INT64_MAX;

// The index file of the database at db_path: "zuvi.db" gives "zuvi.short.db".
std::filesystem::path ShortIndexPath(const std::filesystem::path& db_path);

// Removes the index file (and its journal files) unless it opens as an index of the current
// format; a missing file is left missing. Called before the connections open.
void DiscardUnreadableShortIndex(const std::filesystem::path& index_path);

// Connection setup: registers the tokenizer and attaches the index file; for the write
// connection also creates what is missing of the index's tables and the triggers.
base::Status SetupShortIndex(sqlite3* db, const std::filesystem::path& index_path, bool write);
// Gives the search connection db a page cache large enough for the pages a search reads again at
// the next keystroke: the newest items' texts that a walk tests, and the indexes' upper levels.
base::Status SetupSearchCache(sqlite3* db);

struct ShortIndexState {
  int64_t built = 0;
  int64_t revision = 0;
  int64_t docs = 0;
  int64_t max_doc = 0;
  bool clean = false;
};

base::Result<ShortIndexState> ReadShortState(db::Conn& conn, const base::Context& ctx);

// Checks the state against zuvi.db at open: in step when the last close was clean and the
// revision and documents agree. Out of step, the index is emptied and its mark set to 0. Either
// way the state is marked open (not clean) until MarkShortClosed. Gives the built mark.
base::Result<int64_t> OpenShortIndex(db::Conn& conn, const base::Context& ctx);

// Indexes the next batch of up to limit documents above the built mark and raises the mark; at
// the end sets it to kShortBuilt. Gives the new mark. Runs in a transaction of its own.
base::Result<int64_t> BuildShortBatch(db::Conn& conn, const base::Context& ctx, int limit);

// For a delete of most documents: PauseShortDeletes stops the delete trigger from removing each
// document from the index (it lowers the built mark, which the trigger tests, to 0) and gives the
// mark; RebuildShortIndex then empties the index, indexes the remaining documents up to that mark
// again and restores it. REQUIRES: both inside the one write transaction of the delete.
base::Result<int64_t> PauseShortDeletes(db::Conn& conn, const base::Context& ctx);
base::Status RebuildShortIndex(db::Conn& conn, const base::Context& ctx, int64_t built);

// Records the revision and documents the index reflects and marks the close clean.
base::Status MarkShortClosed(db::Conn& conn, const base::Context& ctx);

// Makes the index file anew on the write connection, empty and not built, in place of one found
// damaged: the triggers dropped, the file detached and removed, a new one attached with its
// tables and the triggers. REQUIRES: no transaction open on conn.
base::Status RemakeShortIndex(db::Conn& conn, const base::Context& ctx,
                              const std::filesystem::path& index_path);
// Attaches the file at index_path to a search connection in place of the one it has (after
// RemakeShortIndex on the write connection).
base::Status ReattachShortIndex(db::Conn& conn, const base::Context& ctx,
                                const std::filesystem::path& index_path);

// The FTS5 query of one term: the term as a quoted phrase, inner double quotes doubled.
std::string FtsPhrase(std::string_view term);

}  // namespace zuvi::store::internal
