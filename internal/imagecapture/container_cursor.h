// The reading state of a structure walk: a 4096-byte buffer over the source, limited to the
// declared size plus one look-ahead byte, and the count of declared bytes not yet consumed. Not
// part of the public interface.
//
// Thread safety: one walk, one thread. The cursor does not own the source, which must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/io.h"

namespace zuvi::imagecapture::internal {

class ContainerCursor {
 public:
  // REQUIRES: 0 < declared_size < INT64_MAX.
  ContainerCursor(base::Reader& source, int64_t declared_size)
      : source_(source, static_cast<uint64_t>(declared_size) + 1), remaining_(declared_size) {}
  ContainerCursor(const ContainerCursor&) = delete;
  ContainerCursor& operator=(const ContainerCursor&) = delete;

  // Fills dst completely, only when that many declared bytes remain. False when they do not, or the
  // source ends early or fails; every later call then fails too.
  bool Take(std::span<uint8_t> dst);
  // Discards n bytes, only when 0 <= n <= remaining(); same failures as Take.
  bool Skip(int64_t n);
  // After every declared byte is consumed: true when the source holds no byte beyond them.
  // REQUIRES: remaining() == 0.
  bool AtEnd();

  int64_t remaining() const { return remaining_; }

 private:
  // Refills the empty buffer; false at the end of the source or on a read error.
  bool Fill();
  // Marks the walk failed; every later call fails too.
  bool Fail() {
    failed_ = true;
    return false;
  }

  base::LimitedReader source_;
  int64_t remaining_;
  bool failed_ = false;
  size_t pos_ = 0;
  size_t end_ = 0;
  std::array<uint8_t, 4096> buf_;
};

}  // namespace zuvi::imagecapture::internal
