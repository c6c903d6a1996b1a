// Installing a verified update: a staged copy of the archive's tree beside the program's
// directory, swapped in by renaming, with the old directory kept for a restore.
#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <vector>

#include "app/desktop/internal/appupdates/appupdates.h"
#include "base/fs.h"

namespace zuvi::appupdates {

namespace {

constexpr int64_t kMaxUnpacked = int64_t{1} << 31;  // 2 GiB, as the identity scan

std::string ParentOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string TrimSlash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The entry's path as clean relative components joined by "/", or nullopt when it could leave
// the tree ("" for the root itself).
std::optional<std::string> CleanPath(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::string out;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string_view::npos) return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

struct Reader {
  base::File* file;
  int64_t offset = 0;
  std::array<uint8_t, 64 * 1024> buf{};
  static la_ssize_t Read(struct archive*, void* self, const void** out) {
    auto* r = static_cast<Reader*>(self);
    base::Result<size_t> n = r->file->ReadAt(r->buf, r->offset);
    if (!n) return n.error().Is(base::kErrEOF) ? 0 : -1;
    r->offset += static_cast<int64_t>(*n);
    *out = r->buf.data();
    return static_cast<la_ssize_t>(*n);
  }
};

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

base::Status WriteEntry(struct archive* a, const std::string& path, uint32_t perm,
                        int64_t* unpacked) {
  ZUVI_ASSIGN_OR_RETURN(base::File out,
                        base::CreateExclusive(path, perm & 0755, base::Access::kWriteOnly));
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0)
      return base::Err(kErrInstall, std::string("update archive: ") + archive_error_string(a));
    if (n == 0) break;
    *unpacked += n;
    if (*unpacked > kMaxUnpacked) return base::Err(kErrInstall, "update archive is too large");
    ZUVI_RETURN_IF_ERROR(out.Write(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n))));
  }
  ZUVI_RETURN_IF_ERROR(out.Sync());
  return out.Close();
}

// Unpacks the archive's tree into the new directory dest.
base::Status Unpack(base::File& file, const std::string& dest) {
  Reader reader{&file};
  std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return base::Err(kErrInstall);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &reader, nullptr, &Reader::Read, nullptr) != ARCHIVE_OK) {
    return base::Err(kErrInstall, std::string("update archive: ") + archive_error_string(a.get()));
  }
  int64_t unpacked = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) {
      return base::Err(kErrInstall,
                       std::string("update archive: ") + archive_error_string(a.get()));
    }
    const char* raw = archive_entry_pathname(entry);
    std::optional<std::string> rel = CleanPath(raw != nullptr ? raw : "");
    if (!rel) return base::Err(kErrUnsafeEntry);
    const std::string path = rel->empty() ? dest : dest + "/" + *rel;
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      ZUVI_RETURN_IF_ERROR(base::MkdirAll(path, 0755));
    } else if (type == AE_IFREG && !rel->empty() && archive_entry_hardlink(entry) == nullptr) {
      ZUVI_RETURN_IF_ERROR(base::MkdirAll(ParentOf(path), 0755));
      ZUVI_RETURN_IF_ERROR(WriteEntry(a.get(), path, archive_entry_perm(entry), &unpacked));
    } else {
      return base::Err(kErrUnsafeEntry);
    }
  }
}

// Puts the directory incoming in place of dir and moves what dir held to outgoing (a free name).
// With an exchange the program's directory is never missing, even for a moment; a file system
// without one gets two renames, and the old directory back when the second fails.
base::Status SwapIn(const std::string& incoming, const std::string& dir,
                    const std::string& outgoing) {
  base::Status swapped = base::Exchange(incoming, dir);
  if (swapped) {
    if (base::Status st = base::Rename(incoming, outgoing); !st) {
      (void)base::Exchange(incoming, dir);
      return st;
    }
    return {};
  }
  if (!swapped.error().Is(base::kErrUnsupported)) return swapped;
  ZUVI_RETURN_IF_ERROR(base::Rename(dir, outgoing));
  if (base::Status st = base::Rename(incoming, dir); !st) {
    (void)base::Rename(outgoing, dir);
    return st;
  }
  return {};
}

}  // namespace

std::string PreviousDir(std::string_view install_dir) {
  return TrimSlash(install_dir) + ".previous";
}

base::Status Install(const base::Context& ctx, desktopupdate::ArchiveFile& archive,
                     const InstallRequest& request) {
  std::optional<desktopupdate::NumberedVersion> next =
      desktopupdate::ParseNumberedVersion(request.version);
  if (!next) return base::Err(desktopupdate::kErrInvalidIdentity);
  // Nothing is newer than a version that cannot be compared.
  std::optional<desktopupdate::NumberedVersion> current =
      desktopupdate::ParseNumberedVersion(request.current_version);
  if (!current || *next <= *current) return base::Err(kErrNotNewer);

  // The whole directory is swapped: it must be an installed release of its own (as unpacked from
  // an archive), never a shared directory such as a bin folder the program was copied into.
  const std::string dir = TrimSlash(request.install_dir);
  base::Result<base::FileInfo> identity = base::Lstat(dir + "/release-identity.json");
  if (!identity || !identity->IsRegular()) return base::Err(kErrNotReleaseDir);

  base::File& file = archive.file();
  ZUVI_RETURN_IF_ERROR(desktopupdate::VerifyFile(file, request.key, request.artifact));
  const std::string version = request.version.substr(0, request.version.find("-build."));
  ZUVI_RETURN_IF_ERROR(
      desktopupdate::CheckReleaseIdentity(file, version, next->build, request.target));
  ZUVI_RETURN_IF_ERROR(ctx.Err());

  const std::string parent = ParentOf(dir);
  const std::string staged = base::UniqueName(dir + ".staged-");
  ZUVI_RETURN_IF_ERROR(base::Mkdir(staged, 0755));
  auto fail = [&](base::Error err) {
    (void)base::RemoveAll(staged);
    return base::Status(std::unexpected(std::move(err)));
  };
  if (base::Status st = Unpack(file, staged); !st) return fail(st.error());
  if (base::Status st = base::SyncDir(staged); !st) return fail(st.error());
  if (base::Status st = ctx.Err(); !st) return fail(st.error());

  const std::string previous = PreviousDir(dir);
  if (base::Status st = base::RemoveAll(previous); !st) return fail(st.error());
  if (base::Status st = SwapIn(staged, dir, previous); !st) return fail(st.error());
  return base::SyncDir(parent);
}

base::Status Restore(std::string_view install_dir) {
  const std::string dir = TrimSlash(install_dir);
  const std::string previous = PreviousDir(dir);
  base::Result<base::FileInfo> info = base::Lstat(previous);
  if (!info || !info->IsDir()) return base::Err(kErrNoPrevious);
  if (!base::Lstat(dir)) {
    ZUVI_RETURN_IF_ERROR(base::Rename(previous, dir));
    return base::SyncDir(ParentOf(dir));
  }
  const std::string replaced = base::UniqueName(dir + ".replaced-");
  ZUVI_RETURN_IF_ERROR(SwapIn(previous, dir, replaced));
  ZUVI_RETURN_IF_ERROR(base::SyncDir(ParentOf(dir)));
  (void)base::RemoveAll(replaced);
  return {};
}

}  // namespace zuvi::appupdates
