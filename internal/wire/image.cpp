#include "internal/wire/image.h"

#include <sodium.h>
#include <zstd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/encoding.h"

namespace zuvi::wire {

namespace {

// The process-wide packing slot.
struct PackingSlot {
  std::mutex mu;
  std::condition_variable cv;
  bool taken = false;
};

PackingSlot& Slot() {
  static PackingSlot slot;
  return slot;
}

base::Status AcquireSlot(const base::Context& ctx) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  PackingSlot& s = Slot();
  std::unique_lock lock(s.mu);
  ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, s.cv, [&] { return !s.taken; }));
  s.taken = true;
  return {};
}

void ReleaseSlot() {
  PackingSlot& s = Slot();
  {
    std::lock_guard lock(s.mu);
    s.taken = false;
  }
  s.cv.notify_all();
}

struct SlotGuard {
  ~SlotGuard() { ReleaseSlot(); }
};

base::Error ZstdError(size_t code) {
  return base::Error(std::string("zstd: ") + ZSTD_getErrorName(code));
}

base::Error JoinAll(std::vector<base::Error> errors) { return base::Join(std::move(errors)); }

// Packs exactly size bytes of src into file as one frame; returns the stream errors and the
// encoder's errors separately, as packing reports them joined.
void Compress(const base::Context& ctx, base::Reader& src, int64_t size, base::File& file,
              std::vector<base::Error>& errors) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) {
    errors.emplace_back("zstd: cannot create an encoder");
    return;
  }
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, kZstdWindowLog);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, 0);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setPledgedSrcSize(cctx.get(), static_cast<unsigned long long>(size));

  std::vector<uint8_t> in(ZSTD_CStreamInSize());
  std::vector<uint8_t> out(ZSTD_CStreamOutSize());
  const auto drain = [&](ZSTD_inBuffer& input, ZSTD_EndDirective mode) -> bool {
    while (true) {
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      const size_t left = ZSTD_compressStream2(cctx.get(), &output, &input, mode);
      if (ZSTD_isError(left)) {
        errors.push_back(ZstdError(left));
        return false;
      }
      if (output.pos > 0) {
        if (auto st = file.Write({out.data(), output.pos}); !st) {
          errors.push_back(st.error());
          return false;
        }
      }
      const bool done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
      if (done) return true;
    }
  };

  int64_t remaining = size;
  bool copied_any = false;
  while (remaining > 0) {
    if (ctx.Done()) {
      errors.push_back(ctx.Err().error());
      return;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, in.size()));
    auto n = src.Read({in.data(), want});
    if (!n) {
      if (n.error().Is(base::kErrEOF)) {
        errors.push_back(copied_any ? base::Error(base::kErrUnexpectedEOF)
                                    : base::Error(base::kErrEOF));
      } else {
        errors.push_back(n.error());
      }
      return;
    }
    copied_any = true;
    remaining -= static_cast<int64_t>(*n);
    ZSTD_inBuffer input{in.data(), *n, 0};
    if (!drain(input, ZSTD_e_continue)) return;
  }
  ZSTD_inBuffer empty{nullptr, 0, 0};
  drain(empty, ZSTD_e_end);
}

// A Zstandard reader over a body stream, reading exactly one frame.
class ZstdReader final : public base::Reader {
 public:
  explicit ZstdReader(base::Reader& src)
      : src_(src), dctx_(ZSTD_createDCtx(), ZSTD_freeDCtx), in_buf_(ZSTD_DStreamInSize()) {}

  base::Status Init() {
    if (!dctx_) return base::Err("zstd: cannot create a decoder");
    const size_t r = ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, kZstdWindowLog);
    if (ZSTD_isError(r)) return base::Err(ZstdError(r));
    return {};
  }

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    if (frame_done_) return base::Err(base::kErrEOF);
    while (true) {
      if (in_.pos == in_.size && !src_eof_) {
        auto n = src_.Read(in_buf_);
        if (!n) {
          if (!n.error().Is(base::kErrEOF)) return base::Err(n.error());
          src_eof_ = true;
        } else {
          in_ = ZSTD_inBuffer{in_buf_.data(), *n, 0};
        }
      }
      ZSTD_outBuffer out{buf.data(), buf.size(), 0};
      const size_t before = in_.pos;
      const size_t r = ZSTD_decompressStream(dctx_.get(), &out, &in_);
      if (ZSTD_isError(r)) return base::Err(ZstdError(r));
      if (r == 0) frame_done_ = true;
      if (out.pos > 0) return out.pos;
      if (frame_done_) return base::Err(base::kErrEOF);
      if (src_eof_ && in_.pos == in_.size && in_.pos == before) {
        return base::Err(base::kErrUnexpectedEOF);
      }
    }
  }

  // Bytes taken from the body but not used by the frame.
  bool HasUnusedInput() const { return in_.pos < in_.size; }

 private:
  base::Reader& src_;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx_;
  std::vector<uint8_t> in_buf_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool src_eof_ = false;
  bool frame_done_ = false;
};

class PassThrough final : public base::Reader {
 public:
  explicit PassThrough(base::Reader& src) : src_(src) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return src_.Read(buf); }

 private:
  base::Reader& src_;
};

}  // namespace

PackedImage::~PackedImage() { (void)Close(); }

base::Result<size_t> PackedImage::Read(std::span<uint8_t> buf) {
  if (closed_) return base::Err(base::kErrFileClosed);
  return file_.Read(buf);
}

base::Status PackedImage::Close() {
  if (closed_) return {};
  closed_ = true;
  std::vector<base::Error> errors;
  if (auto st = file_.Close(); !st) errors.push_back(st.error());
  if (!path_.empty()) {
    if (auto st = base::Remove(path_); !st) errors.push_back(st.error());
  }
  if (errors.empty()) return {};
  return base::Err(JoinAll(std::move(errors)));
}

base::Result<Packed> PackTIFF(const base::Context& ctx, const std::filesystem::path& dir,
                              base::Reader& image, int64_t size) {
  ZUVI_RETURN_IF_ERROR(AcquireSlot(ctx));
  SlotGuard guard;
  if (size < 1 || size > kMaxImageSize) return base::Err(kErrInvalidTIFFSize);
  ZUVI_ASSIGN_OR_RETURN(base::File file, base::CreateStagingFile(dir.string(), kPackedImagePrefix,
                                                                 base::Access::kReadWrite));
  // Unlinked at once where the platform allows it, so that nothing is left even after a crash.
  std::string keep_path;
  if (!base::Remove(file.name())) keep_path = file.name();
  // Failures before the image is handed out close and delete the file the same way Close does.
  const auto fail = [&](std::vector<base::Error> errors) -> base::Result<Packed> {
    PackedImage discard(std::move(file), keep_path);
    if (auto st = discard.Close(); !st) errors.push_back(st.error());
    return base::Err(JoinAll(std::move(errors)));
  };

  std::vector<base::Error> errors;
  // The context is checked before every read of the image.
  Compress(ctx, image, size, file, errors);
  if (!errors.empty()) return fail(std::move(errors));
  auto length = file.Seek(0, base::SeekFrom::kCurrent);
  if (!length) return fail({length.error()});
  if (*length <= 0 || *length > size + kMaxPackedOverhead) {
    return fail({base::Error(kErrPackedTIFFTooLarge)});
  }
  if (auto st = file.Seek(0, base::SeekFrom::kStart); !st) return fail({st.error()});
  return Packed{std::make_unique<PackedImage>(std::move(file), std::move(keep_path)), *length};
}

base::Result<std::unique_ptr<base::Reader>> DecodeBody(const PartMeta& part, base::Reader& body) {
  if (part.packed_size <= 0) return std::unique_ptr<base::Reader>(new PassThrough(body));
  auto z = std::make_unique<ZstdReader>(body);
  ZUVI_RETURN_IF_ERROR(z->Init());
  return std::unique_ptr<base::Reader>(std::move(z));
}

base::Status StageOriginalImage(const std::filesystem::path& dir, std::string_view mime,
                                int64_t size, base::Reader& stream, clip::Part& out) {
  out = clip::Part{};
  if (!clip::IsOriginalImage(mime) || size < 1 || size > kMaxImageSize) {
    return base::Err(kErrInvalidOriginalImageSize);
  }
  ZUVI_ASSIGN_OR_RETURN(base::File file, base::CreateStagingFile(dir.string(), kStagedImagePrefix));
  const std::string path = file.name();
  base::LimitedReader limited(stream, static_cast<uint64_t>(size) + 1);
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  std::vector<uint8_t> buf(64 * 1024);
  int64_t copied = 0;
  std::vector<base::Error> errors;
  while (true) {
    auto n = limited.Read(buf);
    if (!n) {
      if (!n.error().Is(base::kErrEOF)) errors.push_back(n.error());
      break;
    }
    crypto_hash_sha256_update(&sha, buf.data(), *n);
    if (auto st = file.Write({buf.data(), *n}); !st) {
      errors.push_back(st.error());
      break;
    }
    copied += static_cast<int64_t>(*n);
  }
  if (auto st = file.Close(); !st) errors.push_back(st.error());
  if (!errors.empty()) {
    (void)base::Remove(path);
    return base::Err(JoinAll(std::move(errors)));
  }
  if (copied != size) {
    (void)base::Remove(path);
    return base::Err(kErrOriginalImageSizeMismatch);
  }
  std::array<uint8_t, 32> digest;
  crypto_hash_sha256_final(&sha, digest.data());
  out.format = std::string(mime);
  out.path = path;
  out.size = size;
  out.sha256 = base::EncodeHex(digest);
  return {};
}

base::Status ReadOriginalImage(const std::filesystem::path& dir, const PartMeta& part,
                               base::Reader& stream, clip::Part& out) {
  out = clip::Part{};
  base::LimitedReader limited(stream, static_cast<uint64_t>(std::max<int64_t>(0, part.BodySize())));
  std::unique_ptr<ZstdReader> zstd;
  std::unique_ptr<PassThrough> plain;
  base::Reader* decoded;
  if (part.packed_size > 0) {
    zstd = std::make_unique<ZstdReader>(limited);
    ZUVI_RETURN_IF_ERROR(zstd->Init());
    decoded = zstd.get();
  } else {
    plain = std::make_unique<PassThrough>(limited);
    decoded = plain.get();
  }
  ZUVI_RETURN_IF_ERROR(StageOriginalImage(dir, part.name, part.size, *decoded, out));
  const bool unused = limited.remaining() > 0 || (zstd && zstd->HasUnusedInput());
  if (unused) {
    (void)base::Remove(out.path);
    out = clip::Part{};
    return base::Err(base::kErrUnexpectedEOF);
  }
  return {};
}

}  // namespace zuvi::wire
