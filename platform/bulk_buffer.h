// A large block of bytes that is written before it is read (a send's sealed chunks): never
// cleared by us, and mapped so the kernel may back it with huge pages, one fault per 2 MiB filled
// instead of one per 4 KiB.
//
// Thread safety: one owner; distinct bytes may be written and read from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zuvi::platform {

class BulkBuffer {
 public:
  BulkBuffer() = default;
  // size bytes of unspecified content; throws std::bad_alloc when no memory is left.
  explicit BulkBuffer(size_t size);
  BulkBuffer(BulkBuffer&& other) noexcept;
  BulkBuffer& operator=(BulkBuffer&& other) noexcept;
  BulkBuffer(const BulkBuffer&) = delete;
  BulkBuffer& operator=(const BulkBuffer&) = delete;
  ~BulkBuffer() { Release(); }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<uint8_t> bytes() const { return {data_, size_}; }
  // Gives the memory back; the buffer is empty afterwards.
  void Release();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // 0: from operator new[]
};

}  // namespace zuvi::platform
