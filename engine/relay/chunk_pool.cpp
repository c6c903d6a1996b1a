#include "engine/relay/chunk_pool.h"

#include "engine/relay/routes.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::engine::relay {

struct ChunkPool::State {
  size_t max_idle = 0;
  std::optional<Linger> linger;
  std::mutex mu;
  std::vector<std::unique_ptr<uint8_t[]>> idle;  // guarded by mu
  int64_t fresh = 0;                             // guarded by mu
  int64_t reused = 0;                            // guarded by mu
  int64_t last_use_ms = 0;                       // guarded by mu
  std::shared_ptr<base::Timer> trim;             // guarded by mu: armed while set
};

ChunkPool::ChunkPool(size_t block_bytes, size_t max_idle, std::optional<Linger> linger)
    : block_bytes_(block_bytes), state_(std::make_shared<State>()) {
  state_->max_idle = max_idle;
  if (linger && linger->clock != nullptr && linger->blocks > max_idle) state_->linger = linger;
}

ChunkPool::~ChunkPool() {
  std::lock_guard lock(state_->mu);
  if (state_->trim) state_->trim->Stop();
}

std::unique_ptr<uint8_t[]> ChunkPool::Take() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->linger) state_->last_use_ms = state_->linger->clock->Now();
    if (!state_->idle.empty()) {
      auto block = std::move(state_->idle.back());
      state_->idle.pop_back();
      ++state_->reused;
      return block;
    }
    ++state_->fresh;
  }
  // Every byte is sealed over before it is read: clearing it first would only cost time.
  return std::make_unique_for_overwrite<uint8_t[]>(block_bytes_);
}

void ChunkPool::Give(std::unique_ptr<uint8_t[]> block) {
  if (!block) return;
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  const size_t keep = s.linger ? s.linger->blocks : s.max_idle;
  if (s.idle.size() >= keep) return;  // freed on the way out
  s.idle.push_back(std::move(block));
  if (s.linger) {
    s.last_use_ms = s.linger->clock->Now();
    if (s.idle.size() > s.max_idle) ArmLocked(state_, s.linger->ms);
  }
}

void ChunkPool::ArmLocked(const std::shared_ptr<State>& state, int64_t delay_ms) {
  if (state->trim) return;
  std::weak_ptr<State> weak = state;
  state->trim = state->linger->clock->AfterFunc(delay_ms, [weak] {
    if (std::shared_ptr<State> s = weak.lock()) Trim(s);
  });
}

void ChunkPool::Trim(const std::shared_ptr<State>& state) {
  std::vector<std::unique_ptr<uint8_t[]>> freed;
  {
    std::lock_guard lock(state->mu);
    State& s = *state;
    s.trim.reset();
    const int64_t unused_ms = s.linger->clock->Now() - s.last_use_ms;
    if (unused_ms < s.linger->ms) {
      if (s.idle.size() > s.max_idle) ArmLocked(state, s.linger->ms - unused_ms);
      return;
    }
    while (s.idle.size() > s.max_idle) {
      freed.push_back(std::move(s.idle.back()));
      s.idle.pop_back();
    }
  }
}

ChunkPool::Counts ChunkPool::counts() const {
  std::lock_guard lock(state_->mu);
  return Counts{state_->fresh, state_->reused, static_cast<int64_t>(state_->idle.size())};
}

ChunkPool& SharedChunkPool() {
  constexpr auto kStride =
      static_cast<size_t>(relaycrypto::kMultiChunkSize) + relaycrypto::kGcmTagBytes;
  // The service lives for the whole session: keep enough for an everyday send, not the largest
  // one, so a single big send does not leave 100 MiB resident until the user logs out. A send
  // that follows a large one within a few seconds (several large files in a row) still finds
  // the first one's blocks.
  constexpr size_t kKeptBlocks = 16;
  constexpr auto kLargestSendBlocks = static_cast<size_t>(
      (kLargestRelayMaxBytes + relaycrypto::kMultiChunkSize - 1) / relaycrypto::kMultiChunkSize);
  constexpr int64_t kLingerMs = 5'000;
  static ChunkPool pool(kStride, kKeptBlocks,
                        ChunkPool::Linger{kLargestSendBlocks, kLingerMs, &base::RealClock()});
  return pool;
}

}  // namespace zuvi::engine::relay
