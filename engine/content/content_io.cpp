#include "engine/content/content_io.h"

#include <cerrno>
#include <optional>

#include "base/fs.h"
#include "engine/core/error.h"
#include "platform/file_writeback.h"

namespace zuvi::engine {
namespace {

constexpr int kEndAttempts = 100;
// A stored file's bytes start for the disk in windows of this size while the copy goes on.
constexpr int64_t kWritebackWindow = int64_t{4} << 20;

// Remembers the error of a failed write, so a copy can tell write failures from read failures.
class WriteErr final : public base::Writer {
 public:
  explicit WriteErr(base::Writer& w) : w_(w) {}
  base::Status Write(std::span<const uint8_t> data) override {
    base::Status st = w_.Write(data);
    if (!st && !failed_) failed_ = st.error();
    return st;
  }
  const std::optional<base::Error>& failed() const { return failed_; }

 private:
  base::Writer& w_;
  std::optional<base::Error> failed_;
};

// Writes into a new file and hands each full window of it to the kernel for writing at once, so
// that the flush that makes the file durable (when it is kept) finds little left to write instead
// of the whole file. A hint only: its failure changes nothing.
class WritebackWriter final : public base::Writer {
 public:
  explicit WritebackWriter(base::File& f) : f_(f) {}
  base::Status Write(std::span<const uint8_t> data) override {
    ZUVI_RETURN_IF_ERROR(f_.Write(data));
    windows_.Wrote(f_, std::ssize(data));
    return {};
  }

 private:
  base::File& f_;
  platform::WritebackWindows windows_{kWritebackWindow};
};

base::Error StoreErr(const base::Error& err) {
  if (base::ErrnoOf(err) == ENOSPC) {
    return NewRetryableErr(codes::kResourceExhausted, "the disk is full");
  }
  return NewErr(codes::kUnavailable, "cannot store the file");
}

}  // namespace

base::Result<size_t> CtxReader::Read(std::span<uint8_t> buf) {
  if (ctx_.Done()) return base::Err(ctx_.Err().error());
  return r_.Read(buf);
}

base::Error InputErr(const base::Context& ctx, const base::Error& err) {
  if (FindError(err) != nullptr) return AsError(err);
  if (ctx.Done()) return CtxErr(ctx.Err().error());
  if (err.Is(base::kErrEOF) || err.Is(base::kErrUnexpectedEOF)) {
    return NewErr(codes::kInvalidArgument, "the input is shorter than its declared size");
  }
  return NewErr(codes::kInvalidArgument, "the input could not be read");
}

base::Error SourceErr(const base::Context& ctx, const base::Error& err) {
  if (FindError(err) != nullptr) return AsError(err);
  if (ctx.Done()) return CtxErr(ctx.Err().error());
  if (err.Is(base::kErrNotExist)) return NewErr(codes::kSourceChanged, "the file is gone");
  if (err.Is(base::kErrPermission)) {
    return NewErr(codes::kSourceChanged, "the file can no longer be opened (permission)");
  }
  return NewErr(codes::kUnavailable, "cannot open the file");
}

base::Status ExpectEOF(const base::Context& ctx, base::Reader& r) {
  CtxReader cr(ctx, r);
  uint8_t byte = 0;
  for (int i = 0; i < kEndAttempts; ++i) {
    auto n = cr.Read(std::span(&byte, 1));
    if (n) {
      if (*n > 0) {
        return Fail(codes::kInvalidArgument, "the input is longer than its declared size");
      }
      continue;
    }
    if (n.error().kind() == &base::kErrEOF) return {};  // exactly the end, not a wrapped one
    return base::Err(InputErr(ctx, n.error()));
  }
  return Fail(codes::kInvalidArgument, "the input does not end");
}

base::Status CopyIn(const base::Context& ctx, const std::string& dest, base::Reader& r,
                    int64_t size) {
  auto f = base::CreateExclusive(dest, 0600, base::Access::kWriteOnly);
  if (!f) return Fail(codes::kUnavailable, "cannot store the file");
  CtxReader cr(ctx, r);
  WritebackWriter out(*f);
  WriteErr w(out);
  base::Status copied = base::CopyN(w, cr, static_cast<uint64_t>(size));
  base::Status closed = f->Close();
  if (w.failed()) return base::Err(StoreErr(*w.failed()));
  if (!copied) return base::Err(InputErr(ctx, copied.error()));
  if (!closed) return base::Err(StoreErr(closed.error()));
  return ExpectEOF(ctx, r);
}

}  // namespace zuvi::engine
