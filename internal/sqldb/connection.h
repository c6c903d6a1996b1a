// One open SQLite connection: its settings, prepared-statement cache, interruption and the
// translation of SQLite's result codes into errors. Private to the package.
//
// Thread safety: a Connection is used by one thread at a time (the holder of its Conn); only the
// InterruptGuard is touched from other threads (context callbacks).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/arg.h"
#include "internal/sqldb/call.h"
#include "internal/sqldb/damage.h"
#include "internal/sqldb/options.h"

namespace zuvi::sqldb::internal {

// Shared between a connection and the context callbacks registered on it, which may run on other
// threads and even after the call (or the connection) is gone.
struct InterruptGuard {
  std::mutex mu;
  std::condition_variable cv;
  sqlite3* db = nullptr;         // GUARDED_BY(mu); null once the connection closed
  std::vector<uint64_t> active;  // GUARDED_BY(mu); tokens of the calls in progress
  uint64_t next_token = 1;       // GUARDED_BY(mu)
  bool interrupted = false;      // GUARDED_BY(mu); a live call's context ended
  int64_t busy_timeout_ms = 0;   // only the connection's thread writes it
  std::chrono::steady_clock::time_point busy_started;
};

struct CachedStatement {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// True for result codes after which the connection cannot be trusted any more.
bool IsFatalCode(int rc);
// True for the result codes that say the file is damaged (SQLITE_CORRUPT, SQLITE_NOTADB).
bool IsDamageCode(int rc);
// The error for result code rc (an extended code) with SQLite's message for it; system_errno is
// the OS error behind an I/O error (sqlite3_system_errno), 0 when unknown. An I/O error caused by
// a full disk or quota, or a file that may grow no more, is kErrFull like SQLITE_FULL.
base::Error SqliteErr(int rc, std::string_view message, int system_errno = 0);

class Connection {
 public:
  // Opens the file and applies every setting of options, honouring ctx; on failure nothing stays
  // open.
  static base::Result<std::unique_ptr<Connection>> Open(const base::Context& ctx,
                                                        const Options& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Finalizes every statement and closes the handle; the Connection is unusable afterwards.
  // REQUIRES: no StmtLease is out.
  base::Status Close();

  sqlite3* db() const { return db_; }
  const std::shared_ptr<InterruptGuard>& guard() const { return guard_; }
  bool broken() const { return broken_; }
  void MarkBroken() { broken_ = true; }
  bool query_only() const { return query_only_; }
  void set_query_only(bool on) { query_only_ = on; }
  // The mark this connection shares with its pool (and the pools it was given to).
  const DamageMark& damage() const { return *damage_; }

  // A prepared statement for sql, from the cache when possible. The lease must be released
  // before the connection closes.
  base::Result<StmtLease> Prepare(std::string_view sql);
  // Called by StmtLease.
  void Give(sqlite3_stmt* stmt, CachedStatement* cached);

  // Binds args; copy makes SQLite keep its own copy of text and blobs (for rows read later).
  base::Status Bind(sqlite3_stmt* stmt, std::span<const Arg> args, bool copy);

  // Steps a statement once under ctx: SQLITE_ROW or SQLITE_DONE, or the error (the connection
  // is marked broken on a fatal code). A statement that would write to a file marked damaged
  // fails with the mark's error without running.
  base::Result<int> Step(const base::Context& ctx, sqlite3_stmt* stmt);

  // The error for a failed call whose result code is rc: the context's error when ctx ended and
  // caused the failure. Marks the connection broken on a fatal code; damage marks the file too,
  // and the error is the mark's, naming the file.
  base::Error ErrorFor(int rc, const base::Context& ctx);

  // Runs sql (one statement or a script) to the end, discarding rows, without caching. The text
  // comes from the package itself (fixed literals or decimal numbers), never from outside.
  base::Status RunText(const base::Context& ctx, std::string_view sql);
  // Runs one fixed statement (BEGIN, COMMIT, ROLLBACK) to the end through the statement cache,
  // so a transaction's framing is not compiled again each time.
  base::Status RunCached(const base::Context& ctx, std::string_view sql);
  // The first column of the first row of sql as an integer or text (internal texts only).
  base::Result<int64_t> QueryIntText(const base::Context& ctx, std::string_view sql);
  base::Result<std::string> QueryStringText(const base::Context& ctx, std::string_view sql);

  int64_t busy_timeout_ms() const { return guard_->busy_timeout_ms; }
  void set_busy_timeout_ms(int64_t ms) { guard_->busy_timeout_ms = ms < 0 ? 0 : ms; }

 private:
  Connection(sqlite3* db, int cache_size, std::shared_ptr<DamageMark> damage,
             std::vector<Options::Attached> attached);
  base::Status Apply(const base::Context& ctx, const Options& options);
  // Marks the file that holds the damage when rc says there is some: an attached file of its own
  // whose quick check fails, else the main file. Gives that file's mark (null without damage).
  const DamageMark* NoteDamage(int rc, std::string_view message);
  // Whether the attached schema passes its quick check.
  bool AttachedSound(const std::string& schema);
  // The mark's error (naming the file) for a statement that found the damage, with SQLite's codes.
  base::Error DamageErr(const DamageMark& mark, int rc, std::string_view message) const;
  // ErrorFor's answer to a damage code: the mark of the file that holds it, and its error.
  base::Error DamageFound(int rc, std::string_view message);
  // The refusal of stmt when it would write to a file marked damaged.
  base::Status RefuseWriteWhenDamaged(sqlite3_stmt* stmt) const;

  sqlite3* db_;
  std::shared_ptr<InterruptGuard> guard_;
  size_t cache_size_;
  // Most recently used first; the map's keys view the entries' sql.
  std::list<CachedStatement> cache_;
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> index_;
  std::shared_ptr<DamageMark> damage_;
  std::vector<Options::Attached> attached_;
  bool broken_ = false;
  bool query_only_ = false;
  // Set while the connection's own settings are applied: they only set connection state (journal
  // mode WAL on a WAL file writes nothing), so a damaged file can still be opened for reading.
  bool applying_ = false;
};

// "file:" URI for path with '%', '?' and '#' escaped, and the given mode ("ro", "rw", "rwc").
std::string FileUri(const std::string& path, std::string_view mode);

}  // namespace zuvi::sqldb::internal
