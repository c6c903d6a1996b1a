// Pieces of the file-list reader that stand on their own: file URLs, local file parts and the
// in-memory folder archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

inline constexpr int64_t kMaxArchiveBytes = int64_t{500} << 20;

struct FileURL {
  std::string scheme;  // lower case
  std::string host;
  std::string path;  // percent-decoded
};

// A URL's scheme, host and decoded path, or nullopt when text is not a URL.
std::optional<FileURL> ParseFileURL(std::string_view text);

// A file part for an existing regular file (links followed) whose size, when known, matches.
base::Result<Part> ExternalFilePart(std::string_view path, int64_t size, bool size_known,
                                    std::string_view hash);

struct ArchiveMember {
  std::string name;  // path inside the archive; a directory ends in "/"
  bool directory = false;
  Part part;
};

// A zip archive of the members in order (a repeated name is written once, from the first), each
// stored uncompressed and without a modification time, of at most limit bytes.
base::Result<SecretBytes> ArchiveDirectory(const std::vector<ArchiveMember>& members,
                                           int64_t limit = kMaxArchiveBytes);

}  // namespace zuvi::v1migration
