// Opening the store: bootstrap tables, the numbered migration steps to version 12, the search
// schema; the meta table and the persistent send sequence.

#include <fmt/format.h>

#include <array>
#include <functional>

#include "base/fs.h"
#include "internal/store/conn.h"
#include "internal/store/derived_mend.h"
#include "internal/store/integrity.h"
#include "internal/store/internal.h"
#include "internal/store/schema.h"
#include "internal/store/short_index.h"
#include "internal/store/short_mend.h"
#include "internal/store/store.h"

namespace zuvi::store {
namespace internal {
namespace {

using Step = std::function<base::Status(Conn&, const base::Context&)>;

Step ExecStep(const Sql& script) {
  return [&script](Conn& conn, const base::Context& ctx) { return conn.ExecScript(ctx, script); };
}

base::Result<bool> TableExists(Conn& conn, const base::Context& ctx, std::string_view name) {
  const Value args[] = {V(name)};
  auto n =
      conn.QueryInt64(ctx, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", args);
  if (n) return true;
  if (n.error().Is(db::kErrNoRows)) return false;
  return base::Err(std::move(n).error());
}

// A fixed table, column and declaration of one step; never outside input.
struct ColumnSpec {
  Sql table;
  std::string_view column;
  Sql add;  // the whole ALTER TABLE statement
};

base::Status EnsureColumn(Conn& conn, const base::Context& ctx, const ColumnSpec& spec) {
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, Sql("SELECT name FROM pragma_table_info(") +
                                                       spec.table + Sql(")")));
  bool exists = false;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) break;
    if (rows.TextView(0) == spec.column) exists = true;
  }
  if (exists) return {};
  ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, spec.add));
  return {};
}

base::Status EnsureColumns(Conn& conn, const base::Context& ctx,
                           std::span<const ColumnSpec> specs) {
  for (const ColumnSpec& spec : specs) ZUVI_RETURN_IF_ERROR(EnsureColumn(conn, ctx, spec));
  return {};
}

base::Status MigrateEnricherAndBindingPolicy(Conn& conn, const base::Context& ctx) {
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, schema::kStep2Tables));
  static const ColumnSpec kBindings[] = {
      {"'device_bindings'", "policy_text",
       "ALTER TABLE device_bindings ADD COLUMN policy_text TEXT NOT NULL DEFAULT 'bidirectional'"},
      {"'device_bindings'", "policy_images",
       "ALTER TABLE device_bindings ADD COLUMN policy_images TEXT NOT NULL DEFAULT "
       "'bidirectional'"},
      {"'device_bindings'", "policy_files",
       "ALTER TABLE device_bindings ADD COLUMN policy_files TEXT NOT NULL DEFAULT 'bidirectional'"},
      {"'device_bindings'", "auth_revision",
       "ALTER TABLE device_bindings ADD COLUMN auth_revision INTEGER NOT NULL DEFAULT 1"},
  };
  ZUVI_RETURN_IF_ERROR(EnsureColumns(conn, ctx, kBindings));
  ZUVI_ASSIGN_OR_RETURN(bool docs, TableExists(conn, ctx, "history_search_docs"));
  if (!docs) return {};
  static const ColumnSpec kDocs[] = {
      {"'history_search_docs'", "source",
       "ALTER TABLE history_search_docs ADD COLUMN source TEXT NOT NULL DEFAULT 'base'"},
      {"'history_search_docs'", "doc_kind",
       "ALTER TABLE history_search_docs ADD COLUMN doc_kind TEXT NOT NULL DEFAULT 'text'"},
  };
  return EnsureColumns(conn, ctx, kDocs);
}

base::Status MigrateDeviceInfo(Conn& conn, const base::Context& ctx) {
  static const ColumnSpec kSpecs[] = {
      {"'devices'", "device_kind",
       "ALTER TABLE devices ADD COLUMN device_kind TEXT NOT NULL DEFAULT ''"},
      {"'devices'", "device_os",
       "ALTER TABLE devices ADD COLUMN device_os TEXT NOT NULL DEFAULT ''"},
  };
  return EnsureColumns(conn, ctx, kSpecs);
}

base::Status MigrateDedupHistoryCommit(Conn& conn, const base::Context& ctx) {
  static const ColumnSpec kSpec = {
      "'sync_dedup'", "history_committed",
      "ALTER TABLE sync_dedup ADD COLUMN history_committed INTEGER NOT NULL DEFAULT 0 CHECK "
      "(history_committed IN (0, 1))"};
  return EnsureColumn(conn, ctx, kSpec);
}

base::Status MigrateEarlyV2Schema(Conn& conn, const base::Context& ctx) {
  static const ColumnSpec kSpecs[] = {
      {"'clip_items'", "source_application",
       "ALTER TABLE clip_items ADD COLUMN source_application BLOB"},
      {"'clip_items'", "sync_allowed",
       "ALTER TABLE clip_items ADD COLUMN sync_allowed INTEGER NOT NULL DEFAULT 1"},
      {"'clip_item_parts'", "ref",
       "ALTER TABLE clip_item_parts ADD COLUMN ref TEXT NOT NULL DEFAULT ''"},
      {"'clip_item_parts'", "version",
       "ALTER TABLE clip_item_parts ADD COLUMN version TEXT NOT NULL DEFAULT ''"},
      {"'clip_item_sync'", "disposition",
       "ALTER TABLE clip_item_sync ADD COLUMN disposition TEXT NOT NULL DEFAULT ''"},
      {"'clip_item_sync'", "error_code",
       "ALTER TABLE clip_item_sync ADD COLUMN error_code TEXT NOT NULL DEFAULT ''"},
      {"'device_bindings'", "endpoint",
       "ALTER TABLE device_bindings ADD COLUMN endpoint BLOB NOT NULL DEFAULT x''"},
      {"'device_bindings'", "ticket",
       "ALTER TABLE device_bindings ADD COLUMN ticket INTEGER NOT NULL DEFAULT 0"},
  };
  ZUVI_RETURN_IF_ERROR(EnsureColumns(conn, ctx, kSpecs));
  return conn.ExecScript(ctx, schema::kStep7Tables);
}

base::Status MigrateRelaySignature(Conn& conn, const base::Context& ctx) {
  static const ColumnSpec kSpec = {
      "'sync_dedup'", "relay_signature",
      "ALTER TABLE sync_dedup ADD COLUMN relay_signature TEXT NOT NULL DEFAULT ''"};
  return EnsureColumn(conn, ctx, kSpec);
}

base::Status MigrateRelayFleet(Conn& conn, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(bool done, TableExists(conn, ctx, "relay_official_mailboxes"));
  if (done) return {};
  static const ColumnSpec kSpec = {
      "'device_relay_routes'", "multi_origin",
      "ALTER TABLE device_relay_routes ADD COLUMN multi_origin INTEGER NOT NULL DEFAULT 0"};
  ZUVI_RETURN_IF_ERROR(EnsureColumn(conn, ctx, kSpec));
  return conn.ExecScript(ctx, schema::kStep11Rebuild);
}

// The history clock's knowledge of its boot, which files of an earlier version lack: their items'
// times count as an earlier boot's.
base::Status PrepareHistoryClock(Conn& conn, const base::Context& ctx) {
  static const ColumnSpec kSpecs[] = {
      {"'history_clock'", "verified",
       "ALTER TABLE history_clock ADD COLUMN verified INTEGER NOT NULL DEFAULT 0"},
      {"'history_clock'", "hold_from_ms",
       "ALTER TABLE history_clock ADD COLUMN hold_from_ms INTEGER NOT NULL DEFAULT 0"},
      {"'history_clock'", "unverified_set_ms",
       "ALTER TABLE history_clock ADD COLUMN unverified_set_ms INTEGER NOT NULL DEFAULT 0"},
      {"'history_clock'", "held_ms",
       "ALTER TABLE history_clock ADD COLUMN held_ms INTEGER NOT NULL DEFAULT 0"},
      {"'history_clock'", "seen_boot_ms",
       "ALTER TABLE history_clock ADD COLUMN seen_boot_ms INTEGER NOT NULL DEFAULT 0"},
  };
  ZUVI_RETURN_IF_ERROR(EnsureColumns(conn, ctx, kSpecs));
  return conn.ExecScript(ctx, schema::kHistoryClockStampTrigger);
}

// A step's position is the user_version from which it upgrades.
const std::array<Step, kSchemaVersion>& Steps() {
  static const std::array<Step, kSchemaVersion> kSteps = {
      ExecStep(schema::kStep0), ExecStep(schema::kStep1),  MigrateEnricherAndBindingPolicy,
      ExecStep(schema::kStep3), MigrateDeviceInfo,         MigrateDedupHistoryCommit,
      ExecStep(schema::kStep6), MigrateEarlyV2Schema,      MigrateRelaySignature,
      ExecStep(schema::kStep9), ExecStep(schema::kStep10), MigrateRelayFleet,
  };
  return kSteps;
}

// The revision row, which a file rebuilt from another one's rows lacks when its page was lost: put
// back with the time as revision, above any count of changes the lost row can have held, so that
// a reader that kept the old revision sees the history changed.
base::Result<bool> RestoreHistoryState(Conn& conn, const base::Context& ctx, int64_t now_ms) {
  const Value args[] = {V(std::max<int64_t>(now_ms, 1))};
  ZUVI_ASSIGN_OR_RETURN(db::ExecResult put,
                        conn.Exec(ctx,
                                  "INSERT INTO history_state (id, revision) SELECT 1, ? WHERE NOT "
                                  "EXISTS (SELECT 1 FROM history_state)",
                                  args));
  return put.changes > 0;
}

}  // namespace

base::Status Bootstrap(Conn& conn, const base::Context& ctx) {
  return conn.ExecScript(ctx, schema::kBootstrap);
}

base::Result<PreparedFile> PrepareFile(Conn& conn, const base::Context& ctx, int64_t now_ms) {
  PreparedFile out;
  ZUVI_RETURN_IF_ERROR(Bootstrap(conn, ctx));
  ZUVI_RETURN_IF_ERROR(Migrate(conn, ctx));
  ZUVI_ASSIGN_OR_RETURN(out.revision_restored, RestoreHistoryState(conn, ctx, now_ms));
  ZUVI_RETURN_IF_ERROR(EnsureSearchSchema(conn, ctx));
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, schema::kReadIndexes));
  ZUVI_RETURN_IF_ERROR(PrepareHistoryClock(conn, ctx));
  // Items written before the order table existed get their creation time as order time, which
  // is what a missing order row means; afterwards every listing can walk the order index.
  ZUVI_RETURN_IF_ERROR(conn.Exec(
      ctx,
      "INSERT INTO clip_item_order (item_seq, order_ms) SELECT seq, created_ms FROM clip_items "
      "WHERE NOT EXISTS (SELECT 1 FROM clip_item_order o WHERE o.item_seq = clip_items.seq)"));
  ZUVI_ASSIGN_OR_RETURN(out.short_built, OpenShortIndex(conn, ctx));
  return out;
}

base::Status CheckReadable(Conn& conn, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(int64_t version, conn.QueryInt64(ctx, "PRAGMA user_version"));
  if (version != kSchemaVersion) {
    return base::Err(
        fmt::format("store: a damaged database at schema {} cannot be read by this version ({})",
                    version, kSchemaVersion));
  }
  // Every table's definition: what each read needs before it reaches a row.
  ZUVI_RETURN_IF_ERROR(conn.QueryInt64(ctx, "SELECT count(*) FROM sqlite_schema"));
  return {};
}

base::Status Migrate(Conn& conn, const base::Context& ctx) {
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, "PRAGMA foreign_keys = ON"));
  ZUVI_ASSIGN_OR_RETURN(int64_t version, conn.QueryInt64(ctx, "PRAGMA user_version"));
  if (version > kSchemaVersion) {
    return base::Err(
        kErrSchemaNewer,
        fmt::format("store: database schema {} is newer than this version supports ({})", version,
                    kSchemaVersion));
  }
  if (version < 0) {
    return base::Err(
        fmt::format("store: database schema {} is not a schema of this store", version));
  }
  while (version < kSchemaVersion) {
    auto tx = db::Tx::Begin(conn, ctx, /*immediate=*/true);
    if (!tx) return base::Err(std::move(tx).error());
    ZUVI_RETURN_IF_ERROR(Steps()[static_cast<size_t>(version)](conn, ctx));
    // user_version takes no bound value; the statement is chosen from the fixed list.
    static const Sql kSetVersion[] = {
        "PRAGMA user_version = 1",  "PRAGMA user_version = 2",  "PRAGMA user_version = 3",
        "PRAGMA user_version = 4",  "PRAGMA user_version = 5",  "PRAGMA user_version = 6",
        "PRAGMA user_version = 7",  "PRAGMA user_version = 8",  "PRAGMA user_version = 9",
        "PRAGMA user_version = 10", "PRAGMA user_version = 11", "PRAGMA user_version = 12",
    };
    ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, kSetVersion[version]));
    ZUVI_RETURN_IF_ERROR(tx->Commit());
    ++version;
  }
  return {};
}

}  // namespace internal

using internal::NoCancel;

Store::Store(std::unique_ptr<db::Handle> db, std::unique_ptr<db::Handle> search, base::Clock& clock,
             OpenOptions options, std::shared_ptr<const sqldb::DamageMark> damage)
    : db_(std::move(db)),
      search_(std::move(search)),
      clock_(clock),
      options_(options),
      damage_(std::move(damage)) {}

Store::~Store() { (void)Close(); }

std::optional<base::Error> Store::Damage() const {
  if (!damage_ || !damage_->damaged()) return std::nullopt;
  return damage_->Error();
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::filesystem::path& path,
                                                 base::Clock& clock, OpenOptions options) {
  auto damage = std::make_shared<sqldb::DamageMark>(path);
  base::Result<std::unique_ptr<Store>> opened = OpenMarked(path, clock, options, damage);
  // Whatever step met the damage, the answer names the file and what showed it.
  if (!opened && damage->damaged()) return base::Err(damage->Error());
  return opened;
}

base::Result<std::unique_ptr<Store>> Store::OpenMarked(
    const std::filesystem::path& path, base::Clock& clock, OpenOptions options,
    const std::shared_ptr<sqldb::DamageMark>& damage) {
  // Looked at before any connection opens, which would make a log of its own.
  const bool left_open = internal::LeftOpen(path);
  // The file holds relay credentials and device endpoints: a new one is private to the user
  // (SQLite gives its journal files the same mode).
  if (auto created = base::CreateExclusive(path.string(), 0600); !created) {
    if (!created.error().Is(base::kErrExist)) return base::Err(std::move(created).error());
  }
  const internal::FileOrigin origin = internal::InspectOrigin(path, left_open);
  const std::filesystem::path short_path = internal::ShortIndexPath(path);
  internal::DiscardUnreadableShortIndex(short_path);
  if (auto created = base::CreateExclusive(short_path.string(), 0600); !created) {
    if (!created.error().Is(base::kErrExist)) return base::Err(std::move(created).error());
  }
  auto short_mend = std::make_shared<internal::ShortIndexMend>(short_path);
  db::Conn::Options write_opts;
  write_opts.path = path;
  write_opts.busy_timeout_ms = 5000;
  write_opts.wal = true;
  write_opts.foreign_keys = true;
  write_opts.damage = damage;
  write_opts.attached = {short_mend->Attached()};
  auto derived_mend_hook = std::make_shared<internal::DerivedMend>(damage, clock);
  write_opts.on_lease = [short_mend, derived_mend_hook](db::Conn& conn) -> base::Status {
    ZUVI_RETURN_IF_ERROR(derived_mend_hook->OnWriteLease(conn));
    return short_mend->OnWriteLease(conn);
  };
  write_opts.setup = [short_path](sqlite3* raw) {
    return internal::SetupShortIndex(raw, short_path, /*write=*/true);
  };
  ZUVI_ASSIGN_OR_RETURN(auto db, db::Handle::Open(write_opts));
  int64_t short_built = 0;
  std::string derived_rebuild;
  std::string derived_mend;
  {
    ZUVI_ASSIGN_OR_RETURN(auto lease, db->Acquire());
    // After an unclean end, before anything is written: a file found damaged stays as it is.
    if (left_open) {
      base::Status checked = internal::CheckIntegrity(lease.conn(), NoCancel(), *damage);
      if (!checked && !damage->damaged()) return base::Err(std::move(checked).error());
    }
    // Everything an open writes, on a file not known to be damaged; the damage it meets marks it.
    const auto prepare = [&]() -> base::Status {
      if (damage->damaged()) return {};
      base::Result<internal::PreparedFile> prepared =
          internal::PrepareFile(lease.conn(), NoCancel(), clock.Now());
      // The short-term index's own damage, met as its state was checked: made anew, once.
      if (!prepared && short_mend->damaged() && !damage->damaged()) {
        ZUVI_RETURN_IF_ERROR(short_mend->OnWriteLease(lease.conn()));
        prepared = internal::PrepareFile(lease.conn(), NoCancel(), clock.Now());
      }
      if (!prepared && !damage->damaged()) return base::Err(std::move(prepared).error());
      if (!prepared) return {};
      short_built = prepared->short_built;
      base::Result<internal::DerivedRepair> derived =
          internal::EnsureDerivedAgree(lease.conn(), NoCancel(), origin);
      if (!derived && !damage->damaged()) return base::Err(std::move(derived).error());
      const auto note = [&](const std::string& what) {
        if (!derived_rebuild.empty()) derived_rebuild += "; ";
        derived_rebuild += what;
      };
      if (derived && derived->rebuilt) {
        note(fmt::format(
            "{}: {} rows of lost items deleted, {} items to derive search documents for",
            derived->reason, derived->orphans, derived->rederive));
      }
      if (prepared->revision_restored) note("the history revision's lost row put back");
      // A process that ended between a large delete's commit and its rewrite left the deleted
      // content in free pages. A rewrite that fails here leaves the mark for the next open.
      const db::Value args[] = {db::V(internal::kRewriteOwedKey)};
      base::Result<int64_t> owed =
          lease->QueryInt64(NoCancel(), "SELECT count(*) FROM meta WHERE k = ?", args);
      if (!owed && !damage->damaged()) return base::Err(std::move(owed).error());
      if (owed && *owed > 0) (void)EraseFreed(lease.conn(), /*rewrite=*/true);
      return {};
    };
    ZUVI_RETURN_IF_ERROR(prepare());
    // Damage that lies only in what the store derives from the items is mended before the file
    // serves; a mend that fails leaves the file marked with why.
    if (damage->damaged()) {
      base::Result<internal::Mended> mended = derived_mend_hook->Mend(lease.conn());
      if (mended && !mended->trees.empty()) {
        derived_mend = mended->trees;
        ZUVI_RETURN_IF_ERROR(prepare());
      }
    }
    // A damaged file opens for reading what is still readable, written by nobody, as long as
    // this version can read it at all.
    if (damage->damaged()) ZUVI_RETURN_IF_ERROR(internal::CheckReadable(lease.conn(), NoCancel()));
  }
  db::Conn::Options search_opts;
  search_opts.path = path;
  search_opts.read_only = true;
  search_opts.busy_timeout_ms = 1000;
  search_opts.query_only = true;
  search_opts.foreign_keys = true;
  search_opts.damage = damage;
  search_opts.attached = {short_mend->Attached()};
  search_opts.on_lease = [short_mend](db::Conn& conn) { return short_mend->OnSearchLease(conn); };
  search_opts.setup = [short_path](sqlite3* raw) -> base::Status {
    ZUVI_RETURN_IF_ERROR(internal::SetupShortIndex(raw, short_path, /*write=*/false));
    return internal::SetupSearchCache(raw);
  };
  ZUVI_ASSIGN_OR_RETURN(auto search, db::Handle::Open(search_opts));
  {
    ZUVI_ASSIGN_OR_RETURN(auto lease, search->Acquire());
    ZUVI_RETURN_IF_ERROR(lease->QueryInt64(NoCancel(), "SELECT 1"));
  }
  std::unique_ptr<Store> store(new Store(std::move(db), std::move(search), clock, options, damage));
  if (!derived_mend.empty()) {
    derived_rebuild = "the damaged pages of " + derived_mend + " made again from the items" +
                      (derived_rebuild.empty() ? "" : "; " + derived_rebuild);
  }
  store->derived_rebuild_ = std::move(derived_rebuild);
  store->short_mend_ = short_mend;
  Store* s = store.get();
  short_mend->SetOnRemade([s] {
    s->Mended("the damaged short-term index made anew, to be built again");
    s->StartShortBuilder();
  });
  derived_mend_hook->SetOnMended([s](db::Conn& conn, const internal::Mended& made) -> base::Status {
    s->Mended("the damaged pages of " + made.trees + " made again from the items");
    s->ForgetUnreadable();
    if (!made.documents) return {};
    // The documents are to be derived again, and the short-term index's words of them.
    s->short_mend_->Invalidate();
    return s->LoadUnready(conn);
  });
  // Damage may lie under the ready marks too; a search then meets it itself.
  if (base::Status loaded = store->LoadUnready(); !loaded && !damage->damaged()) {
    return base::Err(std::move(loaded).error());
  }
  if (short_built != internal::kShortBuilt && !damage->damaged()) store->StartShortBuilder();
  return store;
}

void Store::StartShortBuilder() {
  if (!options_.build_short_index) return;
  std::lock_guard lock(short_builder_mu_);
  if (short_building_ || short_closing_) return;
  // A builder that ended has said so under the lock: what is left of it is its return.
  if (short_builder_.joinable()) short_builder_.join();
  short_building_ = true;
  short_builder_ = std::thread([this] { RunShortBuilder(); });
}

void Store::RunShortBuilder() {
  const base::Context& ctx = short_ctx_.first;
  // A remake that keeps failing ends the build as any other failure does.
  for (int tries = 0;; ++tries) {
    const uint64_t remade = short_mend_->generation();
    // A failed batch leaves the index incomplete; searches keep testing short terms by
    // containment and the next open carries on.
    const base::Status built = BuildShortIndex(ctx);
    std::lock_guard lock(short_builder_mu_);
    // The index's own damage: the next lease remakes it and the build starts again from there.
    const bool mending = !built && tries < 3 && !ctx.Done() && !Damage() &&
                         (short_mend_->damaged() || short_mend_->generation() != remade);
    if (!mending) {
      short_building_ = false;
      return;
    }
  }
}

base::Result<bool> Store::ShortIndexReady() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, search_->Acquire());
  ZUVI_ASSIGN_OR_RETURN(internal::ShortIndexState st,
                        internal::ReadShortState(lease.conn(), NoCancel()));
  return st.built == internal::kShortBuilt;
}

base::Status Store::BuildShortIndex(const base::Context& ctx) {
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire(ctx));
    ZUVI_ASSIGN_OR_RETURN(int64_t built,
                          internal::BuildShortBatch(lease.conn(), ctx, options_.short_index_batch));
    if (built == internal::kShortBuilt) return {};
  }
}

base::Status Store::FlushDeferred() {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  // At the store's own level a checkpoint flushes the log before it copies it and the database
  // file after; a complete one leaves every committed write on stable storage.
  ZUVI_ASSIGN_OR_RETURN(sqldb::CheckpointResult cp,
                        lease.conn().raw().WalCheckpointTruncate(NoCancel()));
  if (cp.busy != 0) return base::Err("store: deferred writes could not be made durable");
  return {};
}

base::Status Store::Close() {
  std::vector<base::Error> errs;
  short_ctx_.second();
  std::thread builder;
  {
    std::lock_guard lock(short_builder_mu_);
    short_closing_ = true;
    builder = std::move(short_builder_);
  }
  if (builder.joinable()) builder.join();
  // A damaged file gets none of the closing writes: its damage was answered when it showed.
  const bool damaged = damage_ && damage_->damaged();
  if (db_ && !damaged) {
    // Written last of all: the revision and documents the index reflects, and a clean close.
    auto st = [&]() -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
      return internal::MarkShortClosed(lease.conn(), NoCancel());
    }();
    if (!st) errs.push_back(std::move(st).error());
  }
  if (search_) {
    if (auto st = search_->Close(); !st) errs.push_back(std::move(st).error());
    search_.reset();
  }
  if (db_ && !damaged && deferred_writes_.load(std::memory_order_relaxed)) {
    if (auto st = FlushDeferred(); !st) errs.push_back(std::move(st).error());
  }
  if (db_) {
    if (auto st = db_->Close(); !st) errs.push_back(std::move(st).error());
    db_.reset();
  }
  if (errs.empty()) return {};
  return base::Err(base::Join(std::move(errs)));
}

base::Result<std::optional<Bytes>> Store::Meta(std::string_view key) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const db::Value args[] = {db::V(key)};
  ZUVI_ASSIGN_OR_RETURN(db::Rows rows,
                        lease->Query(NoCancel(), "SELECT v FROM meta WHERE k = ?", args));
  ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
  if (!has) return std::optional<Bytes>();
  return std::optional<Bytes>(rows.Blob(0));
}

namespace {
const db::Sql kPutMeta = "INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)";
}

base::Status Store::SetMeta(std::string_view key, std::span<const uint8_t> value) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const db::Value args[] = {db::V(key), db::V(value)};
  ZUVI_RETURN_IF_ERROR(lease->Exec(NoCancel(), kPutMeta, args));
  return {};
}

base::Status Store::SetMetaDurable(const base::Context& ctx, std::string_view key,
                                   std::span<const uint8_t> value) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire(ctx));
  ZUVI_ASSIGN_OR_RETURN(int64_t level, lease->QueryInt64(ctx, "PRAGMA synchronous"));
  const bool raise = level < 2;
  base::Status result;
  if (raise) result = lease->ExecScript(ctx, "PRAGMA synchronous=FULL");
  if (result) {
    const db::Value args[] = {db::V(key), db::V(value)};
    auto res = lease->Exec(ctx, kPutMeta, args);
    if (!res) result = base::Err(std::move(res).error());
  }
  if (raise) {
    static const db::Sql kRestore[] = {"PRAGMA synchronous=0", "PRAGMA synchronous=1"};
    // Restored even when ctx ended meanwhile.
    const base::Context keep = base::WithoutCancel(ctx);
    auto restore = lease->ExecScript(keep, kRestore[level <= 0 ? 0 : 1]);
    if (!restore) {
      lease.MarkBroken();
      std::vector<base::Error> errs;
      if (!result) errs.push_back(std::move(result).error());
      errs.push_back(std::move(restore).error());
      return base::Err(base::Join(std::move(errs)));
    }
  }
  return result;
}

base::Result<uint64_t> Store::NextSendSequence(const base::Context& ctx) {
  std::lock_guard<std::mutex> lock(send_seq_mu_);
  ZUVI_ASSIGN_OR_RETURN(auto stored, Meta("sync.send_sequence"));
  uint64_t next = 1;
  if (stored) {
    if (stored->size() != 8) return base::Err(kErrInvalidSendSequence);
    uint64_t v = 0;
    for (uint8_t b : *stored) v = (v << 8) | b;
    if (v == 0 || v == UINT64_MAX) return base::Err(kErrExhaustedSendSequence);
    next = v + 1;
  }
  std::array<uint8_t, 8> bytes;
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(next >> (56 - 8 * i));
  ZUVI_RETURN_IF_ERROR(SetMetaDurable(ctx, "sync.send_sequence", bytes));
  return next;
}

}  // namespace zuvi::store
