#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include "base/fs.h"
#include "base/io.h"
#include "base/random.h"
#include "internal/relaycrypto/primitives.h"
#include "internal/relayserver/background_worker.h"
#include "internal/relayserver/piece_hash.h"
#include "internal/relayserver/sqlite_schema.h"
#include "internal/relayserver/store.h"
#include "internal/relayserver/sync_group.h"
#include "internal/relayserver/write_turns.h"
#include "internal/sqldb/sqldb.h"
#include "platform/file_writeback.h"
#include "platform/host.h"
#include "platform/mounts.h"

namespace zuvi::relay {
namespace {

// Adds transfer ?1 to its mailbox's holdings, ?2 times its record and ?3 times what it holds
// until acknowledged (nothing once it is): (1, 1) for one inserted, (-1, -1) for one to delete,
// (0, -1) for one to acknowledge.
constexpr sqldb::Sql kAddHolding = sqldb::Sql(
    "INSERT INTO mailbox_holdings SELECT mailbox, ?2 * LENGTH(CAST(envelope AS BLOB)), ?2,"
    " ?2 * total_chunks, ?3 * (1 - acked), ?3 * (1 - acked) * total_bytes,"
    " ?3 * (1 - acked) * total_chunks FROM transfers WHERE row = ?1 ON CONFLICT(mailbox) DO UPDATE"
    " SET envelope_bytes = envelope_bytes + excluded.envelope_bytes,"
    " transfers = transfers + excluded.transfers, chunks = chunks + excluded.chunks,"
    " open_transfers = open_transfers + excluded.open_transfers,"
    " open_bytes = open_bytes + excluded.open_bytes, open_chunks = open_chunks + "
    "excluded.open_chunks");

// Every transaction here writes. Begun deferred, one that reads first would be refused outright
// (SQLITE_BUSY without waiting) when another connection wrote after its read began; taking the
// write lock at BEGIN makes it wait its turn instead.
constexpr sqldb::TxOptions kWrite{sqldb::TxOptions::Mode::kImmediate};

constexpr sqldb::Sql kMarkCommitted =
    sqldb::Sql("INSERT INTO chunks(row, idx) VALUES (?, ?) ON CONFLICT DO NOTHING");
constexpr sqldb::Sql kAppendEvent =
    sqldb::Sql("INSERT INTO events(mailbox, transfer_id, kind, data) VALUES (?, ?, ?, ?)");
// Puts transfer ?'s chunk files on the reclaimer's list, unless it is acknowledged (they are
// there already, or gone).
constexpr sqldb::Sql kReclaimChunks = sqldb::Sql(
    "INSERT OR IGNORE INTO chunk_reclaims(row) SELECT row FROM transfers WHERE row = ? AND"
    " acked = 0");

// The calls the store serves at once. Its writes take turns (write_turns.h) whatever the lanes.
constexpr StoreLanes kSqliteLanes{.control = 4, .bulk = 4};

// An event whose transfer is gone.
constexpr sqldb::Sql kOrphanEvent = sqldb::Sql(
    "NOT EXISTS (SELECT 1 FROM transfers t WHERE t.mailbox = events.mailbox AND"
    " t.transfer_id = events.transfer_id)");

constexpr sqldb::Sql kTransferColumns = sqldb::Sql(
    "SELECT row, mailbox, transfer_id, sender_token, sig, envelope, total_chunks, chunk_size,"
    " total_bytes, expires_ms, created_ms, reserved, acked, upload_mode FROM transfers ");

TransferRecord ReadTransfer(const sqldb::Columns& r) {
  TransferRecord t;
  t.row = r.Int64(0);
  t.mailbox = r.Text(1);
  t.transfer_id = r.Text(2);
  t.sender_token_hash = r.Text(3);
  t.sig = r.Text(4);
  t.envelope_json = r.Text(5);
  t.total_chunks = r.Int64(6);
  t.chunk_size = r.Int64(7);
  t.total_bytes = r.Int64(8);
  t.expires_ms = r.Int64(9);
  t.created_ms = r.Int64(10);
  t.reserved = r.Int64(11) != 0;
  t.acked = r.Int64(12) != 0;
  t.upload_mode = r.Text(13);
  return t;
}

// What the transfers of the access key that opened mailbox ?1 take on disk, at most: each its
// record (the envelope and ?2 bytes of row, announcement and indexes) and ?3 bytes of mark and
// event per chunk; until acknowledged also its chunks, each a file of whole ?4-byte blocks, in a
// folder of its own. An acknowledged transfer's files are gone; its record stays until it is swept.
// A row per mailbox: a key opens a bounded number of them.
constexpr sqldb::Sql kHeldBytes = sqldb::Sql(
    "SELECT COALESCE(SUM(envelope_bytes + transfers * ?2 + chunks * ?3 + open_bytes +"
    " (open_chunks + open_transfers) * ?4), 0) FROM mailbox_holdings"
    " WHERE mailbox = ?1 OR mailbox IN (SELECT id FROM mailboxes WHERE access_key <> '' AND"
    " access_key = (SELECT access_key FROM mailboxes WHERE id = ?1))");
constexpr int64_t kRecordBytes = 1024;
constexpr int64_t kChunkRecordBytes = 256;

// A chunk's bytes are started for the disk in windows of this size as they are written.
constexpr int64_t kWritebackWindowBytes = 256 * 1024;

// How far past a signed timestamp a signer's fence reaches when it is written: a signer writes
// its fence about once in this time however many requests it signs.
constexpr int64_t kFenceLeadMs = 30'000;
// Nonces and fences past their window are deleted at most this often.
constexpr int64_t kNoncePruneMs = 1'000;

// The WAL holds nothing unflushed when it is gone: SQLite removes it only after moving its
// content into the database and flushing that.
base::Status FlushWal(const std::string& path) {
  base::Status st = SyncGroup::FlushPath(path);
  if (!st && st.error().Is(base::kErrNotExist)) return {};
  return st;
}

// Durability. The database runs at synchronous=NORMAL, so a commit only writes the WAL. What a
// caller is answered about (keys, mailboxes, senders, transfers, committed chunks, events, the
// secret) is on stable storage before the call returns, by an fsync of the WAL that the writers
// waiting at the same time share. A chunk file is written to a temporary, flushed and renamed; the
// rename is made durable by a shared fsync of its transfer's folder.
//
// Nonces are the exception: their commit reaches the operating system, which keeps it across a
// restart of the relay, but not across a crash of the machine. For that each signer has a fence,
// written durably with the boot of the machine it was written in, that reaches past every
// timestamp of a nonce taken from it (a new one is written when a request passes the last). After
// a boot the store does not know, a signer's requests signed at or before its fence are refused:
// their nonces may have been lost.
class SqliteStore final : public Store {
 public:
  using Store::CreateTransfer;
  // block_bytes: what the file system of chunks allocates file space in.
  SqliteStore(std::unique_ptr<sqldb::DB> db, std::filesystem::path chunks, int64_t block_bytes,
              std::string wal, std::string boot)
      : db_(std::move(db)),
        chunks_(std::move(chunks)),
        block_bytes_(block_bytes),
        wal_(std::move(wal)),
        boot_(std::move(boot)),
        wal_syncs_(FlushWal) {}

  ~SqliteStore() override { reclaimer_.reset(); }

  // From now on the chunk files of acknowledged and deleted transfers are removed, first those
  // the store left when it stopped.
  void StartReclaiming() {
    reclaimer_ = std::make_unique<BackgroundWorker>(
        "reclaim the chunks of acknowledged and deleted transfers",
        [this](const base::Context& ctx) { return ReclaimPass(ctx); });
  }

  StoreLanes Lanes() const override { return kSqliteLanes; }

  // Reads the fences left by other boots; an unknown boot ("") fences every signer.
  base::Status LoadFences(const base::Context& ctx) {
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows,
                          db_->Query(ctx,
                                     "SELECT signer, until_ms FROM nonce_fences WHERE"
                                     " boot <> ? OR ? = ''",
                                     boot_, boot_));
    std::lock_guard lock(nonce_mu_);
    while (rows.Next()) fenced_[std::string(rows.Text(0))] = rows.Int64(1);
    return rows.Err();
  }

  // Makes every commit made so far durable.
  base::Status Durable() { return wal_syncs_.Sync(wal_); }

  base::Status AddKey(const base::Context& ctx, std::string_view hash,
                      int64_t expires_ms) override {
    ZUVI_RETURN_IF_ERROR(
        Status(Exec(ctx,
                    "INSERT INTO access_keys(hash, expires_ms, revoked) VALUES (?, ?, 0)"
                    " ON CONFLICT(hash) DO UPDATE SET expires_ms = excluded.expires_ms,"
                    " revoked = 0",
                    hash, expires_ms)));
    return Durable();
  }

  base::Result<bool> RevokeKey(const base::Context& ctx, std::string_view hash) override {
    ZUVI_ASSIGN_OR_RETURN(auto r, Exec(ctx,
                                       "UPDATE access_keys SET revoked = 1 WHERE hash = ?"
                                       " AND revoked = 0",
                                       hash));
    if (r.changes == 0) return false;
    ZUVI_RETURN_IF_ERROR(Durable());
    Changed();
    return true;
  }

  void OnChange(ChangeFn fn) override {
    std::lock_guard lock(change_mu_);
    on_change_ = std::move(fn);
  }

  base::Result<bool> KeyValid(const base::Context& ctx, std::string_view hash,
                              int64_t now_ms) override {
    ZUVI_ASSIGN_OR_RETURN(int64_t n,
                          db_->QueryInt64(ctx,
                                          "SELECT COUNT(*) FROM access_keys WHERE hash = ?"
                                          " AND revoked = 0 AND (expires_ms <= 0 OR"
                                          " expires_ms > ?)",
                                          hash, now_ms));
    return n > 0;
  }

  base::Status RecordOwner(const base::Context& ctx, std::string_view mailbox,
                           std::string_view owner_device_id, std::string_view access_key_hash,
                           int64_t max_mailboxes) override {
    // A mailbox that counts against a key already is left as it is, without a write.
    auto counted = db_->QueryText(ctx, "SELECT access_key FROM mailboxes WHERE id = ?", mailbox);
    if (counted && !counted->empty()) return {};
    if (!counted && !counted.error().Is(sqldb::kErrNoRows)) return base::Err(counted.error());
    ZUVI_RETURN_IF_ERROR(WithTx(
        ctx,
        [&](sqldb::Tx& tx) -> base::Status {
          // A mailbox recorded before it counted against a key takes this one's.
          ZUVI_ASSIGN_OR_RETURN(auto known, tx.Exec(ctx,
                                                    "UPDATE mailboxes SET access_key = CASE"
                                                    " access_key WHEN '' THEN ? ELSE access_key"
                                                    " END WHERE id = ?",
                                                    access_key_hash, mailbox));
          if (known.changes > 0) return {};
          ZUVI_ASSIGN_OR_RETURN(
              int64_t opened,
              tx.QueryInt64(ctx, "SELECT COUNT(*) FROM mailboxes WHERE access_key = ?",
                            access_key_hash));
          if (opened >= max_mailboxes) return base::Err(kErrLimit);
          return Status(tx.Exec(ctx,
                                "INSERT INTO mailboxes(id, owner_device, access_key)"
                                " VALUES (?, ?, ?)",
                                mailbox, owner_device_id, access_key_hash));
        },
        kWrite));
    return Durable();
  }

  base::Result<bool> MailboxRoom(const base::Context& ctx, std::string_view mailbox,
                                 std::string_view access_key_hash, int64_t max_mailboxes) override {
    ZUVI_ASSIGN_OR_RETURN(int64_t room,
                          db_->QueryInt64(ctx,
                                          "SELECT EXISTS (SELECT 1 FROM mailboxes WHERE id = ?)"
                                          " OR (SELECT COUNT(*) FROM mailboxes WHERE"
                                          " access_key = ?) < ?",
                                          mailbox, access_key_hash, max_mailboxes));
    return room != 0;
  }

  base::Result<std::string> OwnerDevice(const base::Context& ctx,
                                        std::string_view mailbox) override {
    auto r = db_->QueryText(ctx, "SELECT owner_device FROM mailboxes WHERE id = ?", mailbox);
    if (!r && r.error().Is(sqldb::kErrNoRows)) return base::Err(kErrNotFound);
    return r;
  }

  base::Result<bool> UseNonce(const base::Context& ctx, std::string_view signer,
                              std::string_view nonce, int64_t signed_ms, int64_t now_ms,
                              int64_t since_ms) override {
    const std::string key = std::string(signer) + ":" + std::string(nonce);
    bool prune = false;
    {
      std::lock_guard lock(nonce_mu_);
      if (auto f = fenced_.find(signer); f != fenced_.end() && signed_ms <= f->second) {
        return false;
      }
      if (now_ms >= next_prune_ms_) {
        next_prune_ms_ = now_ms + kNoncePruneMs;
        prune = true;
        std::erase_if(fenced_, [&](const auto& f) { return f.second < since_ms; });
        std::erase_if(durable_until_, [&](const auto& f) { return f.second < since_ms; });
      }
    }
    bool fresh = false;
    ZUVI_RETURN_IF_ERROR(WithTx(
        ctx,
        [&](sqldb::Tx& tx) -> base::Status {
          if (prune) {
            ZUVI_RETURN_IF_ERROR(
                Status(tx.Exec(ctx, "DELETE FROM nonces WHERE seen_ms < ?", since_ms)));
            ZUVI_RETURN_IF_ERROR(
                Status(tx.Exec(ctx, "DELETE FROM nonce_fences WHERE until_ms < ?", since_ms)));
          }
          // One seen before the window (not pruned yet) is taken again as new.
          ZUVI_ASSIGN_OR_RETURN(auto r, tx.Exec(ctx,
                                                "INSERT INTO nonces(nonce, seen_ms) VALUES (?, ?)"
                                                " ON CONFLICT(nonce) DO UPDATE SET"
                                                " seen_ms = excluded.seen_ms"
                                                " WHERE nonces.seen_ms < ?",
                                                key, now_ms, since_ms));
          fresh = r.changes > 0;
          return {};
        },
        kWrite));
    if (!fresh) return false;
    {
      std::lock_guard lock(nonce_mu_);
      if (auto d = durable_until_.find(signer);
          d != durable_until_.end() && signed_ms <= d->second) {
        return true;
      }
    }
    // Past the signer's fence: a new one, durable (with the nonce) before the request is taken.
    const int64_t until = signed_ms + kFenceLeadMs;
    ZUVI_RETURN_IF_ERROR(Status(Exec(ctx,
                                     "INSERT INTO nonce_fences(signer, until_ms, boot)"
                                     " VALUES (?, ?, ?) ON CONFLICT(signer) DO UPDATE SET"
                                     " until_ms = MAX(until_ms, excluded.until_ms),"
                                     " boot = excluded.boot",
                                     signer, until, boot_)));
    ZUVI_RETURN_IF_ERROR(Durable());
    std::lock_guard lock(nonce_mu_);
    int64_t& known = durable_until_[std::string(signer)];
    known = std::max(known, until);
    return true;
  }

  base::Status PutSender(const base::Context& ctx, std::string_view mailbox,
                         std::string_view token_hash, int64_t max_bytes) override {
    ZUVI_RETURN_IF_ERROR(
        Status(Exec(ctx,
                    "INSERT INTO senders(mailbox, token_hash, max_bytes) VALUES (?, ?, ?)"
                    " ON CONFLICT(mailbox, token_hash) DO UPDATE SET"
                    " max_bytes = excluded.max_bytes",
                    mailbox, token_hash, max_bytes)));
    return Durable();
  }

  base::Result<bool> DeleteSender(const base::Context& ctx, std::string_view mailbox,
                                  std::string_view token_hash) override {
    ZUVI_ASSIGN_OR_RETURN(auto r, Exec(ctx,
                                       "DELETE FROM senders WHERE mailbox = ? AND"
                                       " token_hash = ?",
                                       mailbox, token_hash));
    if (r.changes > 0) ZUVI_RETURN_IF_ERROR(Durable());
    return r.changes > 0;
  }

  base::Result<int64_t> SenderMaxBytes(const base::Context& ctx, std::string_view mailbox,
                                       std::string_view token_hash) override {
    auto r =
        db_->QueryInt64(ctx, "SELECT max_bytes FROM senders WHERE mailbox = ? AND token_hash = ?",
                        mailbox, token_hash);
    if (!r && r.error().Is(sqldb::kErrNoRows)) return base::Err(kErrNotFound);
    return r;
  }

  // The transfer and its place in the key's room, in one transaction: writers take turns, so two
  // creates cannot both take the last room.
  base::Result<int64_t> CreateTransfer(const base::Context& ctx, const TransferRecord& t,
                                       int64_t max_held_bytes) override {
    int64_t row = 0;
    ZUVI_RETURN_IF_ERROR(WithTx(
        ctx,
        [&](sqldb::Tx& tx) -> base::Status {
          ZUVI_ASSIGN_OR_RETURN(int64_t n,
                                tx.QueryInt64(ctx,
                                              "SELECT COUNT(*) FROM transfers WHERE mailbox = ? AND"
                                              " transfer_id = ?",
                                              t.mailbox, t.transfer_id));
          if (n > 0) return base::Err(kErrConflict);
          ZUVI_ASSIGN_OR_RETURN(
              auto r,
              tx.Exec(ctx,
                      "INSERT INTO transfers(mailbox, transfer_id, sender_token, sig, envelope,"
                      " total_chunks, chunk_size, total_bytes, expires_ms, created_ms,"
                      " reserved, upload_mode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      t.mailbox, t.transfer_id, t.sender_token_hash, t.sig, t.envelope_json,
                      t.total_chunks, t.chunk_size, t.total_bytes, t.expires_ms, t.created_ms,
                      int64_t{t.reserved ? 1 : 0}, t.upload_mode));
          row = r.last_insert_rowid;
          ZUVI_RETURN_IF_ERROR(Status(tx.Exec(ctx, kAddHolding, row, int64_t{1}, int64_t{1})));
          ZUVI_ASSIGN_OR_RETURN(int64_t held,
                                tx.QueryInt64(ctx, kHeldBytes, t.mailbox, kRecordBytes,
                                              kChunkRecordBytes, block_bytes_));
          if (held > max_held_bytes) return base::Err(kErrLimit);
          return {};
        },
        kWrite));
    ZUVI_RETURN_IF_ERROR(Durable());
    return row;
  }

  base::Result<TransferRecord> GetTransfer(const base::Context& ctx, std::string_view mailbox,
                                           std::string_view transfer_id, Marks marks) override {
    return One(ctx,
               db_->Query(ctx,
                          kTransferColumns + sqldb::Sql("WHERE mailbox = ? AND"
                                                        " transfer_id = ?"),
                          mailbox, transfer_id),
               marks);
  }

  base::Result<TransferRecord> GetTransferByRow(const base::Context& ctx, int64_t row,
                                                Marks marks) override {
    return One(ctx, db_->Query(ctx, kTransferColumns + sqldb::Sql("WHERE row = ?"), row), marks);
  }

  base::Result<bool> ChunkCommitted(const base::Context& ctx, int64_t row, int64_t index) override {
    ZUVI_ASSIGN_OR_RETURN(
        int64_t n,
        db_->QueryInt64(ctx, "SELECT EXISTS (SELECT 1 FROM chunks WHERE row = ? AND idx = ?)", row,
                        index));
    return n != 0;
  }

  base::Result<std::vector<TransferRecord>> ListTransfers(const base::Context& ctx,
                                                          std::string_view mailbox,
                                                          int64_t now_ms) override {
    return ListTransfersAfter(ctx, mailbox, now_ms, 0, INT64_MAX);
  }

  base::Result<std::vector<TransferRecord>> ListTransfersAfter(const base::Context& ctx,
                                                               std::string_view mailbox,
                                                               int64_t now_ms, int64_t after_row,
                                                               int64_t limit) override {
    ZUVI_ASSIGN_OR_RETURN(
        sqldb::Rows rows,
        db_->Query(ctx,
                   kTransferColumns + sqldb::Sql("WHERE mailbox = ? AND acked = 0 AND"
                                                 " expires_ms > ? AND row > ? ORDER BY row"
                                                 " LIMIT ?"),
                   mailbox, now_ms, after_row, limit));
    std::vector<TransferRecord> out;
    while (rows.Next()) out.push_back(ReadTransfer(rows));
    ZUVI_RETURN_IF_ERROR(rows.Err());
    for (TransferRecord& t : out) ZUVI_RETURN_IF_ERROR(LoadChunks(ctx, t));
    return out;
  }

  base::Status ExtendTransfer(const base::Context& ctx, int64_t row, int64_t until_ms) override {
    return Status(Exec(ctx,
                       sqldb::Sql("UPDATE transfers SET expires_ms = ? WHERE row = ? AND"
                                  " expires_ms < ? AND acked = 0"),
                       until_ms, row, until_ms));
  }

  base::Status MarkCommitted(const base::Context& ctx, int64_t row, int64_t index) override {
    ZUVI_RETURN_IF_ERROR(Status(Exec(ctx, kMarkCommitted, row, index)));
    return Durable();
  }

  // The mark with the chunks' place on the reclaimer's list first, durable, then the files leave
  // their places: a put that comes after finds the transfer acknowledged (PlaceLocked), and one
  // placed before goes with the folder.
  base::Status Ack(const base::Context& ctx, int64_t row) override {
    ZUVI_RETURN_IF_ERROR(WithTx(
        ctx,
        [&](sqldb::Tx& tx) -> base::Status {
          ZUVI_RETURN_IF_ERROR(Status(tx.Exec(ctx, kReclaimChunks, row)));
          ZUVI_RETURN_IF_ERROR(Status(tx.Exec(ctx, kAddHolding, row, int64_t{0}, int64_t{-1})));
          return Status(tx.Exec(ctx, "UPDATE transfers SET acked = 1 WHERE row = ?", row));
        },
        kWrite));
    ZUVI_RETURN_IF_ERROR(Durable());
    RetireChunkFiles(row);
    return {};
  }

  // Written and hashed beside the chunk, then renamed over it under the chunk's lock.
  base::Status PutChunk(const base::Context& ctx, int64_t row, int64_t index,
                        std::string_view bytes) override {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<StagedChunk> staged, Stage(row, index));
    ZUVI_RETURN_IF_ERROR(staged->Write(base::AsBytes(bytes)));
    return staged->Finish(ctx);
  }

  // The newest writer of a chunk is its upload: one sent again while the first connection lingers
  // (its client gave up on it) supersedes it, which then fails and places nothing.
  base::Result<std::unique_ptr<ChunkWriter>> StreamChunk(const base::Context&, int64_t row,
                                                         int64_t index) override {
    auto staged = Stage(row, index);
    if (!staged) return base::Err(std::move(staged).error());
    std::lock_guard lock(streams_mu_);
    (*staged)->stream_ = ++last_stream_;
    streams_[{row, index}] = (*staged)->stream_;
    return std::unique_ptr<ChunkWriter>(std::move(*staged));
  }

  // The mark and the event in one transaction, durable with one flush.
  base::Result<bool> CommitChunk(const base::Context& ctx, int64_t row, int64_t index,
                                 const AcceptHash& accept, const NewEvent& event) override {
    std::lock_guard lock(ChunkLock(row, index));
    ZUVI_ASSIGN_OR_RETURN(relaycrypto::Hash32 sha256, StoredHash(ctx, row, index));
    if (!accept(sha256)) return false;
    ZUVI_RETURN_IF_ERROR(MarkLocked(ctx, row, index, event));
    ZUVI_RETURN_IF_ERROR(Durable());
    return true;
  }

  // The file first, then the mark and its event: the chunk is never marked without its bytes,
  // and the chunk's lock keeps every put out until the mark is in.
  base::Status PutCommittedChunk(const base::Context& ctx, int64_t row, int64_t index,
                                 std::string_view bytes, const NewEvent& event) override {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<StagedChunk> staged, Stage(row, index));
    ZUVI_RETURN_IF_ERROR(staged->Write(base::AsBytes(bytes)));
    ZUVI_RETURN_IF_ERROR(staged->Close());
    std::lock_guard lock(ChunkLock(row, index));
    ZUVI_RETURN_IF_ERROR(staged->PlaceLocked(ctx));
    ZUVI_RETURN_IF_ERROR(SyncRowDir(row));
    ZUVI_RETURN_IF_ERROR(MarkLocked(ctx, row, index, event));
    return Durable();
  }

  base::Result<std::string> GetChunk(const base::Context&, int64_t row, int64_t index) override {
    const std::filesystem::path p = ChunkPath(row, index);
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return base::Err(kErrNotFound);
    return base::ReadFile(p.string(), kMaxChunkBytes);
  }

  // The chunk's file, open: a put renamed over its name later leaves the bytes opened here whole.
  base::Result<ChunkStream> OpenChunk(const base::Context&, int64_t row, int64_t index) override {
    auto f = base::File::Open(ChunkPath(row, index).string(), base::OpenMode::kRead);
    if (!f && f.error().Is(base::kErrNotExist)) return base::Err(kErrNotFound);
    if (!f) return base::Err(std::move(f).error());
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, f->Stat());
    return ChunkStream{std::make_unique<base::File>(std::move(*f)), info.size};
  }

  base::Result<int64_t> ChunkSize(const base::Context&, int64_t row, int64_t index) override {
    auto info = base::Stat(ChunkPath(row, index).string());
    if (!info && info.error().Is(base::kErrNotExist)) return base::Err(kErrNotFound);
    if (!info) return base::Err(std::move(info).error());
    return info->size;
  }

  base::Status DeleteTransfer(const base::Context& ctx, int64_t row) override {
    ZUVI_RETURN_IF_ERROR(WithTx(
        ctx, [&](sqldb::Tx& tx) -> base::Status { return DeleteRow(ctx, tx, row); }, kWrite));
    // Durable first: a transfer that came back after a crash would have lost its chunks.
    ZUVI_RETURN_IF_ERROR(Durable());
    RetireChunkFiles(row);
    return {};
  }

  base::Result<int64_t> HeldBytes(const base::Context& ctx, std::string_view mailbox) override {
    return db_->QueryInt64(ctx, kHeldBytes, mailbox, kRecordBytes, kChunkRecordBytes, block_bytes_);
  }

  // Found by reading, removed in short transactions that each take their turn, so writers go
  // between them; a sweep that finds nothing writes nothing.
  base::Result<std::vector<int64_t>> SweepExpired(const base::Context& ctx,
                                                  int64_t now_ms) override {
    std::vector<int64_t> rows_out;
    {
      ZUVI_ASSIGN_OR_RETURN(
          sqldb::Rows rows,
          db_->Query(ctx, "SELECT row FROM transfers WHERE expires_ms <= ?", now_ms));
      while (rows.Next()) rows_out.push_back(rows.Int64(0));
      ZUVI_RETURN_IF_ERROR(rows.Err());
    }
    for (int64_t row : rows_out) {
      ZUVI_RETURN_IF_ERROR(WithTx(
          ctx, [&](sqldb::Tx& tx) -> base::Status { return DeleteRow(ctx, tx, row); }, kWrite));
    }
    ZUVI_ASSIGN_OR_RETURN(bool orphans, DeleteOrphanEvents(ctx));
    if (!rows_out.empty() || orphans) ZUVI_RETURN_IF_ERROR(Durable());
    for (int64_t row : rows_out) RetireChunkFiles(row);
    return rows_out;
  }

  base::Result<int64_t> AppendEvent(const base::Context& ctx, std::string_view mailbox,
                                    std::string_view transfer_id, std::string_view kind,
                                    std::string_view data) override {
    ZUVI_ASSIGN_OR_RETURN(auto r, Exec(ctx, kAppendEvent, mailbox, transfer_id, kind, data));
    ZUVI_RETURN_IF_ERROR(Durable());
    return r.last_insert_rowid;
  }

  base::Result<std::vector<EventRecord>> EventsAfter(const base::Context& ctx,
                                                     std::string_view mailbox, int64_t after_seq,
                                                     int64_t limit) override {
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows,
                          db_->Query(ctx,
                                     "SELECT seq, mailbox, kind, data FROM events WHERE"
                                     " mailbox = ? AND seq > ? ORDER BY seq LIMIT ?",
                                     mailbox, after_seq, limit));
    std::vector<EventRecord> out;
    while (rows.Next()) {
      out.push_back(EventRecord{rows.Int64(0), std::string(rows.Text(1)), std::string(rows.Text(2)),
                                std::string(rows.Text(3))});
    }
    ZUVI_RETURN_IF_ERROR(rows.Err());
    return out;
  }

  base::Result<std::vector<uint8_t>> Secret(const base::Context& ctx,
                                            std::string_view name) override {
    const std::vector<uint8_t> fresh = base::RandomBytes(32);
    ZUVI_ASSIGN_OR_RETURN(auto made, Exec(ctx,
                                          "INSERT INTO secrets(name, value) VALUES (?, ?)"
                                          " ON CONFLICT(name) DO NOTHING",
                                          name, fresh));
    if (made.changes > 0) ZUVI_RETURN_IF_ERROR(Durable());
    ZUVI_ASSIGN_OR_RETURN(sqldb::Row row,
                          db_->QueryRow(ctx, "SELECT value FROM secrets WHERE name = ?", name));
    auto b = row.Blob(0);
    return std::vector<uint8_t>(b.begin(), b.end());
  }

 private:
  template <typename T>
  static base::Status Status(base::Result<T> r) {
    if (!r) return base::Err(std::move(r).error());
    return {};
  }

  // A chunk's bytes written to a temporary in its transfer's folder and hashed as they come,
  // flushed and renamed over the chunk's name, so that a reader sees one put whole. Unplaced, the
  // temporary is removed when the value goes.
  class StagedChunk final : public ChunkWriter {
   public:
    StagedChunk(SqliteStore& store, int64_t row, int64_t index, base::File file)
        : store_(store), row_(row), index_(index), path_(file.name()), file_(std::move(file)) {}
    ~StagedChunk() override {
      if (!placed_) Discard();
      if (stream_ != 0) store_.EndStream(row_, index_, stream_);
    }
    StagedChunk(const StagedChunk&) = delete;
    StagedChunk& operator=(const StagedChunk&) = delete;

    // Each window of bytes written starts for the disk at once, so that the flush at Finish finds
    // little left to write while the rest of the body was still coming in.
    base::Status Write(std::span<const uint8_t> piece) override {
      if (store_.Superseded(row_, index_, stream_)) return base::Err(kErrSuperseded);
      hash_.Update(piece);
      ZUVI_RETURN_IF_ERROR(file_.Write(piece));
      // Only a hint: the flush makes the bytes durable either way.
      writeback_.Wrote(file_, static_cast<int64_t>(piece.size()));
      return {};
    }

    // The bytes take the chunk's place unless it is committed by then (kErrConflict); the put's
    // hash is kept for the commit.
    base::Status Finish(const base::Context& ctx) override {
      ZUVI_RETURN_IF_ERROR(Close());
      ZUVI_ASSIGN_OR_RETURN(relaycrypto::Hash32 sha256, hash_.Final());
      {
        std::lock_guard lock(store_.ChunkLock(row_, index_));
        if (store_.Superseded(row_, index_, stream_)) return base::Err(kErrSuperseded);
        ZUVI_RETURN_IF_ERROR(PlaceLocked(ctx));
        std::lock_guard hashes(store_.hashes_mu_);
        store_.put_hashes_[{row_, index_}] = sha256;
      }
      return store_.SyncRowDir(row_);
    }

    // Flushes and closes the temporary.
    base::Status Close() {
      base::Status st = file_.Sync();
      if (base::Status closed = file_.Close(); st && !closed) st = std::move(closed);
      return st;
    }

    // Renames the closed temporary over the chunk's name; kErrConflict for a committed chunk,
    // kErrNotFound once its transfer is gone (an upload that outlived a delete leaves no file
    // behind). The rename is made durable by a sync of the folder.
    // REQUIRES: the chunk's ChunkLock held.
    base::Status PlaceLocked(const base::Context& ctx) {
      if (base::Status st = store_.Uncommitted(ctx, row_, index_); !st) {
        if (st.error().Is(kErrNotFound)) {
          // No put takes its place any more: the folder goes with the temporary, unless another
          // staged one is in it still (which goes the same way).
          Discard();
          std::error_code ec;
          std::filesystem::remove(std::filesystem::path(path_).parent_path(), ec);
        }
        return st;
      }
      if (base::Status renamed = base::Rename(path_, store_.ChunkPath(row_, index_).string());
          !renamed) {
        // Its folder was set aside meanwhile: the transfer went after the look above.
        ZUVI_RETURN_IF_ERROR(store_.Uncommitted(ctx, row_, index_));
        return renamed;
      }
      placed_ = true;
      return {};
    }

    uint64_t stream_ = 0;  // one of StreamChunk's, its number in streams_; 0: a put's

   private:
    // Closes and removes the temporary, once.
    void Discard() {
      if (discarded_) return;
      discarded_ = true;
      (void)file_.Close();
      if (base::Status gone = base::Remove(path_); !gone && !gone.error().Is(base::kErrNotExist)) {
        std::fprintf(stderr, "zuvi-relay: cannot remove an unfinished chunk upload: %s\n",
                     gone.error().message().c_str());
      }
    }

    SqliteStore& store_;
    const int64_t row_;
    const int64_t index_;
    const std::string path_;
    base::File file_;
    PieceHash hash_;
    platform::WritebackWindows writeback_{kWritebackWindowBytes};
    bool placed_ = false;
    bool discarded_ = false;
  };

  // A temporary for a chunk's bytes in its transfer's folder; a new folder is made durable with
  // the puts beside it.
  // A folder that goes between its look and the temporary's creation (its transfer's put that
  // outlived it removed it) is made again: that put too then finds the transfer gone.
  base::Result<std::unique_ptr<StagedChunk>> Stage(int64_t row, int64_t index) {
    const std::string dir = (chunks_ / std::to_string(row)).string();
    for (int attempt = 0;; ++attempt) {
      if (!base::Stat(dir)) {
        if (base::Status made = base::Mkdir(dir, 0700);
            !made && !made.error().Is(base::kErrExist)) {
          return base::Err(std::move(made).error());
        }
        ZUVI_RETURN_IF_ERROR(dir_syncs_.Sync(chunks_.string()));
      }
      base::Result<base::File> tmp = base::CreateStagingFile(dir, ".put-");
      if (!tmp && tmp.error().Is(base::kErrNotExist) && attempt == 0) continue;
      if (!tmp) return base::Err(std::move(tmp).error());
      return std::make_unique<StagedChunk>(*this, row, index, std::move(*tmp));
    }
  }

  base::Status SyncRowDir(int64_t row) {
    return dir_syncs_.Sync((chunks_ / std::to_string(row)).string());
  }

  void EndStream(int64_t row, int64_t index, uint64_t stream) {
    std::lock_guard lock(streams_mu_);
    auto it = streams_.find({row, index});
    if (it != streams_.end() && it->second == stream) streams_.erase(it);
  }
  // Whether a newer writer of the chunk was opened since stream (0: a put's, never).
  bool Superseded(int64_t row, int64_t index, uint64_t stream) {
    if (stream == 0) return false;
    std::lock_guard lock(streams_mu_);
    auto it = streams_.find({row, index});
    return it == streams_.end() || it->second != stream;
  }

  // Marks a chunk committed with its event in one transaction; a committed chunk is never put
  // again, so its put hash goes.
  // REQUIRES: the chunk's ChunkLock held.
  base::Status MarkLocked(const base::Context& ctx, int64_t row, int64_t index,
                          const NewEvent& event) {
    ZUVI_RETURN_IF_ERROR(WithTx(
        ctx,
        [&](sqldb::Tx& tx) -> base::Status {
          ZUVI_RETURN_IF_ERROR(Status(tx.Exec(ctx, kMarkCommitted, row, index)));
          return Status(
              tx.Exec(ctx, kAppendEvent, event.mailbox, event.transfer_id, event.kind, event.data));
        },
        kWrite));
    ForgetHashes(row, index, index + 1);
    return {};
  }

  // Every write takes its turn first (write_turns.h).
  template <typename... A>
  base::Result<sqldb::ExecResult> Exec(const base::Context& ctx, const sqldb::Sql& sql,
                                       const A&... args) {
    ZUVI_ASSIGN_OR_RETURN(WriteTurns::Turn turn, turns_.Take(ctx));
    return db_->Exec(ctx, sql, args...);
  }
  base::Status WithTx(const base::Context& ctx, const std::function<base::Status(sqldb::Tx&)>& fn,
                      sqldb::TxOptions options) {
    ZUVI_ASSIGN_OR_RETURN(WriteTurns::Turn turn, turns_.Take(ctx));
    return db_->WithTx(ctx, fn, options);
  }

  // Events whose transfer went another way (a database older than events' transfers), looked
  // for by reading and deleted a bounded batch per transaction; whether any were.
  base::Result<bool> DeleteOrphanEvents(const base::Context& ctx) {
    bool any = false;
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(
          int64_t found,
          db_->QueryInt64(ctx, sqldb::Sql("SELECT EXISTS (SELECT 1 FROM events WHERE ") +
                                   kOrphanEvent + sqldb::Sql(")")));
      if (found == 0) return any;
      ZUVI_ASSIGN_OR_RETURN(
          auto r, Exec(ctx, sqldb::Sql("DELETE FROM events WHERE seq IN (SELECT seq FROM events"
                                       " WHERE ") +
                                kOrphanEvent + sqldb::Sql(" LIMIT 256)")));
      any = any || r.changes > 0;
      if (r.changes == 0) return any;
    }
  }

  // A transfer row with its chunk marks and events, and its part of its mailbox's holdings; its
  // files go on the reclaimer's list, and leave their place after the commit.
  static base::Status DeleteRow(const base::Context& ctx, sqldb::Tx& tx, int64_t row) {
    // Found through the index of the transfer's events, not by a look at every event.
    ZUVI_RETURN_IF_ERROR(Status(tx.Exec(ctx,
                                        "DELETE FROM events WHERE (mailbox, transfer_id) ="
                                        " (SELECT mailbox, transfer_id FROM transfers WHERE"
                                        " row = ?)",
                                        row)));
    ZUVI_RETURN_IF_ERROR(Status(tx.Exec(ctx, kReclaimChunks, row)));
    ZUVI_RETURN_IF_ERROR(Status(tx.Exec(ctx, "DELETE FROM chunks WHERE row = ?", row)));
    ZUVI_RETURN_IF_ERROR(Status(tx.Exec(ctx, kAddHolding, row, int64_t{-1}, int64_t{-1})));
    return Status(tx.Exec(ctx, "DELETE FROM transfers WHERE row = ?", row));
  }

  base::Status LoadChunks(const base::Context& ctx, TransferRecord& t) {
    t.committed.assign(static_cast<size_t>(t.total_chunks), 0);
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows,
                          db_->Query(ctx, "SELECT idx FROM chunks WHERE row = ?", t.row));
    while (rows.Next()) {
      const int64_t i = rows.Int64(0);
      if (i >= 0 && i < t.total_chunks) t.committed[static_cast<size_t>(i)] = 1;
    }
    return rows.Err();
  }

  base::Result<TransferRecord> One(const base::Context& ctx, base::Result<sqldb::Rows> q,
                                   Marks marks) {
    if (!q) return base::Err(std::move(q).error());
    std::optional<TransferRecord> t;
    if (q->Next()) t = ReadTransfer(*q);
    ZUVI_RETURN_IF_ERROR(q->Err());
    ZUVI_RETURN_IF_ERROR(q->Close());
    if (!t) return base::Err(kErrNotFound);
    if (marks == Marks::kAll) ZUVI_RETURN_IF_ERROR(LoadChunks(ctx, *t));
    return std::move(*t);
  }

  // Whether a chunk may take bytes: kErrConflict when it is committed, kErrNotFound when its
  // transfer is gone or acknowledged (its chunks were freed).
  base::Status Uncommitted(const base::Context& ctx, int64_t row, int64_t index) {
    ZUVI_ASSIGN_OR_RETURN(
        int64_t state,
        db_->QueryInt64(ctx,
                        "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM transfers WHERE row = ?1"
                        " AND acked = 0) THEN 2 WHEN EXISTS (SELECT 1 FROM chunks WHERE"
                        " row = ?1 AND idx = ?2) THEN 1 ELSE 0 END",
                        row, index));
    if (state == 2) return base::Err(kErrNotFound);
    if (state == 1) return base::Err(kErrConflict);
    return {};
  }
  // Orders the puts and commits of one chunk; the process that opened the store is its only
  // writer of chunk files.
  std::mutex& ChunkLock(int64_t row, int64_t index) {
    const auto key = static_cast<uint64_t>(row) * 31 + static_cast<uint64_t>(index);
    return chunk_locks_[key % chunk_locks_.size()];
  }

  std::filesystem::path ChunkPath(int64_t row, int64_t index) const {
    return chunks_ / std::to_string(row) / std::to_string(index);
  }
  // The folder of a row's chunk files once the reclaimer has it: no read finds them there.
  std::filesystem::path RetiredPath(int64_t row) const {
    return chunks_ / (std::to_string(row) + ".gone");
  }

  // A row's chunk files leave their place at once (one rename, however many they are), for the
  // reclaimer to remove. A rename that fails leaves them to be removed here, as they were before.
  // REQUIRES: the row is on the reclaimer's list, durably.
  void RetireChunkFiles(int64_t row) {
    ForgetHashes(row, 0, std::numeric_limits<int64_t>::max());
    std::error_code ec;
    std::filesystem::rename(chunks_ / std::to_string(row), RetiredPath(row), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      std::fprintf(stderr, "zuvi-relay: cannot set a transfer's chunk files aside: %s\n",
                   ec.message().c_str());
      std::filesystem::remove_all(chunks_ / std::to_string(row), ec);
    }
    reclaimer_->Wake();
  }

  // The chunk files of a few transfers on the reclaimer's list removed, and the transfers taken
  // off it; true when there were any (more may be left). Rows are never reused (AUTOINCREMENT),
  // so a folder of one is never written again but by a put that outlived its transfer, whose
  // bytes do not take their place (PlaceLocked).
  base::Result<bool> ReclaimPass(const base::Context& ctx) {
    std::vector<int64_t> rows;
    {
      ZUVI_ASSIGN_OR_RETURN(
          sqldb::Rows listed,
          db_->Query(ctx, "SELECT row FROM chunk_reclaims ORDER BY row LIMIT 16"));
      while (listed.Next()) rows.push_back(listed.Int64(0));
      ZUVI_RETURN_IF_ERROR(listed.Err());
    }
    for (int64_t row : rows) {
      for (const std::filesystem::path& dir : {RetiredPath(row), chunks_ / std::to_string(row)}) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (ec) {
          return base::Err("relay store: cannot remove the chunks of a transfer (" + dir.string() +
                           "): " + ec.message());
        }
      }
      ZUVI_RETURN_IF_ERROR(Status(Exec(ctx, "DELETE FROM chunk_reclaims WHERE row = ?", row)));
    }
    return !rows.empty();
  }

  // The SHA-256 of a chunk's stored bytes: the one taken when they were put, else (put before
  // the store was opened) of the bytes read back.
  // REQUIRES: the chunk's ChunkLock held.
  base::Result<relaycrypto::Hash32> StoredHash(const base::Context& ctx, int64_t row,
                                               int64_t index) {
    {
      std::lock_guard hashes(hashes_mu_);
      if (auto it = put_hashes_.find({row, index}); it != put_hashes_.end()) return it->second;
    }
    ZUVI_ASSIGN_OR_RETURN(std::string bytes, GetChunk(ctx, row, index));
    return relaycrypto::Sha256(bytes);
  }
  // Drops the put hashes of a row's chunks in [from, to).
  void ForgetHashes(int64_t row, int64_t from, int64_t to) {
    std::lock_guard hashes(hashes_mu_);
    put_hashes_.erase(put_hashes_.lower_bound({row, from}), put_hashes_.lower_bound({row, to}));
  }

  std::unique_ptr<sqldb::DB> db_;
  std::filesystem::path chunks_;
  const int64_t block_bytes_;
  std::array<std::mutex, 64> chunk_locks_;
  std::string wal_;   // the database's WAL file
  std::string boot_;  // the machine's boot, "" when unknown
  SyncGroup wal_syncs_;
  SyncGroup dir_syncs_;
  WriteTurns turns_;

  std::mutex hashes_mu_;
  // (row, index) -> the SHA-256 of the bytes last put there by this process, until committed.
  std::map<std::pair<int64_t, int64_t>, relaycrypto::Hash32> put_hashes_;  // GUARDED_BY(hashes_mu_)

  std::mutex streams_mu_;
  // The chunks StreamChunk has a writer open for, each with its newest writer's number.
  std::map<std::pair<int64_t, int64_t>, uint64_t> streams_;  // GUARDED_BY(streams_mu_)
  uint64_t last_stream_ = 0;                                 // GUARDED_BY(streams_mu_)

  // A key revoked: every stream looks at its key again.
  void Changed() {
    ChangeFn fn;
    {
      std::lock_guard lock(change_mu_);
      fn = on_change_;
    }
    if (fn) fn("");
  }

  std::mutex change_mu_;
  ChangeFn on_change_;  // GUARDED_BY(change_mu_)

  std::unique_ptr<BackgroundWorker> reclaimer_;  // once started, until the store goes

  std::mutex nonce_mu_;
  // Signer -> the fence it had in another boot: its requests signed up to there are refused.
  std::map<std::string, int64_t, std::less<>> fenced_;
  // Signer -> its fence written in this boot, durable.
  std::map<std::string, int64_t, std::less<>> durable_until_;
  int64_t next_prune_ms_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<Store>> OpenSqliteStore(const std::filesystem::path& path,
                                                     std::optional<std::string> boot) {
  sqldb::Options o;
  o.path = path;
  o.journal_mode_wal = true;
  o.synchronous = sqldb::Synchronous::kNormal;
  o.max_open = static_cast<int>(kSqliteLanes.control + kSqliteLanes.bulk) + 1;  // and the reclaimer
  // Every connection stays open once made. With fewer kept idle than the uploads and downloads
  // use at once, each request found none idle, opened one (reading the schema and preparing its
  // statements anew) and closed it after.
  o.max_idle = o.max_open;
  ZUVI_ASSIGN_OR_RETURN(auto db, sqldb::DB::Open(o));
  ZUVI_RETURN_IF_ERROR(CreateSqliteSchema(*db));
  // Key hashes and the storage secret are the relay's own: readable by its user only.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::permissions(
        path.string() + suffix,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  }
  const std::filesystem::path chunks = path.parent_path() / "chunks";
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(chunks.string(), 0700));
  ZUVI_ASSIGN_OR_RETURN(int64_t block_bytes, platform::AllocationBytes(chunks.string()));
  auto store =
      std::make_unique<SqliteStore>(std::move(db), chunks, block_bytes, path.string() + "-wal",
                                    boot.value_or(platform::BootId()));
  ZUVI_RETURN_IF_ERROR(store->LoadFences(base::Context::Background()));
  ZUVI_RETURN_IF_ERROR(store->Durable());
  store->StartReclaiming();
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace zuvi::relay
