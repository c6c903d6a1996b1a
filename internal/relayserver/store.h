// The relay's state behind one interface: access keys (by hash), mailbox owners, senders,
// transfers with their chunk states and bytes, owner-request nonces and the event log.
// OpenSqliteStore is the embedded implementation (chunk bytes as files beside the database);
// OpenPostgresStore keeps everything in one PostgreSQL database, so that several relay processes
// serve the same mailboxes.
//
// Thread safety: a Store may be used by many threads at once; each call is atomic.
#pragma once

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::relay {

inline const base::ErrorKind kErrNotFound{"relay store: not found"};
inline const base::ErrorKind kErrConflict{"relay store: conflict"};
inline const base::ErrorKind kErrLimit{"relay store: limit reached"};
// A chunk writer's upload was sent again on another writer, which takes its place.
inline const base::ErrorKind kErrSuperseded{"relay store: upload superseded"};

struct TransferRecord {
  int64_t row = 0;
  std::string mailbox;
  std::string transfer_id;
  std::string sender_token_hash;
  std::string sig;
  std::string envelope_json;
  int64_t total_chunks = 0;
  int64_t chunk_size = 0;
  int64_t total_bytes = 0;
  int64_t expires_ms = 0;
  int64_t created_ms = 0;
  bool reserved = false;
  bool acked = false;
  std::string upload_mode;
  std::vector<uint8_t> committed;  // one byte per chunk: 1 when committed (Marks::kAll only)
};

// What a read of a transfer fills into TransferRecord::committed. A request about one chunk asks
// for none and reads that chunk's mark alone (ChunkCommitted): a transfer has up to 4,096.
enum class Marks {
  kAll,   // every chunk's mark
  kNone,  // none: committed is left empty
};

// An event to append (AppendEvent) in the same step as another change.
struct NewEvent {
  std::string_view mailbox;
  std::string_view transfer_id;
  std::string_view kind;
  std::string_view data;
};

struct EventRecord {
  int64_t seq = 0;
  std::string mailbox;
  std::string kind;
  std::string data;  // the event's JSON object
};

// How many calls a store serves at once, in two lanes (shared_store.h shares them out): control
// calls, each a few small statements, and bulk calls, which move a chunk's bytes (its put, the
// hash of its commit, its reads) and take a store far longer. A lane of its own keeps the small
// calls from waiting behind the bulk ones.
struct StoreLanes {
  size_t control = 4;
  size_t bulk = 4;
};

// On the context OpenChunk is given: what each read of a store that reads its chunk bytes a piece
// at a time may take, in milliseconds, the open's own included (the stream outlives any one
// deadline). None: each takes as long as the context lasts.
inline constexpr base::ContextKey<int64_t> kPieceDeadlineMs{"relay store piece deadline"};

// A chunk's stored bytes as they are read (Store::OpenChunk): size bytes, then kErrEOF.
struct ChunkStream {
  std::unique_ptr<base::Reader> bytes;
  int64_t size = 0;
};

// One chunk's bytes as they come, written where the store keeps the chunk (Store::StreamChunk).
// A writer destroyed before Finish (the upload broke off) removes what it wrote.
class ChunkWriter {
 public:
  virtual ~ChunkWriter() = default;
  virtual base::Status Write(std::span<const uint8_t> piece) = 0;
  // The bytes written replace the chunk's, as PutChunk's do: in one step against CommitChunk of
  // the same chunk, kErrConflict once it is committed, kErrNotFound once its transfer is gone.
  virtual base::Status Finish(const base::Context& ctx) = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Access keys.
  virtual base::Status AddKey(const base::Context& ctx, std::string_view hash,
                              int64_t expires_ms) = 0;
  // True when the key was known and unrevoked; the change then wakes OnChange's function.
  virtual base::Result<bool> RevokeKey(const base::Context& ctx, std::string_view hash) = 0;
  // True when the key is known, unrevoked and unexpired at now_ms.
  virtual base::Result<bool> KeyValid(const base::Context& ctx, std::string_view hash,
                                      int64_t now_ms) = 0;

  // Mailbox owners: the first owner request records the key, and the hash of the access key it
  // came with, which the mailbox counts against from then on; later ones must match. A new
  // mailbox fails with kErrLimit when its access key opened max_mailboxes already.
  virtual base::Status RecordOwner(const base::Context& ctx, std::string_view mailbox,
                                   std::string_view owner_device_id,
                                   std::string_view access_key_hash, int64_t max_mailboxes) = 0;
  // Whether RecordOwner would take mailbox for the access key, as a read tells it (without a
  // write): the mailbox is recorded, or the key opened fewer than max_mailboxes. An owner
  // request is refused on it before anything of it is stored.
  virtual base::Result<bool> MailboxRoom(const base::Context& ctx, std::string_view mailbox,
                                         std::string_view access_key_hash,
                                         int64_t max_mailboxes) = 0;
  virtual base::Result<std::string> OwnerDevice(const base::Context& ctx,
                                                std::string_view mailbox) = 0;

  // Nonces of a signer (its public key), with the time its request was signed: false when the
  // nonce was seen after since_ms (a replay), or when the store cannot tell because the machine
  // crashed since (OpenSqliteStore); else records it at now_ms.
  virtual base::Result<bool> UseNonce(const base::Context& ctx, std::string_view signer,
                                      std::string_view nonce, int64_t signed_ms, int64_t now_ms,
                                      int64_t since_ms) = 0;

  // Senders.
  virtual base::Status PutSender(const base::Context& ctx, std::string_view mailbox,
                                 std::string_view token_hash, int64_t max_bytes) = 0;
  virtual base::Result<bool> DeleteSender(const base::Context& ctx, std::string_view mailbox,
                                          std::string_view token_hash) = 0;
  // The sender's cap (0: none), or kErrNotFound.
  virtual base::Result<int64_t> SenderMaxBytes(const base::Context& ctx, std::string_view mailbox,
                                               std::string_view token_hash) = 0;

  // Transfers. CreateTransfer fails with kErrConflict when the mailbox holds that transfer ID,
  // and with kErrLimit when what the access key's transfers hold (HeldBytes), this one's
  // included, would pass max_held_bytes; the check and the insert are one step.
  virtual base::Result<int64_t> CreateTransfer(const base::Context& ctx, const TransferRecord& t,
                                               int64_t max_held_bytes) = 0;
  // Without a cap.
  base::Result<int64_t> CreateTransfer(const base::Context& ctx, const TransferRecord& t) {
    return CreateTransfer(ctx, t, INT64_MAX);
  }
  virtual base::Result<TransferRecord> GetTransfer(const base::Context& ctx,
                                                   std::string_view mailbox,
                                                   std::string_view transfer_id, Marks marks) = 0;
  virtual base::Result<TransferRecord> GetTransferByRow(const base::Context& ctx, int64_t row,
                                                        Marks marks) = 0;
  // Whether chunk index of transfer row is marked committed.
  virtual base::Result<bool> ChunkCommitted(const base::Context& ctx, int64_t row,
                                            int64_t index) = 0;
  // Unacked, unexpired transfers of a mailbox, oldest first.
  virtual base::Result<std::vector<TransferRecord>> ListTransfers(const base::Context& ctx,
                                                                  std::string_view mailbox,
                                                                  int64_t now_ms) = 0;
  // Of them, at most limit of those after row after_row: a listing read a page at a time holds
  // one page of them.
  virtual base::Result<std::vector<TransferRecord>> ListTransfersAfter(const base::Context& ctx,
                                                                       std::string_view mailbox,
                                                                       int64_t now_ms,
                                                                       int64_t after_row,
                                                                       int64_t limit) = 0;
  virtual base::Status MarkCommitted(const base::Context& ctx, int64_t row, int64_t index) = 0;
  // Moves the expiry of transfer row to until_ms when that is later and the transfer is not
  // acknowledged; else leaves it as it is.
  virtual base::Status ExtendTransfer(const base::Context& ctx, int64_t row, int64_t until_ms) = 0;
  // Chunk bytes of a transfer row (a later put replaces them while the chunk is not committed;
  // once it is, PutChunk fails with kErrConflict); GetChunk fails with kErrNotFound for a chunk
  // never put. Deleting or sweeping a transfer drops its chunks.
  virtual base::Status PutChunk(const base::Context& ctx, int64_t row, int64_t index,
                                std::string_view bytes) = 0;
  // A writer for a chunk's bytes as they come, for a store that keeps chunk bytes outside its
  // database (OpenSqliteStore: a file beside the chunk's, renamed over it at Finish); nullptr for
  // one that keeps them in its database, which takes them whole through PutChunk. A writer of the
  // same chunk opened before supersedes: its Write and Finish fail with kErrSuperseded from then
  // on and it places nothing.
  virtual base::Result<std::unique_ptr<ChunkWriter>> StreamChunk(const base::Context& ctx,
                                                                 int64_t row, int64_t index) {
    (void)ctx;
    (void)row;
    (void)index;
    return std::unique_ptr<ChunkWriter>();
  }
  // Marks a chunk committed, and appends its event, when accept takes the SHA-256 of its stored
  // bytes (true); false when it does not, kErrNotFound for a chunk never put. Against PutChunk of
  // the same chunk it is one step: no put lands between the bytes accept's hash is of and the
  // mark.
  using AcceptHash = std::function<bool(const relaycrypto::Hash32& sha256)>;
  virtual base::Result<bool> CommitChunk(const base::Context& ctx, int64_t row, int64_t index,
                                         const AcceptHash& accept, const NewEvent& event) = 0;
  // Stores the bytes of a chunk that needs no check (the one chunk a create carried) and marks
  // it committed with its event, in one step against PutChunk and CommitChunk of the same chunk;
  // kErrConflict when it is committed already.
  virtual base::Status PutCommittedChunk(const base::Context& ctx, int64_t row, int64_t index,
                                         std::string_view bytes, const NewEvent& event) = 0;
  virtual base::Result<std::string> GetChunk(const base::Context& ctx, int64_t row,
                                             int64_t index) = 0;
  // A chunk's stored bytes to be read piece by piece, with their length: from their file, or
  // from the database a piece per read, so that an answer never holds a chunk whole. A read
  // fails once the chunk is gone meanwhile. kErrNotFound for a chunk never put.
  virtual base::Result<ChunkStream> OpenChunk(const base::Context& ctx, int64_t row,
                                              int64_t index) = 0;
  // The length of a chunk's stored bytes, found without reading them; kErrNotFound for a chunk
  // never put.
  virtual base::Result<int64_t> ChunkSize(const base::Context& ctx, int64_t row, int64_t index) = 0;
  // Marks the transfer acknowledged and frees its chunks: from then on its chunks count for nothing
  // in HeldBytes and are gone to every call (a put fails with kErrNotFound, a read too), and its
  // record stays until it expires. Their bytes are reclaimed afterwards, in the background (a store
  // opened again finishes what it left), so that an ack takes as long whatever they hold.
  virtual base::Status Ack(const base::Context& ctx, int64_t row) = 0;
  // Removes the transfer with its chunk marks and events; its chunks' bytes go as an ack's do.
  virtual base::Status DeleteTransfer(const base::Context& ctx, int64_t row) = 0;
  // At least what the transfers kept (until deleted or swept) in the mailboxes opened with the
  // access key that opened mailbox take on disk: their records, and the chunks each declares
  // (as the store lays them out) until it is acknowledged.
  virtual base::Result<int64_t> HeldBytes(const base::Context& ctx, std::string_view mailbox) = 0;
  // Rows of transfers expired at now_ms, removed from the store with their events (their chunks'
  // bytes as an ack's).
  virtual base::Result<std::vector<int64_t>> SweepExpired(const base::Context& ctx,
                                                          int64_t now_ms) = 0;

  // Events, numbered in order of appending, each of one transfer: deleting or sweeping the
  // transfer drops them. EventsAfter gives at most limit of them, oldest first.
  virtual base::Result<int64_t> AppendEvent(const base::Context& ctx, std::string_view mailbox,
                                            std::string_view transfer_id, std::string_view kind,
                                            std::string_view data) = 0;
  virtual base::Result<std::vector<EventRecord>> EventsAfter(const base::Context& ctx,
                                                             std::string_view mailbox,
                                                             int64_t after_seq, int64_t limit) = 0;

  // Calls fn whenever what the event streams send may have changed other than by this process
  // appending an event: with its mailbox for an event appended by another process sharing the
  // store; with "" when any mailbox's may have (an access key revoked by this process or another,
  // or announcements the store may have missed). On a thread of the store's, or the one that
  // revoked.
  using ChangeFn = std::function<void(std::string_view mailbox)>;
  virtual void OnChange(ChangeFn fn) = 0;

  // A secret kept across restarts (the storage URL key), created on first use.
  virtual base::Result<std::vector<uint8_t>> Secret(const base::Context& ctx,
                                                    std::string_view name) = 0;

  // The calls it serves at once.
  virtual StoreLanes Lanes() const = 0;
};

// SQLite at path (created when missing), chunk files in the folder "chunks" beside it. boot names
// the machine's boot (the system's when nullopt): after a boot it did not see, the store refuses a
// signer's requests signed no later than about 30 seconds past the last one it took from it, whose
// nonces a crash may have lost.
base::Result<std::unique_ptr<Store>> OpenSqliteStore(
    const std::filesystem::path& path, std::optional<std::string> boot = std::nullopt);

inline constexpr int64_t kMaxChunkBytes = 4194304 + 16;  // the largest sealed chunk

// The PostgreSQL database named by a libpq connection string ("host=/run/x dbname=relay"); the
// schema is created when missing.
base::Result<std::unique_ptr<Store>> OpenPostgresStore(std::string_view conninfo);

}  // namespace zuvi::relay
