// Helpers shared by the store's topic files: the item projection and fill, the history revision,
// the history predicate, the row writers used inside transactions, the search indexer.
//
// Thread safety: every function runs on the caller's leased connection (REQUIRES: its lease held).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/store/conn.h"
#include "internal/store/records.h"

namespace zuvi::store::internal {

using db::Conn;
using db::Rows;
using db::Sql;
using db::V;
using db::Value;
using db::Values;

// Store operations that take no context run under one that cannot be cancelled.
inline const base::Context& NoCancel() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// Runs fn inside a write transaction on conn; commits when fn succeeds, rolls back otherwise.
template <typename Fn>
auto InTx(Conn& conn, const base::Context& ctx, Fn&& fn) -> decltype(fn()) {
  auto tx = db::Tx::Begin(conn, ctx, /*immediate=*/true);
  if (!tx) return base::Err(std::move(tx).error());
  auto result = fn();
  if (!result) return result;  // the transaction rolls back on destruction
  auto st = tx->Commit();
  if (!st) return base::Err(std::move(st).error());
  return result;
}

// ---- item projection ----

// The projection columns, for a query over "clip_item_order o JOIN clip_items i".
extern const Sql kItemColumns;
// "FROM clip_item_order o JOIN clip_items i ON i.seq = o.item_seq"
extern const Sql kItemFrom;
// One item by the bound ID: starts from the item's own row, never walking the order index.
extern const Sql kItemByID;
// kItemByID's projection followed by the columns of the item's part at the position bound second
// (kind, mime, name, size, inline, blob, ref, version; NULL when there is none), found by key.
extern const Sql kItemPartByID;
// How many parts and annotation assets refer to the blob named by its one parameter (a non-empty
// name: the partial indexes on the blob columns hold only non-empty names).
extern const Sql kBlobReferences;
// The item i is not expired at the bound time: "NOT (i.expires_ms <> 0 AND i.expires_ms <= ?)".
extern const Sql kNotExpired;
// Every item has an order row (Open adds the missing ones with order_ms = created_ms), so the
// order time is o.order_ms and the listing walks the (order_ms, item_seq) index.
void ScanItem(const Rows& rows, HistoryItem& item);
// A part's columns kind, mime, name, size, inline, blob, ref, version from column first on
// (inline left empty without with_inline).
void ScanPart(const Rows& rows, int first, bool with_inline, HistoryPart& p);
base::Status Fill(Conn& conn, const base::Context& ctx, HistoryItem& item, bool with_inline);
// A search document of an item: its ID, whether it is the item's base document, and (once a
// walk has tested it) where the search's first term begins in its folded text as instr gives it
// (0 when it does not hold the term; -1 while untested).
struct PageDoc {
  int64_t id = 0;
  bool base = false;
  int64_t at = -1;
};
// The documents of a page's items, by item seq, in no particular order.
using PageDocs = std::map<int64_t, std::vector<PageDoc>>;
// The items of a fill that lost rows to a damaged page (see FillAll).
struct LostRows {
  std::vector<int64_t> items;  // every item filled without some of its rows
  std::vector<int64_t> tags;   // those of them without their tags
  std::vector<int64_t> parts;  // without their parts
};
// Fill for many items in one statement; with docs, the same statement also lists the items'
// search documents into *docs (items without any have no entry). With lost, for the pages of a
// listing: in a damaged file, an item whose tags, parts, sync state or documents lie on a lost
// page is filled without them (its seq added to *lost) and the others as they are; without, as
// for an item's content, that fails the fill.
base::Status FillAll(Conn& conn, const base::Context& ctx, std::span<HistoryItem> items,
                     bool with_inline, PageDocs* docs = nullptr, LostRows* lost = nullptr);
// The IDs as a JSON array, for json_each.
std::string JsonIds(std::span<const int64_t> ids);
// Reads all rows of an item query into items.
base::Status ReadItems(Rows& rows, std::vector<HistoryItem>& items);
struct Predicate;
// Reads into items the newest limit items (order time, then seq, both descending) that pred
// selects over kItemFrom; binds the limit after pred's values.
base::Status ReadNewest(Conn& conn, const base::Context& ctx, Predicate& pred, int64_t limit,
                        std::vector<HistoryItem>& items);

// Appends the first column of every row to out.
inline base::Status ReadInt64s(Rows& rows, std::vector<int64_t>& out) {
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return {};
    out.push_back(rows.Int64(0));
  }
}

// Calls fn on every row.
template <typename Fn>
base::Status ForEachRow(Rows& rows, Fn&& fn) {
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return {};
    fn(rows);
  }
}

// The history revision; kUnreadableRevision in a damaged file whose revision row lies on a lost
// page (the file is no longer written, so the history it holds stays the same).
inline constexpr uint64_t kUnreadableRevision = UINT64_MAX;
base::Result<uint64_t> ReadRevision(Conn& conn, const base::Context& ctx);
base::Result<uint64_t> Bump(Conn& conn, const base::Context& ctx);
// The highest item seq; unreadable: see Predicate.
base::Result<int64_t> ReadUpper(Conn& conn, const base::Context& ctx,
                                const std::string* unreadable = nullptr);

// ---- the history's clock (history_clock.cpp) ----

// Which of an item's times history_clock_stamps marks as stamped on this boot's clock (the same
// bits as schema::kHistoryClockStampTrigger).
inline constexpr int64_t kStampedCreated = 1;  // the creation and order times
inline constexpr int64_t kStampedUpdated = 2;
inline constexpr int64_t kStampedExpiry = 4;
// Marks every time of the capture just inserted as item seq while the clock is not verified.
base::Status MarkCaptureTimes(Conn& conn, const base::Context& ctx, int64_t seq);

// ---- predicate ----

struct Predicate {
  std::vector<Sql> conditions;
  Values args;
  // Values made by the predicate itself; the args view into them (deques keep addresses stable).
  std::deque<std::string> owned;
  std::deque<HistoryQuery> queries;
  // Per term of a search: true to test it by scanning instead of through an index.
  std::vector<bool> dense_terms;
  // Per term of a search: the IDs of every document its index matches (a JSON array), when the
  // plan already read them, so that the query does not search the index again.
  std::vector<std::optional<std::string>> term_docs;
  // The short-term index is complete: terms of one or two characters are looked up in it.
  bool short_ready = false;
  // Tag conditions as the set of the tags' items (read through the tag index) instead of a test
  // per item: a count then visits only the tagged items, where a walk would test every item.
  bool tag_sets = false;
  // In a damaged file, the seqs of the items whose rows cannot be read (a JSON array, within an
  // UnreadableList): the predicate takes the items from the list of readable ones instead of
  // walking the order index, so that a query over kItemFrom reaches no lost page. Null while the
  // file is sound.
  const std::string* unreadable = nullptr;
  bool passes_over_lost_tags = false;
  bool passes_over_lost_parts = false;

  void Add(Sql condition) { conditions.push_back(std::move(condition)); }
  // Before a condition on an item's tags (or parts): in a damaged file, passes over the items
  // whose tags (parts) are lost, as their test would reach the lost page; once.
  void PassOverLostTags();
  void PassOverLostParts();
  // Adds head followed by one placeholder per value and ")", binding the values (which must
  // outlive the statement).
  void AddList(const Sql& head, const std::vector<std::string>& values);
  Sql Joined() const;
};

// The history predicate: cursor, expiry and filter conditions, and the unreadable items passed
// over. The values view into query.
void HistoryPredicate(const HistoryQuery& query, Predicate& pred);

// ---- a damaged file ----

// The JSON array of a damaged file's unreadable items, which the reads bind to pass them over,
// and beside it what the listings need of the rest: the readable items' seqs (a JSON array) and
// the highest seq the file names. AroundDamage hands the reads a pointer to one of these as a
// plain string, which is all most of them bind; HistoryPredicate and ReadUpper take the rest
// from the same object (see ReadableOf).
struct UnreadableList : std::string {
  std::string readable = "[]";
  // The readable items whose tags, or parts, are lost (JSON arrays): listed without them, and
  // passed over by the conditions on them.
  std::string lost_tags = "[]";
  std::string lost_parts = "[]";
  int64_t upper = 0;
};
// What a Predicate's unreadable points at.
inline const UnreadableList& ReadableOf(const std::string* unreadable) {
  return static_cast<const UnreadableList&>(*unreadable);
}

// The items a damaged file names whose item row or order row cannot be read (they lie on a lost
// page), ascending by seq, and the list the reads bind.
struct UnreadableItems {
  std::vector<int64_t> seqs;
  // Readable items whose tags, parts, sync state or documents lie on a lost page, ascending.
  LostRows partial;
  UnreadableList list;
};
// Finds them: every seq that the item index by time, the order index or the order rows name,
// each read as far as it can be (a lost page ends one of them, not the others), then each item's
// row and order row read by key alone, so that a lost page costs its own rows and the walk is a
// few descents per item. REQUIRES: a file that is no longer written (a damaged one), so that what
// it finds stays true.
base::Result<UnreadableItems> FindUnreadable(Conn& conn, const base::Context& ctx);

// The item i has a document whose folded text contains the bound term.
extern const Sql kContainsTerm;

// The search predicate: the history predicate of the read plus type, source and, with_text, the
// extension and term conditions. The values view into read and into pred.
void SearchPredicate(bool with_text, const SearchRead& read, Predicate& pred);
// Fills pred's dense_terms and term_docs for a search page: a term is dense when it is common
// enough among the newest documents that walking the newest items finds a page sooner than its
// index (the trigram index, or with short_ready the short-term index). Reads the index's newest
// matches only as far as that decision needs; the matches of a term that is not dense are read in
// the same pass.
base::Status PlanTerms(Conn& conn, const base::Context& ctx, const std::vector<std::string>& terms,
                       Predicate& pred);

// ---- unready items in searches ----

// " AND " the item i has no ready mark.
extern const Sql kReadyTest;

// An unready item as a search tests it, filled with its inline bytes. item.SearchDocs holds the
// documents derive gave (the first `derived`, as indexing would have stored them), then those the
// item has stored (enrichment documents, in ID order, with their kinds).
struct UnreadyItem {
  HistoryItem item;
  size_t derived = 0;
};
// Calls visit on each unready item that pred (a search predicate built without its text
// conditions) selects, newest first (order time, then seq), until visit gives false; unready,
// when given, lists the snapshot's unready seqs (else the ready marks are tested in the query).
// A done ctx ends the walk with ctx's error.
base::Status ScanUnready(Conn& conn, const base::Context& ctx, const Predicate& pred,
                         const std::vector<int64_t>* unready, const SearchDeriver& derive,
                         const std::function<bool(UnreadyItem&)>& visit);
// Whether documents meet the filter's extensions and terms as the index's tests do: some
// document has one of the extensions, and each term is contained in some document's folded text.
// No documents meet nothing.
bool DocsMatch(std::span<const SearchDocument> docs, const SearchFilter& filter);

// ---- texts too large for the index ----

// A large text of an item as a search tests it: its part, its place among the item's base
// documents, its size and its sketch's levels. sketched is false for a text derived for an
// unready item, whose bytes were never checked: a scan then checks them.
struct StoredText {
  int part = 0;
  int doc = 0;
  int64_t bytes = 0;
  bool sketched = false;
  SketchLevels levels{};
};
// Items' large texts by item seq, each item's in the order of their places.
using TextsByItem = std::map<int64_t, std::vector<StoredText>>;

// The sketch and text rows of an item's large texts, and what they cost against the budget (the
// sketch's bytes and a row each).
int64_t TextsCost(const std::vector<SearchText>& texts);
base::Status InsertTexts(Conn& conn, const base::Context& ctx, int64_t seq,
                         const std::vector<SearchText>& texts);
// The large texts of the items seqs; items without any are left out.
base::Result<TextsByItem> LoadTexts(Conn& conn, const base::Context& ctx,
                                    std::span<const int64_t> seqs);
// The texts a deriver gave an unready item.
std::vector<StoredText> DerivedTexts(const HistoryItem& item);
// Per item of seqs, the terms none of its stored documents holds (in the terms' order).
base::Result<std::vector<std::vector<std::string>>> TermsDocsLack(
    Conn& conn, const base::Context& ctx, std::span<const int64_t> seqs,
    std::span<const std::string> terms);
// The items with large texts as a JSON array (few: each holds more than 4 MiB of text); nullopt
// when there are none, which spares a search every other step of theirs.
base::Result<std::optional<std::string>> ItemsWithTexts(Conn& conn, const base::Context& ctx);

// The tests of a search's terms against items' large texts: each text's sketch first, then one
// scan of the text for the terms its sketch may hold. What a scan found is kept for the rest of
// the search (its counts and previews ask again).
class TextTests {
 public:
  TextTests(Conn& conn, const base::Context& ctx, const TextOpener& open);
  // Whether every term is held by one of texts (each may be held by another).
  base::Result<bool> HoldAll(const HistoryItem& item, const std::vector<StoredText>& texts,
                             std::span<const std::string> terms);
  // Where text holds term (reading it unless known).
  base::Result<TextFind> Find(const HistoryItem& item, const StoredText& text,
                              const std::string& term);
  // A reader of the text, for its preview.
  base::Result<TextReadAt> Open(const HistoryItem& item, const StoredText& text);
  // Whether the sketches let every term be held by one of texts: false decides, without a read,
  // that the item's texts do not hold them all.
  base::Result<bool> MayHoldAll(int64_t seq, const std::vector<StoredText>& texts,
                                std::span<const std::string> terms);
  // Reads in one query the sketch blocks that tests of these terms against these texts read.
  struct SketchAsk {
    int64_t seq;
    const StoredText* text;
    std::span<const std::string> terms;
  };
  base::Status Prefetch(std::span<const SketchAsk> asks);
  // The texts read so far.
  int scans() const { return scans_; }

 private:
  using Key = std::tuple<int64_t, int, std::string>;
  using BlockKey = std::tuple<int64_t, int, int64_t>;  // seq, part, block
  base::Result<std::vector<bool>> SketchAllows(int64_t seq, const StoredText& text,
                                               std::span<const std::string> terms);
  // Learns where the text holds each of terms not yet known (the sketch, then one scan).
  base::Status Scan(const HistoryItem& item, const StoredText& text,
                    std::span<const std::string> terms);

  Conn& conn_;
  const base::Context& ctx_;
  const TextOpener& open_;
  std::map<Key, TextFind> known_;
  // The sketch blocks read (nullopt: not stored, no bits).
  std::map<BlockKey, std::optional<std::array<uint64_t, kSketchBlockBytes / 8>>> blocks_;
  int scans_ = 0;
};

// The order in which previews consider an item's base documents: base_docs documents and the
// texts at their places; an entry k >= 0 is the k-th document, -1 - j the j-th text.
std::vector<int> DocOrder(size_t base_docs, const std::vector<StoredText>& texts);

// ---- search previews ----

// The hits of items, each with its preview: the text around the first match of term in the
// item's first matching document (base documents first, then by ID), else its first document.
// docs lists the items' documents (as FillAll or a walk of the newest items gives them); a
// document whose position of term the walk gave is not read for it, and the texts are read from
// their front only as far as the match and the preview reach, so that a long text is not read
// whole. With tests, the items' large texts count among their base documents at their places.
base::Status Previews(Conn& conn, const base::Context& ctx, std::string_view term, PageDocs& docs,
                      std::vector<HistoryItem>& items, std::vector<SearchHit>& hits,
                      TextTests* tests = nullptr);
// The hit of an unready item that matched, with its preview chosen as Previews chooses it: from
// the first of its documents (the derived ones first, as base documents come first, with its
// derived texts at their places) whose folded text contains term, else from its first.
base::Result<SearchHit> UnreadyHit(UnreadyItem& u, std::string_view term, TextTests& tests);
// Whether an unready item meets the filter's extensions and terms with its derived documents,
// texts and stored documents.
base::Result<bool> UnreadyMatches(const UnreadyItem& u, const SearchFilter& filter,
                                  TextTests& tests);

// ---- row writers inside transactions ----

base::Status InsertBackendSync(Conn& conn, const base::Context& ctx, int64_t seq,
                               std::string_view backend, const BackendSync& state);
base::Status UpsertTargetSync(Conn& conn, const base::Context& ctx, int64_t seq,
                              const TargetSync& target);
base::Status PutDedupRow(Conn& conn, const base::Context& ctx, bool committed, const Dedup& dedup);
// Deletes the items with every row that belongs to them; gives the blobs they referred to. With
// left_freed, DeleteItemRows may leave freed pages as they were (*left_freed then true).
base::Result<std::vector<std::string>> DeleteSeqs(Conn& conn, const base::Context& ctx,
                                                  std::span<const int64_t> seqs,
                                                  bool* left_freed = nullptr);
base::Result<std::vector<std::string>> LoadTags(Conn& conn, const base::Context& ctx, int64_t seq);
// One item's share of Store::HistoryTotals().Bytes, by its seq (0 for a seq that names no item).
base::Result<int64_t> ItemOwnedBytes(Conn& conn, const base::Context& ctx, int64_t seq);

// ---- search index ----

inline constexpr int64_t kDefaultBaseBudget = 2147483648LL;
inline constexpr int64_t kDefaultEnrichmentBudget = 1073741824LL;

int64_t SearchCost(const std::vector<SearchDocument>& docs);
// Gives whether the item was stored ready: its documents and large texts (every one sketched,
// else the item is unready) all stored, or none.
base::Result<bool> InsertSearch(Conn& conn, const base::Context& ctx, int64_t seq,
                                const std::vector<SearchDocument>& docs,
                                const std::vector<SearchText>& texts, bool ready, int64_t budget);
base::Result<bool> ReplaceEnrichmentSearch(Conn& conn, const base::Context& ctx, int64_t seq,
                                           std::string_view plugin_id,
                                           const std::vector<SearchDocument>& docs, int64_t budget);
base::Status EnsureSearchSchema(Conn& conn, const base::Context& ctx);
// The meta key present from the commit of a delete that left its freed pages as they were until
// the files are rewritten without them (Store::EraseFreed); an open that finds it rewrites them.
inline constexpr std::string_view kRewriteOwedKey = "history.rewrite_owed";
// Deletes the `count` items whose seqs the JSON array seq_list holds, with every row that belongs
// to them. When they are more than a few and hold most of the search documents, the documents
// leave both full-text indexes by a rebuild of each from the documents that remain instead of one
// removal per document (each of which reads the document's tokens again).
// With leave_freed, a rebuild after which few documents remain also turns the connection's
// overwriting of freed pages off and gives true: the caller then turns it on again and, once
// committed, rewrites the files without their free pages (Store::EraseFreed).
// REQUIRES: inside the caller's write transaction, which makes the whole delete one change.
base::Result<bool> DeleteItemRows(Conn& conn, const base::Context& ctx, const std::string& seq_list,
                                  size_t count, bool leave_freed);

// ---- schema ----

base::Status Bootstrap(Conn& conn, const base::Context& ctx);
base::Status Migrate(Conn& conn, const base::Context& ctx);
// Everything an open writes before the file serves: the bootstrap tables, the migrations, the
// search schema and indexes, the order rows, the short-term index's attachment and the history
// revision's row where it was lost (put back with now_ms as revision, above any count of changes
// the lost row can have held, so that a reader that kept the old revision sees a change).
struct PreparedFile {
  int64_t short_built = 0;  // the short-term index's build state
  bool revision_restored = false;
};
base::Result<PreparedFile> PrepareFile(Conn& conn, const base::Context& ctx, int64_t now_ms);
// Whether a file marked damaged can still be read by this version: its schema version is this
// version's and its table definitions can be read. Fails otherwise.
base::Status CheckReadable(Conn& conn, const base::Context& ctx);

}  // namespace zuvi::store::internal
