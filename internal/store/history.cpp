// History items: insert with every row that belongs to the item, read, list by page in one
// snapshot, update tags and expiry under revisions, delete, totals and blob references.

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/short_mend.h"
#include "internal/store/store.h"

namespace zuvi::store {
namespace internal {

const Sql kItemColumns =
    "i.seq, i.id, i.revision, i.kind, i.origin_kind, i.device_id, i.plugin_id, "
    "i.source_application, i.created_ms, i.updated_ms, i.expires_ms, i.sync_state, "
    "i.total_bytes, o.order_ms, NOT i.sync_allowed";
const Sql kItemFrom = " FROM clip_item_order o CROSS JOIN clip_items i ON i.seq = o.item_seq";
// The negation of expired rather than "expires_ms = 0 OR expires_ms > ?" (the same rows, as
// expires_ms is never NULL): SQLite compares a term "expires_ms > ?" with the expiry index's own
// condition through the bound value, and so prepares the statement again at every new binding.
const Sql kNotExpired = "NOT (i.expires_ms <> 0 AND i.expires_ms <= ?)";
// One item by its ID: the item's row first (by its unique ID), then its order row by key, so
// that finding one item never walks the order of all of them as kItemFrom's join order would.
const Sql kItemByID = Sql("SELECT ") + kItemColumns +
                      Sql(" FROM clip_items i CROSS JOIN clip_item_order o ON o.item_seq = i.seq "
                          "WHERE i.id = ?");
const Sql kItemPartByID =
    Sql("SELECT ") + kItemColumns +
    Sql(", p.kind, p.mime, p.name, p.size, p.inline, p.blob, p.ref, p.version FROM clip_items i "
        "CROSS JOIN clip_item_order o ON o.item_seq = i.seq LEFT JOIN clip_item_parts p ON "
        "p.item_seq = i.seq AND p.ord = ?2 WHERE i.id = ?1");
// The "<> ''" terms let SQLite use the partial indexes; without them each check walked every
// part of the history.
const Sql kBlobReferences =
    Sql("SELECT (SELECT count(*) FROM clip_item_parts WHERE blob = ?1 AND blob <> '') + "
        "(SELECT count(*) FROM history_annotation_assets WHERE blob = ?1 AND blob <> '')");

void ScanItem(const Rows& rows, HistoryItem& item) {
  item.Seq = rows.Int64(0);
  item.ID = rows.Text(1);
  item.Revision = static_cast<uint64_t>(rows.Int64(2));
  item.Kind = rows.Text(3);
  item.OriginKind = rows.Text(4);
  item.DeviceID = rows.Text(5);
  item.PluginID = rows.Text(6);
  item.SourceApplication = rows.Blob(7);
  item.CreatedMs = rows.Int64(8);
  item.UpdatedMs = rows.Int64(9);
  item.ExpiresMs = rows.Int64(10);
  item.SyncState = rows.Text(11);
  item.TotalBytes = rows.Int64(12);
  item.OrderMs = rows.Int64(13);
  item.SyncBlocked = rows.Int64(14) != 0;
}

void ScanPart(const Rows& rows, int first, bool with_inline, HistoryPart& p) {
  p.Kind = rows.Text(first);
  p.MIME = rows.Text(first + 1);
  p.Name = rows.Text(first + 2);
  p.Size = rows.Int64(first + 3);
  if (with_inline) p.Inline = rows.Blob(first + 4);
  p.Blob = rows.Text(first + 5);
  p.Ref = rows.Text(first + 6);
  p.Version = rows.Text(first + 7);
}

base::Status ReadItems(Rows& rows, std::vector<HistoryItem>& items) {
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return {};
    ScanItem(rows, items.emplace_back());
  }
}

base::Status ReadNewest(Conn& conn, const base::Context& ctx, Predicate& pred, int64_t limit,
                        std::vector<HistoryItem>& items) {
  pred.args.push_back(V(limit));
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      conn.Query(ctx,
                 Sql("SELECT ") + kItemColumns + kItemFrom + Sql(" WHERE ") + pred.Joined() +
                     Sql(" ORDER BY o.order_ms DESC, o.item_seq DESC LIMIT ?"),
                 pred.args));
  return ReadItems(rows, items);
}

std::string JsonIds(std::span<const int64_t> ids) {
  std::string out = "[";
  for (size_t k = 0; k < ids.size(); ++k) {
    if (k > 0) out += ',';
    out += std::to_string(ids[k]);
  }
  out += ']';
  return out;
}

namespace {

// The rows of an item that a page returns beside its own, each kind selected from its table as x
// and padded to nine columns so that a single statement reads every kind: the kind's number (as
// its literal too), the item's seq, then the kind's columns.
enum ItemRowKind : int64_t { kTagRow, kPartRow, kBackendRow, kTargetRow, kDocRow };
struct ItemRows {
  Sql kind;
  Sql columns;
  Sql table;
};
const ItemRows kTagRows = {"0", "x.tag, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
                           "clip_tags x"};
const ItemRows kPartRows = {
    "1", "x.ord, x.kind, x.mime, x.name, x.size, x.inline, x.blob, x.ref, x.version",
    "clip_item_parts x"};
// Without the inline bytes the (item_seq, ord, ...) index of the parts' other columns answers it
// alone (see schema::kReadIndexes).
const ItemRows kPartRowsWithoutInline = {
    "1", "x.ord, x.kind, x.mime, x.name, x.size, NULL, x.blob, x.ref, x.version",
    "clip_item_parts x"};
const ItemRows kBackendRows = {
    "2", "x.backend_id, x.state, x.disposition, x.error_code, NULL, NULL, NULL, NULL, NULL",
    "clip_item_sync x"};
const ItemRows kTargetRows = {
    "3",
    "x.backend_id, x.target_kind, x.target_id, x.state, "
    "x.receipt_stage, x.transport_route, x.error_code, x.updated_ms, NULL",
    "clip_item_sync_targets x"};
// A search page's documents, from the (item_seq, source) index alone: a document's kind is read
// once its preview is chosen.
const ItemRows kDocRows = {"4", "x.id, x.source = 'base', NULL, NULL, NULL, NULL, NULL, NULL, NULL",
                           "history_search_docs x INDEXED BY history_search_source"};

// One statement of the kinds' rows: for the items whose seqs the JSON list ?1 holds, or (ranged)
// for those in the range ?2 to ?3, a walk along each table's key instead of a seek per item, for
// a page whose seqs lie close together, as the newest items' do.
Sql ItemRowsSql(std::span<const ItemRows> kinds, bool ranged) {
  std::vector<Sql> selects;
  for (const ItemRows& k : kinds) {
    Sql head = Sql("SELECT ") + k.kind + Sql(", x.item_seq, ") + k.columns + Sql(" FROM ");
    selects.push_back(ranged ? head + k.table + Sql(" WHERE x.item_seq BETWEEN ?2 AND ?3")
                             : head + Sql("json_each(?1) j CROSS JOIN ") + k.table +
                                   Sql(" ON x.item_seq = j.value"));
  }
  return db::JoinSql(selects, " UNION ALL ");
}

// The statements of FillAll, listed and ranged, by whether they read inline bytes and documents.
const Sql& FillSql(bool with_inline, bool with_docs, bool ranged) {
  static const auto make = [](bool inline_bytes, bool docs, bool range) {
    std::vector<ItemRows> kinds = {kTagRows, inline_bytes ? kPartRows : kPartRowsWithoutInline,
                                   kBackendRows, kTargetRows};
    if (docs) kinds.push_back(kDocRows);
    return ItemRowsSql(kinds, range);
  };
  static const Sql statements[2][2][2] = {{{make(false, false, false), make(false, false, true)},
                                           {make(false, true, false), make(false, true, true)}},
                                          {{make(true, false, false), make(true, false, true)},
                                           {make(true, true, false), make(true, true, true)}}};
  return statements[with_inline][with_docs][ranged];
}

}  // namespace

namespace {

// An item being filled, with the positions of its parts as their rows gave them.
struct FillSlot {
  HistoryItem* item = nullptr;
  std::vector<int64_t> part_ords;
};
using FillSlots = std::map<int64_t, FillSlot>;

// Reads the rows of one statement of ItemRowsSql into their items' slots (rows of other items in
// a range are passed over).
base::Status ReadItemRows(Conn& conn, const base::Context& ctx, const Sql& sql,
                          std::span<const Value> args, bool with_inline, FillSlots& slots,
                          PageDocs* docs) {
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, sql, args));
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return {};
    const int64_t seq = rows.Int64(1);
    auto it = slots.find(seq);
    if (it == slots.end()) continue;
    FillSlot& slot = it->second;
    HistoryItem& item = *slot.item;
    switch (rows.Int64(0)) {
      case kTagRow:
        item.Tags.push_back(rows.Text(2));
        break;
      case kPartRow:
        slot.part_ords.push_back(rows.Int64(2));
        ScanPart(rows, 3, with_inline, item.Parts.emplace_back());
        break;
      case kBackendRow:
        if (!item.BackendStates) item.BackendStates.emplace();
        (*item.BackendStates)[rows.Text(2)] = BackendSync{rows.Text(3), rows.Text(4), rows.Text(5)};
        break;
      case kTargetRow:
        item.SyncTargets.push_back(TargetSync{rows.Text(2), rows.Text(3), rows.Text(4),
                                              rows.Text(5), rows.Text(6), rows.Text(7),
                                              rows.Text(8), rows.Int64(9)});
        break;
      case kDocRow:
        (*docs)[seq].push_back(PageDoc{rows.Int64(2), rows.Int64(3) != 0});
        break;
      default:
        break;
    }
  }
}

// The ways of reading one kind of an item's rows, the first that reads being used: the parts
// without their bytes come from the parts' own index, or from the table where that index lies on
// a lost page.
std::vector<std::vector<ItemRows>> KindPaths(bool with_inline, bool with_docs) {
  std::vector<std::vector<ItemRows>> kinds = {{kTagRows}, {kBackendRows}, {kTargetRows}};
  kinds.push_back(with_inline ? std::vector<ItemRows>{kPartRows}
                              : std::vector<ItemRows>{kPartRowsWithoutInline, kPartRows});
  if (with_docs) kinds.push_back({kDocRows});
  return kinds;
}

// FillAll in a damaged file where the one statement met a lost page: each item's rows are read on
// their own, kind by kind, and a kind that no way reads is left out of its item, which is then
// listed in *lost (and by the kind).
base::Status FillEach(Conn& conn, const base::Context& ctx, FillSlots& slots, bool with_inline,
                      PageDocs* docs, LostRows* lost) {
  const std::vector<std::vector<ItemRows>> kinds = KindPaths(with_inline, docs != nullptr);
  for (auto& [seq, slot] : slots) {
    const std::string list = JsonIds(std::span<const int64_t>(&seq, 1));
    const Value args[] = {V(list)};
    bool whole = true;
    for (const std::vector<ItemRows>& paths : kinds) {
      const std::string_view kind = paths.front().kind.text();
      bool read = false;
      for (const ItemRows& path : paths) {
        // Into a scratch item first: a kind cut short by the lost page adds nothing.
        HistoryItem scratch;
        FillSlots one{{seq, FillSlot{&scratch, {}}}};
        PageDocs scratch_docs;
        base::Status st = ReadItemRows(conn, ctx, ItemRowsSql(std::span(&path, 1), false), args,
                                       with_inline, one, docs ? &scratch_docs : nullptr);
        if (!st && !st.error().Is(sqldb::kErrDamaged)) return st;
        if (!st) continue;
        HistoryItem& item = *slot.item;
        for (std::string& tag : scratch.Tags) item.Tags.push_back(std::move(tag));
        for (HistoryPart& part : scratch.Parts) item.Parts.push_back(std::move(part));
        for (int64_t ord : one.begin()->second.part_ords) slot.part_ords.push_back(ord);
        if (scratch.BackendStates) item.BackendStates = std::move(scratch.BackendStates);
        for (TargetSync& t : scratch.SyncTargets) item.SyncTargets.push_back(std::move(t));
        if (docs) {
          for (auto& [doc_seq, list_docs] : scratch_docs) (*docs)[doc_seq] = std::move(list_docs);
        }
        read = true;
        break;
      }
      whole = whole && read;
      if (!read && kind == kTagRows.kind.text()) lost->tags.push_back(seq);
      if (!read && kind == kPartRows.kind.text()) lost->parts.push_back(seq);
    }
    if (!whole) lost->items.push_back(seq);
  }
  return {};
}

}  // namespace

base::Status FillAll(Conn& conn, const base::Context& ctx, std::span<HistoryItem> items,
                     bool with_inline, PageDocs* docs, LostRows* lost) {
  if (docs) docs->clear();
  if (items.empty()) return {};
  // One statement reads every kind of row for every item at once and the rows are handed to
  // their items through this index (rows of other items in a range are passed over): a statement
  // per kind cost each kind a run of its own. The items' seqs are joined as a JSON list: an IN
  // list of bound values would have SQLite build a temporary index of the values on every run,
  // which costs more than reading the rows. The rows of an item arrive in the order the table's
  // key gives them, and are put in their order here so that it does not depend on the query plan.
  FillSlots by_seq;
  const auto clear = [&] {
    if (docs) docs->clear();
    for (HistoryItem& item : items) {
      item.Tags.clear();
      item.Parts.clear();
      item.BackendStates.reset();
      item.SyncTargets.clear();
      by_seq[item.Seq] = FillSlot{&item, {}};
    }
  };
  clear();
  std::vector<int64_t> seqs;
  seqs.reserve(by_seq.size());
  for (const auto& [seq, slot] : by_seq) seqs.push_back(seq);
  // At most as many other items in the range as the page's own.
  const bool ranged = seqs.back() - seqs.front() < 2 * static_cast<int64_t>(seqs.size());
  const std::string list = ranged ? std::string() : JsonIds(seqs);
  const Value args[] = {V(list), V(seqs.front()), V(seqs.back())};
  base::Status read =
      ReadItemRows(conn, ctx, FillSql(with_inline, docs != nullptr, ranged),
                   std::span<const Value>(args, ranged ? 3 : 1), with_inline, by_seq, docs);
  if (!read && (!read.error().Is(sqldb::kErrDamaged) || lost == nullptr)) return read;
  if (!read) {
    // A lost page under some item's rows (the statement marked the file damaged).
    clear();
    ZUVI_RETURN_IF_ERROR(FillEach(conn, ctx, by_seq, with_inline, docs, lost));
  }
  for (auto& [seq, slot] : by_seq) {
    HistoryItem& item = *slot.item;
    std::sort(item.Tags.begin(), item.Tags.end());
    std::sort(item.SyncTargets.begin(), item.SyncTargets.end(),
              [](const TargetSync& a, const TargetSync& b) {
                return std::tie(a.BackendID, a.TargetKind, a.TargetID) <
                       std::tie(b.BackendID, b.TargetKind, b.TargetID);
              });
    if (std::is_sorted(slot.part_ords.begin(), slot.part_ords.end())) continue;
    std::vector<size_t> order(item.Parts.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return slot.part_ords[a] < slot.part_ords[b]; });
    std::vector<HistoryPart> parts;
    parts.reserve(order.size());
    for (size_t k : order) parts.push_back(std::move(item.Parts[k]));
    item.Parts = std::move(parts);
  }
  return {};
}

base::Status Fill(Conn& conn, const base::Context& ctx, HistoryItem& item, bool with_inline) {
  return FillAll(conn, ctx, std::span<HistoryItem>(&item, 1), with_inline);
}

base::Result<uint64_t> ReadRevision(Conn& conn, const base::Context& ctx) {
  base::Result<int64_t> rev =
      conn.QueryInt64(ctx, "SELECT revision FROM history_state WHERE id = 1");
  if (rev) return static_cast<uint64_t>(*rev);
  // Its page lost: the statement marked the file damaged, so that it is written no more and
  // every read sees the history as it is now, which one revision of its own names.
  if (rev.error().Is(sqldb::kErrDamaged)) return kUnreadableRevision;
  return base::Err(std::move(rev).error());
}

base::Result<uint64_t> Bump(Conn& conn, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(
      int64_t rev,
      conn.QueryInt64(ctx,
                      "UPDATE history_state SET revision = revision + 1 WHERE id = 1 RETURNING "
                      "revision"));
  return static_cast<uint64_t>(rev);
}

base::Result<int64_t> ReadUpper(Conn& conn, const base::Context& ctx,
                                const std::string* unreadable) {
  // In a damaged file the newest item's row, or its order row, may lie on the lost page.
  if (unreadable) return ReadableOf(unreadable).upper;
  return conn.QueryInt64(ctx, "SELECT coalesce(max(seq), 0) FROM clip_items");
}

Sql Predicate::Joined() const {
  if (conditions.empty()) return "1";
  return db::JoinSql(conditions, " AND ");
}

void Predicate::AddList(const Sql& head, const std::vector<std::string>& values) {
  Add(head + Sql::Placeholders(values.size()) + Sql(")"));
  for (const std::string& v : values) args.push_back(V(v));
}

void Predicate::PassOverLostTags() {
  if (unreadable == nullptr || passes_over_lost_tags) return;
  passes_over_lost_tags = true;
  Add("o.item_seq NOT IN (SELECT value FROM json_each(?))");
  args.push_back(V(ReadableOf(unreadable).lost_tags));
}

void Predicate::PassOverLostParts() {
  if (unreadable == nullptr || passes_over_lost_parts) return;
  passes_over_lost_parts = true;
  Add("o.item_seq NOT IN (SELECT value FROM json_each(?))");
  args.push_back(V(ReadableOf(unreadable).lost_parts));
}

void HistoryPredicate(const HistoryQuery& q, Predicate& pred) {
  if (pred.unreadable) {
    // The readable items by their seqs, which SQLite takes for a short list: it seeks each one's
    // order row and item row by key and sorts what passes, never walking the order index (a page
    // of which may be the lost one) or reaching a lost row.
    pred.Add("o.item_seq IN (SELECT value FROM json_each(?))");
    pred.args.push_back(V(ReadableOf(pred.unreadable).readable));
  }
  if (q.Upper > 0) {
    pred.Add("o.item_seq <= ?");
    pred.args.push_back(V(q.Upper));
  }
  if (q.After > 0) {
    // The list order as a row value, so the (order_ms, item_seq) index serves the cursor.
    pred.Add("(o.order_ms, o.item_seq) < (?, ?)");
    pred.args.push_back(V(q.AfterTime));
    pred.args.push_back(V(q.After));
  }
  if (q.NowMs > 0) {
    pred.Add(kNotExpired);
    pred.args.push_back(V(q.NowMs));
  }
  const HistoryFilter& f = q.Filter;
  if (!f.Kinds.empty()) pred.AddList("i.kind IN (", f.Kinds);
  if (!f.OriginKinds.empty()) pred.AddList("i.origin_kind IN (", f.OriginKinds);
  if (!f.DeviceID.empty()) {
    pred.Add("(i.origin_kind = 'remote_device' AND i.device_id = ?)");
    pred.args.push_back(V(f.DeviceID));
  }
  if (f.FromMs > 0) {
    pred.Add("i.created_ms >= ?");
    pred.args.push_back(V(f.FromMs));
  }
  if (f.BeforeMs > 0) {
    pred.Add("i.created_ms < ?");
    pred.args.push_back(V(f.BeforeMs));
  }
  if (!f.Tags.empty()) pred.PassOverLostTags();
  for (const std::string& tag : f.Tags) {
    pred.Add("EXISTS (SELECT 1 FROM clip_tags t WHERE t.item_seq = i.seq AND t.tag = ?)");
    pred.args.push_back(V(tag));
  }
}

base::Status InsertBackendSync(Conn& conn, const base::Context& ctx, int64_t seq,
                               std::string_view backend, const BackendSync& state) {
  const Value args[] = {V(seq), V(backend), V(state.State), V(state.Disposition),
                        V(state.ErrorCode)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                 "INSERT INTO clip_item_sync (item_seq, backend_id, state, "
                                 "disposition, error_code) VALUES (?, ?, ?, ?, ?)",
                                 args));
  return {};
}

base::Status UpsertTargetSync(Conn& conn, const base::Context& ctx, int64_t seq,
                              const TargetSync& t) {
  const Value args[] = {V(seq),        V(t.BackendID),    V(t.TargetKind),     V(t.TargetID),
                        V(t.State),    V(t.ReceiptStage), V(t.TransportRoute), V(t.ErrorCode),
                        V(t.UpdatedMs)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(
      ctx,
      "INSERT INTO clip_item_sync_targets (item_seq, backend_id, target_kind, target_id, state, "
      "receipt_stage, transport_route, error_code, updated_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (item_seq, backend_id, target_kind, target_id) DO UPDATE SET state = "
      "excluded.state, receipt_stage = excluded.receipt_stage, transport_route = "
      "excluded.transport_route, error_code = excluded.error_code, updated_ms = "
      "excluded.updated_ms",
      args));
  return {};
}

base::Status PutDedupRow(Conn& conn, const base::Context& ctx, bool committed, const Dedup& d) {
  const int64_t edge = d.NowMs - d.TTLMs;
  {
    const Value args[] = {V(d.Key.Source), V(d.Key.Transfer),   V(d.Key.View), V(d.NowMs),
                          V(committed),    V(d.RelaySignature), V(edge)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx,
        "INSERT INTO sync_dedup (source, transfer_id, view_hash, created_ms, history_committed, "
        "relay_signature) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (source, transfer_id, view_hash) "
        "DO UPDATE SET created_ms = excluded.created_ms, history_committed = "
        "excluded.history_committed, relay_signature = excluded.relay_signature WHERE "
        "sync_dedup.created_ms <= ? OR (sync_dedup.history_committed = 0 AND "
        "excluded.history_committed = 1)",
        args));
  }
  {
    const Value args[] = {V(edge)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM sync_dedup WHERE created_ms <= ?", args));
  }
  {
    const Value args[] = {V(int64_t{std::max(d.Max, 0)})};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx,
        "DELETE FROM sync_dedup WHERE (source, transfer_id, view_hash) IN (SELECT source, "
        "transfer_id, view_hash FROM sync_dedup ORDER BY created_ms DESC, source, transfer_id, "
        "view_hash LIMIT -1 OFFSET ?)",
        args));
  }
  return {};
}

base::Result<std::vector<std::string>> DeleteSeqs(Conn& conn, const base::Context& ctx,
                                                  std::span<const int64_t> seqs, bool* left_freed) {
  std::vector<std::string> blobs;
  if (seqs.empty()) return blobs;
  const std::string list = JsonIds(seqs);
  const Value args[] = {V(list)};
  {
    // Item by item in the given order: its parts' blobs by position, then its annotations'.
    ZUVI_ASSIGN_OR_RETURN(
        Rows rows,
        conn.Query(ctx,
                   "SELECT blob FROM (SELECT j.key AS item, 0 AS kind, p.ord AS a, '' AS b, "
                   "p.blob AS blob FROM json_each(?1) j CROSS JOIN clip_item_parts p ON "
                   "p.item_seq = j.value WHERE p.blob <> '' UNION ALL SELECT j.key, 1, n.id, "
                   "a.asset_key, a.blob FROM json_each(?1) j CROSS JOIN history_annotations n ON "
                   "n.item_seq = j.value JOIN history_annotation_assets a ON a.annotation_id = "
                   "n.id WHERE a.blob <> '') ORDER BY item, kind, a, b",
                   args));
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
      if (!more) break;
      blobs.push_back(rows.Text(0));
    }
  }
  ZUVI_ASSIGN_OR_RETURN(bool freed,
                        DeleteItemRows(conn, ctx, list, seqs.size(), left_freed != nullptr));
  if (left_freed) *left_freed = freed;
  return blobs;
}

base::Result<std::vector<std::string>> LoadTags(Conn& conn, const base::Context& ctx, int64_t seq) {
  const Value args[] = {V(seq)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows,
                        conn.Query(ctx, "SELECT tag FROM clip_tags WHERE item_seq = ?", args));
  std::vector<std::string> tags;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return tags;
    tags.push_back(rows.Text(0));
  }
}

namespace {

// Whether the item is expired at now_ms (never with now_ms 0).
bool ExpiredAt(const HistoryItem& item, int64_t now_ms) {
  return now_ms > 0 && item.ExpiresMs > 0 && now_ms >= item.ExpiresMs;
}

// The item projection of one item by public ID, or kErrNoHistoryItem (also when expired at now).
base::Result<HistoryItem> SelectItem(Conn& conn, const base::Context& ctx, std::string_view id,
                                     int64_t now_ms) {
  const Value args[] = {V(id)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, kItemByID, args));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return base::Err(kErrNoHistoryItem);
  HistoryItem item;
  ScanItem(rows, item);
  if (ExpiredAt(item, now_ms)) return base::Err(kErrNoHistoryItem);
  return item;
}

base::Result<InsertResult> InsertTx(Conn& conn, const base::Context& ctx,
                                    const std::optional<Dedup>& dedup, const HistoryItem& item,
                                    bool& ready) {
  InsertResult out;
  {
    static const std::string_view kNotRequested = "not_requested";
    const int64_t updated = std::max(item.CreatedMs, item.UpdatedMs);
    const Value source_app =
        item.SourceApplication.empty() ? db::NullValue() : V(item.SourceApplication);
    const Value args[] = {V(item.ID),
                          V(item.Kind),
                          V(item.OriginKind),
                          V(item.DeviceID),
                          V(item.PluginID),
                          source_app,
                          V(item.CreatedMs),
                          V(updated),
                          V(item.ExpiresMs),
                          V(!item.SyncBlocked),
                          V(item.SyncState.empty() ? kNotRequested : item.SyncState),
                          V(item.TotalBytes)};
    ZUVI_ASSIGN_OR_RETURN(
        db::ExecResult res,
        conn.Exec(ctx,
                  "INSERT INTO clip_items (id, revision, kind, origin_kind, device_id, plugin_id, "
                  "source_application, created_ms, updated_ms, expires_ms, sync_allowed, "
                  "sync_state, total_bytes) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  args));
    out.Seq = res.last_insert_rowid;
  }
  {
    const Value args[] = {V(out.Seq), V(item.CreatedMs)};
    if (item.ImportSource.empty()) {
      // A new capture or receive sorts first even when its creation time is older.
      ZUVI_RETURN_IF_ERROR(conn.Exec(
          ctx,
          "INSERT INTO clip_item_order (item_seq, order_ms) VALUES (?, max(?, coalesce((SELECT "
          "max(order_ms) FROM clip_item_order), 0)))",
          args));
      ZUVI_RETURN_IF_ERROR(MarkCaptureTimes(conn, ctx, out.Seq));
    } else {
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(ctx, "INSERT INTO clip_item_order (item_seq, order_ms) VALUES (?, ?)", args));
    }
  }
  for (size_t ord = 0; ord < item.Parts.size(); ++ord) {
    const HistoryPart& p = item.Parts[ord];
    const Value args[] = {V(out.Seq),
                          V(static_cast<int64_t>(ord)),
                          V(p.Kind),
                          V(p.MIME),
                          V(p.Name),
                          V(p.Size),
                          p.Inline.empty() ? db::NullValue() : V(p.Inline),
                          V(p.Blob),
                          V(p.Ref),
                          V(p.Version)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "INSERT INTO clip_item_parts (item_seq, ord, kind, mime, name, "
                                   "size, inline, blob, ref, version) VALUES (?, ?, ?, ?, ?, ?, ?, "
                                   "?, ?, ?)",
                                   args));
  }
  for (const std::string& tag : item.Tags) {
    const Value args[] = {V(out.Seq), V(tag)};
    ZUVI_RETURN_IF_ERROR(
        conn.Exec(ctx, "INSERT INTO clip_tags (item_seq, tag) VALUES (?, ?)", args));
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "INSERT OR IGNORE INTO history_labels (name) VALUES (?)",
                                   std::span<const Value>(args).subspan(1)));
  }
  ZUVI_ASSIGN_OR_RETURN(ready, InsertSearch(conn, ctx, out.Seq, item.SearchDocs, item.SearchTexts,
                                            item.SearchReady, item.SearchBudget));
  if (item.BackendStates) {
    for (const auto& [backend, state] : *item.BackendStates) {
      ZUVI_RETURN_IF_ERROR(InsertBackendSync(conn, ctx, out.Seq, backend, state));
    }
  }
  for (const TargetSync& t : item.SyncTargets) {
    ZUVI_RETURN_IF_ERROR(UpsertTargetSync(conn, ctx, out.Seq, t));
  }
  if (dedup) ZUVI_RETURN_IF_ERROR(PutDedupRow(conn, ctx, /*committed=*/true, *dedup));
  if (!item.ImportSource.empty()) {
    const Value args[] = {V(item.ImportSource), V(item.ImportRecord), V(item.ID)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx, "INSERT INTO history_imports (source, record_id, history_id) VALUES (?, ?, ?)", args));
  }
  ZUVI_ASSIGN_OR_RETURN(out.Revision, Bump(conn, ctx));
  return out;
}

}  // namespace

// What the history owns, one term per row kind: the sizes of the parts it keeps (a file that
// stays where the host keeps it counts nothing), the source applications, and the annotation
// payloads and assets. The whole history's figure and one item's share read the same terms.
const Sql kOwnedPartBytes =
    "SELECT coalesce(sum(size), 0) FROM clip_item_parts WHERE NOT (kind = 'file' AND ref <> '')";
const Sql kOwnedSourceBytes = "SELECT coalesce(sum(length(source_application)), 0) FROM clip_items";
const Sql kOwnedAnnotationBytes = "SELECT coalesce(sum(byte_size), 0) FROM history_annotations";
const Sql kOwnedAssetBytes =
    "SELECT coalesce(sum(a.byte_size), 0) FROM history_annotation_assets a";

const Sql kItemOwnedBytes = Sql("SELECT (") + kOwnedPartBytes + Sql(" AND item_seq = ?) + (") +
                            kOwnedSourceBytes + Sql(" WHERE seq = ?) + (") + kOwnedAnnotationBytes +
                            Sql(" WHERE item_seq = ?) + (") + kOwnedAssetBytes +
                            Sql(" JOIN history_annotations n ON n.id = a.annotation_id WHERE "
                                "n.item_seq = ?)");

// One item's share of what the history owns, by its seq.
base::Result<int64_t> ItemOwnedBytes(Conn& conn, const base::Context& ctx, int64_t seq) {
  const Value args[] = {V(seq), V(seq), V(seq), V(seq)};
  return conn.QueryInt64(ctx, kItemOwnedBytes, args);
}

// The items' share of what the history owns, by the JSON array of their seqs.
const Sql kItemsOwnedBytes =
    Sql("SELECT (") + kOwnedPartBytes +
    Sql(" AND item_seq IN (SELECT value FROM json_each(?1))) + (") + kOwnedSourceBytes +
    Sql(" WHERE seq IN (SELECT value FROM json_each(?1))) + (") + kOwnedAnnotationBytes +
    Sql(" WHERE item_seq IN (SELECT value FROM json_each(?1))) + (") + kOwnedAssetBytes +
    Sql(" JOIN history_annotations n ON n.id = a.annotation_id WHERE n.item_seq IN (SELECT value "
        "FROM json_each(?1)))");

namespace {

// An item's seq and revision by its public ID; nullopt when there is none.
struct ItemKey {
  int64_t seq = 0;
  uint64_t revision = 0;
};
base::Result<std::optional<ItemKey>> FindItemKey(Conn& conn, const base::Context& ctx,
                                                 std::string_view id) {
  const Value args[] = {V(id)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows,
                        conn.Query(ctx, "SELECT seq, revision FROM clip_items WHERE id = ?", args));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return std::optional<ItemKey>();
  return ItemKey{rows.Int64(0), static_cast<uint64_t>(rows.Int64(1))};
}

base::Result<DeleteResult> DeleteTx(Conn& conn, const base::Context& ctx, std::string_view id,
                                    uint64_t expected, const DedupKey* key, int64_t& deleted_seq) {
  ZUVI_ASSIGN_OR_RETURN(std::optional<ItemKey> found, FindItemKey(conn, ctx, id));
  const bool has = found.has_value();
  const int64_t seq = has ? found->seq : 0;
  const uint64_t revision = has ? found->revision : 0;
  auto delete_key = [&]() -> base::Status {
    const Value args[] = {V(key->Source), V(key->Transfer), V(key->View)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx, "DELETE FROM sync_dedup WHERE source = ? AND transfer_id = ? AND view_hash = ?",
        args));
    return {};
  };
  DeleteResult out;
  if (!has) {
    if (!key) return base::Err(kErrNoHistoryItem);
    ZUVI_RETURN_IF_ERROR(delete_key());
    return out;
  }
  if (expected != 0 && expected != revision) return base::Err(kErrHistoryRevision);
  ZUVI_ASSIGN_OR_RETURN(out.Bytes, ItemOwnedBytes(conn, ctx, seq));
  const int64_t seqs[] = {seq};
  ZUVI_ASSIGN_OR_RETURN(out.Blobs, DeleteSeqs(conn, ctx, seqs));
  deleted_seq = seq;
  if (key) ZUVI_RETURN_IF_ERROR(delete_key());
  ZUVI_ASSIGN_OR_RETURN(out.Revision, Bump(conn, ctx));
  return out;
}

}  // namespace
}  // namespace internal

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

base::Result<uint64_t> Store::HistoryRevision() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return ReadRevision(lease.conn(), NoCancel());
}

base::Result<InsertResult> Store::InsertHistory(const HistoryItem& item) {
  return Insert(std::nullopt, item, Durability::kNow);
}

base::Result<InsertResult> Store::InsertHistory(const HistoryItem& item, Durability durability) {
  return Insert(std::nullopt, item, durability);
}

base::Result<InsertResult> Store::InsertHistoryDedup(const std::optional<Dedup>& dedup,
                                                     const HistoryItem& item) {
  return Insert(dedup, item, Durability::kNow);
}

base::Result<InsertResult> Store::Insert(const std::optional<Dedup>& dedup, const HistoryItem& item,
                                         Durability durability) {
  base::Result<InsertResult> out = InsertOnce(dedup, item, durability);
  // Damage the copy met where the store makes everything again (the short-term index, what it
  // derives from the items): mended at the next lease, and the copy is written again, so that it
  // is kept.
  if (!out && out.error().Is(kErrDamaged) && MendFound(NoCancel())) {
    out = InsertOnce(dedup, item, durability);
  }
  return out;
}

base::Result<InsertResult> Store::InsertOnce(const std::optional<Dedup>& dedup,
                                             const HistoryItem& item, Durability durability) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  // A deferred commit runs at NORMAL: in WAL mode it is written but not flushed, and stays
  // consistent; the level cannot change inside a transaction, so it is set around it. When the
  // level cannot be read or lowered, the insert runs durably.
  int64_t level = 0;
  if (durability == Durability::kDeferred) {
    if (auto l = conn.raw().SynchronousLevel(NoCancel())) level = *l;
  }
  const bool lowered = level > static_cast<int64_t>(sqldb::Synchronous::kNormal) &&
                       conn.raw().SetSynchronous(NoCancel(), sqldb::Synchronous::kNormal);
  auto out = [&]() -> base::Result<InsertResult> {
    ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, NoCancel(), /*immediate=*/true));
    bool ready = false;
    ZUVI_ASSIGN_OR_RETURN(InsertResult res, InsertTx(conn, NoCancel(), dedup, item, ready));
    std::optional<ItemTally> tally;
    if (!item.ImportSource.empty()) {
      ZUVI_ASSIGN_OR_RETURN(tally, RaiseImportLimits(conn, item, res.Revision));
    }
    const std::pair<int64_t, bool> marks[] = {{res.Seq, ready}};
    ZUVI_RETURN_IF_ERROR(CommitReady(tx, marks));
    if (tally) {
      std::lock_guard lock(tally_mu_);
      tally_ = tally;
    }
    return res;
  }();
  if (lowered && out) deferred_writes_.store(true, std::memory_order_relaxed);
  if (lowered &&
      !conn.raw().SetSynchronous(NoCancel(), static_cast<sqldb::Synchronous>(level & 3))) {
    // The next connection opens at the store's own level.
    lease.MarkBroken();
  }
  return out;
}

base::Result<Store::ItemTally> Store::RaiseImportLimits(Conn& conn, const HistoryItem& item,
                                                        uint64_t revision) {
  std::optional<ItemTally> last;
  {
    std::lock_guard lock(tally_mu_);
    last = tally_;
  }
  ItemTally now{.revision = revision};
  if (last && last->revision + 1 == revision) {
    // Nothing but this insert changed the history since the last tally.
    now.items = last->items + 1;
    now.total_bytes = last->total_bytes + item.TotalBytes;
  } else {
    ZUVI_ASSIGN_OR_RETURN(
        Rows rows,
        conn.Query(NoCancel(), "SELECT count(*), coalesce(sum(total_bytes), 0) FROM clip_items"));
    ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
    if (has) {
      now.items = rows.Int64(0);
      now.total_bytes = rows.Int64(1);
    }
  }
  const Value args[] = {V(now.items), V(now.total_bytes), V(now.total_bytes)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(
      NoCancel(),
      "INSERT INTO history_import_limits (id, max_items, max_bytes, max_stored_bytes) VALUES (1, "
      "? + 1000, ? + 1073741824, ? + 8589934592) ON CONFLICT (id) DO UPDATE SET max_items = "
      "max(max_items, excluded.max_items), max_bytes = max(max_bytes, excluded.max_bytes), "
      "max_stored_bytes = max(max_stored_bytes, excluded.max_stored_bytes)",
      args));
  return now;
}

base::Result<HistoryItem> Store::GetHistory(const base::Context& ctx, std::string_view id,
                                            int64_t now_ms, bool with_inline) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire(ctx));
  ZUVI_ASSIGN_OR_RETURN(HistoryItem item, SelectItem(lease.conn(), ctx, id, now_ms));
  ZUVI_RETURN_IF_ERROR(Fill(lease.conn(), ctx, item, with_inline));
  return item;
}

base::Result<HistoryItem> Store::GetHistory(std::string_view id, int64_t now_ms, bool with_inline) {
  return GetHistory(NoCancel(), id, now_ms, with_inline);
}

base::Result<HistoryItem> Store::GetHistoryPart(const base::Context& ctx, std::string_view id,
                                                size_t part, int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire(ctx));
  const Value args[] = {V(id), V(static_cast<int64_t>(part))};
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(ctx, kItemPartByID, args));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return base::Err(kErrNoHistoryItem);
  HistoryItem item;
  ScanItem(rows, item);
  if (ExpiredAt(item, now_ms)) return base::Err(kErrNoHistoryItem);
  constexpr int kPart = 15;  // the first column after the projection
  if (rows.IsNull(kPart)) return base::Err(kErrNoHistoryPart);
  ScanPart(rows, kPart, true, item.Parts.emplace_back());
  return item;
}

base::Result<HistoryPage> Store::ListHistory(const base::Context& ctx, const HistoryQuery& query) {
  return AroundDamage(ctx, [&](const std::string* unreadable) -> base::Result<HistoryPage> {
    ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire(ctx));
    Conn& conn = lease.conn();
    // A read transaction that is never committed: revision, upper and page share one snapshot.
    ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, ctx, /*immediate=*/false));
    HistoryPage page;
    ZUVI_ASSIGN_OR_RETURN(page.Revision, ReadRevision(conn, ctx));
    ZUVI_ASSIGN_OR_RETURN(page.Upper, ReadUpper(conn, ctx, unreadable));
    HistoryQuery q = query;
    if (q.After > 0 && q.AfterTime == 0) {
      const Value args[] = {V(q.After)};
      auto t =
          conn.QueryInt64(ctx, "SELECT order_ms FROM clip_item_order WHERE item_seq = ?", args);
      if (t) q.AfterTime = *t;  // a cursor item that is gone leaves AfterTime 0
    }
    Predicate pred;
    pred.unreadable = unreadable;
    HistoryPredicate(q, pred);
    ZUVI_RETURN_IF_ERROR(ReadNewest(conn, ctx, pred, q.Limit, page.Items));
    // A page of the listing: an item whose other rows are lost is listed without them.
    LostRows lost;
    ZUVI_RETURN_IF_ERROR(FillAll(conn, ctx, page.Items, false, nullptr, &lost));
    return page;
  });
}

base::Result<UpdateResult> Store::UpdateHistory(std::string_view id, uint64_t expected,
                                                const std::optional<std::vector<std::string>>& tags,
                                                std::optional<int64_t> expires_ms, int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, ctx, /*immediate=*/true));
  UpdateResult out;
  ZUVI_ASSIGN_OR_RETURN(out.Item, SelectItem(conn, ctx, id, now_ms));
  HistoryItem& item = out.Item;
  if (item.Revision != expected) return base::Err(kErrHistoryRevision);
  ZUVI_RETURN_IF_ERROR(Fill(conn, ctx, item, false));
  bool changed = false;
  const Value seq_arg[] = {V(item.Seq)};
  if (tags && *tags != item.Tags) {
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM clip_tags WHERE item_seq = ?", seq_arg));
    for (const std::string& tag : *tags) {
      const Value args[] = {V(item.Seq), V(tag)};
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(ctx, "INSERT INTO clip_tags (item_seq, tag) VALUES (?, ?)", args));
    }
    item.Tags = *tags;
    changed = true;
  }
  if (expires_ms && *expires_ms != item.ExpiresMs) {
    item.ExpiresMs = *expires_ms;
    changed = true;
  }
  if (!changed) {
    ZUVI_ASSIGN_OR_RETURN(out.Revision, ReadRevision(conn, ctx));
    return out;  // nothing to commit; the read transaction rolls back
  }
  item.Revision += 1;
  item.UpdatedMs = now_ms;
  {
    const Value args[] = {V(item.Revision), V(item.UpdatedMs), V(item.ExpiresMs), V(item.Seq)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx, "UPDATE clip_items SET revision = ?, updated_ms = ?, expires_ms = ? WHERE seq = ?",
        args));
  }
  ZUVI_ASSIGN_OR_RETURN(out.Revision, Bump(conn, ctx));
  ZUVI_RETURN_IF_ERROR(tx.Commit());
  out.Changed = true;
  return out;
}

base::Result<DeleteResult> Store::DeleteHistory(std::string_view id, uint64_t expected) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  int64_t seq = 0;
  auto out = InTx(conn, NoCancel(),
                  [&] { return DeleteTx(conn, NoCancel(), id, expected, /*key=*/nullptr, seq); });
  if (out && seq > 0) ForgetUnready({&seq, 1});
  return out;
}

base::Result<BatchDeleteResult> Store::DeleteHistoryItems(std::span<const HistoryDeletion> items,
                                                          bool stop_at_stale) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  std::vector<int64_t> seqs;
  // Whether freed pages are overwritten (0 off, 1 on, 2 fast), as it is to be restored.
  ZUVI_ASSIGN_OR_RETURN(int64_t secure, conn.QueryInt64(ctx, "PRAGMA secure_delete"));
  bool left_freed = false;
  auto out = InTx(conn, ctx, [&]() -> base::Result<BatchDeleteResult> {
    BatchDeleteResult res;
    res.Outcomes.reserve(items.size());
    std::unordered_set<int64_t> taken;
    for (const HistoryDeletion& d : items) {
      ZUVI_ASSIGN_OR_RETURN(std::optional<ItemKey> found, FindItemKey(conn, ctx, d.ID));
      if (!found || taken.contains(found->seq)) {
        res.Outcomes.push_back(DeletionOutcome::kMissing);
      } else if (d.Expected != 0 && d.Expected != found->revision) {
        res.Outcomes.push_back(DeletionOutcome::kStale);
        if (stop_at_stale) break;
      } else {
        res.Outcomes.push_back(DeletionOutcome::kDeleted);
        taken.insert(found->seq);
        seqs.push_back(found->seq);
      }
    }
    if (seqs.empty()) return res;
    {
      const std::string list = JsonIds(seqs);
      const Value args[] = {V(list)};
      ZUVI_ASSIGN_OR_RETURN(res.Bytes, conn.QueryInt64(ctx, kItemsOwnedBytes, args));
    }
    ZUVI_ASSIGN_OR_RETURN(res.Blobs, DeleteSeqs(conn, ctx, seqs, &left_freed));
    // Committed with the delete: a process that ends before the rewrite leaves the deleted
    // content in free pages, and the next open rewrites the files.
    if (left_freed) {
      const Value args[] = {V(kRewriteOwedKey)};
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(ctx, "INSERT OR REPLACE INTO meta (k, v) VALUES (?, x'01')", args));
    }
    ZUVI_ASSIGN_OR_RETURN(res.Revision, Bump(conn, ctx));
    return res;
  });
  {
    // Restored whether or not the delete got as far as turning it off, or committed: a connection
    // that would go on leaving freed pages as they were is not used again.
    static const Sql kSecure[] = {"PRAGMA secure_delete = OFF", "PRAGMA secure_delete = ON",
                                  "PRAGMA secure_delete = FAST"};
    if (secure < 0 || secure > 2 || !conn.Exec(ctx, kSecure[static_cast<size_t>(secure)])) {
      lease.MarkBroken();
    }
  }
  if (!out) return out;
  ForgetUnready(seqs);
  if (out->Revision != 0) out->Erased = EraseFreed(conn, left_freed);
  return out;
}

bool Store::EraseFreed(Conn& conn, bool rewrite) {
  const base::Context& ctx = NoCancel();
  // A rewrite copies what remains into new files (without the free pages, which may hold deleted
  // content); either way the log still holds pages as they were before the delete, and a complete
  // checkpoint copies their new state into the files and empties it.
  if (rewrite && !conn.ExecScript(ctx, "VACUUM main; VACUUM short_idx")) return false;
  auto cp = conn.raw().WalCheckpointTruncate(ctx);
  if (!cp || cp->busy != 0) return false;
  // The owed rewrite is forgotten only once the log no longer holds the pages as they were.
  const Value args[] = {V(kRewriteOwedKey)};
  return !rewrite || conn.Exec(ctx, "DELETE FROM meta WHERE k = ?", args).has_value();
}

base::Result<DeleteResult> Store::RollbackHistoryDedup(std::string_view id, const DedupKey& key) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  int64_t seq = 0;
  auto out = InTx(conn, NoCancel(), [&] { return DeleteTx(conn, NoCancel(), id, 0, &key, seq); });
  if (out && seq > 0) ForgetUnready({&seq, 1});
  return out;
}

base::Result<HistoryTotalsResult> Store::HistoryTotals() {
  static const Sql kQuery = Sql("SELECT (SELECT count(*) FROM clip_items), (") + kOwnedPartBytes +
                            Sql(") + (") + kOwnedSourceBytes + Sql(") + (") +
                            kOwnedAnnotationBytes + Sql(") + (") + kOwnedAssetBytes + Sql(")");
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(), kQuery));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  HistoryTotalsResult out;
  if (has) {
    out.Items = rows.Int64(0);
    out.Bytes = rows.Int64(1);
  }
  return out;
}

base::Result<int64_t> Store::HistoryItemBytes(int64_t seq) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return ItemOwnedBytes(lease.conn(), NoCancel(), seq);
}

base::Result<bool> Store::BlobInUse(std::string_view blob) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  // An empty blob column means no blob: an empty name is never one to remove.
  if (blob.empty()) return true;
  const Value args[] = {V(blob)};
  ZUVI_ASSIGN_OR_RETURN(int64_t n, lease->QueryInt64(NoCancel(), kBlobReferences, args));
  return n > 0;
}

base::Result<std::set<std::string>> Store::ReferencedBlobs() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(Rows rows, lease->Query(NoCancel(),
                                                "SELECT blob FROM clip_item_parts WHERE blob <> '' "
                                                "UNION SELECT blob FROM history_annotation_assets "
                                                "WHERE blob <> ''"));
  std::set<std::string> out;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return out;
    out.insert(rows.Text(0));
  }
}

}  // namespace zuvi::store
