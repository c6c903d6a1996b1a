#include "engine/history/history_annotation_asset.h"

#include <utility>

#include "engine/core/error.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "internal/store/store.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kAnnotationBlobPrefix = "ann-";
constexpr size_t kAnnotationBlobHexDigits = 32;
constexpr size_t kMaxAssetKey = 32;

bool LowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool ValidAnnotationAssetKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxAssetKey || key[0] < 'a' || key[0] > 'z') return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

bool ValidAnnotationBlobName(std::string_view name) {
  if (!name.starts_with(kAnnotationBlobPrefix)) return false;
  name.remove_prefix(kAnnotationBlobPrefix.size());
  if (name.size() != kAnnotationBlobHexDigits) return false;
  for (char c : name) {
    if (!LowerHex(c)) return false;
  }
  return true;
}

HeldBlobFile::HeldBlobFile(base::File file, BlobTracker& tracker, std::string blob)
    : file_(std::move(file)), tracker_(tracker), blob_(std::move(blob)) {}

HeldBlobFile::~HeldBlobFile() { (void)Close(); }

base::Result<size_t> HeldBlobFile::Read(std::span<uint8_t> buf) { return file_.Read(buf); }

base::Result<size_t> HeldBlobFile::ReadAt(std::span<uint8_t> buf, int64_t offset) const {
  return file_.ReadAt(buf, offset);
}

base::Result<int64_t> HeldBlobFile::Seek(int64_t offset, base::SeekFrom from) {
  return file_.Seek(offset, from);
}

base::Result<base::FileInfo> HeldBlobFile::Stat() const { return file_.Stat(); }

base::Status HeldBlobFile::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  base::Status st = file_.Close();
  const std::string names[] = {blob_};
  tracker_.Release(names);
  return st;
}

base::Result<OpenedAnnotationAsset> HistoryAnnotationReader::OpenAsset(const base::Context& ctx,
                                                                       std::string_view history_id,
                                                                       std::string_view plugin_id,
                                                                       std::string_view type,
                                                                       std::string_view key) const {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  if (history_id.empty() || plugin_id.empty() || !plugin::rpc::ValidAnnotationType(type) ||
      !ValidAnnotationAssetKey(key)) {
    return Fail(codes::kInvalidArgument, "invalid annotation asset parameters");
  }
  base::Result<store::AnnotationAsset> found =
      db_.GetAnnotationAsset(history_id, plugin_id, type, key, clock_.Now());
  if (!found) return base::Err(HistoryStoreErr(found.error()));
  if (found->Blob.empty()) return Fail(codes::kNotFound, "annotation asset not found");
  // A damaged row must not name a path outside the history's own annotation files.
  if (!ValidAnnotationBlobName(found->Blob)) {
    return Fail(codes::kResourceExpired, "annotation asset unavailable");
  }

  BlobTracker& tracker = hist_.Blobs();
  const std::string names[] = {found->Blob};
  tracker.Hold(names);
  base::Result<base::File> file =
      base::File::Open(hist_.Dir() + "/" + found->Blob, base::OpenMode::kRead);
  if (!file) {
    tracker.Release(names);
    return Fail(codes::kResourceExpired, "annotation asset unavailable");
  }
  OpenedAnnotationAsset out;
  out.reader = std::make_unique<HeldBlobFile>(std::move(*file), tracker, found->Blob);
  out.asset = HistoryAnnotationAsset{found->Key, found->MIME, found->ByteSize};
  return out;
}

}  // namespace zuvi::engine
