#include "engine/received/directory_snapshot.h"

#include <mutex>
#include <string>
#include <vector>

#include "base/io.h"
#include "engine/content/content_hash.h"
#include "engine/content/content_import.h"
#include "engine/content/content_io.h"
#include "engine/core/error.h"
#include "internal/directory/directory.h"

namespace zuvi::engine {
namespace {

// As long as a real digest, so that the manifest keeps its length when the digests replace it.
const std::string kPlaceholderDigest(64, '0');

// Feeds one snapshot file to the import: opens the source on the first read, hashes every byte,
// and checks on both ends that the file is the one admitted to the snapshot.
class SnapshotReader final : public base::Reader {
 public:
  SnapshotReader(const base::Context& ctx, std::shared_ptr<FileSource> src, FileMeta expected)
      : ctx_(ctx), src_(std::move(src)), expected_(std::move(expected)) {}
  ~SnapshotReader() override { (void)Close(); }
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (done_) return base::Err(base::kErrEOF);
    if (ctx_.Done()) return base::Err(ctx_.Err().error());
    if (!rc_) {
      auto opened = src_->Open(ctx_);
      if (!opened) return base::Err(opened.error());
      rc_ = std::move(opened->reader);
      if (!rc_ || opened->meta != expected_) {
        (void)Close();
        return Fail(codes::kSourceChanged, "source changed during preparation");
      }
    }
    auto n = rc_->Read(buf);
    if (n) {
      if (*n > 0) sha_.Update(std::span<const uint8_t>(buf.data(), *n));
      return n;
    }
    if (!n.error().Is(base::kErrEOF)) return n;
    (void)Close();
    done_ = true;
    auto again = src_->Open(ctx_);
    if (!again) return base::Err(again.error());
    if (again->reader) (void)again->reader->Close();
    if (again->meta != expected_) {
      return Fail(codes::kSourceChanged, "source changed during preparation");
    }
    return base::Err(base::kErrEOF);
  }

  base::Status Close() {
    if (!rc_) return {};
    base::Status st = rc_->Close();
    rc_.reset();
    return st;
  }

  // The digest of what was delivered; call once, after the import.
  std::string DigestHex() { return sha_.FinalHex(); }

 private:
  const base::Context& ctx_;
  std::shared_ptr<FileSource> src_;
  FileMeta expected_;
  std::unique_ptr<ReadCloser> rc_;
  ContentSha256 sha_;
  bool done_ = false;
};

std::string LastElement(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Everything one preparation builds before the import.
class SnapshotBuilder {
 public:
  SnapshotBuilder(const base::Context& ctx, const Settings& settings)
      : ctx_(ctx), settings_(settings) {}

  base::Status AddRoot(const PartRec& part, int64_t root) {
    if (part.desc.kind != part_kinds::kFile) {
      return Fail(codes::kUnsupported, "directory selections cannot contain alternate formats");
    }
    auto* folder = dynamic_cast<DirectorySource*>(part.src.get());
    if (part.desc.mime == kDirectoryReferenceMIME && folder == nullptr) {
      return Fail(codes::kUnsupported, "directory source adapter unavailable");
    }
    manifest_.roots.push_back({part.desc.name, folder != nullptr});
    if (folder != nullptr) {
      auto listing = folder->ReadDirectory(ctx_);
      if (!listing) return base::Err(SourceErr(ctx_, listing.error()));
      listings_.push_back(std::move(*listing));
      for (const DirectoryEntry& e : listings_.back().entries) {
        ZUVI_RETURN_IF_ERROR(AddEntry(root, e.path, e.directory, e.size, e.source, nullptr));
      }
      return {};
    }
    if (part.src == nullptr) return Fail(codes::kUnsupported, "selection source is unavailable");
    return AddEntry(root, "", false, part.desc.size, part.src, &part.meta);
  }

  base::Status AddEntry(int64_t root, const std::string& path, bool is_dir, int64_t size,
                        const std::shared_ptr<FileSource>& src, const FileMeta* expected) {
    if (manifest_.entries.size() >= directory::kMaxEntries) {
      return Fail(codes::kLimitExceeded, "too many directory entries");
    }
    if (is_dir) {
      manifest_.entries.push_back({root, path, true, 0, size, ""});
      return {};
    }
    const int64_t cross = settings_.sync.cross_network_file_max_bytes;
    if (size > cross - sum_) return base::Err(ErrCrossNetworkLimit());
    const Limits& limits = settings_.limits;
    const int64_t per_file =
        limits.max_file_bytes != 0 ? limits.max_file_bytes : limits.max_total_bytes;
    if (input_.files.size() >= directory::kMaxFiles || size > per_file || size < 0) {
      return Fail(codes::kLimitExceeded, "directory file limit exceeded");
    }
    sum_ += size;
    if (sum_ > limits.max_total_bytes) {
      return Fail(codes::kLimitExceeded, "directory total limit exceeded");
    }
    if (src == nullptr) return Fail(codes::kUnsupported, "selection source is unavailable");
    auto opened = src->Open(ctx_);
    if (!opened) return base::Err(SourceErr(ctx_, opened.error()));
    if (opened->reader) (void)opened->reader->Close();
    if (opened->meta.size != size || (expected != nullptr && opened->meta != *expected)) {
      return Fail(codes::kSourceChanged, "source changed during preparation");
    }
    readers_.push_back(std::make_unique<SnapshotReader>(ctx_, src, std::move(opened->meta)));
    const auto file = static_cast<int64_t>(input_.files.size());
    std::string name =
        path.empty() ? manifest_.roots[static_cast<size_t>(root)].name : LastElement(path);
    input_.files.push_back({std::move(name), "", size, readers_.back().get(), nullptr});
    manifest_.entries.push_back({root, path, false, file, size, kPlaceholderDigest});
    return {};
  }

  directory::Manifest& manifest() { return manifest_; }
  ContentInput& input() { return input_; }
  std::vector<DirectoryListing>& listings() { return listings_; }
  SnapshotReader& reader(size_t file) { return *readers_[file]; }

 private:
  const base::Context& ctx_;
  const Settings& settings_;
  directory::Manifest manifest_;
  ContentInput input_;
  int64_t sum_ = 0;
  std::vector<std::unique_ptr<SnapshotReader>> readers_;
  std::vector<DirectoryListing> listings_;
};

}  // namespace

base::Result<std::shared_ptr<ContentObj>> DirectorySnapshots::Prepare(
    const base::Context& ctx, const ContentObj& selection, const StageReporter& report_stage) {
  // The settings and the backends' file switch describe the same settings revision.
  const DirectorySendPolicy env = nb_.DirectorySend();
  const Settings& settings = env.settings;
  if (!settings.sync.enabled || !settings.sync.files) {
    return Fail(codes::kSyncDisabled, "directory send is disabled");
  }
  if (!env.backend_takes_files) {
    return Fail(codes::kSyncDisabled, "directory send is disabled by backend policy");
  }
  if (settings.sync.cross_network_file_max_bytes == 0) return base::Err(ErrCrossNetworkLimit());
  if (report_stage) report_stage(kStageScanning);

  SnapshotBuilder b(ctx, settings);
  b.input().source_application = sourceapp::Clone(selection.source);
  if (selection.parts.size() > directory::kMaxRoots) {
    return Fail(codes::kLimitExceeded, "too many selected roots");
  }
  for (size_t i = 0; i < selection.parts.size(); ++i) {
    ZUVI_RETURN_IF_ERROR(b.AddRoot(selection.parts[i], static_cast<int64_t>(i)));
  }
  std::vector<int64_t> sizes;
  sizes.reserve(b.input().files.size());
  for (const FileInput& f : b.input().files) sizes.push_back(f.size);
  if (!directory::Validate(b.manifest(), sizes)) {
    return Fail(codes::kInvalidArgument, "invalid selected directory structure");
  }
  const std::string json = directory::Encode(b.manifest());
  if (json.size() > directory::kMaxManifestBytes) {
    return Fail(codes::kLimitExceeded, "directory manifest limit exceeded");
  }
  base::BytesReader json_reader(json);
  b.input().representations.push_back(
      {std::string(kDirectoryManifestMIME), static_cast<int64_t>(json.size()), &json_reader});
  if (report_stage) report_stage(kStagePreparing);

  auto imported = importer_.Import(ctx, b.input());
  if (!imported) return base::Err(AsError(imported.error()));
  ContentStore& store = content_;
  const std::string lease = imported->lease_id;
  struct LeaseGuard {
    ContentStore& store;
    const std::string& lease;
    ~LeaseGuard() { (void)store.Release(lease); }
  } release_lease{store, lease};

  for (const DirectoryListing& listing : b.listings()) {
    if (!listing.verify) return Fail(codes::kInvalidArgument, "invalid directory listing");
    if (base::Status st = listing.verify(ctx); !st) return base::Err(SourceErr(ctx, st.error()));
  }
  for (directory::Entry& e : b.manifest().entries) {
    if (!e.directory) e.sha256 = b.reader(static_cast<size_t>(e.file)).DigestHex();
  }
  std::string final_json = directory::Encode(b.manifest());
  std::lock_guard lock(store.mu());
  ZUVI_ASSIGN_OR_RETURN(Leased leased, store.LeasedLocked(lease, "p1"));
  // Only this call knows the new object yet, so its first part may still change.
  leased.c->parts[0].data = std::vector<uint8_t>(final_json.begin(), final_json.end());
  store.RefLocked(*leased.c);
  return leased.c;
}

}  // namespace zuvi::engine
