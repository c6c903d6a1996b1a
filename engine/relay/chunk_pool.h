// Memory for sealed chunks kept from one send to the next, so that a send seals into pages that
// were written before instead of fresh ones the kernel must fault in and clear first.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zuvi::engine::relay {

class ChunkPool {
 public:
  // Blocks of block_bytes each; at most max_idle of them are kept between uses.
  ChunkPool(size_t block_bytes, size_t max_idle) : block_bytes_(block_bytes), max_idle_(max_idle) {}
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // A block of block_bytes(); what it holds is left from its last use (or was never set).
  std::unique_ptr<uint8_t[]> Take();
  // Keeps block (one Take gave) for a later Take, or frees it when max_idle are kept already.
  void Give(std::unique_ptr<uint8_t[]> block);

  size_t block_bytes() const { return block_bytes_; }

  struct Counts {
    int64_t fresh = 0;   // blocks allocated because none was kept
    int64_t reused = 0;  // Takes served by a kept block
    int64_t idle = 0;    // blocks kept now
  };
  Counts counts() const;

 private:
  const size_t block_bytes_;
  const size_t max_idle_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<uint8_t[]>> idle_;
  int64_t fresh_ = 0;
  int64_t reused_ = 0;
};

// The process's blocks, one chunk of a multi-chunk send each (the chunk and its tag); up to 16
// are kept between sends.
ChunkPool& SharedChunkPool();

}  // namespace zuvi::engine::relay
