#include "internal/store/short_index.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <initializer_list>
#include <system_error>

#include "base/text.h"
#include "internal/store/internal.h"

namespace zuvi::store::internal {
namespace {

// The index layout; a file of another format is discarded and rebuilt.
constexpr int64_t kShortFormat = 2;
constexpr const char* kTokenizerName = "zuvi_short";

// ---- tokenizer ----

// FTS5 calls back with a token per character and per pair of adjacent characters. A byte that
// does not start a valid UTF-8 sequence counts as one character, as RuneCount counts it. In a
// query the whole text is one token: the store only asks for terms of one or two characters.
int Tokenize(Fts5Tokenizer* /*tok*/, void* pctx, int flags, const char* text, int n,
             int (*token)(void*, int, const char*, int, int, int)) {
  if (n <= 0) return SQLITE_OK;
  if (flags & FTS5_TOKENIZE_QUERY) return token(pctx, 0, text, n, 0, n);
  const std::string_view s(text, static_cast<size_t>(n));
  int prev = -1;
  int i = 0;
  while (i < n) {
    const int len = static_cast<int>(base::DecodeRune(s.substr(static_cast<size_t>(i))).size);
    if (int rc = token(pctx, 0, text + i, len, i, i + len); rc != SQLITE_OK) return rc;
    if (prev >= 0) {
      if (int rc = token(pctx, 0, text + prev, i + len - prev, prev, i + len); rc != SQLITE_OK) {
        return rc;
      }
    }
    prev = i;
    i += len;
  }
  return SQLITE_OK;
}

// The tokenizer has no state: every instance is this one address.
int CreateTokenizer(void* /*ctx*/, const char** /*args*/, int /*nargs*/, Fts5Tokenizer** out) {
  static char instance;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void DeleteTokenizer(Fts5Tokenizer* /*tok*/) {}

base::Status Fail(sqlite3* db, std::string_view what) {
  return base::Err(fmt::format("store: short-term index: {}: {}", what, sqlite3_errmsg(db)));
}

// Runs one statement with optional text parameters on a raw connection, stepping it to the end.
base::Status Run(sqlite3* db, const Sql& sql, std::initializer_list<std::string_view> params = {}) {
  sqlite3_stmt* stmt = nullptr;
  const std::string_view text = sql.text();
  if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return Fail(db, text);
  }
  int k = 1;
  for (std::string_view p : params) {
    sqlite3_bind_text(stmt, k++, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return Fail(db, text);
  return {};
}

base::Status RegisterTokenizer(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    return Fail(db, "no FTS5");
  }
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (api == nullptr || api->iVersion < 2) return base::Err("store: short-term index: no FTS5 API");
  static fts5_tokenizer tokenizer = {&CreateTokenizer, &DeleteTokenizer, &Tokenize};
  if (api->xCreateTokenizer(api, kTokenizerName, nullptr, &tokenizer, nullptr) != SQLITE_OK) {
    return Fail(db, "registering the tokenizer");
  }
  return {};
}

const Sql kTables[] = {
    "PRAGMA short_idx.journal_mode = WAL",
    // Any close that is not clean rebuilds the index, so its commits need not wait for the disk.
    "PRAGMA short_idx.synchronous = NORMAL",
    "CREATE TABLE IF NOT EXISTS short_idx.short_state (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "format "
    "INTEGER NOT NULL, built INTEGER NOT NULL, revision INTEGER NOT NULL, docs INTEGER NOT NULL, "
    "max_doc INTEGER NOT NULL, clean INTEGER NOT NULL)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS short_idx.short_terms USING fts5 (folded, content = '', "
    "detail "
    "= none, tokenize = 'zuvi_short')",
    "CREATE TABLE IF NOT EXISTS short_idx.short_multi_docs (id INTEGER PRIMARY KEY, item_seq "
    "INTEGER NOT NULL)",
};

// Temporary: they belong to the connection, so zuvi.db's schema stays as it is.
const Sql kTriggers[] = {
    "CREATE TEMP TRIGGER IF NOT EXISTS short_terms_ai AFTER INSERT ON main.history_search_docs "
    "WHEN new.id <= (SELECT built FROM short_idx.short_state WHERE id = 1) BEGIN INSERT INTO "
    "short_terms (rowid, folded) VALUES (new.id, new.folded); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS short_terms_ad AFTER DELETE ON main.history_search_docs "
    "WHEN old.id <= (SELECT built FROM short_idx.short_state WHERE id = 1) BEGIN INSERT INTO "
    "short_terms (short_terms, rowid, folded) VALUES ('delete', old.id, old.folded); END",
    // A document's item never changes, so an item that gains a second document lists them all
    // and a removed document leaves the list; an item left with one listed document still
    // counts once.
    "CREATE TEMP TRIGGER IF NOT EXISTS short_multi_ai AFTER INSERT ON main.history_search_docs "
    "WHEN EXISTS (SELECT 1 FROM main.history_search_docs WHERE item_seq = new.item_seq AND id <> "
    "new.id) BEGIN INSERT OR IGNORE INTO short_multi_docs (id, item_seq) SELECT id, item_seq "
    "FROM main.history_search_docs WHERE item_seq = new.item_seq; END",
    "CREATE TEMP TRIGGER IF NOT EXISTS short_multi_ad AFTER DELETE ON main.history_search_docs "
    "BEGIN DELETE FROM short_multi_docs WHERE id = old.id; END",
};

bool RemoveFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::remove(p, ec);
}

void RemoveIndexFiles(const std::filesystem::path& index_path) {
  RemoveFile(index_path);
  RemoveFile(index_path.string() + "-wal");
  RemoveFile(index_path.string() + "-shm");
  RemoveFile(index_path.string() + "-journal");
}

const Sql kTriggerDrops[] = {
    "DROP TRIGGER IF EXISTS temp.short_terms_ai",
    "DROP TRIGGER IF EXISTS temp.short_terms_ad",
    "DROP TRIGGER IF EXISTS temp.short_multi_ai",
    "DROP TRIGGER IF EXISTS temp.short_multi_ad",
};

const Sql kAttach = "ATTACH DATABASE ? AS short_idx";
const Sql kPutState = "INSERT OR IGNORE INTO short_idx.short_state VALUES (1, ?, 0, -1, -1, -1, 0)";

}  // namespace

std::filesystem::path ShortIndexPath(const std::filesystem::path& db_path) {
  return db_path.parent_path() / (db_path.stem().string() + ".short.db");
}

void DiscardUnreadableShortIndex(const std::filesystem::path& index_path) {
  std::error_code ec;
  if (!std::filesystem::exists(index_path, ec)) return;
  bool usable = false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(index_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // An index not closed cleanly is built again from the start anyway: a new file spares that
    // rebuild from emptying one whose pages a crash may have left damaged.
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT format FROM short_state WHERE id = 1), (SELECT count(*) "
                           "FROM sqlite_master WHERE name = 'short_terms'), (SELECT clean FROM "
                           "short_state WHERE id = 1)",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      usable = sqlite3_column_int64(stmt, 0) == kShortFormat &&
               sqlite3_column_int64(stmt, 1) == 1 && sqlite3_column_int64(stmt, 2) == 1;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  if (usable) return;
  RemoveIndexFiles(index_path);
}

base::Status SetupShortIndex(sqlite3* db, const std::filesystem::path& index_path, bool write) {
  ZUVI_RETURN_IF_ERROR(RegisterTokenizer(db));
  ZUVI_RETURN_IF_ERROR(Run(db, kAttach, {index_path.string()}));
  if (!write) return {};
  for (const Sql& sql : kTables) ZUVI_RETURN_IF_ERROR(Run(db, sql));
  ZUVI_RETURN_IF_ERROR(Run(db, kPutState, {std::to_string(kShortFormat)}));
  // A new zuvi.db has no document table yet; Open creates the triggers once it has.
  sqlite3_stmt* stmt = nullptr;
  bool has_docs = false;
  if (sqlite3_prepare_v2(db,
                         "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = "
                         "'history_search_docs'",
                         -1, &stmt, nullptr) == SQLITE_OK) {
    has_docs = sqlite3_step(stmt) == SQLITE_ROW;
  }
  sqlite3_finalize(stmt);
  if (!has_docs) return {};
  for (const Sql& sql : kTriggers) ZUVI_RETURN_IF_ERROR(Run(db, sql));
  return {};
}

const Sql kSearchCache = "PRAGMA short_idx.cache_size = -16384";

base::Status SetupSearchCache(sqlite3* db) {
  // In KiB, for zuvi.db and the short-term index's file each.
  ZUVI_RETURN_IF_ERROR(Run(db, "PRAGMA main.cache_size = -65536"));
  return Run(db, kSearchCache);
}

base::Result<ShortIndexState> ReadShortState(db::Conn& conn, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      conn.Query(ctx,
                 "SELECT built, revision, docs, max_doc, clean FROM short_idx.short_state "
                 "WHERE id = 1"));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  ShortIndexState st;
  if (!has) return st;
  st.built = rows.Int64(0);
  st.revision = rows.Int64(1);
  st.docs = rows.Int64(2);
  st.max_doc = rows.Int64(3);
  st.clean = rows.Int64(4) != 0;
  return st;
}

namespace {

struct DocCounts {
  int64_t revision = 0;
  int64_t docs = 0;
  int64_t max_doc = 0;
};

base::Result<DocCounts> CountDocs(Conn& conn, const base::Context& ctx) {
  DocCounts out;
  ZUVI_ASSIGN_OR_RETURN(uint64_t rev, ReadRevision(conn, ctx));
  out.revision = static_cast<int64_t>(rev);
  ZUVI_ASSIGN_OR_RETURN(
      Rows rows,
      conn.Query(ctx, "SELECT count(*), coalesce(max(id), 0) FROM main.history_search_docs"));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (has) {
    out.docs = rows.Int64(0);
    out.max_doc = rows.Int64(1);
  }
  return out;
}

}  // namespace

base::Result<int64_t> OpenShortIndex(db::Conn& conn, const base::Context& ctx) {
  for (const Sql& sql : kTriggers) ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, sql));
  return InTx(conn, ctx, [&]() -> base::Result<int64_t> {
    ZUVI_ASSIGN_OR_RETURN(ShortIndexState st, ReadShortState(conn, ctx));
    ZUVI_ASSIGN_OR_RETURN(DocCounts now, CountDocs(conn, ctx));
    const bool in_step =
        st.clean && st.revision == now.revision && st.docs == now.docs && st.max_doc == now.max_doc;
    if (!in_step) {
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(ctx, "INSERT INTO short_idx.short_terms (short_terms) VALUES ('delete-all')"));
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(ctx, "UPDATE short_idx.short_state SET built = 0 WHERE id = 1"));
      st.built = 0;
    }
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "UPDATE short_idx.short_state SET clean = 0 WHERE id = 1"));
    return st.built;
  });
}

base::Result<int64_t> BuildShortBatch(db::Conn& conn, const base::Context& ctx, int limit) {
  return InTx(conn, ctx, [&]() -> base::Result<int64_t> {
    ZUVI_ASSIGN_OR_RETURN(ShortIndexState st, ReadShortState(conn, ctx));
    if (st.built == kShortBuilt) return kShortBuilt;
    if (st.built == 0) {
      // The first batch lists the documents of items with several at once: an item's documents
      // need not be neighbours in ID order.
      ZUVI_RETURN_IF_ERROR(conn.ExecScript(
          ctx,
          "DELETE FROM short_idx.short_multi_docs; INSERT INTO short_idx.short_multi_docs (id, "
          "item_seq) SELECT id, item_seq FROM main.history_search_docs INDEXED BY "
          "history_search_item WHERE item_seq IN (SELECT item_seq FROM main.history_search_docs "
          "INDEXED BY history_search_item GROUP BY item_seq HAVING count(*) > 1)"));
    }
    int64_t high = 0;
    {
      const Value args[] = {V(st.built), V(int64_t{limit})};
      ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                  "SELECT max(id) FROM (SELECT id FROM "
                                                  "main.history_search_docs WHERE id > ? ORDER "
                                                  "BY id LIMIT ?)",
                                                  args));
      ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
      high = has && !rows.IsNull(0) ? rows.Int64(0) : kShortBuilt;
    }
    if (high != kShortBuilt) {
      const Value args[] = {V(st.built), V(high)};
      ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                     "INSERT INTO short_idx.short_terms (rowid, folded) SELECT id, "
                                     "folded FROM main.history_search_docs WHERE id > ? AND id "
                                     "<= ?",
                                     args));
    }
    const Value args[] = {V(high)};
    ZUVI_RETURN_IF_ERROR(
        conn.Exec(ctx, "UPDATE short_idx.short_state SET built = ? WHERE id = 1", args));
    return high;
  });
}

base::Result<int64_t> PauseShortDeletes(db::Conn& conn, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(ShortIndexState st, ReadShortState(conn, ctx));
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "UPDATE short_idx.short_state SET built = 0 WHERE id = 1"));
  return st.built;
}

base::Status RebuildShortIndex(db::Conn& conn, const base::Context& ctx, int64_t built) {
  ZUVI_RETURN_IF_ERROR(
      conn.Exec(ctx, "INSERT INTO short_idx.short_terms (short_terms) VALUES ('delete-all')"));
  const Value args[] = {V(built)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                 "INSERT INTO short_idx.short_terms (rowid, folded) SELECT id, "
                                 "folded FROM main.history_search_docs WHERE id <= ?",
                                 args));
  ZUVI_RETURN_IF_ERROR(
      conn.Exec(ctx, "UPDATE short_idx.short_state SET built = ? WHERE id = 1", args));
  return {};
}

base::Status MarkShortClosed(db::Conn& conn, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(DocCounts now, CountDocs(conn, ctx));
  const Value args[] = {V(now.revision), V(now.docs), V(now.max_doc)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                 "UPDATE short_idx.short_state SET revision = ?, docs = ?, max_doc "
                                 "= ?, clean = 1 WHERE id = 1",
                                 args));
  return {};
}

base::Status RemakeShortIndex(db::Conn& conn, const base::Context& ctx,
                              const std::filesystem::path& index_path) {
  for (const Sql& sql : kTriggerDrops) ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, sql));
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, "DETACH DATABASE short_idx"));
  RemoveIndexFiles(index_path);
  const std::string path = index_path.string();
  const Value attach[] = {V(path)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, kAttach, attach));
  for (const Sql& sql : kTables) ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, sql));
  const Value state[] = {V(kShortFormat)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, kPutState, state));
  for (const Sql& sql : kTriggers) ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, sql));
  return {};
}

base::Status ReattachShortIndex(db::Conn& conn, const base::Context& ctx,
                                const std::filesystem::path& index_path) {
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, "DETACH DATABASE short_idx"));
  const std::string path = index_path.string();
  const Value attach[] = {V(path)};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, kAttach, attach));
  return conn.ExecScript(ctx, kSearchCache);
}

std::string FtsPhrase(std::string_view term) {
  std::string out;
  out.reserve(term.size() + 2);
  out += '"';
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace zuvi::store::internal
