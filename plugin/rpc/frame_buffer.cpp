#include "plugin/rpc/frame_buffer.h"

#include <algorithm>
#include <cstring>

namespace zuvi::plugin::rpc {
namespace {
// One read takes up to this much; a frame or several usually arrive in one.
constexpr size_t kReadSize = 65536;
}  // namespace

std::span<uint8_t> FrameBuffer::Room() {
  if (buf_.size() - end_ < kReadSize && pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (buf_.size() - end_ < kReadSize) buf_.resize(end_ + kReadSize);
  return std::span<uint8_t>(buf_).subspan(end_);
}

void FrameBuffer::Commit(size_t n) { end_ += std::min(n, buf_.size() - end_); }

base::Result<std::optional<Frame>> FrameBuffer::Next(const Limits& limits) {
  if (end_ - pos_ < kHeaderSize) return std::optional<Frame>();
  const uint8_t* at = buf_.data() + pos_;
  ZUVI_ASSIGN_OR_RETURN(FrameHeader h,
                        ParseHeader(std::span<const uint8_t, kHeaderSize>(at, kHeaderSize), limits));
  const size_t size = kHeaderSize + h.payload_len;
  if (end_ - pos_ < size) return std::optional<Frame>();
  Frame f;
  f.type = h.type;
  f.request_id = h.request_id;
  f.stream_id = h.stream_id;
  f.payload.assign(at + kHeaderSize, at + size);
  pos_ += size;
  if (pos_ == end_) pos_ = end_ = 0;
  return std::optional<Frame>(std::move(f));
}

base::Error FrameBuffer::AtEnd() const {
  return base::Error(pos_ == end_ ? base::kErrEOF : base::kErrUnexpectedEOF);
}

}  // namespace zuvi::plugin::rpc
