// Archive listings through libarchive, reading only headers (entry data is skipped, never
// extracted).

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <memory>
#include <vector>

#include "base/text.h"
#include "internal/plugins/builtinpreview/parsers.h"

namespace zuvi::builtinpreview {
namespace {

struct Source {
  base::Reader* reader = nullptr;
  uint64_t remaining = 0;
  Deadline deadline;
  std::vector<uint8_t> buf = std::vector<uint8_t>(64 * 1024);
};

la_ssize_t ReadCallback(archive* a, void* data, const void** out) {
  auto* s = static_cast<Source*>(data);
  if (std::chrono::steady_clock::now() > s->deadline) {
    archive_set_error(a, ARCHIVE_FATAL, "time limit");
    return -1;
  }
  if (s->remaining == 0) return 0;
  size_t want = std::min<uint64_t>(s->buf.size(), s->remaining);
  auto n = s->reader->Read(std::span<uint8_t>(s->buf.data(), want));
  if (!n) {
    if (n.error().Is(base::kErrEOF)) return 0;
    archive_set_error(a, ARCHIVE_FATAL, "read failed");
    return -1;
  }
  s->remaining -= *n;
  *out = s->buf.data();
  return static_cast<la_ssize_t>(*n);
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string FormatLabel(archive* a, std::string_view filename) {
  int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  int filter = archive_filter_count(a) > 1 ? archive_filter_code(a, 0) : ARCHIVE_FILTER_NONE;
  switch (format) {
    case ARCHIVE_FORMAT_ZIP:
      return "ZIP";
    case ARCHIVE_FORMAT_7ZIP:
      return "7Z";
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
      return "RAR";
    case ARCHIVE_FORMAT_ISO9660:
      return "ISO";
    case ARCHIVE_FORMAT_CAB:
      return "CAB";
    case ARCHIVE_FORMAT_CPIO:
      return "CPIO";
    case ARCHIVE_FORMAT_XAR:
      return "XAR";
    case ARCHIVE_FORMAT_TAR:
      switch (filter) {
        case ARCHIVE_FILTER_GZIP:
          return "TAR.GZ";
        case ARCHIVE_FILTER_BZIP2:
          return "TAR.BZ2";
        case ARCHIVE_FILTER_XZ:
          return "TAR.XZ";
        case ARCHIVE_FILTER_ZSTD:
          return "TAR.ZST";
        default:
          return "TAR";
      }
    default: {
      std::string by_name = ArchiveFormatFromName(filename);
      return by_name.empty() ? "ARCHIVE" : by_name;
    }
  }
}

std::string_view ParentOf(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

std::string ArchiveFormatFromName(std::string_view name) {
  std::string lower = base::AsciiLower(base::TrimSpace(name));
  struct Ext {
    std::string_view ext, label;
  };
  static constexpr Ext kExts[] = {
      {".tar.gz", "TAR.GZ"}, {".tgz", "TAR.GZ"}, {".tar.bz2", "TAR.BZ2"}, {".tbz2", "TAR.BZ2"},
      {".tar.xz", "TAR.XZ"}, {".txz", "TAR.XZ"}, {".tar.zst", "TAR.ZST"}, {".tar", "TAR"},
      {".zip", "ZIP"},       {".jar", "ZIP"},    {".7z", "7Z"},           {".rar", "RAR"},
      {".iso", "ISO"},       {".cab", "CAB"},    {".cpio", "CPIO"},       {".xar", "XAR"},
  };
  for (const Ext& e : kExts) {
    if (lower.size() > e.ext.size() && lower.ends_with(e.ext)) return std::string(e.label);
  }
  return "";
}

std::optional<ArchivePreview> ReadArchivePreview(base::Reader& r, std::string_view filename,
                                                 Deadline deadline, const ArchiveLimits& limits) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return std::nullopt;
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  Source src{&r, limits.max_input_bytes, deadline};
  if (archive_read_open(a.get(), &src, nullptr, ReadCallback, nullptr) != ARCHIVE_OK) {
    return std::nullopt;
  }
  ArchivePreview p;
  p.Filename = std::string(filename);
  std::map<std::string, int64_t> children;  // directory path -> direct children seen
  std::map<std::string, size_t> dir_index;  // directory path -> index in Entries
  int64_t examined = 0;
  bool complete = false;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) {
      complete = true;
      break;
    }
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
    if (++examined > limits.max_entries || std::chrono::steady_clock::now() > deadline) break;
    const char* path = archive_entry_pathname_utf8(entry);
    if (path == nullptr) path = archive_entry_pathname(entry);
    std::string name = path ? path : "";
    bool is_dir = archive_entry_filetype(entry) == AE_IFDIR;
    int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (size < 0) size = 0;
    std::string key = name;
    while (!key.empty() && key.back() == '/') key.pop_back();
    if (is_dir) {
      ++p.TotalDirs;
    } else {
      ++p.TotalFiles;
      p.UncompressedBytes += size;
    }
    ++children[std::string(ParentOf(key))];
    if (p.Entries.size() < limits.max_listed) {
      if (is_dir) dir_index[key] = p.Entries.size();
      p.Entries.push_back({key, is_dir, is_dir ? 0 : size, 0});
    }
    if (archive_read_data_skip(a.get()) != ARCHIVE_OK) break;
  }
  if (examined == 0 && !complete) return std::nullopt;
  for (const auto& [dir, index] : dir_index) {
    if (auto it = children.find(dir); it != children.end())
      p.Entries[index].ChildCount = it->second;
  }
  p.Format = FormatLabel(a.get(), filename);
  p.CompressedBytes = archive_filter_bytes(a.get(), -1);
  p.Truncated = !complete || p.Entries.size() < static_cast<size_t>(p.TotalFiles + p.TotalDirs);
  p.FileCount = 1;
  p.ArchiveCount = 1;
  return p;
}

}  // namespace zuvi::builtinpreview
