// Frames cut from input that arrives in pieces of any size, for a reader that never blocks: it
// reads into Room, commits what the read returned and takes every complete frame with Next.
//
//   FrameBuffer in;
//   ZUVI_ASSIGN_OR_RETURN(size_t n, stream.TryRead(in.Room()));
//   in.Commit(n);
//   Frame f;
//   while (auto got = in.Next(limits, f); got && *got) Handle(f);
//
// Thread safety: none; one reader uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "plugin/rpc/frame.h"

namespace zuvi::plugin::rpc {

class FrameBuffer {
 public:
  // Space for the next read (never empty once Next has taken every complete frame): in the
  // buffer, or the rest of a large payload.
  std::span<uint8_t> Room();
  // Counts n bytes written at the start of Room as arrived.
  void Commit(size_t n);
  // Puts the next complete frame in out and returns true, or returns false (out untouched) while
  // part of it has yet to arrive. A bad header fails as soon as its 32 bytes are in, with
  // ReadFrame's errors. A frame that came in the buffer is copied into out's payload, whose
  // capacity is reused: a reader that keeps out for its next frame allocates for none of them.
  base::Result<bool> Next(const Limits& limits, Frame& out);
  // The error for the end of input here: kErrEOF between frames, kErrUnexpectedEOF inside one.
  base::Error AtEnd() const;

 private:
  std::vector<uint8_t> buf_;  // bytes from pos_ to end_ are not yet taken
  size_t pos_ = 0;
  size_t end_ = 0;
  // A large frame whose payload is still arriving; the buffer is empty meanwhile.
  std::optional<Frame> partial_;
  size_t partial_have_ = 0;
};

}  // namespace zuvi::plugin::rpc
