#include "engine/content/content_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "engine/content/content_io.h"
#include "engine/content/stored_digest.h"
#include "engine/core/error.h"

namespace zuvi::engine {

base::Result<size_t> ReadCloser::ReadAt(std::span<uint8_t>, int64_t) {
  return base::Err(base::kErrUnsupported);
}

namespace {

// In-memory part bytes; closing does nothing. The bytes belong to the part, which the caller
// keeps alive.
class MemoryReader final : public ReadCloser {
 public:
  explicit MemoryReader(std::span<const uint8_t> data) : data_(data) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    auto n = ReadAt(buf, static_cast<int64_t>(pos_));
    if (n) pos_ += *n;
    return n;
  }
  bool CanReadAt() const override { return true; }
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    if (buf.empty()) return size_t{0};
    if (offset < 0) return base::Err("content reader: negative offset");
    if (static_cast<uint64_t>(offset) >= data_.size()) return base::Err(base::kErrEOF);
    const size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(offset));
    std::memcpy(buf.data(), data_.data() + offset, n);
    return n;
  }
  base::Status Close() override { return {}; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// A staged or stored file, read-only.
class FileReader final : public ReadCloser {
 public:
  explicit FileReader(base::File f) : f_(std::move(f)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return f_.Read(buf); }
  bool CanReadAt() const override { return true; }
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    if (buf.empty()) return size_t{0};
    if (offset < 0) return base::Err("content reader: negative offset");
    return f_.ReadAt(buf, offset);
  }
  base::Status Close() override { return f_.Close(); }

 private:
  base::File f_;
};

}  // namespace

base::Result<std::unique_ptr<ReadCloser>> OpenPart(const base::Context& ctx, const PartRec& part) {
  if (part.data) return std::unique_ptr<ReadCloser>(std::make_unique<MemoryReader>(*part.data));
  if (part.src) {
    auto opened = part.src->Open(ctx);
    if (!opened) return base::Err(SourceErr(ctx, opened.error()));
    if (opened->meta != part.meta) {
      if (opened->reader) (void)opened->reader->Close();
      return Fail(codes::kSourceChanged, "the file changed after it was added");
    }
    if (!opened->reader) return Fail(codes::kUnavailable, "cannot open the file");
    return std::move(opened->reader);
  }
  auto f = base::File::Open(part.path, base::OpenMode::kRead);
  if (!f) return Fail(codes::kResourceExpired, "the stored file is gone");
  if (part.stored_digest) ZUVI_RETURN_IF_ERROR(part.stored_digest->Verify(*f, part.desc.size));
  return std::unique_ptr<ReadCloser>(std::make_unique<FileReader>(std::move(*f)));
}

// ---- ReaderCore ----

base::Status ReaderCore::BeginRead() {
  std::lock_guard lock(mu_);
  if (dead_) return base::Err(ErrClosed());
  if (done_) return base::Err(kErrReadAfterClose);
  ++in_flight_;
  return {};
}

std::unique_ptr<ReadCloser> ReaderCore::TakeForCloseLocked() {
  if (in_flight_ > 0) return nullptr;
  return std::move(rc_);
}

void ReaderCore::EndRead() {
  std::unique_ptr<ReadCloser> to_close;
  bool detach = false;
  {
    std::lock_guard lock(mu_);
    --in_flight_;
    if (done_ || dead_) to_close = TakeForCloseLocked();
    if (in_flight_ == 0 && detach_pending_) {
      detach_pending_ = false;
      detach = true;
    }
  }
  if (to_close) (void)to_close->Close();
  if (detach) Detach();
}

base::Result<size_t> ReaderCore::Read(std::span<uint8_t> buf) {
  ZUVI_RETURN_IF_ERROR(BeginRead());
  // rc_ is not reset while a read is in flight, so it is read here without the lock.
  auto n = rc_->Read(buf);
  EndRead();
  return n;
}

base::Result<size_t> ReaderCore::ReadAt(std::span<uint8_t> buf, int64_t offset) {
  ZUVI_RETURN_IF_ERROR(BeginRead());
  base::Result<size_t> n = base::Err(base::kErrUnsupported);
  if (rc_->CanReadAt()) {
    n = rc_->ReadAt(buf, offset);
  } else {
    n = base::Err(NewErr(codes::kUnsupported, "content reader does not support random access"));
  }
  EndRead();
  return n;
}

base::Status ReaderCore::Close() {
  std::unique_ptr<ReadCloser> to_close;
  {
    std::lock_guard lock(mu_);
    if (done_) return {};
    done_ = true;
    if (in_flight_ > 0) {
      // The read in flight closes the stream and drops the reference when it ends.
      detach_pending_ = true;
      return {};
    }
    to_close = TakeForCloseLocked();
  }
  base::Status st;
  if (to_close) st = to_close->Close();  // nullptr: an abort closed it already
  Detach();
  return st;
}

void ReaderCore::Abort() {
  std::unique_ptr<ReadCloser> to_close;
  {
    std::lock_guard lock(mu_);
    dead_ = true;
    to_close = TakeForCloseLocked();
  }
  if (to_close) (void)to_close->Close();
}

void ReaderCore::Detach() {
  Dropped dropped;
  {
    std::lock_guard lock(store_.mu());
    store_.RemoveReaderLocked(this);
    dropped = store_.UnrefLocked(*c_);
  }
  dropped.Finish();
}

// ---- ContentReader ----

ContentReader::~ContentReader() {
  if (core_) (void)core_->Close();
}

base::Result<size_t> ContentReader::Read(std::span<uint8_t> buf) { return core_->Read(buf); }

base::Result<size_t> ContentReader::ReadAt(std::span<uint8_t> buf, int64_t offset) {
  return core_->ReadAt(buf, offset);
}

base::Status ContentReader::Close() { return core_->Close(); }

// ---- public operations ----

base::Result<std::unique_ptr<ContentReader>> ReadContentPart(ContentStore& store,
                                                             const base::Context& ctx,
                                                             std::string_view lease_id,
                                                             std::string_view part_id) {
  Leased leased;
  {
    std::lock_guard lock(store.mu());
    ZUVI_ASSIGN_OR_RETURN(leased, store.LeasedLocked(lease_id, part_id));
    store.RefLocked(*leased.c);
  }
  auto rc = OpenPart(ctx, *leased.part);
  if (!rc) {
    store.Unref(*leased.c);
    return base::Err(rc.error());
  }
  auto core = std::make_shared<ReaderCore>(store, leased.c, std::move(*rc));
  {
    std::lock_guard lock(store.mu());
    store.AddReaderLocked(core);
  }
  return std::make_unique<ContentReader>(std::move(core));
}

base::Result<std::string> LocalFilePathOf(ContentStore& store, std::string_view lease_id,
                                          std::string_view part_id) {
  std::lock_guard lock(store.mu());
  ZUVI_ASSIGN_OR_RETURN(Leased leased, store.LeasedLocked(lease_id, part_id));
  const PartRec& p = *leased.part;
  if (p.desc.kind == part_kinds::kFile && !p.path.empty() && !p.src) return p.path;
  return Fail(codes::kUnsupported, "this file is managed by the host; use FileReference");
}

base::Result<std::string> FileReferenceOf(ContentStore& store, const base::Context& ctx,
                                          std::string_view lease_id, std::string_view part_id) {
  Leased leased;
  const PersistentFileSource* persistent = nullptr;
  {
    std::lock_guard lock(store.mu());
    ZUVI_ASSIGN_OR_RETURN(leased, store.LeasedLocked(lease_id, part_id));
    if (leased.part->desc.kind == part_kinds::kFile) {
      persistent = dynamic_cast<const PersistentFileSource*>(leased.part->src.get());
    }
    if (persistent == nullptr) {
      return Fail(codes::kUnsupported, "this file has no host reference");
    }
    store.RefLocked(*leased.c);
  }
  auto rc = OpenPart(ctx, *leased.part);
  if (!rc) {
    store.Unref(*leased.c);
    return base::Err(rc.error());
  }
  (void)(*rc)->Close();
  std::string ref = persistent->PersistentRef();
  store.Unref(*leased.c);
  return ref;
}

}  // namespace zuvi::engine
