// The folder manifest that travels with copied folders as "application/vnd.zuvi.directory+json",
// and the path rules (ValidName, Key) that every receiver of offered files shares.
//
// Thread safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::directory {

inline constexpr std::string_view kMimeType = "application/vnd.zuvi.directory+json";

inline constexpr size_t kMaxRoots = 128;
inline constexpr size_t kMaxEntries = 4096;
inline constexpr size_t kMaxFiles = 2048;
inline constexpr size_t kMaxPathBytes = 4096;
inline constexpr size_t kMaxPathElements = 64;
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxManifestBytes = 524288;

inline const base::ErrorKind kErrInvalidManifestSize{"invalid manifest size"};
inline const base::ErrorKind kErrInvalidManifest{"invalid manifest"};
inline const base::ErrorKind kErrInvalidManifestSuffix{"invalid manifest suffix"};
inline const base::ErrorKind kErrInvalidStructure{"invalid directory structure"};

// One selected item.
struct Root {
  std::string name;
  bool directory = false;
};

// One folder or file of a root; the root itself has the empty path.
struct Entry {
  int64_t root = 0;
  std::string path;  // elements separated by "/"
  bool directory = false;
  int64_t file = 0;    // index among the content's file parts (file entries only)
  int64_t size = 0;    // 0 for folders
  std::string sha256;  // 64 lower-case hex digits; empty for folders

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Manifest {
  std::vector<Root> roots;
  std::vector<Entry> entries;  // parents before children
};

inline bool operator==(const Root& a, const Root& b) {
  return a.name == b.name && a.directory == b.directory;
}
inline bool operator==(const Manifest& a, const Manifest& b) {
  return a.roots == b.roots && a.entries == b.entries;
}

// Whether one path element is acceptable on every platform the files may land on.
bool ValidName(std::string_view name);
// Whether a path element names a device on some platform whatever follows its first dot ("CON",
// "con .txt", "COM1", "LPT\u00b9", "CONIN$", ...): its stem, ASCII letters in any case, with
// trailing spaces ignored. The one rule for every name a peer sends.
bool IsReservedDeviceName(std::string_view name);
// Characters a name may not carry as they are: the control characters and the bidirectional
// formatting characters that make a name read other than it is (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069).
bool IsUnsafeNameRune(char32_t rune);

// The comparison key of a path: NFC, then full case folding. Equal keys name the same place.
std::string Key(std::string_view path);

// Decodes a manifest strictly (unknown keys at any level and trailing content refused) and
// validates it against the sizes of the content's file parts, in part order.
base::Result<Manifest> Decode(std::string_view bytes, std::span<const int64_t> file_sizes);

// Checks the manifest's structure; every failure is kErrInvalidStructure.
base::Status Validate(const Manifest& manifest, std::span<const int64_t> file_sizes);

// The compact JSON form (keys in field order, `sha256` omitted when empty).
std::string Encode(const Manifest& manifest);

}  // namespace zuvi::directory
