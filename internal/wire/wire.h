// The clipboard transfer format: the JSON `Clip` header listing the parts in order, followed on the
// stream by the part bodies in the same order, with per-kind limits; and the reader that turns a
// header and its bodies into a Snapshot with staged files.
//
// Thread safety: plain values and functions; any thread. ReadClipBody calls never interfere with
// each other (each stages into its own uniquely named directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "internal/clip/clip.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::wire {

inline const base::ErrorKind kErrInvalidSendIntent{"wire: invalid send intent"};
inline const base::ErrorKind kErrInvalidSourceApplication{
    "wire: invalid source application metadata"};
inline const base::ErrorKind kErrTooManyParts{"wire: too many parts"};
inline const base::ErrorKind kErrNegativePartSize{"wire: negative part size"};
inline const base::ErrorKind kErrInvalidPackedImageSize{"wire: invalid packed image size"};
inline const base::ErrorKind kErrOriginalImageKind{
    "wire: original image requires the image part kind"};
// Messages name the part and its size: "wire: <name> is <n> bytes, over the limit".
inline const base::ErrorKind kErrPartTooLarge{"wire: part over the limit"};
// "wire: file <name> is <n> bytes, over the limit".
inline const base::ErrorKind kErrFileTooLarge{"wire: file over the limit"};
inline const base::ErrorKind kErrInvalidOriginalImage{"wire: invalid original image"};
// "wire: unknown part kind <quoted kind>".
inline const base::ErrorKind kErrUnknownPartKind{"wire: unknown part kind"};
inline const base::ErrorKind kErrClipTooLarge{"wire: clipboard message too large"};
// Fits: "file <name> is <n> bytes, over the configured limit".
inline const base::ErrorKind kErrFileOverConfiguredLimit{"file over the configured limit"};
inline const base::ErrorKind kErrOverConfiguredSize{"clipboard is over the configured size limit"};
// A part stream ends with this when the sender cancelled the clip.
inline const base::ErrorKind kErrClipCancelled{"wire: clip cancelled by sender"};

inline constexpr std::string_view kRecordType = "clip";
inline constexpr std::string_view kKindFmt = "fmt";
inline constexpr std::string_view kKindFile = "file";
inline constexpr std::string_view kKindImage = "image";

inline constexpr size_t kMaxParts = 4096;
inline constexpr int64_t kMaxFmtSize = 64LL << 20;
inline constexpr int64_t kMaxFileSize = 4LL << 30;
inline constexpr int64_t kMaxImageSize = 128LL << 20;
inline constexpr int64_t kMaxTotalSize = 4LL << 30;
// A packed TIFF may be this much longer than the image it holds.
inline constexpr int64_t kMaxPackedOverhead = 1LL << 20;

struct PartMeta {
  std::string kind;         // "fmt", "file" or "image"
  std::string name;         // MIME type, or the file's name as the sender knows it
  int64_t size = 0;         // length after any unpacking
  int64_t packed_size = 0;  // `zstd_bytes`: length of a packed TIFF body, else 0

  // The length of this part's body on the stream.
  int64_t BodySize() const { return packed_size > 0 ? packed_size : size; }

  friend bool operator==(const PartMeta&, const PartMeta&) = default;
};

struct Clip {
  uint64_t send_seq = 0;
  std::string send_intent;  // "explicit", "automatic", or empty exactly when send_seq is 0
  bool hedged = false;
  bool framed = false;  // kept through decoding and encoding; carries no meaning here
  std::optional<sourceapp::Application> source_application;
  std::string traceparent;
  std::string t;       // always "clip"
  std::string id;      // NewID()
  std::string origin;  // sender's device ID
  int64_t ts = 0;      // dispatch time, Unix milliseconds, never written negative
  std::string hash;    // content hash of the parts (clip::Hash layout)
  std::vector<PartMeta> parts;

  // The header limits; returns the first failure (the wire messages above).
  base::Status Validate() const;

  friend bool operator==(const Clip&, const Clip&) = default;
};

// Configured limits for Fits.
struct Limits {
  int64_t file = kMaxFileSize;    // largest file part
  int64_t total = kMaxTotalSize;  // largest sum of part sizes
};

// The configured-limits check: the first file part over limits.file, then the total.
base::Status Fits(const Clip& clip, const Limits& limits);

// 16 secure random bytes as 32 lower-case hex digits.
std::string NewID();

// A safe local base name for a file name a peer sent: the last path element, without a drive
// prefix, and usable on every platform ("file" when nothing usable is left).
std::string SafeName(std::string_view name);

// The exact header bytes: compact JSON, keys in field order, empty values omitted where the format
// says so, `parts` null when empty.
std::string Encode(const Clip& clip);
// Reads a header in any key order with keys matched regardless of case; unknown keys are ignored.
// Does not Validate.
base::Result<Clip> Decode(std::string_view json);

// Bodies of "file" parts that the caller already holds in files of their own, by part index. Such
// a body is not in the stream: its file, which must lie on the staging root's file system, is
// moved into the staging directory (and must then be a regular file of the part's size, else
// kErrEOF as for a body cut short) instead of being copied there.
using StagedBodies = std::map<size_t, std::string>;

// Reads every part body, in header order, from body (positioned just after the header) into
// snapshot. Validates the header and checks it against limits before reading or allocating
// anything. "file" and "image" parts are staged under a new "clip-" directory inside root (created
// 0700 when needed); that directory is returned and belongs to the caller. Returns an empty path
// when no part needed staging. On failure the staging directory is removed and the snapshot, which
// may hold entries read so far, should be discarded.
base::Result<std::filesystem::path> ReadClipBody(base::Reader& body, const Clip& header,
                                                 const std::filesystem::path& root,
                                                 clip::Snapshot& snapshot,
                                                 const Limits& limits = Limits{},
                                                 const StagedBodies& staged = {});

}  // namespace zuvi::wire
