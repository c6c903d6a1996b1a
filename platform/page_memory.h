// Anonymous memory of its own mapping, for a large buffer filled once and dropped whole: its
// pages come as they are first written, from huge pages where the system offers them (a few page
// faults per megabytes instead of one per 4 KiB), and all go back to the system when it ends.
//
// Thread safety: one owner; the bytes may be read and written from any thread the owner allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace zuvi::platform {

class PageMemory {
 public:
  PageMemory() = default;
  // size bytes reading as zero until written; the address is aligned to a huge page when size
  // holds one. Errors: size 0, or the system refusing the mapping.
  static base::Result<PageMemory> Map(size_t size);
  PageMemory(PageMemory&& other) noexcept;
  PageMemory& operator=(PageMemory&& other) noexcept;
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;
  ~PageMemory() { Unmap(); }

  // Valid until this object ends or is moved from; empty for a default-made object.
  std::span<uint8_t> bytes() const { return {data_, size_}; }
  // Gives every page back; bytes() is empty afterwards. A second call does nothing.
  void Unmap();

 private:
  PageMemory(uint8_t* data, size_t size, size_t mapped)
      : data_(data), size_(size), mapped_(mapped) {}
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // the mapping's length, whole huge pages for a large one
};

}  // namespace zuvi::platform
