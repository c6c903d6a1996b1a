#include "engine/relay/seal.h"

#include <memory>
#include <utility>

#include "base/io.h"
#include "base/random.h"
#include "engine/content/content_reader.h"
#include "engine/core/error.h"
#include "internal/relaycrypto/chunks.h"

namespace zuvi::engine::relay {

namespace {

// The plaintext of one transfer as one stream: the header, then each part's body cut at its
// declared size.
class PayloadStream {
 public:
  PayloadStream(std::span<const uint8_t> header, std::vector<base::Reader*> bodies,
                std::vector<int64_t> sizes)
      : header_(header), bodies_(std::move(bodies)), sizes_(std::move(sizes)) {}

  // Fills buf exactly; a body that ends early fails with the stream's end error.
  base::Status Fill(std::span<uint8_t> buf) {
    while (!buf.empty()) {
      if (!header_.empty()) {
        const size_t n = std::min(buf.size(), header_.size());
        std::copy_n(header_.begin(), n, buf.begin());
        header_ = header_.subspan(n);
        buf = buf.subspan(n);
        continue;
      }
      while (next_ < bodies_.size() && sizes_[next_] == 0) ++next_;
      if (next_ >= bodies_.size()) return base::Err(base::Error(base::kErrUnexpectedEOF));
      const size_t n =
          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), sizes_[next_]));
      if (auto st = base::ReadFull(*bodies_[next_], buf.first(n)); !st) {
        if (st.error().Is(base::kErrEOF)) return base::Err(base::Error(base::kErrUnexpectedEOF));
        return st;
      }
      sizes_[next_] -= static_cast<int64_t>(n);
      buf = buf.subspan(n);
    }
    return {};
  }

 private:
  std::span<const uint8_t> header_;
  std::vector<base::Reader*> bodies_;
  std::vector<int64_t> sizes_;
  size_t next_ = 0;
};

}  // namespace

base::Result<SealedPayload> SealRelayPayload(const base::Context& ctx, base::Clock& clock,
                                             const SealInput& in, ChunkSink& sink) {
  const int64_t started = clock.MonotonicNanos();
  const wire::Clip& clip = *in.clip;

  // Every stream opened here is closed on the way out; packed images stay with their owner.
  std::vector<std::unique_ptr<ReadCloser>> opened;
  struct CloseAll {
    std::vector<std::unique_ptr<ReadCloser>>& v;
    ~CloseAll() {
      for (auto& rc : v) (void)rc->Close();
    }
  } close_all{opened};
  std::vector<base::Reader*> bodies;
  std::vector<int64_t> sizes;
  int64_t body_total = 0;
  for (size_t i = 0; i < in.parts.size() && i < clip.parts.size(); ++i) {
    if (wire::PackedImage* p = in.packed != nullptr ? in.packed->Get(i) : nullptr) {
      bodies.push_back(p);
    } else {
      auto [open_ctx, cancel] = base::WithTimeout(ctx, kOpenPartLimitMs);
      auto rc = OpenPart(open_ctx, *in.parts[i]);
      cancel();
      if (!rc) return base::Err(rc.error());
      bodies.push_back(rc->get());
      opened.push_back(std::move(*rc));
    }
    sizes.push_back(clip.parts[i].BodySize());
    body_total += sizes.back();
  }
  const int64_t opened_at = clock.MonotonicNanos();
  const int64_t plain_total = static_cast<int64_t>(in.header.size()) + body_total;

  std::vector<uint8_t> cek(32);
  base::RandomBytes(cek);
  auto cipher =
      relaycrypto::NewChunkCipher(cek, clip.id, in.signer->DeviceID(), in.peer_id, in.count);
  if (!cipher) return base::Err(cipher.error());
  // One key schedule for every chunk of the send.
  auto sealer = cipher->Sealer();
  if (!sealer) return base::Err(sealer.error());

  PayloadStream stream(in.header, std::move(bodies), std::move(sizes));
  // Filled before it is read, chunk after chunk.
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(in.chunk_size));
  std::vector<relaycrypto::Hash32> hashes;
  hashes.reserve(static_cast<size_t>(in.count));
  int64_t cipher_total = 0;
  for (int64_t k = 0; k < in.count; ++k) {
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    const int64_t len = std::min(plain_total - k * in.chunk_size, in.chunk_size);
    if (len < 0) return Fail(codes::kInternal, "relay chunk layout does not fit the payload");
    std::span<uint8_t> plain(buf.get(), static_cast<size_t>(len));
    if (auto st = stream.Fill(plain); !st) return base::Err(st.error());
    auto target = sink.Target(k, len + static_cast<int64_t>(relaycrypto::kGcmTagBytes));
    if (!target) return base::Err(target.error());
    auto hash = sealer->SealInto(static_cast<uint32_t>(k), plain, *target);
    if (!hash) return base::Err(hash.error());
    cipher_total += static_cast<int64_t>(target->size());
    hashes.push_back(*hash);
    if (auto st = sink.Put(k); !st) return base::Err(st.error());
  }
  if (cipher_total > in.effective_max) {
    return Fail(codes::kLimitExceeded, "encrypted payload exceeds relay limit");
  }

  relaycrypto::SealParams p;
  p.transfer_id = clip.id;
  p.recipient_public = in.peer_key;
  p.created_ms = clock.Now();
  p.expires_ms = p.created_ms + kEnvelopeLifetimeMs;
  p.chunk_size = in.chunk_size;
  p.total_chunks = in.count;
  p.total_ciphertext_bytes = cipher_total;
  p.chunk_hashes = hashes;
  p.cek = cek;
  auto env = relaycrypto::SealEnvelope(in.signer, in.origin, p);
  if (!env) return base::Err(env.error());
  SealedPayload out;
  out.envelope = std::move(*env);
  out.ciphertext_bytes = cipher_total;
  out.prep.open_us = (opened_at - started) / 1000;
  out.prep.encrypt_us = (clock.MonotonicNanos() - opened_at) / 1000;
  return out;
}

}  // namespace zuvi::engine::relay
