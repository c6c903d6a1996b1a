#include "platform/bulk_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace zuvi::platform {

namespace {

// Below this a mapping of its own gains nothing over the allocator.
constexpr size_t kMapFrom = size_t{4} << 20;

}  // namespace

BulkBuffer::BulkBuffer(size_t size) : size_(size) {
  if (size == 0) return;
  if (size >= kMapFrom) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      // Advice only: where huge pages are off the block works the same, a page at a time.
      (void)::madvise(p, size, MADV_HUGEPAGE);
      data_ = static_cast<uint8_t*>(p);
      mapped_ = size;
      return;
    }
  }
  data_ = new uint8_t[size];
}

BulkBuffer::BulkBuffer(BulkBuffer&& other) noexcept { *this = std::move(other); }

BulkBuffer& BulkBuffer::operator=(BulkBuffer&& other) noexcept {
  if (this == &other) return *this;
  Release();
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  mapped_ = std::exchange(other.mapped_, 0);
  return *this;
}

void BulkBuffer::Release() {
  if (data_ != nullptr) {
    if (mapped_ != 0) {
      (void)::munmap(data_, mapped_);
    } else {
      delete[] data_;
    }
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace zuvi::platform
