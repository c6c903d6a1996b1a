#include "internal/v1migration/part_reader.h"

#include <algorithm>
#include <cstring>

#include "base/fs.h"
#include "internal/blake3/blake3.h"
#include "internal/v1migration/crypto_state.h"
#include "internal/v1migration/errors.h"

namespace zuvi::v1migration {

namespace {

class MemoryReader final : public PartReader {
 public:
  explicit MemoryReader(std::span<const uint8_t> data) : data_(data) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    if (pos_ >= data_.size()) return base::Err(base::kErrEOF);
    const size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  base::Status Close() override { return {}; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class CheckedFile final : public PartReader {
 public:
  CheckedFile(base::File file, base::FileInfo info, std::string hash)
      : file_(std::move(file)), info_(info), hash_(std::move(hash)) {}

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    auto n = file_.Read(buf);
    if (n) {
      if (!checked_) hasher_.Update(std::span<const uint8_t>(buf.data(), *n));
      return n;
    }
    if (checked_ || !n.error().Is(base::kErrEOF)) return n;
    checked_ = true;
    auto now = file_.Stat();
    const bool changed = !now || now->size != info_.size || now->mtime_ns != info_.mtime_ns;
    if (changed) return base::Err(kErrContentMissing);
    if (!hash_.empty()) {
      const blake3::Digest digest = hasher_.Finalize();
      if (!MatchesContentHash(hash_, digest)) return base::Err(kErrContentMissing);
    }
    return n;
  }

  base::Status Close() override { return file_.Close(); }

 private:
  base::File file_;
  base::FileInfo info_;
  std::string hash_;
  blake3::Hasher hasher_;
  bool checked_ = false;
};

}  // namespace

base::Result<std::unique_ptr<PartReader>> OpenPart(const Part& part) {
  if (part.path.empty()) return std::make_unique<MemoryReader>(part.data.span());
  // Opened without blocking and refused unless a regular file, also when a pipe or device takes
  // the name after it was listed.
  auto file = base::OpenRegularFollowing(part.path);
  if (!file) return base::Err(kErrContentMissing);
  auto info = file->Stat();
  if (!info || !info->IsRegular() || info->size != part.size) {
    (void)file->Close();
    return base::Err(kErrContentMissing);
  }
  return std::make_unique<CheckedFile>(std::move(*file), *info, part.hash);
}

base::Result<size_t> ContextReader::Read(std::span<uint8_t> buf) {
  ZUVI_RETURN_IF_ERROR(ctx_.Err());
  return inner_.Read(buf);
}

}  // namespace zuvi::v1migration
