// The relay receive assembly's own state changes: what the relay holds, the chunks written and
// how the item arrived.
#include "engine/relay/assembly.h"

#include <algorithm>
#include <mutex>

#include "engine/core/error.h"
#include "engine/submit/operations.h"

namespace zuvi::engine::relay {

namespace {

constexpr int64_t kMaxInlineChunk = 65'536;

}  // namespace

void OrInto(relaycrypto::Bitmap& a, const relaycrypto::Bitmap& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) a[i] |= b[i];
}

void Assembly::MergeAvailable(const relaycrypto::Bitmap& bitmap, bool announced) {
  {
    std::lock_guard lock(mu);
    if (announced) relay_announced = true;
    OrInto(available, bitmap);
  }
  chunk_wake.Notify();
}

void Assembly::MarkListed() {
  std::lock_guard lock(mu);
  listed = true;
}

void Assembly::ChunkReady(int64_t index,
                          const std::optional<relayclient::PresignedDownload>& event_grant) {
  {
    std::lock_guard lock(mu);
    if (index >= 0 && index < count()) {
      relay_announced = true;
      relaycrypto::SetBit(available, index);
      if (event_grant && count() == 1 && index == 0 &&
          ve.envelope.total_ciphertext_bytes == event_grant->size && !closed && !Discarded() &&
          !relaycrypto::HasBit(have, 0) && http_index != 0) {
        grant = event_grant;
      }
    }
  }
  chunk_wake.Notify();
}

void Assembly::KeepInlineLocked(std::span<const uint8_t> chunk) {
  const auto n = static_cast<int64_t>(chunk.size());
  if (n < 1 || n > kMaxInlineChunk || count() != 1 || closed || Discarded() ||
      relaycrypto::HasBit(have, 0) || !inline_chunk.empty()) {
    return;
  }
  inline_chunk.assign(chunk.begin(), chunk.end());
}

base::Result<Assembly::Written> Assembly::WriteChunkCopy(int64_t index,
                                                         std::span<const uint8_t> sealed,
                                                         bool from_peer, int64_t duration_ns) {
  std::vector<uint8_t> copy(sealed.begin(), sealed.end());
  return WriteChunk(index, copy, from_peer, duration_ns);
}

base::Result<Assembly::Written> Assembly::WriteChunk(int64_t index, std::span<uint8_t> sealed,
                                                     bool from_peer, int64_t duration_ns) {
  if (Discarded()) return base::Err(ErrReceiveDiscarded());
  if (index < 0 || index >= count())
    return Fail(codes::kInvalidArgument, "chunk index out of range");
  auto held = [this] { return Written{false, have_count == count(), have}; };
  {
    std::lock_guard lock(mu);
    if (closed || relaycrypto::HasBit(have, index)) return held();
  }
  const auto i = static_cast<size_t>(index);
  const int64_t sealed_size = std::ssize(sealed);
  ZUVI_ASSIGN_OR_RETURN(std::span<uint8_t> plain, cc.OpenChunkInPlace(static_cast<uint32_t>(index),
                                                                      sealed, ve.chunk_hashes[i]));
  const int64_t sealed_len =
      std::min(ve.envelope.total_ciphertext_bytes - index * stride(), stride());
  if (static_cast<int64_t>(plain.size()) != sealed_len - 16) {
    return Fail(codes::kInvalidArgument, "chunk size differs from the signed envelope");
  }
  const std::string path = from_peer && audit_gen != 0 ? peer_transport_path() : "";
  Written out;
  std::string op;
  int64_t plain_now = 0;
  {
    std::lock_guard lock(mu);
    if (Discarded()) return base::Err(ErrReceiveDiscarded());
    if (closed || relaycrypto::HasBit(have, index)) return held();
    if (stage) {
      if (auto st = stage->Write(index, plain); !st) {
        // A stage that lost a chunk it took ends the receive: wake its thread to see it.
        if (stage->failure()) chunk_wake.Notify();
        return base::Err(std::move(st).error());
      }
    } else {
      mem_single.assign(plain.begin(), plain.end());
    }
    relaycrypto::SetBit(have, index);
    if (audit_gen != 0) {
      PathEvidence& ev = from_peer ? p2p : relay;
      if (from_peer && !path.empty()) {
        if (path == "direct" || path == "derp" || path == "peer_relay" ||
            ev.transport_path.empty()) {
          ev.transport_path = path;
        }
      }
      ++ev.chunks;
      ev.bytes += sealed_size;
      if (duration_ns < 0) {
        ev.duration_ns = -1;
      } else if (ev.duration_ns >= 0) {
        ev.duration_ns += duration_ns;
      }
    }
    if (from_peer) {
      p2p_recorded = true;
      if (http_index == index) cancel_download();
    }
    ++have_count;
    plain_bytes += static_cast<int64_t>(plain.size());
    plain_now = plain_bytes;
    out = Written{true, have_count == count(), have};
    op = op_id;
  }
  operations->UpdateReceiveProgress(op, plain_now, index);
  chunk_wake.Notify();
  return out;
}

std::optional<ReceiveTransferAudit> Assembly::AuditTransfer() const {
  auto path = [](const PathEvidence& ev) -> std::optional<ReceivePathAudit> {
    if (ev.chunks == 0) return std::nullopt;
    ReceivePathAudit p;
    p.chunks = ev.chunks;
    p.bytes = ev.bytes;
    if (ev.duration_ns >= 0) p.duration_ms = ev.duration_ns / 1'000'000;
    p.transport_path = ev.transport_path;
    return p;
  };
  ReceiveTransferAudit out;
  out.p2p = path(p2p);
  out.relay = path(relay);
  if (!out.p2p && !out.relay) return std::nullopt;
  out.route = out.p2p && out.relay ? "hybrid" : (out.p2p ? "p2p" : "relay");
  out.delivery_mode = delivery_mode;
  return out;
}

}  // namespace zuvi::engine::relay
