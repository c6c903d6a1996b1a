// Byte streams: the Reader and Writer interfaces every package passes data through, and the small
// helpers over them (full reads, capped reads, limits, copies, in-memory streams).
//
// Thread safety: a Reader or Writer is used by one thread at a time unless its type says otherwise;
// the free functions hold no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::base {

// Reading past a size the caller allowed (ReadAll, ReadFile).
inline const ErrorKind kErrTooLarge{"data exceeds the size limit"};

// Views text as bytes and back, without copying.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes into buf. Returns the count (> 0), or kErrEOF once the stream has
  // ended; 0 only when buf is empty. Any other error is a failure of the stream.
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data, or fails; a failure may leave part of data written.
  virtual Status Write(std::span<const uint8_t> data) = 0;

  Status WriteString(std::string_view s) { return Write(AsBytes(s)); }
};

// Fills buf completely. kErrEOF when the stream ended before any byte was read, kErrUnexpectedEOF
// when it ended part way; an empty buf succeeds at once.
Status ReadFull(Reader& r, std::span<uint8_t> buf);

// Reads until the end of the stream. Fails with kErrTooLarge when the stream holds more than
// max_bytes (at most max_bytes + 1 bytes are read to find out).
Result<std::string> ReadAll(Reader& r, size_t max_bytes);

// Reads a stream that holds exactly size bytes into a string allocated once at that size (ReadAll
// grows its string as it reads, which holds a large text about twice over meanwhile). kErrEOF or
// kErrUnexpectedEOF when the stream ends first, kErrTooLarge when more follow (one byte more is
// read to find out).
Result<std::string> ReadSized(Reader& r, size_t size);

// Copies r to w until r ends; returns the bytes copied.
Result<uint64_t> Copy(Writer& w, Reader& r);
// Copies exactly n bytes; a stream that ends first fails with kErrEOF (nothing copied) or
// kErrUnexpectedEOF (part copied).
Status CopyN(Writer& w, Reader& r, uint64_t n);

// Reads at most n bytes of the underlying reader, then reports kErrEOF. Does not own the reader,
// which must outlive it.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& r, uint64_t n) : r_(r), remaining_(n) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;
  uint64_t remaining() const { return remaining_; }

 private:
  Reader& r_;
  uint64_t remaining_;
};

// Reads from bytes held elsewhere; the bytes must outlive the reader.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::span<const uint8_t> data) : data_(data) {}
  explicit BytesReader(std::string_view text) : data_(AsBytes(text)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;
  size_t remaining() const { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Appends everything written to a string it owns.
class StringWriter final : public Writer {
 public:
  Status Write(std::span<const uint8_t> data) override;
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace zuvi::base
