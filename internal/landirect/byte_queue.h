// A first-in first-out queue of bytes kept in fixed blocks, for the bodies that stream through
// an HTTP/2 connection: appending never moves bytes already queued, and blocks that were read
// empty are kept for reuse, so a long body costs no reallocation and no fresh pages per block.
//
// Thread safety: none; the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace zuvi::landirect {

class ByteQueue {
 public:
  static constexpr size_t kBlockSize = 256 * 1024;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Copies data to the end.
  void Append(std::span<const uint8_t> data);
  // Moves up to n bytes from the front of src to the end of this queue; returns how many.
  size_t AppendFrom(ByteQueue& src, size_t n);
  // Moves up to out.size() bytes from the front into out; returns how many.
  size_t Read(std::span<uint8_t> out);
  // The first bytes that lie in one block, to be used in place (empty when the queue is); valid
  // until the next change of the queue.
  std::span<const uint8_t> Front() const;
  // Drops the first min(n, size()) bytes.
  void Consume(size_t n);
  // Drops every byte and keeps the blocks for reuse.
  void Clear();

 private:
  using Block = std::unique_ptr<uint8_t[]>;
  std::deque<Block> blocks_;
  std::vector<Block> spare_;
  size_t head_ = 0;  // read offset in the first block
  size_t tail_ = 0;  // bytes used in the last block
  size_t size_ = 0;
};

}  // namespace zuvi::landirect
