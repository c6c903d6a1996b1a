// File lists of copied files and folders, local files named by URI lists, and the zip archives
// built in memory for copied folders.
#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <set>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/v1migration/encoding.h"
#include "internal/v1migration/entry_rows.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/files.h"
#include "internal/v1migration/labels/labels.h"
#include "internal/v1migration/part_reader.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ValidRootName(std::string_view root) {
  return !root.empty() && root.find('/') == std::string_view::npos &&
         root.find('\\') == std::string_view::npos && root != "." && root != "..";
}

bool ValidRelativePath(std::string_view rel) {
  if (rel.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = rel.find('/', start);
    const std::string_view elem =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A write target that refuses to grow past its limit.
struct BoundedArchive {
  SecretBytes bytes;
  int64_t limit = 0;
  bool refused = false;
};

la_ssize_t WriteArchive(struct archive*, void* client, const void* buf, size_t n) {
  auto* out = static_cast<BoundedArchive*>(client);
  if (static_cast<int64_t>(out->bytes.size() + n) > out->limit) {
    out->refused = true;
    return -1;
  }
  out->bytes.Append(std::span<const uint8_t>(static_cast<const uint8_t*>(buf), n));
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::optional<FileURL> ParseFileURL(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!IsAsciiAlpha(scheme[0])) return std::nullopt;
  for (char c : scheme) {
    if (!IsAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  FileURL url;
  url.scheme = base::AsciiLower(scheme);
  std::string_view rest = text.substr(colon + 1);
  const size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    url.host = std::string(authority);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = base::HexDigitValue(rest[i + 1]);
    const int lo = base::HexDigitValue(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>((hi << 4) | lo);
    i += 2;
  }
  url.path = std::move(path);
  return url;
}

std::string LocalFilePath(std::string_view decoded_path) { return std::string(decoded_path); }

base::Result<Part> ExternalFilePart(std::string_view path, int64_t size, bool size_known,
                                    std::string_view hash) {
  auto info = base::Stat(path);
  if (!info || !info->IsRegular() || (size_known && info->size != size)) {
    return base::Err(kErrContentMissing);
  }
  Part part;
  part.mime = std::string(kOctetStream);
  part.name = std::string(LastElement(path));
  part.path = std::string(path);
  part.size = info->size;
  part.hash = std::string(hash);
  return part;
}

base::Result<SecretBytes> ArchiveDirectory(const std::vector<ArchiveMember>& members,
                                           int64_t limit) {
  BoundedArchive out;
  out.limit = limit;
  struct archive* a = archive_write_new();
  if (a == nullptr) return base::Err(kErrContentMissing);
  auto fail = [&]() -> base::Result<SecretBytes> {
    archive_write_free(a);
    out.bytes.Clear();
    return base::Err(kErrContentMissing);
  };
  // Member names are UTF-8 and marked so (general purpose bit 11), whatever the process's locale;
  // a reader would otherwise take them for its own code page.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_zip_set_compression_store(a) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a, 4096) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open2(a, &out, nullptr, WriteArchive, nullptr, nullptr) != ARCHIVE_OK) {
    return fail();
  }
  std::set<std::string> written;
  SecretBytes chunk(64 * 1024);
  for (const ArchiveMember& m : members) {
    if (!written.insert(m.name).second) continue;
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, m.name.c_str());
    if (m.directory) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, m.part.size);
    }
    const int rc = archive_write_header(a, e);
    archive_entry_free(e);
    if (rc != ARCHIVE_OK) return fail();
    if (m.directory) continue;
    auto reader = OpenPart(m.part);
    if (!reader) {
      archive_write_free(a);
      out.bytes.Clear();
      return base::Err(reader.error());
    }
    int64_t copied = 0;
    bool ok = true;
    while (true) {
      auto n = (*reader)->Read(chunk.span());
      if (!n) {
        ok = n.error().Is(base::kErrEOF);
        break;
      }
      if (archive_write_data(a, chunk.data(), *n) != static_cast<la_ssize_t>(*n)) {
        ok = false;
        break;
      }
      copied += static_cast<int64_t>(*n);
    }
    (void)(*reader)->Close();
    if (!ok || copied != m.part.size) return fail();
  }
  if (archive_write_close(a) != ARCHIVE_OK) return fail();
  archive_write_free(a);
  return std::move(out.bytes);
}

namespace {

struct Group {
  std::string name;
  std::vector<ArchiveMember> members;
};

}  // namespace

base::Status Source::ReadFiles(const base::Context& ctx, Record& rec, std::vector<FileRow>& rows) {
  std::map<int64_t, size_t> group_of;  // root index -> position in groups
  std::vector<Group> groups;
  int64_t blob_total = 0;
  auto wipe_groups = [&groups] {
    for (Group& g : groups) {
      for (ArchiveMember& m : g.members) m.part.data.Clear();
    }
  };

  for (FileRow& row : rows) {
    if (row.kind == "excluded") {
      ++rec.missing_parts;
      continue;
    }
    if (row.kind != "file") continue;
    std::string line(labels::kFileSetLine);
    line += rec.id;
    line += '|';
    line += std::to_string(row.index);

    auto original = OpenFileColumn(row.original, line + std::string(labels::kOriginalSuffix));
    if (!original) {
      ++rec.missing_parts;
      continue;
    }
    std::string path = *original;
    if (auto url = ParseFileURL(*original); url && url->scheme == "file") {
      path = LocalFilePath(url->path);
    }
    std::string name(LastElement(path));

    std::string root_name, relative;
    if (!row.root.empty() && !row.relative.empty()) {
      auto r = OpenFileColumn(row.root, line + std::string(labels::kRootSuffix));
      auto p = OpenFileColumn(row.relative, line + std::string(labels::kRelativeSuffix));
      if (!r || !p) {
        ++rec.missing_parts;
        continue;
      }
      root_name = std::move(*r);
      relative = std::move(*p);
    }
    const bool in_folder = !relative.empty() || row.directory;
    std::string member_name;
    if (in_folder) {
      if (!ValidRootName(root_name) || (!relative.empty() && !ValidRelativePath(relative))) {
        ++rec.missing_parts;
        continue;
      }
      member_name = root_name;
      if (!relative.empty()) member_name += "/" + relative;
      if (row.directory) member_name += "/";
    } else if (!root_name.empty()) {
      name = root_name;
    }
    auto group = [&]() -> Group& {
      auto [it, added] = group_of.emplace(row.root_index, groups.size());
      if (added) groups.push_back({root_name, {}});
      return groups[it->second];
    };

    if (row.directory) {
      group().members.push_back({member_name, true, Part{}});
      continue;
    }
    if (name.empty() || name == "." || name == "\\") {
      ++rec.missing_parts;
      continue;
    }
    Part part;
    if (!row.blob.empty()) {
      auto data = Blob(ctx, row.blob);
      if (!data) {
        ++rec.missing_parts;
        continue;
      }
      blob_total += static_cast<int64_t>(data->size());
      if (blob_total > limits_.max_record_bytes) {
        data->Clear();
        wipe_groups();
        return base::Err(kErrContentMissing);
      }
      part.mime = std::string(kOctetStream);
      part.name = name;
      part.size = static_cast<int64_t>(data->size());
      part.data = std::move(*data);
    } else {
      auto local = ExternalFilePart(path, row.size, row.size_known, row.hash);
      if (!local) {
        ++rec.missing_parts;
        continue;
      }
      part = std::move(*local);
      part.name = name;
    }
    if (in_folder) {
      group().members.push_back({member_name, false, std::move(part)});
    } else {
      rec.parts.push_back(std::move(part));
    }
  }

  for (Group& g : groups) {
    auto archive = ArchiveDirectory(g.members, limits_.max_record_bytes);
    for (ArchiveMember& m : g.members) m.part.data.Clear();
    if (!archive) {
      ++rec.missing_parts;
      continue;
    }
    int64_t held = static_cast<int64_t>(archive->size());
    for (const Part& p : rec.parts) held += static_cast<int64_t>(p.data.size());
    if (held > limits_.max_record_bytes) {
      archive->Clear();
      wipe_groups();
      return base::Err(kErrContentMissing);
    }
    Part part;
    part.mime = "application/zip";
    part.name = g.name + ".zip";
    part.size = static_cast<int64_t>(archive->size());
    part.data = std::move(*archive);
    rec.parts.push_back(std::move(part));
  }
  return {};
}

void Source::URIFiles(Record& rec, std::string_view list) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t nl = list.find('\n', start);
    const std::string_view raw =
        list.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? list.size() + 1 : nl + 1;
    const std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line.starts_with('#')) continue;
    auto url = ParseFileURL(line);
    if (!url || url->scheme != "file" || !(url->host.empty() || url->host == "localhost")) {
      ++rec.missing_parts;
      continue;
    }
    auto part = ExternalFilePart(LocalFilePath(url->path), 0, false, "");
    if (!part) {
      ++rec.missing_parts;
      continue;
    }
    rec.parts.push_back(std::move(*part));
  }
}

}  // namespace zuvi::v1migration
