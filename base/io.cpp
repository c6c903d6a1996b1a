#include "base/io.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zuvi::base {

namespace {
constexpr size_t kCopyBufferSize = 32 * 1024;
}  // namespace

Status ReadFull(Reader& r, std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    Result<size_t> n = r.Read(buf.subspan(done));
    if (!n) {
      if (n.error().Is(kErrEOF)) return Err(done == 0 ? kErrEOF : kErrUnexpectedEOF);
      return Err(std::move(n).error());
    }
    done += *n;
  }
  return {};
}

Result<std::string> ReadSized(Reader& r, size_t size) {
  std::string out(size, '\0');
  ZUVI_RETURN_IF_ERROR(ReadFull(r, {reinterpret_cast<uint8_t*>(out.data()), out.size()}));
  uint8_t extra = 0;
  Result<size_t> more = r.Read({&extra, 1});
  if (more) {
    return Err(kErrTooLarge, "data exceeds the size of " + std::to_string(size) + " bytes");
  }
  if (!more.error().Is(kErrEOF)) return Err(std::move(more).error());
  return out;
}

Result<std::string> ReadAll(Reader& r, size_t max_bytes) {
  std::string out;
  // Grows geometrically; reads one byte past the cap to tell "exactly max" from "more".
  const size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      size_t grow = std::max<size_t>(512, out.size());
      out.resize(std::min(limit, out.size() + grow));
      if (used == out.size()) break;  // at limit
    }
    auto span =
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + used, out.size() - used);
    Result<size_t> n = r.Read(span);
    if (!n) {
      if (n.error().Is(kErrEOF)) break;
      return Err(std::move(n).error());
    }
    used += *n;
  }
  if (used > max_bytes) {
    return Err(kErrTooLarge,
               "data exceeds the size limit of " + std::to_string(max_bytes) + " bytes");
  }
  out.resize(used);
  return out;
}

Result<uint64_t> Copy(Writer& w, Reader& r) {
  std::array<uint8_t, kCopyBufferSize> buf;
  uint64_t total = 0;
  for (;;) {
    Result<size_t> n = r.Read(buf);
    if (!n) {
      if (n.error().Is(kErrEOF)) return total;
      return Err(std::move(n).error());
    }
    ZUVI_RETURN_IF_ERROR(w.Write(std::span<const uint8_t>(buf.data(), *n)));
    total += *n;
  }
}

Status CopyN(Writer& w, Reader& r, uint64_t n) {
  std::array<uint8_t, kCopyBufferSize> buf;
  uint64_t done = 0;
  while (done < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), n - done));
    Result<size_t> got = r.Read(std::span<uint8_t>(buf.data(), want));
    if (!got) {
      if (got.error().Is(kErrEOF)) return Err(done == 0 ? kErrEOF : kErrUnexpectedEOF);
      return Err(std::move(got).error());
    }
    ZUVI_RETURN_IF_ERROR(w.Write(std::span<const uint8_t>(buf.data(), *got)));
    done += *got;
  }
  return {};
}

Result<size_t> LimitedReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return 0;
  if (remaining_ == 0) return Err(kErrEOF);
  if (buf.size() > remaining_) buf = buf.first(static_cast<size_t>(remaining_));
  ZUVI_ASSIGN_OR_RETURN(size_t n, r_.Read(buf));
  remaining_ -= n;
  return n;
}

Result<size_t> BytesReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return 0;
  if (pos_ == data_.size()) return Err(kErrEOF);
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status StringWriter::Write(std::span<const uint8_t> data) {
  out_.append(AsText(data));
  return {};
}

}  // namespace zuvi::base
