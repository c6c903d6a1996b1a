// The release identity inside a downloaded archive: the gzip stream is inflated here (so that the
// 2 GiB bound on decompressed data holds exactly) and its tar entries walked by libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <vector>

#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::desktopupdate {

namespace {

constexpr int64_t kMaxInflated = int64_t{1} << 31;  // 2 GiB
constexpr int64_t kMaxIdentity = 16384;
constexpr std::string_view kIdentityName = "release-identity.json";

inline const base::ErrorKind kErrGzipHeader{"gzip: invalid header"};

// Inflates the file from offset 0 into a bounded stream for libarchive.
class Inflater {
 public:
  Inflater(base::File& file, int64_t limit) : file_(file), limit_(limit) {
    zs_.zalloc = Z_NULL;
    zs_.zfree = Z_NULL;
    zs_.opaque = Z_NULL;
    ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Checks the gzip header before the walk starts, so that a bad one is its own error.
  base::Status Prime() {
    if (!ok_) return base::Err("gzip: cannot start the decompressor");
    if (!Fill()) return base::Err(kErrGzipHeader);
    const uint8_t* p = in_.data();
    if (zs_.avail_in < 3 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8) {
      return base::Err(kErrGzipHeader);
    }
    return {};
  }

  static la_ssize_t Read(struct archive* a, void* self, const void** out) {
    return static_cast<Inflater*>(self)->Next(a, out);
  }

 private:
  bool Fill() {
    if (zs_.avail_in > 0 || eof_) return zs_.avail_in > 0;
    base::Result<size_t> n = file_.ReadAt(in_, offset_);
    if (!n) {
      eof_ = true;
      return false;
    }
    offset_ += static_cast<int64_t>(*n);
    zs_.next_in = in_.data();
    zs_.avail_in = static_cast<uInt>(*n);
    return true;
  }

  la_ssize_t Next(struct archive* a, const void** out) {
    if (done_ || inflated_ >= limit_) return 0;
    zs_.next_out = out_.data();
    zs_.avail_out = static_cast<uInt>(out_.size());
    while (zs_.avail_out == out_.size()) {
      if (!Fill() && eof_ && zs_.avail_in == 0) {
        archive_set_error(a, EIO, "gzip: unexpected end of data");
        return -1;
      }
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        archive_set_error(a, EIO, "gzip: invalid compressed data");
        return -1;
      }
    }
    int64_t n = static_cast<int64_t>(out_.size() - zs_.avail_out);
    n = std::min(n, limit_ - inflated_);
    inflated_ += n;
    *out = out_.data();
    return static_cast<la_ssize_t>(n);
  }

  base::File& file_;
  const int64_t limit_;
  z_stream zs_{};
  bool ok_ = false;
  bool eof_ = false;
  bool done_ = false;
  int64_t offset_ = 0;
  int64_t inflated_ = 0;
  std::array<uint8_t, 64 * 1024> in_{};
  std::array<uint8_t, 64 * 1024> out_{};
};

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string_view LastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

base::Status CheckReleaseIdentity(base::File& archive_file, std::string_view version, int64_t build,
                                  std::string_view target) {
  return internal::CheckReleaseIdentityWithin(archive_file, version, build, target, kMaxInflated);
}

base::Status internal::CheckReleaseIdentityWithin(base::File& archive_file,
                                                  std::string_view version, int64_t build,
                                                  std::string_view target, int64_t max_inflated) {
  Inflater inflater(archive_file, max_inflated);
  ZUVI_RETURN_IF_ERROR(inflater.Prime());
  std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return base::Err("update archive: cannot start the tar reader");
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &inflater, nullptr, &Inflater::Read, nullptr) != ARCHIVE_OK) {
    return base::Err(std::string("update archive: ") + archive_error_string(a.get()));
  }
  bool found = false;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      const char* text = archive_error_string(a.get());
      return base::Err(std::string("update archive: ") + (text ? text : "unreadable tar data"));
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || LastElement(name) != kIdentityName) continue;
    if (found || archive_entry_filetype(entry) != AE_IFREG ||
        archive_entry_size(entry) > kMaxIdentity) {
      return base::Err(kErrInvalidSignedIdentity);
    }
    found = true;
    std::string text;
    std::array<char, 4096> buf{};
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
      if (n < 0) return base::Err(kErrIdentityMismatch);
      if (n == 0) break;
      text.append(buf.data(), static_cast<size_t>(n));
      if (static_cast<int64_t>(text.size()) > kMaxIdentity) return base::Err(kErrIdentityMismatch);
    }
    if (!IdentityMatches(text, version, build, target)) return base::Err(kErrIdentityMismatch);
  }
  if (!found) return base::Err(kErrLacksIdentity);
  return {};
}

}  // namespace zuvi::desktopupdate
