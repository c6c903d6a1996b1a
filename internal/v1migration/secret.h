// Wiping byte buffers for key material, passphrases, plaintexts and imported content: the memory
// is overwritten with zeros when the buffer is destroyed, wiped or grown, so no copy of a secret
// is left behind in freed memory.
//
// Thread safety: a SecretBytes is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace zuvi::v1migration {

// Overwrites bytes with zeros in a way the compiler does not drop.
void Wipe(std::span<uint8_t> bytes);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size);  // zero-filled
  explicit SecretBytes(std::span<const uint8_t> data);
  explicit SecretBytes(std::string_view data);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Clear(); }

  // An explicit copy (the name makes each duplicate of a secret visible).
  SecretBytes Clone() const { return SecretBytes(span()); }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() { return {data_.get(), size_}; }
  std::span<const uint8_t> span() const { return {data_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }

  void Append(std::span<const uint8_t> data);
  void Append(std::string_view data);
  void PushBack(uint8_t b) { Append(std::span<const uint8_t>(&b, 1)); }
  // Grows (zero-filled; the capacity at least doubles) or shrinks (the cut bytes wiped) to size.
  void Resize(size_t size);
  void Reserve(size_t capacity);
  size_t capacity() const { return capacity_; }
  // Overwrites every byte with zeros and releases the memory.
  void Clear();

  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace zuvi::v1migration
