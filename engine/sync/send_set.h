// The part selection of sync dispatch: which parts of an item one backend may carry, the
// automatic file limit, the cross-network file limit and the diagnostic content kind.
//
// Thread safety: pure functions over content the caller keeps referenced.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/content/content_store.h"
#include "engine/sync/backend.h"

namespace zuvi::engine::sync {

// An image MIME type a backend's images switch governs.
bool IsSyncImageMime(std::string_view mime);
// A file part or a folder manifest part.
bool IsFileLike(const PartRec& part);
// Some part is file-like.
bool HoldsFiles(const ContentObj& c);

// The parts of c that a backend with these switches carries, in content order. Every backend but
// the built-in peer-to-peer one drops image representations other than "image/png": they carry
// only the PNG rendering of an image.
SendSet BuildBackendSendSet(const std::shared_ptr<ContentObj>& c, bool text, bool images,
                            bool files, bool builtin_p2p);

// Whether an automatic send of set must be refused under the automatic file limit (0 or below:
// never). With a folder manifest in the content, the file parts' sum counts as well.
bool FileTooLarge(const SendSet& set, int64_t limit);

// Whether the parts' files exceed the cross-network file limit (0: no file may cross). A folder
// manifest that is not a file part exceeds only a limit of 0.
bool ExceedsCrossNetwork(std::span<const PartRec* const> parts, int64_t limit);
bool ExceedsCrossNetwork(const ContentObj& c, int64_t limit);

// "files", "image", "text", "mixed" when parts differ, "unknown" without parts.
std::string ContentKind(std::span<const PartRec* const> parts);
std::string ContentKind(const ContentObj& c);

}  // namespace zuvi::engine::sync
