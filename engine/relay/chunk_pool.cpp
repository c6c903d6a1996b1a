#include "engine/relay/chunk_pool.h"

#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::engine::relay {

std::unique_ptr<uint8_t[]> ChunkPool::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto block = std::move(idle_.back());
      idle_.pop_back();
      ++reused_;
      return block;
    }
    ++fresh_;
  }
  // Every byte is sealed over before it is read: clearing it first would only cost time.
  return std::make_unique_for_overwrite<uint8_t[]>(block_bytes_);
}

void ChunkPool::Give(std::unique_ptr<uint8_t[]> block) {
  if (!block) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(block));
}

ChunkPool::Counts ChunkPool::counts() const {
  std::lock_guard lock(mu_);
  return Counts{fresh_, reused_, static_cast<int64_t>(idle_.size())};
}

ChunkPool& SharedChunkPool() {
  constexpr auto kStride =
      static_cast<size_t>(relaycrypto::kMultiChunkSize) + relaycrypto::kGcmTagBytes;
  // The service lives for the whole session: keep enough for an everyday send, not the largest
  // one, so a single big send does not leave 100 MiB resident until the user logs out.
  constexpr size_t kKeptBlocks = 16;
  static ChunkPool pool(kStride, kKeptBlocks);
  return pool;
}

}  // namespace zuvi::engine::relay
