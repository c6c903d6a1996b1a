#include "platform/page_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace zuvi::platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

base::Result<PageMemory> PageMemory::Map(size_t size) {
  if (size == 0) return base::Err("page memory: nothing to map");
  // Mapped a huge page longer than asked, then cut to an aligned start: the kernel places huge
  // pages only at such addresses.
  const bool huge = size >= kHugePage;
  const size_t length = huge ? RoundUp(size, kHugePage) : size;
  const size_t reserve = huge ? length + kHugePage : length;
  void* at = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) {
    return base::Err("page memory: cannot map " + std::to_string(size) +
                     " bytes: " + std::strerror(errno));
  }
  auto* start = static_cast<uint8_t*>(at);
  if (huge) {
    const auto address = reinterpret_cast<uintptr_t>(start);
    auto* aligned = reinterpret_cast<uint8_t*>(RoundUp(address, kHugePage));
    if (aligned > start) ::munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = reserve - static_cast<size_t>(aligned - start) - length;
    if (tail > 0) ::munmap(aligned + length, tail);
    start = aligned;
    // Only advice: without huge pages the memory works the same, page by page.
    (void)::madvise(start, length, MADV_HUGEPAGE);
  }
  return PageMemory(start, size, length);
}

PageMemory::PageMemory(PageMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageMemory& PageMemory::operator=(PageMemory&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PageMemory::Unmap() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace zuvi::platform
