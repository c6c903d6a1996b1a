// Memory for sealed chunks kept from one send to the next, so that a send seals into pages that
// were written before instead of fresh ones the kernel must fault in and clear first.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace zuvi::engine::relay {

class ChunkPool {
 public:
  // Blocks kept beyond the everyday ones after a large send, for the send that may follow it.
  struct Linger {
    size_t blocks = 0;  // idle blocks kept at most while it lasts
    int64_t ms = 0;     // how long after the pool's last use
    base::Clock* clock = nullptr;
  };

  // Blocks of block_bytes each; at most max_idle of them are kept between uses, and with linger
  // up to linger->blocks until the pool has gone unused for linger->ms.
  ChunkPool(size_t block_bytes, size_t max_idle, std::optional<Linger> linger = std::nullopt);
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // A block of block_bytes(); what it holds is left from its last use (or was never set).
  std::unique_ptr<uint8_t[]> Take();
  // Keeps block (one Take gave) for a later Take, or frees it when as many are kept already.
  void Give(std::unique_ptr<uint8_t[]> block);

  size_t block_bytes() const { return block_bytes_; }

  struct Counts {
    int64_t fresh = 0;   // blocks allocated because none was kept
    int64_t reused = 0;  // Takes served by a kept block
    int64_t idle = 0;    // blocks kept now
  };
  Counts counts() const;

 private:
  struct State;
  // Frees the idle blocks beyond max_idle once the pool has gone unused for the linger time,
  // else looks again when it will have.
  static void Trim(const std::shared_ptr<State>& state);
  // REQUIRES: state's mu held. Arms the trim timer unless it is armed.
  static void ArmLocked(const std::shared_ptr<State>& state, int64_t delay_ms);

  const size_t block_bytes_;
  std::shared_ptr<State> state_;
};

// The process's blocks, one chunk of a multi-chunk send each (the chunk and its tag): up to 16 are
// kept between sends, and after a larger send as many as the largest transfer has for 5 s.
ChunkPool& SharedChunkPool();

}  // namespace zuvi::engine::relay
