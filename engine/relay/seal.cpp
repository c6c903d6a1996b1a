#include "engine/relay/seal.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

constexpr auto kGcmTag = static_cast<int64_t>(relaycrypto::kGcmTagBytes);

// The threads that seal one send: one per core up to kMaxSealWorkers, as many as the sink takes
// chunks at once, no more than there are chunks.
int64_t SealWorkers(const ChunkSink& sink, int64_t count) {
  const auto cores = static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max<int64_t>(1, std::min({kMaxSealWorkers, cores, sink.ConcurrentTargets(), count}));
}

// The chunks of one send, sealed by one or more workers. A worker takes the next chunk's
// plaintext off the stream (one worker reads at a time, so chunks are read in index order), seals
// it into the memory the sink gives for it with a sealer of its own, and hands it on once every
// chunk before it has been. The first failure, by chunk index, is the result: chunks before it
// are still handed on, none after it.
class ChunkSealing {
 public:
  ChunkSealing(const base::Context& ctx, PayloadStream& stream,
               const relaycrypto::ChunkCipher& cipher, ChunkSink& sink, int64_t count,
               int64_t chunk_size, int64_t plain_total)
      : ctx_(ctx),
        stream_(stream),
        cipher_(cipher),
        sink_(sink),
        count_(count),
        chunk_size_(chunk_size),
        plain_total_(plain_total),
        hashes_(static_cast<size_t>(count)) {}

  struct Sealed {
    std::vector<relaycrypto::Hash32> hashes;  // in index order
    int64_t ciphertext_bytes = 0;
  };

  // Every chunk sealed and handed on; workers - 1 threads seal beside the calling one.
  base::Result<Sealed> Run(int64_t workers) {
    {
      std::vector<std::jthread> helpers;
      for (int64_t i = 1; i < workers; ++i) helpers.emplace_back([this] { Work(); });
      Work();
    }
    if (failure_) return base::Err(failure_->second);
    return Sealed{std::move(hashes_), sealed_bytes_};
  }

 private:
  void Work() {
    auto sealer = cipher_.Sealer();
    if (!sealer) {
      Stop(0, sealer.error());
      return;
    }
    // Filled before it is read, chunk after chunk.
    auto buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(chunk_size_));
    for (;;) {
      int64_t k = 0;
      std::span<uint8_t> plain;
      {
        std::lock_guard read(read_mu_);
        if (next_read_ >= count_ || FailedBefore(next_read_)) return;
        k = next_read_++;
        if (ctx_.Done()) {
          Stop(k, CtxErr(ctx_.Err().error()));
          return;
        }
        const int64_t len = std::min(plain_total_ - k * chunk_size_, chunk_size_);
        if (len < 0) {
          Stop(k, NewErr(codes::kInternal, "relay chunk layout does not fit the payload"));
          return;
        }
        plain = std::span<uint8_t>(buf.get(), static_cast<size_t>(len));
        if (auto st = stream_.Fill(plain); !st) {
          Stop(k, st.error());
          return;
        }
      }
      auto target = sink_.Target(k, static_cast<int64_t>(plain.size()) + kGcmTag);
      if (!target) {
        Stop(k, target.error());
        return;
      }
      auto hash = sealer->SealInto(static_cast<uint32_t>(k), plain, *target);
      if (!hash) {
        Stop(k, hash.error());
        return;
      }
      hashes_[static_cast<size_t>(k)] = *hash;
      {
        std::unique_lock lock(mu_);
        turn_.wait(lock, [&] { return next_put_ == k || (failure_ && failure_->first < k); });
        if (next_put_ != k) return;
      }
      if (auto st = sink_.Put(k); !st) {
        Stop(k, st.error());
        return;
      }
      {
        std::lock_guard lock(mu_);
        next_put_ = k + 1;
        sealed_bytes_ += static_cast<int64_t>(target->size());
      }
      turn_.notify_all();
    }
  }

  // Whether a chunk before index failed: nothing from index on is handed on then.
  bool FailedBefore(int64_t index) {
    std::lock_guard lock(mu_);
    return failure_ && failure_->first < index;
  }

  void Stop(int64_t index, base::Error err) {
    {
      std::lock_guard lock(mu_);
      if (!failure_ || index < failure_->first) failure_.emplace(index, std::move(err));
    }
    turn_.notify_all();
  }

  const base::Context& ctx_;
  PayloadStream& stream_;
  const relaycrypto::ChunkCipher& cipher_;
  ChunkSink& sink_;
  const int64_t count_;
  const int64_t chunk_size_;
  const int64_t plain_total_;
  std::mutex read_mu_;     // the stream and next_read_
  int64_t next_read_ = 0;  // guarded by read_mu_
  std::mutex mu_;
  std::condition_variable turn_;
  int64_t next_put_ = 0;                                    // guarded by mu_
  int64_t sealed_bytes_ = 0;                                // guarded by mu_
  std::optional<std::pair<int64_t, base::Error>> failure_;  // guarded by mu_
  // Entry k is written by the worker that sealed chunk k, read once every worker is done.
  std::vector<relaycrypto::Hash32> hashes_;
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

  PayloadStream stream(in.header, std::move(bodies), std::move(sizes));
  ChunkSealing sealing(ctx, stream, *cipher, sink, in.count, in.chunk_size, plain_total);
  auto sealed = sealing.Run(SealWorkers(sink, in.count));
  if (!sealed) return base::Err(sealed.error());
  const int64_t cipher_total = sealed->ciphertext_bytes;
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
  p.chunk_hashes = std::move(sealed->hashes);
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
