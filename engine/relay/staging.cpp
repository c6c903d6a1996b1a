#include "engine/relay/staging.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/content/content_reader.h"
#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "engine/core/inbox.h"
#include "engine/sync/receive_util.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::engine::relay {

namespace {

constexpr std::string_view kSpoolPrefix = "outgoing-relay-image-";
constexpr auto kSealedTagBytes = static_cast<int64_t>(relaycrypto::kGcmTagBytes);

bool IsTIFF(const PartRec& p) {
  return p.desc.kind == part_kinds::kRepresentation && p.desc.mime == "image/tiff";
}

std::string StagingDir(const std::string& inbox_dir) {
  return inbox_dir + "/" + std::string(kReceiveDirName);
}

}  // namespace

wire::PackedImage* PackedImages::Get(size_t index) const {
  auto it = images_.find(index);
  return it == images_.end() ? nullptr : it->second.get();
}

void PackedImages::Close() {
  for (auto& [i, image] : images_) {
    if (image) (void)image->Close();
  }
  images_.clear();
}

base::Result<PackedImages> PackRelayImages(const base::Context& ctx, const std::string& inbox_dir,
                                           std::span<const PartRec* const> parts,
                                           wire::Clip& clip) {
  PackedImages packed;
  bool any = false;
  for (const PartRec* p : parts) any = any || IsTIFF(*p);
  if (!any) return packed;
  const std::string dir = StagingDir(inbox_dir);
  if (!base::EnsurePrivateDir(dir)) return Fail(codes::kUnavailable, "cannot stage relay images");
  for (size_t i = 0; i < parts.size() && i < clip.parts.size(); ++i) {
    const PartRec& p = *parts[i];
    if (!IsTIFF(p)) continue;
    auto rc = OpenPart(ctx, p);
    if (!rc) return base::Err(rc.error());
    auto r = wire::PackTIFF(ctx, dir, **rc, p.desc.size);
    (void)(*rc)->Close();
    if (!r) {
      if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
      return Fail(codes::kUnavailable, "cannot compress relay image");
    }
    clip.parts[i].packed_size = r->length;
    packed.Put(i, std::move(r->image));
  }
  return packed;
}

RelayBodies::RelayBodies(RelayBodies&& other) noexcept { *this = std::move(other); }

RelayBodies& RelayBodies::operator=(RelayBodies&& other) noexcept {
  if (this == &other) return *this;
  Close();
  memory_ = std::move(other.memory_);
  other.memory_.clear();
  pool_ = other.pool_;
  scratch_ = std::move(other.scratch_);
  file_ = std::move(other.file_);
  path_ = std::move(other.path_);
  stride_ = other.stride_;
  total_ = other.total_;
  count_ = other.count_;
  release_ = std::move(other.release_);
  other.release_ = nullptr;
  other.count_ = 0;
  return *this;
}

RelayBodies RelayBodies::InMemory(int64_t stride, int64_t total, int64_t count, ChunkPool* pool) {
  RelayBodies b;
  b.memory_.resize(static_cast<size_t>(count));
  b.pool_ = pool;
  b.stride_ = stride;
  b.total_ = total;
  b.count_ = count;
  return b;
}

RelayBodies RelayBodies::InFile(base::File file, int64_t stride, int64_t total, int64_t count,
                                std::function<void()> release) {
  RelayBodies b;
  b.path_ = file.name();
  b.file_ = std::move(file);
  b.stride_ = stride;
  b.total_ = total;
  b.count_ = count;
  b.release_ = std::move(release);
  return b;
}

base::Result<std::span<uint8_t>> RelayBodies::Target(int64_t index, int64_t len) {
  if (index < 0 || index >= count_ || len != Size(index)) {
    return Fail(codes::kInternal, "relay chunk layout does not fit the payload");
  }
  const auto n = static_cast<size_t>(len);
  if (!file_.is_open()) {
    if (std::cmp_greater_equal(index, memory_.size())) {
      return Fail(codes::kInternal, "relay chunk layout does not fit the payload");
    }
    // Every byte is sealed over before it is read: clearing it first would only cost time.
    Held& chunk = memory_[static_cast<size_t>(index)];
    // Small chunks come from the heap: a block is for a chunk that fills most of it.
    if (!chunk.bytes && pool_ != nullptr && n <= pool_->block_bytes() &&
        2 * n > pool_->block_bytes()) {
      chunk.bytes = pool_->Take();
      chunk.pooled = true;
    }
    if (!chunk.bytes) chunk.bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
    chunk.sealed = false;
    return std::span<uint8_t>(chunk.bytes.get(), n);
  }
  if (scratch_.size() < static_cast<size_t>(stride_)) scratch_.resize(static_cast<size_t>(stride_));
  return std::span<uint8_t>(scratch_.data(), n);
}

base::Status RelayBodies::Put(int64_t index) {
  if (index < 0 || index >= count_) return Fail(codes::kUnavailable, "cannot stage relay image");
  if (!file_.is_open()) {
    if (std::cmp_greater_equal(index, memory_.size())) {
      return Fail(codes::kUnavailable, "cannot stage relay image");
    }
    Held& chunk = memory_[static_cast<size_t>(index)];
    if (!chunk.bytes) return Fail(codes::kUnavailable, "cannot stage relay image");
    chunk.sealed = true;
    return {};
  }
  // Only the sealing task writes; the upload workers read positionally once it is done.
  const std::span<const uint8_t> sealed(scratch_.data(), static_cast<size_t>(Size(index)));
  if (!file_.Seek(index * stride_, base::SeekFrom::kStart) || !file_.Write(sealed)) {
    return Fail(codes::kUnavailable, "cannot stage relay image");
  }
  return {};
}

base::Status RelayBodies::Write(int64_t index, std::span<const uint8_t> ciphertext) {
  ZUVI_ASSIGN_OR_RETURN(std::span<uint8_t> target,
                        Target(index, static_cast<int64_t>(ciphertext.size())));
  std::copy(ciphertext.begin(), ciphertext.end(), target.begin());
  return Put(index);
}

int64_t RelayBodies::Size(int64_t index) const {
  if (index < 0 || index >= count_) return 0;
  return std::min(stride_, total_ - index * stride_);
}

base::Result<std::vector<uint8_t>> RelayBodies::Read(int64_t index) const {
  std::vector<uint8_t> buffer;
  ZUVI_ASSIGN_OR_RETURN(std::span<const uint8_t> bytes, View(index, buffer));
  if (bytes.data() == buffer.data()) return buffer;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

base::Result<std::span<const uint8_t>> RelayBodies::View(int64_t index,
                                                         std::vector<uint8_t>& buffer) const {
  if (index < 0 || index >= count_)
    return Fail(codes::kUnavailable, "cannot read relay image chunk");
  if (!file_.is_open()) {
    // A closed store holds no chunk.
    if (std::cmp_greater_equal(index, memory_.size())) {
      return Fail(codes::kUnavailable, "cannot read relay image chunk");
    }
    const Held& chunk = memory_[static_cast<size_t>(index)];
    if (!chunk.bytes || !chunk.sealed) {
      return Fail(codes::kUnavailable, "cannot read relay image chunk");
    }
    return std::span<const uint8_t>(chunk.bytes.get(), static_cast<size_t>(Size(index)));
  }
  buffer.resize(static_cast<size_t>(Size(index)));
  size_t got = 0;
  while (got < buffer.size()) {
    auto n = file_.ReadAt(std::span<uint8_t>(buffer).subspan(got),
                          index * stride_ + static_cast<int64_t>(got));
    if (!n) return Fail(codes::kUnavailable, "cannot read relay image chunk");
    got += *n;
  }
  return std::span<const uint8_t>(buffer);
}

void RelayBodies::Close() {
  for (Held& chunk : memory_) {
    if (chunk.pooled) pool_->Give(std::move(chunk.bytes));
  }
  memory_.clear();
  scratch_ = {};
  if (file_.is_open()) {
    (void)file_.Close();
    (void)base::Remove(path_);
  }
  if (release_) {
    auto release = std::move(release_);
    release_ = nullptr;
    release();
  }
}

base::Result<RelayBodies> RelayChunkBodies(int64_t chunk_size, int64_t count,
                                           int64_t plaintext_bytes,
                                           std::span<const PartRec* const> parts,
                                           const std::string& inbox_dir,
                                           const StagingBudget& budget) {
  bool originals = false;
  for (const PartRec* p : parts) {
    if (p->desc.kind == part_kinds::kRepresentation && sync::IsOriginalImageMime(p->desc.mime)) {
      originals = true;
    }
  }
  const int64_t total = plaintext_bytes + kSealedTagBytes * count;
  if (!originals) return RelayBodies::InMemory(chunk_size + kSealedTagBytes, total, count);
  if (!budget.try_reserve || !budget.try_reserve(total)) {
    return Fail(codes::kResourceExhausted, "not enough storage to stage relay image");
  }
  auto give_back = [&budget, total] {
    if (budget.give_back) budget.give_back(total);
  };
  const std::string dir = StagingDir(inbox_dir);
  if (!base::EnsurePrivateDir(dir)) {
    give_back();
    return Fail(codes::kUnavailable, "cannot stage relay image");
  }
  auto file = base::CreateStagingFile(dir, kSpoolPrefix, base::Access::kReadWrite);
  if (!file) {
    give_back();
    return Fail(codes::kUnavailable, "cannot stage relay image");
  }
  return RelayBodies::InFile(std::move(*file), chunk_size + kSealedTagBytes, total, count,
                             [fn = budget.give_back, total] {
                               if (fn) fn(total);
                             });
}

}  // namespace zuvi::engine::relay
