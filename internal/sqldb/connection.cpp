#include "internal/sqldb/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/fs.h"
#include "internal/sqldb/errors.h"

namespace zuvi::sqldb::internal {
namespace {

// Waits out a lock held by another connection for up to the busy time-out, but gives up at once
// when the call's context ends (SQLite's own busy handler cannot be interrupted).
int BusyHandler(void* arg, int count) {
  auto* g = static_cast<InterruptGuard*>(arg);
  std::unique_lock lock(g->mu);
  if (g->interrupted) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) g->busy_started = now;
  const auto deadline = g->busy_started + std::chrono::milliseconds(g->busy_timeout_ms);
  if (now >= deadline) return 0;
  // Short waits first so that a lock released quickly is taken quickly.
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const int delay = kDelaysMs[std::min<size_t>(count, std::size(kDelaysMs) - 1)];
  const auto until = std::min(deadline, now + std::chrono::milliseconds(delay));
  g->cv.wait_until(lock, until, [g] { return g->interrupted; });
  return g->interrupted ? 0 : 1;
}

base::Status Pragma(Connection& c, const base::Context& ctx, std::string_view text) {
  return c.RunText(ctx, text);
}

}  // namespace

bool IsFatalCode(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

bool IsDamageCode(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

namespace {

bool IsNoSpaceErrno(int errnum) { return errnum == ENOSPC || errnum == EDQUOT || errnum == EFBIG; }

// The OS error of the last failed call on a file of the connection, when it says there is no room:
// SQLite keeps it with each file (the databases and their logs), while the error it reports for
// the whole statement may have been overwritten by the calls of the rollback that followed.
int NoSpaceErrnoOf(sqlite3* db) {
  if (const int e = sqlite3_system_errno(db); IsNoSpaceErrno(e)) return e;
  for (int i = 0;; ++i) {
    const char* schema = sqlite3_db_name(db, i);
    if (schema == nullptr) return 0;
    int e = 0;
    if (sqlite3_file_control(db, schema, SQLITE_FCNTL_LAST_ERRNO, &e) == SQLITE_OK &&
        IsNoSpaceErrno(e)) {
      return e;
    }
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, schema, SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK &&
        log != nullptr && log->pMethods != nullptr) {
      e = 0;
      if (log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &e) == SQLITE_OK &&
          IsNoSpaceErrno(e)) {
        return e;
      }
    }
  }
}

}  // namespace

base::Error SqliteErr(int rc, std::string_view message, int system_errno) {
  std::string text = fmt::format("sqlite: {} ({})", message, rc);
  const base::ErrorKind* kind = nullptr;
  // SQLite calls only a short write full; a write, a size change or a shared-memory growth that
  // the disk or the quota refused is an I/O error with the same cause.
  if ((rc & 0xff) == SQLITE_IOERR && IsNoSpaceErrno(system_errno)) {
    text = fmt::format("sqlite: {} ({}): {}", message, rc, std::strerror(system_errno));
    kind = &kErrFull;
  }
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      kind = &kErrDamaged;
      break;
    case SQLITE_CONSTRAINT:
      kind = &kErrConstraint;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      kind = &kErrBusy;
      break;
    case SQLITE_READONLY:
      kind = &kErrReadOnly;
      break;
    case SQLITE_FULL:
      kind = &kErrFull;
      break;
    default:
      break;
  }
  auto detail = std::make_shared<SqliteError>(rc & 0xff, rc, std::string(message), system_errno);
  if (kind != nullptr) return base::Error(*kind, std::move(text)).WithDetail(std::move(detail));
  return base::Error(std::move(text)).WithDetail(std::move(detail));
}

std::string FileUri(const std::string& path, std::string_view mode) {
  std::string uri = "file:";
  // An absolute path gets an empty authority, so that a path starting with "//" is not read as
  // one.
  if (!path.empty() && path.front() == '/') uri += "//";
  for (char ch : path) {
    switch (ch) {
      case '%':
        uri += "%25";
        break;
      case '?':
        uri += "%3f";
        break;
      case '#':
        uri += "%23";
        break;
      default:
        uri += ch;
    }
  }
  uri += "?mode=";
  uri += mode;
  return uri;
}

Connection::Connection(sqlite3* db, int cache_size, std::shared_ptr<DamageMark> damage,
                       std::vector<Options::Attached> attached)
    : db_(db),
      guard_(std::make_shared<InterruptGuard>()),
      cache_size_(cache_size < 0 ? 0 : static_cast<size_t>(cache_size)),
      damage_(std::move(damage)),
      attached_(std::move(attached)) {
  guard_->db = db;
}

Connection::~Connection() { (void)Close(); }

base::Result<std::unique_ptr<Connection>> Connection::Open(const base::Context& ctx,
                                                           const Options& options) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  // SQLite would open a FIFO put in the database's place and wait on it for ever: what exists
  // there must be a regular file.
  const std::string path = options.path.string();
  if (!path.empty() && path != ":memory:") {
    base::Result<base::File> existing = base::OpenRegularFollowing(path);
    if (!existing && !existing.error().Is(base::kErrNotExist)) {
      return base::Err(
          existing.error().Is(base::kErrNotRegular)
              ? base::Error(base::kErrNotRegular, "sqldb: " + path + " is not a regular file")
              : existing.error());
    }
  }
  const bool ro = options.read_only;
  const std::string uri =
      FileUri(options.path.string(), ro ? "ro" : (options.create ? "rwc" : "rw"));
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  flags |= ro ? SQLITE_OPEN_READONLY
              : (SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0));
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = SqliteErr(rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc),
                                db != nullptr ? sqlite3_system_errno(db) : 0);
    sqlite3_close(db);
    return base::Err(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  std::shared_ptr<DamageMark> damage =
      options.damage ? options.damage : std::make_shared<DamageMark>(options.path);
  std::unique_ptr<Connection> c(
      new Connection(db, options.statement_cache_size, std::move(damage), options.attached));
  c->set_busy_timeout_ms(options.busy_timeout_ms);
  sqlite3_busy_handler(db, &BusyHandler, c->guard_.get());
  if (auto st = c->Apply(ctx, options); !st) {
    (void)c->Close();
    return base::Err(std::move(st).error());
  }
  return c;
}

base::Status Connection::Apply(const base::Context& ctx, const Options& o) {
  applying_ = true;
  struct Applied {
    bool& flag;
    ~Applied() { flag = false; }
  } applied{applying_};
  if (o.journal_mode_wal) {
    ZUVI_ASSIGN_OR_RETURN(std::string mode, QueryStringText(ctx, "PRAGMA journal_mode=WAL"));
    if (mode != "wal") {
      return base::Err(fmt::format("sqldb: could not set journal mode WAL (it is {})", mode));
    }
  }
  if (o.synchronous) {
    static constexpr std::string_view kLevels[] = {
        "PRAGMA synchronous=OFF", "PRAGMA synchronous=NORMAL", "PRAGMA synchronous=FULL",
        "PRAGMA synchronous=EXTRA"};
    ZUVI_RETURN_IF_ERROR(Pragma(*this, ctx, kLevels[static_cast<int>(*o.synchronous) & 3]));
  }
  if (o.foreign_keys) ZUVI_RETURN_IF_ERROR(Pragma(*this, ctx, "PRAGMA foreign_keys=ON"));
  if (o.temp_store) {
    static constexpr std::string_view kStores[] = {
        "PRAGMA temp_store=DEFAULT", "PRAGMA temp_store=FILE", "PRAGMA temp_store=MEMORY"};
    const int i = static_cast<int>(*o.temp_store);
    ZUVI_RETURN_IF_ERROR(Pragma(*this, ctx, kStores[i >= 0 && i <= 2 ? i : 0]));
  }
  if (o.cache_spill) {
    ZUVI_RETURN_IF_ERROR(
        Pragma(*this, ctx, *o.cache_spill ? "PRAGMA cache_spill=ON" : "PRAGMA cache_spill=OFF"));
  }
  if (o.max_page_count) {
    ZUVI_ASSIGN_OR_RETURN(
        int64_t got, QueryIntText(ctx, fmt::format("PRAGMA max_page_count={}", *o.max_page_count)));
    if (got != *o.max_page_count) {
      return base::Err(fmt::format("sqldb: could not set max_page_count to {} (it is {})",
                                   *o.max_page_count, got));
    }
  }
  if (o.query_only) {
    ZUVI_RETURN_IF_ERROR(Pragma(*this, ctx, "PRAGMA query_only=ON"));
    query_only_ = true;
  }
  if (o.setup) {
    if (base::Status st = o.setup(db_); !st) {
      // The setup speaks to SQLite itself; what it met is still the connection's last result.
      NoteDamage(sqlite3_extended_errcode(db_), std::string(sqlite3_errmsg(db_)));
      return st;
    }
  }
  return {};
}

const DamageMark* Connection::NoteDamage(int rc, std::string_view message) {
  if (!IsDamageCode(rc)) return nullptr;
  const std::string finding = fmt::format("{} ({})", message, rc);
  if (!damage_->damaged()) {
    for (const Options::Attached& a : attached_) {
      if (a.damage->damaged() || !AttachedSound(a.schema)) {
        a.damage->Set(finding);
        return a.damage.get();
      }
    }
  }
  damage_->Set(finding);
  return damage_.get();
}

bool Connection::AttachedSound(const std::string& schema) {
  // The schema name comes from the options (letters, digits and '_'), never from outside.
  const std::string sql = "PRAGMA \"" + schema + "\".quick_check(1)";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    const bool damaged = IsDamageCode(sqlite3_extended_errcode(db_));
    sqlite3_finalize(stmt);
    return !damaged;
  }
  const int rc = sqlite3_step(stmt);
  bool sound = !IsDamageCode(rc);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    sound = text != nullptr && std::string_view(reinterpret_cast<const char*>(text)) == "ok";
  }
  sqlite3_finalize(stmt);
  return sound;
}

base::Error Connection::DamageErr(const DamageMark& mark, int rc, std::string_view message) const {
  return mark.Error().WithDetail(
      std::make_shared<SqliteError>(rc & 0xff, rc, std::string(message)));
}

base::Error Connection::DamageFound(int rc, std::string_view message) {
  // Copied: a quick check of an attached file replaces SQLite's message.
  const std::string text(message);
  const DamageMark* mark = NoteDamage(rc, text);
  return DamageErr(*mark, rc, text);
}

base::Status Connection::RefuseWriteWhenDamaged(sqlite3_stmt* stmt) const {
  if (applying_ || !damage_->damaged() || sqlite3_stmt_readonly(stmt) != 0) return {};
  return base::Err(damage_->Error());
}

base::Status Connection::Close() {
  if (db_ == nullptr) return {};
  // The last connection's close would move the log into the file.
  if (damage_->damaged())
    (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  for (CachedStatement& s : cache_) sqlite3_finalize(s.stmt);
  index_.clear();
  cache_.clear();
  {
    std::lock_guard lock(guard_->mu);
    guard_->db = nullptr;
  }
  sqlite3* db = std::exchange(db_, nullptr);
  const int rc = sqlite3_close(db);
  if (rc != SQLITE_OK) {
    base::Error err = SqliteErr(rc, sqlite3_errmsg(db), sqlite3_system_errno(db));
    sqlite3_close_v2(db);  // frees the handle once whatever still holds it is gone
    return base::Err(std::move(err));
  }
  return {};
}

base::Result<StmtLease> Connection::Prepare(std::string_view sql) {
  if (auto it = index_.find(sql); it != index_.end() && !it->second->in_use) {
    cache_.splice(cache_.begin(), cache_, it->second);
    CachedStatement& s = cache_.front();
    s.in_use = true;
    return StmtLease(this, s.stmt, &s);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) {
    if (IsFatalCode(rc)) broken_ = true;
    if (IsDamageCode(rc)) return base::Err(DamageFound(rc, sqlite3_errmsg(db_)));
    return base::Err(SqliteErr(rc, sqlite3_errmsg(db_), sqlite3_system_errno(db_)));
  }
  if (stmt == nullptr) return base::Err("sqldb: empty statement");
  if (tail != nullptr && tail != sql.data() + sql.size() &&
      std::string_view(tail, sql.data() + sql.size() - tail).find_first_not_of(" \t\r\n;") !=
          std::string_view::npos) {
    sqlite3_finalize(stmt);
    return base::Err("sqldb: more than one statement in a single-statement call");
  }
  // A text already cached but in use (a nested query of the same text) gets a private statement.
  if (cache_size_ == 0 || index_.contains(sql)) return StmtLease(this, stmt, nullptr);
  if (cache_.size() >= cache_size_) {
    // Evict the least recently used statement that is not in use.
    for (auto it = cache_.end(); it != cache_.begin();) {
      --it;
      if (it->in_use) continue;
      index_.erase(it->sql);
      sqlite3_finalize(it->stmt);
      cache_.erase(it);
      break;
    }
    if (cache_.size() >= cache_size_) return StmtLease(this, stmt, nullptr);
  }
  cache_.push_front(CachedStatement{std::string(sql), stmt, true});
  index_.emplace(cache_.front().sql, cache_.begin());
  return StmtLease(this, stmt, &cache_.front());
}

void Connection::Give(sqlite3_stmt* stmt, CachedStatement* cached) {
  if (cached == nullptr) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  cached->in_use = false;
}

base::Status Connection::Bind(sqlite3_stmt* stmt, std::span<const Arg> args, bool copy) {
  const int want = sqlite3_bind_parameter_count(stmt);
  if (static_cast<size_t>(want) != args.size()) {
    return base::Err(fmt::format("sqldb: statement has {} parameters but {} values were given",
                                 want, args.size()));
  }
  auto* dtor = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  for (size_t i = 0; i < args.size(); ++i) {
    const int pos = static_cast<int>(i) + 1;
    const Arg& a = args[i];
    int rc = SQLITE_OK;
    switch (a.kind()) {
      case Arg::Kind::kNull:
        rc = sqlite3_bind_null(stmt, pos);
        break;
      case Arg::Kind::kInt64:
        rc = sqlite3_bind_int64(stmt, pos, a.int64());
        break;
      case Arg::Kind::kDouble:
        rc = sqlite3_bind_double(stmt, pos, a.dbl());
        break;
      case Arg::Kind::kText: {
        // A null pointer would bind NULL; empty text must stay text.
        std::string_view t = a.text();
        rc = sqlite3_bind_text64(stmt, pos, t.empty() ? "" : t.data(), t.size(), dtor, SQLITE_UTF8);
        break;
      }
      case Arg::Kind::kBlob: {
        std::span<const uint8_t> b = a.blob();
        rc = b.empty() ? sqlite3_bind_zeroblob(stmt, pos, 0)
                       : sqlite3_bind_blob64(stmt, pos, b.data(), b.size(), dtor);
        break;
      }
      case Arg::Kind::kOutOfRange:
        return base::Err(fmt::format(
            "sqldb: parameter {} is an unsigned value above the 64-bit signed range", pos));
    }
    if (rc != SQLITE_OK) return base::Err(SqliteErr(rc, sqlite3_errmsg(db_)));
  }
  return {};
}

base::Error Connection::ErrorFor(int rc, const base::Context& ctx) {
  if (IsFatalCode(rc)) broken_ = true;
  std::string_view message = sqlite3_errmsg(db_);
  if (sqlite3_extended_errcode(db_) != rc) message = sqlite3_errstr(rc);
  if (IsDamageCode(rc)) return DamageFound(rc, message);
  const int primary = rc & 0xff;
  if ((primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY) && ctx.Done()) {
    auto ctx_err = ctx.Err();
    base::Error err = ctx_err ? base::Error(base::kCanceled) : std::move(ctx_err).error();
    return base::Wrap(std::move(err), fmt::format("sqlite: {} ({})", message, rc))
        .WithDetail(std::make_shared<SqliteError>(primary, rc, std::string(message)));
  }
  return SqliteErr(rc, message, (primary == SQLITE_IOERR) ? NoSpaceErrnoOf(db_) : 0);
}

base::Result<int> Connection::Step(const base::Context& ctx, sqlite3_stmt* stmt) {
  ZUVI_RETURN_IF_ERROR(RefuseWriteWhenDamaged(stmt));
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  return base::Err(ErrorFor(rc, ctx));
}

base::Status Connection::RunText(const base::Context& ctx, std::string_view sql) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  CallScope scope(guard_, ctx);
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) return base::Err(ErrorFor(rc, ctx));
    p = tail;
    if (stmt == nullptr) continue;  // white space or a comment
    if (base::Status refused = RefuseWriteWhenDamaged(stmt); !refused) {
      sqlite3_finalize(stmt);
      return refused;
    }
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      base::Error err = ErrorFor(rc, ctx);
      sqlite3_finalize(stmt);
      return base::Err(std::move(err));
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

base::Status Connection::RunCached(const base::Context& ctx, std::string_view sql) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  ZUVI_ASSIGN_OR_RETURN(StmtLease lease, Prepare(sql));
  CallScope scope(guard_, ctx);
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(int rc, Step(ctx, lease.get()));
    if (rc == SQLITE_DONE) return {};
  }
}

base::Result<int64_t> Connection::QueryIntText(const base::Context& ctx, std::string_view sql) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  ZUVI_ASSIGN_OR_RETURN(StmtLease lease, Prepare(sql));
  CallScope scope(guard_, ctx);
  ZUVI_ASSIGN_OR_RETURN(int rc, Step(ctx, lease.get()));
  if (rc != SQLITE_ROW) return base::Err(kErrNoRows);
  return sqlite3_column_int64(lease.get(), 0);
}

base::Result<std::string> Connection::QueryStringText(const base::Context& ctx,
                                                      std::string_view sql) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  ZUVI_ASSIGN_OR_RETURN(StmtLease lease, Prepare(sql));
  CallScope scope(guard_, ctx);
  ZUVI_ASSIGN_OR_RETURN(int rc, Step(ctx, lease.get()));
  if (rc != SQLITE_ROW) return base::Err(kErrNoRows);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(lease.get(), 0));
  return std::string(text == nullptr ? "" : text,
                     static_cast<size_t>(sqlite3_column_bytes(lease.get(), 0)));
}

// --- StmtLease and CallScope ---

StmtLease::StmtLease(StmtLease&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)) {}

StmtLease& StmtLease::operator=(StmtLease&& other) noexcept {
  if (this != &other) {
    Release();
    conn_ = std::exchange(other.conn_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
  }
  return *this;
}

void StmtLease::Release() {
  if (stmt_ == nullptr) return;
  conn_->Give(std::exchange(stmt_, nullptr), std::exchange(cached_, nullptr));
  conn_ = nullptr;
}

CallScope::CallScope(const std::shared_ptr<InterruptGuard>& guard, const base::Context& ctx)
    : guard_(guard) {
  {
    std::lock_guard lock(guard_->mu);
    token_ = guard_->next_token++;
    guard_->active.push_back(token_);
  }
  // The callback keeps the guard alive and checks, under its mutex, that the call is still in
  // progress and the handle still open: a late callback must not interrupt a later call.
  handle_ = ctx.OnDone([g = guard_, token = token_] {
    std::lock_guard lock(g->mu);
    if (g->db == nullptr) return;
    if (std::find(g->active.begin(), g->active.end(), token) == g->active.end()) return;
    g->interrupted = true;
    sqlite3_interrupt(g->db);
    g->cv.notify_all();
  });
}

CallScope& CallScope::operator=(CallScope&& other) noexcept {
  if (this != &other) {
    End();
    guard_ = std::move(other.guard_);
    token_ = std::exchange(other.token_, 0);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

void CallScope::End() {
  if (!guard_) return;
  handle_.Stop();
  {
    std::lock_guard lock(guard_->mu);
    std::erase(guard_->active, token_);
    if (guard_->active.empty()) guard_->interrupted = false;
  }
  guard_.reset();
}

}  // namespace zuvi::sqldb::internal
