// One relay transfer being received: the verified envelope and its chunk cipher, the chunks held
// so far (staged by a PlaintextStage, or in memory for a single chunk), what the relay
// is known to hold, and what arrived on which path. The coordinator's receiver admits, runs and
// releases it (receive.h); chunks arrive from its own thread, the mailbox threads and the peer
// session.
//
// Thread safety: the fields from op_id on are guarded by mu (rank kRelayAssembly, taken after the
// coordinator's lock, never before it); the fields above are fixed at admission. The commit state
// is atomic. Chunk opening runs outside mu and the held check is repeated after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/ranked_mutex.h"
#include "engine/audit_neighbour.h"
#include "engine/core/lock_order.h"
#include "engine/relay/plaintext_stage.h"
#include "engine/relay/signal.h"
#include "engine/relay/transfer_life.h"
#include "engine/sync/admission_types.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/envelope.h"

namespace zuvi::engine {
class OperationTable;
}  // namespace zuvi::engine

namespace zuvi::engine::relay {

struct PathEvidence {
  int64_t chunks = 0;
  int64_t bytes = 0;           // sealed bytes
  int64_t duration_ns = 0;     // -1 once any chunk's time was unknown
  std::string transport_path;  // the peer session's link path
};

struct Assembly {
  // ---- fixed at admission ----
  OperationTable* operations = nullptr;  // where the receive's progress is reported
  // The link path of the sender's peer session (for the audit of the chunks it delivers).
  std::function<std::string()> peer_transport_path;
  std::string key;  // sender ":" transfer
  std::string transfer_id;
  std::string origin;
  std::string sender_id;
  std::string backend_id;
  std::string delivery_mode;
  std::string signature;
  relaycrypto::VerifiedEnvelope ve;
  relaycrypto::ChunkCipher cc;
  std::shared_ptr<relayclient::Client> client;
  std::string mailbox_id;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::shared_ptr<sync::RelayCommit> commit;
  // How long the relay keeps the transfer; its end ends ctx.
  std::shared_ptr<TransferLife> life;
  uint64_t audit_gen = 0;
  int64_t started_ms = 0;
  Signal chunk_wake;

  mutable base::RankedMutex mu{lock_rank::kRelayAssembly, "relay assembly"};
  // ---- guarded by mu ----
  std::string op_id;
  std::unique_ptr<PlaintextStage> stage;  // for a transfer of several chunks
  std::vector<uint8_t> mem_single;
  relaycrypto::Bitmap have;
  int64_t have_count = 0;
  int64_t plain_bytes = 0;
  PathEvidence p2p;
  PathEvidence relay;
  relaycrypto::Bitmap available;
  int64_t http_index = -1;
  base::CancelFunc cancel_download;
  std::optional<relayclient::PresignedDownload> grant;
  std::vector<uint8_t> inline_chunk;
  bool p2p_used = false;
  bool p2p_recorded = false;
  bool relay_announced = false;
  bool closed = false;
  // A listing or an announcement of the mailbox met the transfer while this assembly ran.
  bool listed = false;
  // When the receive operation was finished: the transfer's deferral counts from here.
  std::optional<int64_t> ended_ms;
  // The wait the relay asked for (Retry-After) when a fetch of this assembly last failed.
  int64_t asked_wait_ms = 0;

  int64_t count() const { return ve.envelope.total_chunks; }
  int64_t stride() const { return ve.envelope.chunk_size + 16; }
  bool Discarded() const { return commit->Discarded(); }

  // The relay holds the chunks of bitmap (or-ed in over the shorter length).
  void MergeAvailable(const relaycrypto::Bitmap& bitmap, bool announced);
  // A listing of the mailbox found the transfer while this assembly ran.
  void MarkListed();
  // A "chunk_ready" event: the relay holds index now; a storage grant may come with it.
  void ChunkReady(int64_t index, const std::optional<relayclient::PresignedDownload>& grant);
  // Keeps a copy of an inline chunk 0 when it may still be used. REQUIRES: mu held.
  void KeepInlineLocked(std::span<const uint8_t> chunk);

  struct Written {
    bool stored = false;  // stored by this call
    bool all = false;     // every chunk is held
    relaycrypto::Bitmap have;
  };
  // Opens and stores one sealed chunk, opened in place: sealed is the caller's buffer, which
  // holds no ciphertext afterwards. Errors: the discard error, invalid_argument "chunk index out
  // of range" / "chunk size differs from the signed envelope", the cipher's error, a staging
  // write error.
  base::Result<Written> WriteChunk(int64_t index, std::span<uint8_t> sealed, bool from_peer,
                                   int64_t duration_ns);
  // The same for bytes the caller keeps: opened from a copy.
  base::Result<Written> WriteChunkCopy(int64_t index, std::span<const uint8_t> sealed,
                                       bool from_peer, int64_t duration_ns);
  // How the item arrived; nullopt when no path delivered a chunk.
  std::optional<ReceiveTransferAudit> AuditTransfer() const;
};

// Bitmap a | b over the shorter length, into a.
void OrInto(relaycrypto::Bitmap& a, const relaycrypto::Bitmap& b);

}  // namespace zuvi::engine::relay
