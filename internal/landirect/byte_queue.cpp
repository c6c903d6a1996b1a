#include "internal/landirect/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace zuvi::landirect {

namespace {
// Blocks kept for reuse beyond the ones in use: enough for a body that is drained about as fast
// as it fills.
constexpr size_t kMaxSpare = 4;
}  // namespace

void ByteQueue::Append(std::span<const uint8_t> data) {
  while (!data.empty()) {
    if (blocks_.empty() || tail_ == kBlockSize) {
      if (spare_.empty()) {
        blocks_.push_back(Block(new uint8_t[kBlockSize]));
      } else {
        blocks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
      tail_ = 0;
    }
    const size_t n = std::min(data.size(), kBlockSize - tail_);
    std::memcpy(blocks_.back().get() + tail_, data.data(), n);
    tail_ += n;
    size_ += n;
    data = data.subspan(n);
  }
}

size_t ByteQueue::AppendFrom(ByteQueue& src, size_t n) {
  size_t done = 0;
  while (done < n && !src.empty()) {
    const std::span<const uint8_t> front = src.Front();
    const size_t k = std::min(n - done, front.size());
    Append(front.first(k));
    src.Consume(k);
    done += k;
  }
  return done;
}

size_t ByteQueue::Read(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size() && !empty()) {
    const std::span<const uint8_t> front = Front();
    const size_t k = std::min(out.size() - done, front.size());
    std::memcpy(out.data() + done, front.data(), k);
    Consume(k);
    done += k;
  }
  return done;
}

std::span<const uint8_t> ByteQueue::Front() const {
  if (size_ == 0) return {};
  const size_t in_block = blocks_.size() == 1 ? tail_ - head_ : kBlockSize - head_;
  return {blocks_.front().get() + head_, in_block};
}

void ByteQueue::Consume(size_t n) {
  n = std::min(n, size_);
  while (n > 0) {
    const size_t k = std::min(n, Front().size());
    head_ += k;
    size_ -= k;
    n -= k;
    if (head_ == kBlockSize || size_ == 0) {
      if (spare_.size() < kMaxSpare) spare_.push_back(std::move(blocks_.front()));
      blocks_.pop_front();
      head_ = 0;
      if (blocks_.empty()) tail_ = 0;
    }
  }
}

void ByteQueue::Clear() {
  while (!blocks_.empty()) {
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
  }
  head_ = tail_ = size_ = 0;
}

}  // namespace zuvi::landirect
