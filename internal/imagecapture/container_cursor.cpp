#include "internal/imagecapture/container_cursor.h"

#include <algorithm>
#include <cstring>

namespace zuvi::imagecapture::internal {

bool ContainerCursor::Fill() {
  pos_ = 0;
  end_ = 0;
  base::Result<size_t> n = source_.Read(buf_);
  // A reader that reports no bytes without an error breaks its contract; stop rather than spin.
  if (!n || *n == 0 || *n > buf_.size()) return Fail();
  end_ = *n;
  return true;
}

bool ContainerCursor::Take(std::span<uint8_t> dst) {
  if (failed_ || static_cast<int64_t>(dst.size()) > remaining_) return Fail();
  size_t done = 0;
  while (done < dst.size()) {
    if (pos_ == end_ && !Fill()) return false;
    size_t n = std::min(dst.size() - done, end_ - pos_);
    std::memcpy(dst.data() + done, buf_.data() + pos_, n);
    pos_ += n;
    done += n;
  }
  remaining_ -= static_cast<int64_t>(dst.size());
  return true;
}

bool ContainerCursor::Skip(int64_t n) {
  if (failed_ || n < 0 || n > remaining_) return Fail();
  int64_t left = n;
  while (left > 0) {
    if (pos_ == end_ && !Fill()) return false;
    size_t step = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(end_ - pos_)));
    pos_ += step;
    left -= static_cast<int64_t>(step);
  }
  remaining_ -= n;
  return true;
}

bool ContainerCursor::AtEnd() {
  if (failed_ || remaining_ != 0) return false;
  if (pos_ != end_) return false;  // bytes beyond the declared size are already buffered
  uint8_t extra;
  base::Result<size_t> n = source_.Read(std::span(&extra, 1));
  if (n) return false;
  return n.error().Is(base::kErrEOF);
}

}  // namespace zuvi::imagecapture::internal
