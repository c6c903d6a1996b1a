#include "engine/content/content_store.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/random.h"
#include "engine/content/blob_tracker.h"
#include "engine/content/content_hash.h"
#include "engine/content/content_reader.h"
#include "engine/core/error.h"
#include "engine/core/inbox.h"
#include "internal/clip/clip.h"

namespace zuvi::engine {

void Dropped::Finish() {
  if (!dir.empty()) (void)base::RemoveAll(dir);
  if (!cached.empty() && cache != nullptr) cache->Release(cached);
  if (!blobs.empty() && hist != nullptr) hist->Release(blobs);
}

ContentStore::ContentStore(std::string instance_id, std::string inbox_dir)
    : instance_(std::move(instance_id)), inbox_(std::move(inbox_dir)) {}

ContentStore::~ContentStore() = default;

std::string ContentStore::NewID() const { return instance_ + "-" + base::RandomHex(8); }

ContentStore::Unfiled ContentStore::ClassifyLocked(std::string_view id) const {
  if (id.size() <= instance_.size() || !id.starts_with(instance_) || id[instance_.size()] != '-') {
    return Unfiled::kEarlier;
  }
  return gone_.contains(id) ? Unfiled::kTombstoned : Unfiled::kUnissued;
}

void ContentStore::TombstoneLocked(std::string id) {
  if (gone_.contains(id)) return;
  gone_order_.push_back(id);
  gone_.insert(std::move(id));
  if (gone_order_.size() > kMaxTombstones) {
    gone_.erase(gone_order_.front());
    gone_order_.pop_front();
  }
}

std::string ContentStore::FileLeaseLocked(const std::shared_ptr<ContentObj>& c) {
  std::string lease = NewID();
  leases_.emplace(lease, c);
  return lease;
}

ContentDescriptor ContentStore::Describe(const ContentObj& c) {
  ContentDescriptor d;
  d.source_application = sourceapp::Clone(c.source);
  d.id = c.id;
  d.parts.reserve(c.parts.size());
  for (const PartRec& p : c.parts) d.parts.push_back(p.desc);
  d.total_size = c.total;
  return d;
}

base::Result<ContentHandle> ContentStore::Retain(std::string_view content_id) {
  std::lock_guard lock(mu_);
  auto it = contents_.find(content_id);
  if (it == contents_.end()) {
    if (ClassifyLocked(content_id) == Unfiled::kUnissued) {
      return Fail(codes::kNotFound, "no such content");
    }
    return Fail(codes::kResourceExpired, "the content is no longer available");
  }
  RefLocked(*it->second);
  ContentHandle h;
  h.lease_id = FileLeaseLocked(it->second);
  h.content = Describe(*it->second);
  return h;
}

base::Status ContentStore::Release(std::string_view lease_id) {
  Dropped dropped;
  {
    std::lock_guard lock(mu_);
    auto it = leases_.find(lease_id);
    if (it == leases_.end()) {
      switch (ClassifyLocked(lease_id)) {
        case Unfiled::kEarlier:
          return Fail(codes::kResourceExpired, "the lease belongs to an earlier instance");
        case Unfiled::kTombstoned:
          return {};
        case Unfiled::kUnissued:
          return Fail(codes::kNotFound, "no such lease");
      }
    }
    std::shared_ptr<ContentObj> c = std::move(it->second);
    leases_.erase(it);
    TombstoneLocked(std::string(lease_id));
    dropped = UnrefLocked(*c);
  }
  dropped.Finish();
  return {};
}

base::Result<std::shared_ptr<ContentObj>> ContentStore::LookupContent(std::string_view lease_id,
                                                                      bool take_ref) {
  if (lease_id.empty()) return std::shared_ptr<ContentObj>();
  std::lock_guard lock(mu_);
  auto it = leases_.find(lease_id);
  if (it == leases_.end()) {
    if (ClassifyLocked(lease_id) == Unfiled::kUnissued) {
      return Fail(codes::kNotFound, "no such lease");
    }
    return Fail(codes::kResourceExpired, "the lease is no longer valid");
  }
  if (take_ref) RefLocked(*it->second);
  return it->second;
}

std::string ContentStore::NewLease(const std::shared_ptr<ContentObj>& c) {
  std::lock_guard lock(mu_);
  RefLocked(*c);
  return FileLeaseLocked(c);
}

base::Result<Leased> ContentStore::LeasedLocked(std::string_view lease_id,
                                                std::string_view part_id) {
  auto it = leases_.find(lease_id);
  if (it == leases_.end()) {
    if (ClassifyLocked(lease_id) == Unfiled::kUnissued) {
      return Fail(codes::kNotFound, "no such lease");
    }
    return Fail(codes::kResourceExpired, "the lease is no longer valid");
  }
  const std::shared_ptr<ContentObj>& c = it->second;
  for (const PartRec& p : c->parts) {
    if (p.desc.id == part_id) return Leased{c, &p};
  }
  return Fail(codes::kNotFound, "no such part");
}

void ContentStore::Unref(ContentObj& c) {
  Dropped dropped;
  {
    std::lock_guard lock(mu_);
    dropped = UnrefLocked(c);
  }
  dropped.Finish();
}

Dropped ContentStore::UnrefLocked(ContentObj& c) {
  Dropped out;
  if (--c.refs >= 1) return out;
  auto it = contents_.find(c.id);
  if (it == contents_.end() || it->second.get() != &c) return out;  // never filed or gone already
  contents_.erase(it);
  TombstoneLocked(c.id);
  stored_ -= c.owned;
  out.dir = c.dir;
  // Pins and holds are given back by Finish, after the lock: the cache may reap and the tracker
  // may remove a doomed blob, neither of which belongs under the store lock.
  if (cache_ != nullptr) out.cached = c.cached;
  out.cache = cache_;
  out.blobs = c.blobs;
  out.hist = c.hist;
  return out;
}

void ContentStore::Register(std::shared_ptr<ContentObj> c) {
  std::lock_guard lock(mu_);
  std::string id = c->id;
  contents_.emplace(std::move(id), std::move(c));
}

ContentHandle ContentStore::RegisterWithLease(std::shared_ptr<ContentObj> c) {
  std::lock_guard lock(mu_);
  c->refs = 1;
  contents_.emplace(c->id, c);
  ContentHandle h;
  h.lease_id = FileLeaseLocked(c);
  h.content = Describe(*c);
  return h;
}

ContentHandle ContentStore::LeaseHeld(const std::shared_ptr<ContentObj>& c) {
  std::lock_guard lock(mu_);
  ContentHandle h;
  h.lease_id = FileLeaseLocked(c);
  h.content = Describe(*c);
  return h;
}

base::Status ContentStore::EnsureContentDir(ContentObj& c) {
  if (!c.dir.empty()) return {};
  if (!base::MkdirAll(inbox_, 0700)) {
    return Fail(codes::kUnavailable, "cannot create the storage directory");
  }
  const std::string dir =
      (std::filesystem::path(inbox_) / (std::string(kContentDirPrefix) + base::RandomHex(8)))
          .string();
  if (!base::Mkdir(dir, 0700)) {
    return Fail(codes::kUnavailable, "cannot create the storage directory");
  }
  c.dir = dir;
  return {};
}

bool ContentStore::TryReserve(int64_t n, int64_t budget, int64_t others) {
  std::lock_guard lock(mu_);
  if (budget < others + stored_ + n) return false;
  stored_ += n;
  return true;
}

void ContentStore::ReturnReserved(int64_t n) {
  std::lock_guard lock(mu_);
  stored_ -= n;
}

int64_t ContentStore::Reserved() {
  std::lock_guard lock(mu_);
  return stored_;
}

void ContentStore::AddReaderLocked(std::shared_ptr<ReaderCore> r) {
  const ReaderCore* key = r.get();
  readers_.emplace(key, std::move(r));
}

void ContentStore::RemoveReaderLocked(const ReaderCore* r) { readers_.erase(r); }

void ContentStore::DropContent() {
  std::vector<std::shared_ptr<ReaderCore>> readers;
  std::vector<std::string> dirs;
  {
    std::lock_guard lock(mu_);
    readers.reserve(readers_.size());
    for (const auto& [key, r] : readers_) readers.push_back(r);
    for (const auto& [id, c] : contents_) {
      if (!c->dir.empty()) dirs.push_back(c->dir);
    }
  }
  for (const auto& r : readers) r->Abort();
  for (const std::string& dir : dirs) (void)base::RemoveAll(dir);
}

size_t ContentStore::LiveCount() {
  std::lock_guard lock(mu_);
  return contents_.size();
}

size_t ContentStore::LeaseCount() {
  std::lock_guard lock(mu_);
  return leases_.size();
}

// ---- identity hash ----

namespace {

void HashFilePrefix(ContentSha256& h, const std::string& path, int64_t size) {
  auto f = base::File::Open(path, base::OpenMode::kRead);
  if (!f) return;  // the header stays in the hash and nothing follows it
  std::array<uint8_t, 64 * 1024> buf;
  int64_t left = size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, buf.size()));
    auto n = f->Read(std::span(buf).first(want));
    if (!n || *n == 0) break;  // a short file contributes what it has
    h.Update(std::span<const uint8_t>(buf).first(*n));
    left -= static_cast<int64_t>(*n);
  }
}

std::string HashSorted(std::vector<const PartRec*> reps, std::vector<const PartRec*> files) {
  std::stable_sort(reps.begin(), reps.end(),
                   [](const PartRec* a, const PartRec* b) { return a->desc.mime < b->desc.mime; });
  std::stable_sort(files.begin(), files.end(),
                   [](const PartRec* a, const PartRec* b) { return a->desc.name < b->desc.name; });
  ContentSha256 h;
  for (const PartRec* p : reps) {
    const std::string& mime = p->desc.mime;
    if (clip::IsOriginalImage(mime)) {
      h.Update(fmt::format("P{}:{}:{}:", mime.size(), mime, p->desc.size));
      static const std::vector<uint8_t> kNone;
      const std::vector<uint8_t>& data = p->data ? *p->data : kNone;
      h.Update(clip::ImageDigest(data, p->sha256));
    } else if (p->data) {
      h.Update(fmt::format("P{}:{}:{}:", mime.size(), mime, p->data->size()));
      h.Update(*p->data);
    } else if (!p->path.empty()) {
      h.Update(fmt::format("P{}:{}:{}:", mime.size(), mime, p->desc.size));
      HashFilePrefix(h, p->path, p->desc.size);
    } else {
      h.Update(fmt::format("P{}:{}:0:", mime.size(), mime));
    }
  }
  for (const PartRec* p : files) {
    h.Update(fmt::format("F{}:{}:{}:", p->desc.name.size(), p->desc.name, p->desc.size));
  }
  return h.FinalHex();
}

}  // namespace

std::string HashContentParts(std::span<const PartRec* const> parts) {
  if (parts.empty()) return "";
  std::vector<const PartRec*> reps;
  std::vector<const PartRec*> files;
  for (const PartRec* p : parts) {
    (p->desc.kind == part_kinds::kFile ? files : reps).push_back(p);
  }
  return HashSorted(std::move(reps), std::move(files));
}

std::string HashContentParts(std::span<const PartRec> parts) {
  std::vector<const PartRec*> ptrs;
  ptrs.reserve(parts.size());
  for (const PartRec& p : parts) ptrs.push_back(&p);
  return HashContentParts(std::span<const PartRec* const>(ptrs));
}

std::string ContentKey(const ContentObj* c) {
  if (c == nullptr) return "";
  std::string key = HashContentParts(std::span<const PartRec>(c->parts));
  for (const PartRec& p : c->parts) {
    if (p.desc.mime == kDirectoryReferenceMIME) return key + "/copy/" + c->copy_id;
  }
  if (!c->file_image_png.empty()) {
    ContentSha256 h;
    h.Update(c->file_image_png);
    key += "/image/" + h.FinalHex();
  }
  return key;
}

}  // namespace zuvi::engine
