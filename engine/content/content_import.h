// Content import: turning what a caller hands in (representations as streams with declared sizes,
// files as streams or host-owned sources, a picture of a single file, the source application) into
// a content object with one lease. Every field is checked against fixed limits before anything is
// read, the stored-content budget is reserved before any byte is stored, every stream is read for
// exactly its declared size, and a failure leaves nothing staged and nothing reserved.
//
// Thread safety: any number of imports may run at once on any threads. An import holds no lock
// while it reads input or calls the host; it asks its policy once for its limit and at most once
// whether file pictures are wanted (the engine's policy takes the engine lock for each), and takes
// the store lock only for the picture budget and the commit.
#pragma once

#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"

namespace zuvi::engine {

inline constexpr int64_t kMaxContentParts = 4096;
inline constexpr int64_t kMaxStreamedFileBytes = int64_t{4} << 30;
inline constexpr int64_t kMaxStoredContentBytes = int64_t{4} << 30;
inline constexpr int64_t kMaxFileImageBytes = int64_t{16} << 20;
inline constexpr size_t kMaxFileNameBytes = 255;

// What an import reads of the engine around the store.
struct ImportEnv {
  // The settings' limits.max_total_bytes, read under the engine lock at the start.
  int64_t max_total_bytes = 0;
  // Whether the engine currently wants file pictures; called once, with no store lock held.
  std::function<bool()> wants_file_image;
};

// The import over a store (its budget must be attached). The input's readers are read; the input
// is otherwise left as it was.
base::Result<ContentHandle> ImportToStore(ContentStore& store, const base::Context& ctx,
                                          const ContentInput& input, const ImportEnv& env);

// What the engine around the store decides for its imports.
class ImportPolicy {
 public:
  virtual ~ImportPolicy() = default;
  // The settings' limits.max_total_bytes; asked once at the start of each import.
  virtual int64_t MaxTotalBytes() const = 0;
  // Whether file pictures are wanted now; asked at most once per import, with no store lock held.
  virtual bool WantsFileImage() const = 0;
};

// The engine's import (after the entry guard): ImportToStore with its policy's limit and wishes.
class ContentImporter {
 public:
  // store and policy must outlive the importer.
  ContentImporter(ContentStore& store, const ImportPolicy& policy)
      : store_(store), policy_(policy) {}
  ContentImporter(const ContentImporter&) = delete;
  ContentImporter& operator=(const ContentImporter&) = delete;

  base::Result<ContentHandle> Import(const base::Context& ctx, const ContentInput& input) const;

 private:
  ContentStore& store_;
  const ImportPolicy& policy_;
};

}  // namespace zuvi::engine
