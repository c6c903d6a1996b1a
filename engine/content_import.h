// Content import: turning what a caller hands in (representations as streams with declared sizes,
// files as streams or host-owned sources, a picture of a single file, the source application) into
// a content object with one lease. Every field is checked against fixed limits before anything is
// read, the stored-content budget is reserved before any byte is stored, every stream is read for
// exactly its declared size, and a failure leaves nothing staged and nothing reserved.
//
// Thread safety: any number of imports may run at once on any threads. An import holds no lock
// while it reads input or calls the host; it takes the engine lock only to read its limit and to
// ask whether file pictures are wanted, and the store lock only for the picture budget and the
// commit.
#pragma once

#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/core.h"

namespace zuvi::engine {

inline constexpr int64_t kMaxContentParts = 4096;
inline constexpr int64_t kMaxRepresentationBytes = int64_t{64} << 20;
inline constexpr int64_t kMaxOriginalImageBytes = int64_t{128} << 20;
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

// The engine's import (after the entry guard): ImportToStore with the engine's limit and wishes.
base::Result<ContentHandle> ImportContentInto(Core& core, const base::Context& ctx,
                                              const ContentInput& input);

// True only while the engine runs, active, with sync and automatic sync on, and some sync backend
// that sends image files as images is ready. Takes the engine lock.
bool WantsClipboardFileImage(Core& core);

}  // namespace zuvi::engine
