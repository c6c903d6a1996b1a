#include "internal/v1migration/secret.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace zuvi::v1migration {

void Wipe(std::span<uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

SecretBytes::SecretBytes(size_t size) { Resize(size); }

SecretBytes::SecretBytes(std::span<const uint8_t> data) { Append(data); }

SecretBytes::SecretBytes(std::string_view data) { Append(data); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

void SecretBytes::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  Wipe({data_.get(), capacity_});
  data_ = std::move(grown);
  capacity_ = capacity;
}

void SecretBytes::Append(std::span<const uint8_t> data) {
  if (data.empty()) return;
  if (size_ + data.size() > capacity_) Reserve(std::max(size_ + data.size(), capacity_ * 2));
  std::memcpy(data_.get() + size_, data.data(), data.size());
  size_ += data.size();
}

void SecretBytes::Append(std::string_view data) {
  Append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void SecretBytes::Resize(size_t size) {
  if (size > size_) {
    // Geometric growth: reading or decompressing in steps stays linear in the total size.
    if (size > capacity_) Reserve(std::max(size, capacity_ * 2));
    std::memset(data_.get() + size_, 0, size - size_);
  } else {
    Wipe({data_.get() + size, size_ - size});
  }
  size_ = size;
}

void SecretBytes::Clear() {
  Wipe({data_.get(), capacity_});
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
  return a.size_ == b.size_ && (a.size_ == 0 || sodium_memcmp(a.data(), b.data(), a.size_) == 0);
}

}  // namespace zuvi::v1migration
