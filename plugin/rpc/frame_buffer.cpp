#include "plugin/rpc/frame_buffer.h"

#include <algorithm>
#include <cstring>

namespace zuvi::plugin::rpc {
namespace {
// One read takes up to this much; a frame or several usually arrive in one.
constexpr size_t kReadSize = 65536;
// A payload at least this large whose header has arrived is read straight into its frame.
constexpr size_t kDirectPayload = 4096;
}  // namespace

std::span<uint8_t> FrameBuffer::Room() {
  if (partial_) return std::span<uint8_t>(partial_->payload).subspan(partial_have_);
  if (buf_.size() - end_ < kReadSize && pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (buf_.size() - end_ < kReadSize) buf_.resize(end_ + kReadSize);
  return std::span<uint8_t>(buf_).subspan(end_);
}

void FrameBuffer::Commit(size_t n) {
  if (partial_) {
    partial_have_ += std::min(n, partial_->payload.size() - partial_have_);
  } else {
    end_ += std::min(n, buf_.size() - end_);
  }
}

base::Result<bool> FrameBuffer::Next(const Limits& limits, Frame& out) {
  if (partial_) {
    if (partial_have_ < partial_->payload.size()) return false;
    out = std::move(*partial_);
    partial_.reset();
    return true;
  }
  if (end_ - pos_ < kHeaderSize) return false;
  const uint8_t* at = buf_.data() + pos_;
  ZUVI_ASSIGN_OR_RETURN(
      FrameHeader h, ParseHeader(std::span<const uint8_t, kHeaderSize>(at, kHeaderSize), limits));
  const size_t size = kHeaderSize + h.payload_len;
  const size_t have = end_ - pos_;
  if (have < size && h.payload_len < kDirectPayload) return false;
  if (have < size) {
    // The rest of a large payload goes straight into it (Room), not through the buffer.
    Frame& f = partial_.emplace();
    f.type = h.type;
    f.request_id = h.request_id;
    f.stream_id = h.stream_id;
    f.payload.resize(h.payload_len);
    partial_have_ = have - kHeaderSize;
    std::memcpy(f.payload.data(), at + kHeaderSize, partial_have_);
    pos_ = end_ = 0;
    return false;
  }
  out.type = h.type;
  out.request_id = h.request_id;
  out.stream_id = h.stream_id;
  out.payload.assign(at + kHeaderSize, at + size);
  pos_ += size;
  if (pos_ == end_) pos_ = end_ = 0;
  return true;
}

base::Error FrameBuffer::AtEnd() const {
  return base::Error(pos_ == end_ && !partial_ ? base::kErrEOF : base::kErrUnexpectedEOF);
}

}  // namespace zuvi::plugin::rpc
