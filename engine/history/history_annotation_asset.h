// Opening one stored annotation asset (a small PNG, JPEG or WebP image) as a stream. The reader
// holds the asset's blob file in the history's blob tracker until it is closed, so a newer result
// of the plugin or deleting the item meanwhile does not remove the file under an open read. The
// blob file name never leaves the engine.
//
// Thread safety: HistoryAnnotationReader::OpenAsset may be called from any thread. A reader is read
// by one thread at a time; Close may be called from any thread, any number of times, and acts once.
// Ownership: the reader refers to the engine's blob tracker; close it before the engine closes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"
#include "engine/content/blob_tracker.h"
#include "engine/history/history_annotations.h"

namespace zuvi::engine {

// Whether a stored asset's blob name has the form new asset blobs get: "ann-" and 32 lower-case
// hexadecimal digits. Anything else is refused before it becomes a path.
bool ValidAnnotationBlobName(std::string_view name);

// Whether key has the form of an annotation asset key: [a-z][a-z0-9_-]{0,31}.
bool ValidAnnotationAssetKey(std::string_view key);

// An open asset file with a hold on its blob. Reads go to the file unchanged.
class HeldBlobFile final : public base::Reader {
 public:
  // Takes the hold already taken on blob in tracker; Close gives it back.
  HeldBlobFile(base::File file, BlobTracker& tracker, std::string blob);
  ~HeldBlobFile() override;  // closes when not yet closed
  HeldBlobFile(const HeldBlobFile&) = delete;
  HeldBlobFile& operator=(const HeldBlobFile&) = delete;

  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) const;
  base::Result<int64_t> Seek(int64_t offset, base::SeekFrom from);
  base::Result<base::FileInfo> Stat() const;
  // The first call closes the file, then gives the hold back (removing the blob when the history
  // let go of it meanwhile) and returns the file's close result; later calls return success.
  base::Status Close();

 private:
  base::File file_;
  BlobTracker& tracker_;
  const std::string blob_;
  std::mutex mu_;  // makes Close act once
  bool closed_ = false;
};

struct OpenedAnnotationAsset {
  std::unique_ptr<HeldBlobFile> reader;
  HistoryAnnotationAsset asset;
};

// HistoryAnnotationReader::OpenAsset opens the asset `key` of the annotation `type` that plugin_id
// stored for history_id. Errors: the history gate's (refusing "starting" and "stopping");
// invalid_argument "invalid annotation asset parameters" (empty history or plugin ID, an invalid
// type, a key not of the form [a-z][a-z0-9_-]{0,31}); not_found "no such history item" when the
// item (or it expired), the annotation or the asset is missing; not_found "annotation asset not
// found" for an asset without a blob; resource_expired "annotation asset unavailable" when its
// file cannot be opened; unavailable "the history database failed".

}  // namespace zuvi::engine
