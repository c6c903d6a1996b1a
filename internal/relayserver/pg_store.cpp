// The relay's state in one PostgreSQL database, shared by every relay process that opens it:
// chunk bytes are rows of their own, and each appended event is announced with NOTIFY, which a
// listening connection of every process turns into OnChange calls for its mailbox; so is each key
// revoked, for every mailbox.
#include <libpq-fe.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/random.h"
#include "internal/relayserver/background_worker.h"
#include "internal/relayserver/pg_exec.h"
#include "internal/relayserver/pg_pool.h"
#include "internal/relayserver/store.h"
#include "platform/readable_wait.h"

namespace zuvi::relay {
namespace {

constexpr std::string_view kPgChannel = "zuvi_relay_events";
// An event appended, and its mailbox named to the listeners when the transaction commits.
constexpr std::string_view kPgAppendEvent =
    "WITH e AS (INSERT INTO events(mailbox, transfer_id, kind, data) VALUES"
    " ($1, $2, $3, $4) RETURNING seq) SELECT seq, pg_notify($5, $1) FROM e";
// Taken in an append's transaction before its number is drawn, and held until it commits: the
// appends to one mailbox take turns, so that its events commit in the order of their numbers and
// a reader that saw one has seen every earlier one. Otherwise two appends could commit the other
// way round, and a stream reading between the two commits would move past the lower number for
// good. The lock's two keys keep it apart from kPgSchemaLock's one; mailboxes whose hashes
// meet only wait for each other.
constexpr std::string_view kPgMailboxEventsLock =
    "SELECT pg_advisory_xact_lock(4242002, hashtext($1))";
// Taken in a create's transaction: the creates of one access key (or of one mailbox that
// counts against none yet) take turns at its room.
constexpr std::string_view kPgKeyRoomLock =
    "SELECT pg_advisory_xact_lock(4242003, hashtext(COALESCE((SELECT NULLIF(access_key, '')"
    " FROM mailboxes WHERE id = $1), 'mailbox:' || $1)))";
// What the transfers of the access key that opened mailbox $1 take on disk, at most: each its
// record (the envelope and $2 bytes of row, announcement and indexes) and $3 bytes of mark and
// event per chunk; until acknowledged also its chunks' bytes, kept out of line in pieces of about
// 2 KB, four to a page, with an index entry each (a $4th more, at most), and the part of a page
// each chunk's last piece leaves. An acknowledged transfer's chunks are gone; its record stays
// until it is swept. Read from the holdings, a row per mailbox of the key (kPgHoldings).
constexpr std::string_view kPgHeldBytes =
    "SELECT COALESCE(SUM(envelope_bytes + transfers * $2 + chunks * $3 + open_bytes +"
    " open_bytes / $4 + open_chunks * 8192), 0) FROM mailbox_holdings"
    " WHERE mailbox = $1 OR mailbox IN (SELECT id FROM mailboxes WHERE access_key <> '' AND"
    " access_key = (SELECT access_key FROM mailboxes WHERE id = $1))";
// Adds the rows of (mailbox, envelope_bytes, transfers, chunks, open_transfers, open_bytes,
// open_chunks) an INSERT gives to the holdings (kPgHoldings) already there.
constexpr std::string_view kPgAddHoldings =
    " ON CONFLICT(mailbox) DO UPDATE SET"
    " envelope_bytes = mailbox_holdings.envelope_bytes + excluded.envelope_bytes,"
    " transfers = mailbox_holdings.transfers + excluded.transfers,"
    " chunks = mailbox_holdings.chunks + excluded.chunks,"
    " open_transfers = mailbox_holdings.open_transfers + excluded.open_transfers,"
    " open_bytes = mailbox_holdings.open_bytes + excluded.open_bytes,"
    " open_chunks = mailbox_holdings.open_chunks + excluded.open_chunks";
// Deletes the transfers cond picks (of transfers t) with their chunk marks (ON DELETE CASCADE),
// their events and their part of their mailboxes' holdings, and leaves the chunk bytes of the
// unacknowledged ones to the reclaimer (an acknowledged one's are left to it already); selects
// their rows.
std::string PgDeleteTransfers(std::string_view cond) {
  return "WITH d AS (DELETE FROM transfers t WHERE " + std::string(cond) +
         " RETURNING t.row_id, t.mailbox, t.transfer_id, octet_length(t.envelope) AS env,"
         " t.total_chunks AS chunks, t.chunk_size, CASE WHEN t.acked THEN 0 ELSE 1 END AS open,"
         " CASE WHEN t.acked THEN 0 ELSE t.total_bytes END AS open_bytes,"
         " CASE WHEN t.acked THEN 0 ELSE t.total_chunks END AS open_chunks),"
         " e AS (DELETE FROM events ev USING d WHERE ev.mailbox = d.mailbox AND"
         " ev.transfer_id = d.transfer_id),"
         " r AS (INSERT INTO chunk_reclaims SELECT row_id, chunk_size FROM d WHERE open = 1"
         " ON CONFLICT DO NOTHING),"
         " h AS (INSERT INTO mailbox_holdings SELECT mailbox, -SUM(env), -COUNT(*), -SUM(chunks),"
         " -SUM(open), -SUM(open_bytes), -SUM(open_chunks) FROM d GROUP BY mailbox" +
         std::string(kPgAddHoldings) + ") SELECT row_id FROM d";
}
// The stored bytes of chunk $2 of transfer $1 while it is neither acknowledged nor deleted (its
// bytes may stay a while after, until they are reclaimed); c.bytes is the chunk's.
constexpr std::string_view kPgLiveChunk =
    " FROM chunk_bytes c JOIN transfers t ON t.row_id = c.row_id AND NOT t.acked"
    " WHERE c.row_id = $1 AND c.idx = $2";
constexpr int64_t kPgRecordBytes = 1024;
constexpr int64_t kPgChunkRecordBytes = 256;
constexpr int64_t kPgOverheadDivisor = 16;
// The calls a store serves at once. The database took chunks of 256 KiB fastest from about 16
// clients at once on the machine it was measured on: 8 wrote 5 to 10 % less, 32 and 64 no more
// (bench/relay_store_bench.cpp). The control calls have lanes of their own beside them.
constexpr StoreLanes kPgLanes{.control = 4, .bulk = 16};
// What the reclaimer deletes of the chunk bytes a transfer left, at most, in one statement, and
// what that statement may take.
constexpr int64_t kPgReclaimBatchBytes = 16 << 20;
constexpr int64_t kPgReclaimStatementMs = 60'000;
constexpr int64_t kPgListenRetryMs = 1000;
// Taken while the schema is created, so that relay processes starting together do not race on
// CREATE TABLE IF NOT EXISTS.
constexpr std::string_view kPgSchemaLock = "4242001";

constexpr std::string_view kPgSchema =
    "CREATE TABLE IF NOT EXISTS access_keys(hash TEXT PRIMARY KEY, expires_ms BIGINT NOT NULL,"
    " revoked BOOLEAN NOT NULL DEFAULT FALSE);"
    "CREATE TABLE IF NOT EXISTS mailboxes(id TEXT PRIMARY KEY, owner_device TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS senders(mailbox TEXT NOT NULL, token_hash TEXT NOT NULL,"
    " max_bytes BIGINT NOT NULL, PRIMARY KEY(mailbox, token_hash));"
    "CREATE TABLE IF NOT EXISTS transfers(row_id BIGSERIAL PRIMARY KEY, mailbox TEXT NOT NULL,"
    " transfer_id TEXT NOT NULL, sender_token TEXT NOT NULL, sig TEXT NOT NULL,"
    " envelope TEXT NOT NULL, total_chunks BIGINT NOT NULL, chunk_size BIGINT NOT NULL,"
    " total_bytes BIGINT NOT NULL, expires_ms BIGINT NOT NULL, created_ms BIGINT NOT NULL,"
    " reserved BOOLEAN NOT NULL, acked BOOLEAN NOT NULL DEFAULT FALSE,"
    " upload_mode TEXT NOT NULL, UNIQUE(mailbox, transfer_id));"
    "CREATE TABLE IF NOT EXISTS chunk_marks(row_id BIGINT NOT NULL REFERENCES transfers(row_id)"
    " ON DELETE CASCADE, idx BIGINT NOT NULL, PRIMARY KEY(row_id, idx));"
    "CREATE TABLE IF NOT EXISTS chunk_bytes(row_id BIGINT NOT NULL, idx BIGINT NOT NULL,"
    " bytes BYTEA NOT NULL, PRIMARY KEY(row_id, idx));"
    "CREATE TABLE IF NOT EXISTS nonces(nonce TEXT PRIMARY KEY, seen_ms BIGINT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events(seq BIGSERIAL PRIMARY KEY, mailbox TEXT NOT NULL,"
    " kind TEXT NOT NULL, data TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_mailbox ON events(mailbox, seq);"
    "CREATE TABLE IF NOT EXISTS secrets(name TEXT PRIMARY KEY, value BYTEA NOT NULL);"
    // Databases made before mailboxes counted against their access key and events belonged to
    // their transfer; an old event learns its transfer from its data.
    "ALTER TABLE mailboxes ADD COLUMN IF NOT EXISTS access_key TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX IF NOT EXISTS mailboxes_key ON mailboxes(access_key);"
    "ALTER TABLE events ADD COLUMN IF NOT EXISTS transfer_id TEXT;"
    "UPDATE events SET transfer_id = COALESCE(data::json->>'transfer_id', '')"
    " WHERE transfer_id IS NULL;"
    "ALTER TABLE events ALTER COLUMN transfer_id SET DEFAULT '';"
    "ALTER TABLE events ALTER COLUMN transfer_id SET NOT NULL;"
    "CREATE INDEX IF NOT EXISTS events_transfer ON events(mailbox, transfer_id);"
    // Chunk bytes kept out of line and uncompressed (ciphertext does not compress), so that a
    // piece of a chunk is read without the rest of it (a storage GET reads one piece at a time).
    // Bytes stored before stay as they were; the table is altered only when it must be.
    "DO $$ BEGIN IF (SELECT attstorage FROM pg_attribute WHERE attrelid = 'chunk_bytes'::regclass"
    " AND attname = 'bytes') <> 'e' THEN"
    " ALTER TABLE chunk_bytes ALTER COLUMN bytes SET STORAGE EXTERNAL; END IF; END $$;"
    // The chunk bytes an acknowledged or deleted transfer left, by its row and the size of its
    // chunks, which the reclaimer deletes a batch at a time: deleted with the transfer, out of line
    // in pieces of 2 KB, a gigabyte of them took longer than a request may. So they no longer go
    // with their transfer (a database made before drops the cascade that took them).
    "CREATE TABLE IF NOT EXISTS chunk_reclaims(row_id BIGINT PRIMARY KEY,"
    " chunk_size BIGINT NOT NULL);"
    "DO $$ DECLARE c TEXT; BEGIN FOR c IN SELECT conname FROM pg_constraint WHERE"
    " conrelid = 'chunk_bytes'::regclass AND contype = 'f' LOOP"
    " EXECUTE 'ALTER TABLE chunk_bytes DROP CONSTRAINT ' || quote_ident(c); END LOOP; END $$;"
    // What each mailbox's transfers hold (kPgHeldBytes), kept up to date in the transaction of
    // every insert, acknowledgement and delete: the sums of the envelopes' bytes, the transfers
    // and their chunks, and of the unacknowledged ones, their count, sealed bytes and chunks. A
    // database made before they were kept gets them from its transfers, once.
    "DO $$ BEGIN IF to_regclass('mailbox_holdings') IS NULL THEN"
    " CREATE TABLE mailbox_holdings(mailbox TEXT PRIMARY KEY, envelope_bytes BIGINT NOT NULL,"
    " transfers BIGINT NOT NULL, chunks BIGINT NOT NULL, open_transfers BIGINT NOT NULL,"
    " open_bytes BIGINT NOT NULL, open_chunks BIGINT NOT NULL);"
    " INSERT INTO mailbox_holdings SELECT mailbox, SUM(octet_length(envelope)), COUNT(*),"
    " SUM(total_chunks), SUM(CASE WHEN acked THEN 0 ELSE 1 END),"
    " SUM(CASE WHEN acked THEN 0 ELSE total_bytes END),"
    " SUM(CASE WHEN acked THEN 0 ELSE total_chunks END) FROM transfers GROUP BY mailbox;"
    " END IF; END $$;";

constexpr std::string_view kPgTransferColumns =
    "SELECT row_id, mailbox, transfer_id, sender_token, sig, envelope, total_chunks, chunk_size,"
    " total_bytes, expires_ms, created_ms, reserved, acked, upload_mode FROM transfers ";

TransferRecord ReadPgTransfer(const PgRows& r, int i) {
  TransferRecord t;
  t.row = r.Int(i, 0);
  t.mailbox = r.Text(i, 1);
  t.transfer_id = r.Text(i, 2);
  t.sender_token_hash = r.Text(i, 3);
  t.sig = r.Text(i, 4);
  t.envelope_json = r.Text(i, 5);
  t.total_chunks = r.Int(i, 6);
  t.chunk_size = r.Int(i, 7);
  t.total_bytes = r.Int(i, 8);
  t.expires_ms = r.Int(i, 9);
  t.created_ms = r.Int(i, 10);
  t.reserved = r.Bool(i, 11);
  t.acked = r.Bool(i, 12);
  t.upload_mode = r.Text(i, 13);
  return t;
}

class PgStore final : public Store {
 public:
  using Store::CreateTransfer;
  explicit PgStore(std::string conninfo, std::unique_ptr<platform::ReadableWait> wake)
      : conninfo_(conninfo),
        // One more for the reclaimer.
        pool_(std::move(conninfo), kPgLanes.control + kPgLanes.bulk + 1),
        wake_(std::move(wake)) {
    std::tie(listen_ctx_, stop_listening_) = base::WithCancel(base::Context::Background());
  }

  ~PgStore() override {
    reclaimer_.reset();
    stopping_.store(true);
    stop_listening_();
    wake_->Wake();
    if (listener_.joinable()) listener_.join();
  }

  base::Status Init() {
    const base::Context ctx = base::Context::Background();
    ZUVI_ASSIGN_OR_RETURN(auto c, pool_.Take(base::Context::Background()));
    ZUVI_RETURN_IF_ERROR(Status(PgExec(ctx, c.get(), "BEGIN", {})));
    base::Status st = [&]() -> base::Status {
      ZUVI_RETURN_IF_ERROR(Status(PgExec(
          ctx, c.get(), "SELECT pg_advisory_xact_lock(" + std::string(kPgSchemaLock) + ")", {})));
      // Several statements in one string go through the simple query protocol.
      PGresult* raw = PQexec(c.get(), std::string(kPgSchema).c_str());
      const bool created = PQresultStatus(raw) == PGRES_COMMAND_OK;
      PQclear(raw);
      if (!created) return base::Err(PgError("create the schema", c.get()));
      return {};
    }();
    if (!st) {
      (void)PgExec(ctx, c.get(), "ROLLBACK", {});
      return st;
    }
    return Status(PgExec(ctx, c.get(), "COMMIT", {}));
  }

  // From now on what acks and deletes leave is reclaimed, and first what a relay sharing the
  // database left when it stopped.
  void StartReclaiming() {
    reclaimer_ = std::make_unique<BackgroundWorker>(
        "reclaim the chunks of acknowledged and deleted transfers",
        [this](const base::Context& ctx) { return ReclaimPass(ctx); });
  }

  base::Status AddKey(const base::Context& ctx, std::string_view hash,
                      int64_t expires_ms) override {
    return Run(ctx,
               "INSERT INTO access_keys(hash, expires_ms, revoked) VALUES ($1, $2, FALSE)"
               " ON CONFLICT(hash) DO UPDATE SET expires_ms = excluded.expires_ms,"
               " revoked = FALSE",
               {hash, expires_ms});
  }

  // Announced like an appended event, so that the streams of every relay sharing the database
  // look at their keys.
  base::Result<bool> RevokeKey(const base::Context& ctx, std::string_view hash) override {
    ZUVI_ASSIGN_OR_RETURN(
        PgRows r, Query(ctx,
                        "WITH r AS (UPDATE access_keys SET revoked = TRUE WHERE hash = $1 AND NOT"
                        " revoked RETURNING hash) SELECT pg_notify($2, '') FROM r",
                        {hash, kPgChannel}));
    return r.rows() > 0;
  }

  base::Result<bool> KeyValid(const base::Context& ctx, std::string_view hash,
                              int64_t now_ms) override {
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx,
                                          "SELECT 1 FROM access_keys WHERE hash = $1 AND NOT"
                                          " revoked AND (expires_ms <= 0 OR expires_ms > $2)",
                                          {hash, now_ms}));
    return r.rows() > 0;
  }

  base::Status RecordOwner(const base::Context& ctx, std::string_view mailbox,
                           std::string_view owner_device_id, std::string_view access_key_hash,
                           int64_t max_mailboxes) override {
    // A mailbox recorded before it counted against a key takes this one's.
    ZUVI_ASSIGN_OR_RETURN(PgRows known,
                          Query(ctx,
                                "UPDATE mailboxes SET access_key = CASE access_key WHEN '' THEN"
                                " $1 ELSE access_key END WHERE id = $2",
                                {access_key_hash, mailbox}));
    if (known.Changed() > 0) return {};
    ZUVI_ASSIGN_OR_RETURN(
        PgRows added,
        Query(ctx,
              "INSERT INTO mailboxes(id, owner_device, access_key) SELECT $1, $2, $3 WHERE"
              " (SELECT COUNT(*) FROM mailboxes WHERE access_key = $3) < $4"
              " ON CONFLICT(id) DO NOTHING",
              {mailbox, owner_device_id, access_key_hash, max_mailboxes}));
    if (added.Changed() > 0) return {};
    // Recorded meanwhile by another relay, or the key's mailboxes are all taken.
    ZUVI_ASSIGN_OR_RETURN(PgRows there,
                          Query(ctx, "SELECT 1 FROM mailboxes WHERE id = $1", {mailbox}));
    if (there.rows() > 0) return {};
    return base::Err(kErrLimit);
  }

  base::Result<bool> MailboxRoom(const base::Context& ctx, std::string_view mailbox,
                                 std::string_view access_key_hash, int64_t max_mailboxes) override {
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx,
                                          "SELECT EXISTS (SELECT 1 FROM mailboxes WHERE id = $1)"
                                          " OR (SELECT COUNT(*) FROM mailboxes WHERE"
                                          " access_key = $2) < $3",
                                          {mailbox, access_key_hash, max_mailboxes}));
    return r.Bool(0, 0);
  }

  base::Result<std::string> OwnerDevice(const base::Context& ctx,
                                        std::string_view mailbox) override {
    ZUVI_ASSIGN_OR_RETURN(
        PgRows r, Query(ctx, "SELECT owner_device FROM mailboxes WHERE id = $1", {mailbox}));
    if (r.rows() == 0) return base::Err(kErrNotFound);
    return r.Text(0, 0);
  }

  base::Result<bool> UseNonce(const base::Context& ctx, std::string_view signer,
                              std::string_view nonce_text, int64_t, int64_t now_ms,
                              int64_t since_ms) override {
    const std::string nonce = std::string(signer) + ":" + std::string(nonce_text);
    ZUVI_RETURN_IF_ERROR(Run(ctx, "DELETE FROM nonces WHERE seen_ms < $1", {since_ms}));
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx,
                                          "INSERT INTO nonces(nonce, seen_ms) VALUES ($1, $2)"
                                          " ON CONFLICT(nonce) DO NOTHING",
                                          {nonce, now_ms}));
    return r.Changed() > 0;
  }

  base::Status PutSender(const base::Context& ctx, std::string_view mailbox,
                         std::string_view token_hash, int64_t max_bytes) override {
    return Run(ctx,
               "INSERT INTO senders(mailbox, token_hash, max_bytes) VALUES ($1, $2, $3)"
               " ON CONFLICT(mailbox, token_hash) DO UPDATE SET max_bytes = excluded.max_bytes",
               {mailbox, token_hash, max_bytes});
  }

  base::Result<bool> DeleteSender(const base::Context& ctx, std::string_view mailbox,
                                  std::string_view token_hash) override {
    ZUVI_ASSIGN_OR_RETURN(PgRows r,
                          Query(ctx, "DELETE FROM senders WHERE mailbox = $1 AND token_hash = $2",
                                {mailbox, token_hash}));
    return r.Changed() > 0;
  }

  base::Result<int64_t> SenderMaxBytes(const base::Context& ctx, std::string_view mailbox,
                                       std::string_view token_hash) override {
    ZUVI_ASSIGN_OR_RETURN(
        PgRows r, Query(ctx, "SELECT max_bytes FROM senders WHERE mailbox = $1 AND token_hash = $2",
                        {mailbox, token_hash}));
    if (r.rows() == 0) return base::Err(kErrNotFound);
    return r.Int(0, 0);
  }

  // The transfer and its place in the key's room, in one transaction; the creates of one key
  // (of one mailbox, before it counts against a key) take turns, so two cannot both take the
  // last room.
  base::Result<int64_t> CreateTransfer(const base::Context& ctx, const TransferRecord& t,
                                       int64_t max_held_bytes) override {
    int64_t row = 0;
    ZUVI_RETURN_IF_ERROR(InTx(ctx, [&](PGconn* c) -> base::Status {
      ZUVI_RETURN_IF_ERROR(Status(PgExec(ctx, c, kPgKeyRoomLock, {t.mailbox})));
      ZUVI_ASSIGN_OR_RETURN(
          PgRows r,
          PgExec(ctx, c,
                 "INSERT INTO transfers(mailbox, transfer_id, sender_token, sig, envelope,"
                 " total_chunks, chunk_size, total_bytes, expires_ms, created_ms, reserved,"
                 " upload_mode) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)"
                 " ON CONFLICT(mailbox, transfer_id) DO NOTHING RETURNING row_id",
                 {t.mailbox, t.transfer_id, t.sender_token_hash, t.sig, t.envelope_json,
                  t.total_chunks, t.chunk_size, t.total_bytes, t.expires_ms, t.created_ms,
                  t.reserved, t.upload_mode}));
      if (r.rows() == 0) return base::Err(kErrConflict);
      row = r.Int(0, 0);
      ZUVI_RETURN_IF_ERROR(Status(
          PgExec(ctx, c,
                 "INSERT INTO mailbox_holdings VALUES ($1, octet_length($2), 1, $3, 1, $4, $3)" +
                     std::string(kPgAddHoldings),
                 {t.mailbox, t.envelope_json, t.total_chunks, t.total_bytes})));
      ZUVI_ASSIGN_OR_RETURN(PgRows held, PgExec(ctx, c, kPgHeldBytes, HeldParams(t.mailbox)));
      if (held.Int(0, 0) > max_held_bytes) return base::Err(kErrLimit);
      return {};
    }));
    return row;
  }

  base::Result<TransferRecord> GetTransfer(const base::Context& ctx, std::string_view mailbox,
                                           std::string_view transfer_id, Marks marks) override {
    return One(ctx, std::string(kPgTransferColumns) + "WHERE mailbox = $1 AND transfer_id = $2",
               {mailbox, transfer_id}, marks);
  }

  base::Result<TransferRecord> GetTransferByRow(const base::Context& ctx, int64_t row,
                                                Marks marks) override {
    return One(ctx, std::string(kPgTransferColumns) + "WHERE row_id = $1", {row}, marks);
  }

  base::Result<bool> ChunkCommitted(const base::Context& ctx, int64_t row, int64_t index) override {
    ZUVI_ASSIGN_OR_RETURN(
        PgRows r,
        Query(ctx, "SELECT 1 FROM chunk_marks WHERE row_id = $1 AND idx = $2", {row, index}));
    return r.rows() > 0;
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
        PgRows r, Query(ctx,
                        std::string(kPgTransferColumns) + "WHERE mailbox = $1 AND NOT acked AND"
                                                          " expires_ms > $2 AND row_id > $3"
                                                          " ORDER BY row_id LIMIT $4",
                        {mailbox, now_ms, after_row, limit}));
    std::vector<TransferRecord> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(ReadPgTransfer(r, i));
    for (TransferRecord& t : out) ZUVI_RETURN_IF_ERROR(LoadMarks(ctx, t));
    return out;
  }

  base::Status ExtendTransfer(const base::Context& ctx, int64_t row, int64_t until_ms) override {
    return Run(ctx,
               "UPDATE transfers SET expires_ms = $1 WHERE row_id = $2 AND expires_ms < $1 AND"
               " NOT acked",
               {until_ms, row});
  }

  base::Status MarkCommitted(const base::Context& ctx, int64_t row, int64_t index) override {
    return Run(ctx, "INSERT INTO chunk_marks(row_id, idx) VALUES ($1, $2) ON CONFLICT DO NOTHING",
               {row, index});
  }

  base::Status PutChunk(const base::Context& ctx, int64_t row, int64_t index,
                        std::string_view bytes) override {
    return InTx(ctx, [&](PGconn* c) -> base::Status {
      ZUVI_RETURN_IF_ERROR(LockTransfer(ctx, c, row));
      return WriteUncommitted(ctx, c, row, index, bytes);
    });
  }

  base::Result<bool> CommitChunk(const base::Context& ctx, int64_t row, int64_t index,
                                 const AcceptHash& accept, const NewEvent& event) override {
    bool accepted = false;
    ZUVI_RETURN_IF_ERROR(InTx(ctx, [&](PGconn* c) -> base::Status {
      ZUVI_RETURN_IF_ERROR(LockTransfer(ctx, c, row));
      // Hashed where they are: the hash alone comes back, not the chunk.
      ZUVI_ASSIGN_OR_RETURN(
          PgRows r,
          PgExec(ctx, c, "SELECT sha256(bytes) FROM chunk_bytes WHERE row_id = $1 AND idx = $2",
                 {row, index}, /*binary_result=*/true));
      if (r.rows() == 0) return base::Err(kErrNotFound);
      relaycrypto::Hash32 sha256;
      const std::string_view hash = r.View(0, 0);
      if (hash.size() != sha256.size()) return base::Err("relay store: a chunk's hash is not one");
      std::memcpy(sha256.data(), hash.data(), sha256.size());
      accepted = accept(sha256);
      if (!accepted) return {};
      return Mark(ctx, c, row, index, event);
    }));
    return accepted;
  }

  base::Status PutCommittedChunk(const base::Context& ctx, int64_t row, int64_t index,
                                 std::string_view bytes, const NewEvent& event) override {
    return InTx(ctx, [&](PGconn* c) -> base::Status {
      ZUVI_RETURN_IF_ERROR(LockTransfer(ctx, c, row));
      ZUVI_RETURN_IF_ERROR(WriteUncommitted(ctx, c, row, index, bytes));
      return Mark(ctx, c, row, index, event);
    });
  }

  base::Result<std::string> GetChunk(const base::Context& ctx, int64_t row,
                                     int64_t index) override {
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx, "SELECT c.bytes" + std::string(kPgLiveChunk),
                                          {row, index}, /*binary_result=*/true));
    if (r.rows() == 0) return base::Err(kErrNotFound);
    return r.Text(0, 0);
  }

  base::Result<ChunkStream> OpenChunk(const base::Context& ctx, int64_t row,
                                      int64_t index) override {
    ZUVI_ASSIGN_OR_RETURN(int64_t size, ChunkSize(PieceContext(ctx).first, row, index));
    return ChunkStream{std::make_unique<ChunkPieces>(*this, ctx, row, index, size), size};
  }

  base::Result<int64_t> ChunkSize(const base::Context& ctx, int64_t row, int64_t index) override {
    ZUVI_ASSIGN_OR_RETURN(
        PgRows r,
        Query(ctx, "SELECT octet_length(c.bytes)" + std::string(kPgLiveChunk), {row, index}));
    if (r.rows() == 0) return base::Err(kErrNotFound);
    return r.Int(0, 0);
  }

  // The mark, the freeing of its chunks in the holdings and their place in the reclaimer's list,
  // in one statement after the puts and commits of its chunks under way (the row's lock); those
  // that come after find it acknowledged (LockTransfer), and no read finds its chunks any more.
  // Its chunks leave its mailbox's holdings once, when it is first acknowledged.
  base::Status Ack(const base::Context& ctx, int64_t row) override {
    ZUVI_RETURN_IF_ERROR(
        Run(ctx,
            "WITH a AS (UPDATE transfers SET acked = TRUE WHERE row_id = $1 AND NOT acked"
            " RETURNING row_id, mailbox, total_bytes, total_chunks, chunk_size),"
            " r AS (INSERT INTO chunk_reclaims SELECT row_id, chunk_size FROM a"
            " ON CONFLICT DO NOTHING) INSERT INTO mailbox_holdings"
            " SELECT mailbox, 0, 0, 0, -1, -total_bytes, -total_chunks FROM a" +
                std::string(kPgAddHoldings),
            {row}));
    reclaimer_->Wake();
    return {};
  }

  base::Status DeleteTransfer(const base::Context& ctx, int64_t row) override {
    ZUVI_RETURN_IF_ERROR(Run(ctx, PgDeleteTransfers("t.row_id = $1"), {row}));
    reclaimer_->Wake();
    return {};
  }

  base::Result<int64_t> HeldBytes(const base::Context& ctx, std::string_view mailbox) override {
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx, kPgHeldBytes, HeldParams(mailbox)));
    return r.Int(0, 0);
  }

  base::Result<std::vector<int64_t>> SweepExpired(const base::Context& ctx,
                                                  int64_t now_ms) override {
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx, PgDeleteTransfers("t.expires_ms <= $1"), {now_ms}));
    std::vector<int64_t> rows;
    for (int i = 0; i < r.rows(); ++i) rows.push_back(r.Int(i, 0));
    // Events whose transfer went another way (a database older than events' transfers).
    ZUVI_RETURN_IF_ERROR(Run(ctx,
                             "DELETE FROM events e WHERE NOT EXISTS (SELECT 1 FROM transfers t"
                             " WHERE t.mailbox = e.mailbox AND t.transfer_id = e.transfer_id)",
                             {}));
    // Also what a relay sharing the database left to reclaim when it stopped.
    reclaimer_->Wake();
    return rows;
  }

  base::Result<int64_t> AppendEvent(const base::Context& ctx, std::string_view mailbox,
                                    std::string_view transfer_id, std::string_view kind,
                                    std::string_view data) override {
    int64_t seq = 0;
    ZUVI_RETURN_IF_ERROR(InTx(ctx, [&](PGconn* c) -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(seq, Append(ctx, c, NewEvent{mailbox, transfer_id, kind, data}));
      return {};
    }));
    return seq;
  }

  base::Result<std::vector<EventRecord>> EventsAfter(const base::Context& ctx,
                                                     std::string_view mailbox, int64_t after_seq,
                                                     int64_t limit) override {
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx,
                                          "SELECT seq, mailbox, kind, data FROM events WHERE"
                                          " mailbox = $1 AND seq > $2 ORDER BY seq LIMIT $3",
                                          {mailbox, after_seq, limit}));
    std::vector<EventRecord> out;
    for (int i = 0; i < r.rows(); ++i) {
      out.push_back(EventRecord{r.Int(i, 0), r.Text(i, 1), r.Text(i, 2), r.Text(i, 3)});
    }
    return out;
  }

  void OnChange(ChangeFn fn) override {
    {
      std::lock_guard lock(listen_mu_);
      on_event_ = std::move(fn);
    }
    if (!listener_.joinable()) listener_ = std::thread([this] { Listen(); });
  }

  StoreLanes Lanes() const override { return kPgLanes; }

  base::Result<std::vector<uint8_t>> Secret(const base::Context& ctx,
                                            std::string_view name) override {
    const std::vector<uint8_t> fresh = base::RandomBytes(32);
    ZUVI_RETURN_IF_ERROR(
        Run(ctx, "INSERT INTO secrets(name, value) VALUES ($1, $2) ON CONFLICT(name) DO NOTHING",
            {name, PgParam::Bytes(std::string_view(reinterpret_cast<const char*>(fresh.data()),
                                                   fresh.size()))}));
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx, "SELECT value FROM secrets WHERE name = $1", {name},
                                          /*binary_result=*/true));
    if (r.rows() == 0) return base::Err(kErrNotFound);
    const std::string v = r.Text(0, 0);
    return std::vector<uint8_t>(v.begin(), v.end());
  }

 private:
  static base::Status Status(base::Result<PgRows> r) {
    if (!r) return base::Err(std::move(r).error());
    return {};
  }

  // A chunk's bytes read from the database a piece per read, each piece a statement of its own:
  // between reads (a client that does not take them) it holds neither bytes nor a connection.
  // ctx within the deadline of one piece of a stream (kPieceDeadlineMs), when it has one.
  static std::pair<base::Context, base::CancelFunc> PieceContext(const base::Context& ctx) {
    const int64_t* ms = ctx.Value(kPieceDeadlineMs);
    if (ms == nullptr) return {ctx, base::CancelFunc()};
    return base::WithTimeout(ctx, *ms);
  }

  class ChunkPieces final : public base::Reader {
   public:
    ChunkPieces(PgStore& store, base::Context ctx, int64_t row, int64_t index, int64_t size)
        : store_(store), ctx_(std::move(ctx)), row_(row), index_(index), size_(size) {}

    base::Result<size_t> Read(std::span<uint8_t> buf) override {
      if (buf.empty()) return size_t{0};
      if (offset_ >= size_) return base::Err(base::kErrEOF);
      const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), size_ - offset_);
      const auto [piece_ctx, cancel] = PieceContext(ctx_);
      ZUVI_ASSIGN_OR_RETURN(
          PgRows r,
          store_.Query(piece_ctx,
                       "SELECT substring(c.bytes FROM $3 FOR $4)" + std::string(kPgLiveChunk),
                       {row_, index_, offset_ + 1, want}, /*binary_result=*/true));
      if (r.rows() == 0 || r.View(0, 0).size() != static_cast<size_t>(want)) {
        return base::Err("relay store: a chunk changed or went while it was read");
      }
      std::memcpy(buf.data(), r.View(0, 0).data(), static_cast<size_t>(want));
      offset_ += want;
      return static_cast<size_t>(want);
    }

   private:
    PgStore& store_;
    const base::Context ctx_;
    const int64_t row_;
    const int64_t index_;
    const int64_t size_;
    int64_t offset_ = 0;
  };

  // A statement that fails because the server dropped its pooled connection (the server
  // restarted since) runs once more on a fresh one: a dropped connection ran nothing.
  base::Result<PgRows> Query(const base::Context& ctx, std::string_view sql,
                             const std::vector<PgParam>& params, bool binary_result = false) {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    for (int attempt = 0;; ++attempt) {
      ZUVI_ASSIGN_OR_RETURN(auto c, pool_.Take(ctx));
      base::Result<PgRows> r = PgExec(ctx, c.get(), sql, params, binary_result);
      if (r || attempt > 0 || PQstatus(c.get()) == CONNECTION_OK) return r;
      pool_.DropIdle();
    }
  }

  base::Status Run(const base::Context& ctx, std::string_view sql,
                   const std::vector<PgParam>& params) {
    return Status(Query(ctx, sql, params));
  }

  // fn in one transaction on one pooled connection: committed when fn succeeds, else rolled back
  // and fn's error returned. A BEGIN that fails on a connection the server dropped goes once more
  // on a fresh one, as Query does.
  base::Status InTx(const base::Context& ctx, const std::function<base::Status(PGconn*)>& fn) {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    for (int attempt = 0;; ++attempt) {
      ZUVI_ASSIGN_OR_RETURN(auto c, pool_.Take(ctx));
      if (base::Result<PgRows> begun = PgExec(ctx, c.get(), "BEGIN", {}); !begun) {
        if (attempt > 0 || PQstatus(c.get()) == CONNECTION_OK) return base::Err(begun.error());
        pool_.DropIdle();
        continue;
      }
      if (base::Status st = fn(c.get()); !st) {
        (void)PgExec(ctx, c.get(), "ROLLBACK", {});
        return st;
      }
      return Status(PgExec(ctx, c.get(), "COMMIT", {}));
    }
  }

  // In a transaction that holds the transfer's lock: the bytes of a chunk not yet committed
  // (kErrConflict otherwise; the look at the mark is a statement after the lock's, so that it
  // sees a commit the lock waited for), and the mark with its event.
  static base::Status WriteUncommitted(const base::Context& ctx, PGconn* c, int64_t row,
                                       int64_t index, std::string_view bytes) {
    ZUVI_ASSIGN_OR_RETURN(
        PgRows written,
        PgExec(
            ctx, c,
            "INSERT INTO chunk_bytes(row_id, idx, bytes) SELECT $1::bigint, $2::bigint, $3::bytea"
            " WHERE NOT EXISTS"
            " (SELECT 1 FROM chunk_marks WHERE row_id = $1 AND idx = $2)"
            " ON CONFLICT(row_id, idx) DO UPDATE SET bytes = excluded.bytes",
            {row, index, PgParam::Bytes(bytes)}));
    if (written.Changed() == 0) return base::Err(kErrConflict);
    return {};
  }
  static base::Status Mark(const base::Context& ctx, PGconn* c, int64_t row, int64_t index,
                           const NewEvent& event) {
    ZUVI_RETURN_IF_ERROR(Status(PgExec(
        ctx, c, "INSERT INTO chunk_marks(row_id, idx) VALUES ($1, $2) ON CONFLICT DO NOTHING",
        {row, index})));
    ZUVI_RETURN_IF_ERROR(Append(ctx, c, event));
    return {};
  }
  // In a transaction: event appended once the earlier appends to its mailbox have committed, its
  // number returned. The notification goes out when the transaction commits, so a listener that
  // hears it reads the event.
  static base::Result<int64_t> Append(const base::Context& ctx, PGconn* c, const NewEvent& event) {
    ZUVI_RETURN_IF_ERROR(Status(PgExec(ctx, c, kPgMailboxEventsLock, {event.mailbox})));
    ZUVI_ASSIGN_OR_RETURN(
        PgRows r, PgExec(ctx, c, kPgAppendEvent,
                         {event.mailbox, event.transfer_id, event.kind, event.data, kPgChannel}));
    return r.Int(0, 0);
  }

  // Inside a transaction: holds the transfer row until it ends, so that the puts and commits of
  // its chunks by every relay sharing the database come one after the other; kErrNotFound for a
  // transfer gone or acknowledged (its chunks were freed).
  static base::Status LockTransfer(const base::Context& ctx, PGconn* c, int64_t row) {
    ZUVI_ASSIGN_OR_RETURN(
        PgRows r,
        PgExec(ctx, c, "SELECT acked FROM transfers WHERE row_id = $1 FOR NO KEY UPDATE", {row}));
    if (r.rows() == 0 || r.Bool(0, 0)) return base::Err(kErrNotFound);
    return {};
  }

  static std::vector<PgParam> HeldParams(std::string_view mailbox) {
    return {mailbox, kPgRecordBytes, kPgChunkRecordBytes, kPgOverheadDivisor};
  }

  // A share of the chunk bytes that acknowledged and deleted transfers left: a batch of one
  // transfer's; the transfer leaves the list once none of its bytes is left. Its place on the list
  // is held while its batch goes, so that a relay sharing the database reclaims another meanwhile.
  base::Result<bool> ReclaimPass(const base::Context& ctx) {
    const auto [c, cancel] = base::WithTimeout(ctx, kPgReclaimStatementMs);
    bool reclaimed = false, finished = false;
    ZUVI_RETURN_IF_ERROR(InTx(c, [&](PGconn* conn) -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(PgRows left, PgExec(c, conn,
                                                "SELECT row_id, chunk_size FROM chunk_reclaims"
                                                " ORDER BY row_id LIMIT 1 FOR UPDATE SKIP LOCKED",
                                                {}));
      if (left.rows() == 0) return {};
      reclaimed = true;
      const int64_t row = left.Int(0, 0);
      const int64_t per_batch = std::max<int64_t>(
          1, kPgReclaimBatchBytes / (left.Int(0, 1) + int64_t{relaycrypto::kGcmTagBytes}));
      ZUVI_ASSIGN_OR_RETURN(PgRows gone, PgExec(c, conn,
                                                "DELETE FROM chunk_bytes WHERE row_id = $1 AND"
                                                " idx IN (SELECT idx FROM chunk_bytes WHERE"
                                                " row_id = $1 LIMIT $2)",
                                                {row, per_batch}));
      if (gone.Changed() > 0) return {};
      finished = true;
      return Status(PgExec(c, conn, "DELETE FROM chunk_reclaims WHERE row_id = $1", {row}));
    }));
    // The space the transfer's chunks took is made free for the next ones now, not when
    // autovacuum comes to it: large transfers made one after another each took new space.
    if (finished) {
      if (auto vacuumed = Query(c, "VACUUM (SKIP_LOCKED) chunk_bytes", {});
          !vacuumed && !ctx.Done()) {
        std::fprintf(stderr, "zuvi-relay: cannot free the space of reclaimed chunks: %s\n",
                     vacuumed.error().message().c_str());
      }
    }
    return reclaimed;
  }

  base::Status LoadMarks(const base::Context& ctx, TransferRecord& t) {
    t.committed.assign(static_cast<size_t>(t.total_chunks), 0);
    ZUVI_ASSIGN_OR_RETURN(PgRows r,
                          Query(ctx, "SELECT idx FROM chunk_marks WHERE row_id = $1", {t.row}));
    for (int i = 0; i < r.rows(); ++i) {
      const int64_t idx = r.Int(i, 0);
      if (idx >= 0 && idx < t.total_chunks) t.committed[static_cast<size_t>(idx)] = 1;
    }
    return {};
  }

  base::Result<TransferRecord> One(const base::Context& ctx, const std::string& sql,
                                   const std::vector<PgParam>& params, Marks marks) {
    ZUVI_ASSIGN_OR_RETURN(PgRows r, Query(ctx, sql, params));
    if (r.rows() == 0) return base::Err(kErrNotFound);
    TransferRecord t = ReadPgTransfer(r, 0);
    if (marks == Marks::kAll) ZUVI_RETURN_IF_ERROR(LoadMarks(ctx, t));
    return t;
  }

  // mailbox: the one an event was appended to; "": any (a key revoked, or a listener that may
  // have missed notifications).
  void Notify(std::string_view mailbox) {
    ChangeFn fn;
    {
      std::lock_guard lock(listen_mu_);
      fn = on_event_;
    }
    if (fn) fn(mailbox);
  }

  // The listening connection: LISTEN on the channel, then every notification becomes a call of
  // the event function. A lost connection is opened again; the call after it covers whatever was
  // appended meanwhile.
  void Listen() {
    while (!stopping_.load()) {
      base::Result<PgConn> c = PgConnect(listen_ctx_, conninfo_);
      if (c && PgExec(listen_ctx_, c->get(), "LISTEN " + std::string(kPgChannel), {})) {
        Notify("");
        ListenOn(c->get());
      }
      if (stopping_.load()) break;
      (void)wake_->Wait(-1, kPgListenRetryMs);
    }
  }

  void ListenOn(PGconn* c) {
    while (!stopping_.load()) {
      base::Result<platform::ReadableWait::Woken> w = wake_->Wait(PQsocket(c), -1);
      if (!w || *w == platform::ReadableWait::Woken::kWoken) continue;
      if (PQconsumeInput(c) == 0) return;  // the connection is gone
      // A burst of one mailbox's events wakes its streams once.
      std::set<std::string, std::less<>> heard;
      while (PGnotify* n = PQnotifies(c)) {
        heard.emplace(n->extra != nullptr ? n->extra : "");
        PQfreemem(n);
      }
      if (heard.contains("")) {
        Notify("");
      } else {
        for (const std::string& mailbox : heard) Notify(mailbox);
      }
    }
  }

  const std::string conninfo_;
  PgPool pool_;
  std::unique_ptr<platform::ReadableWait> wake_;
  std::atomic<bool> stopping_{false};
  // Ends the listener's connecting, which a database that stopped answering would hold.
  base::Context listen_ctx_ = base::Context::Background();
  base::CancelFunc stop_listening_;
  std::mutex listen_mu_;
  ChangeFn on_event_;  // GUARDED_BY(listen_mu_)
  std::thread listener_;
  std::unique_ptr<BackgroundWorker> reclaimer_;  // once started, until the store goes
};

}  // namespace

base::Result<std::unique_ptr<Store>> OpenPostgresStore(std::string_view conninfo) {
  ZUVI_ASSIGN_OR_RETURN(auto wake, platform::ReadableWait::New());
  auto store = std::make_unique<PgStore>(std::string(conninfo), std::move(wake));
  ZUVI_RETURN_IF_ERROR(store->Init());
  store->StartReclaiming();
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace zuvi::relay
