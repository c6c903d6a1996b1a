#include "internal/logarchive/logarchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/logarchive/manifest.h"
#include "internal/observability/line.h"

namespace zuvi::logarchive {

namespace {

constexpr int64_t kSegmentLimit = 4194304;
constexpr int64_t kSegmentsLimit = 20971520;
constexpr int64_t kHangLimit = 524288;
constexpr int64_t kHangsLimit = 2097152;

struct Selected {
  std::string name;
  base::FileInfo info;
  int64_t seq = 0;
};

base::Error Fail(std::string_view message) { return base::Error(std::string(message)); }

// The number of "<prefix><n><suffix>" when n is a decimal greater than 0.
std::optional<int64_t> Sequence(std::string_view name, std::string_view prefix,
                                std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (mid.empty() ||
      !std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(mid.data(), mid.data() + mid.size(), v);
  if (ec != std::errc() || v <= 0) return std::nullopt;
  return v;
}

void SortBySequence(std::vector<Selected>& files) {
  std::sort(files.begin(), files.end(), [](const Selected& a, const Selected& b) {
    return a.seq != b.seq ? a.seq < b.seq : a.name < b.name;
  });
}

base::Result<std::vector<Selected>> SelectLocalLogs(base::RootedDir& logs) {
  auto entries = logs.ReadDirBeneath(".");
  if (!entries) return base::Err(Fail("cannot list local logs"));
  std::vector<Selected> out;
  int64_t total = 0;
  for (const base::DirEntry& e : *entries) {
    std::optional<int64_t> seq = Sequence(e.name, "segment-", ".jsonl");
    if (!seq) continue;
    auto info = logs.LstatBeneath(e.name);
    if (!info) {
      if (info.error().Is(base::kErrNotExist)) continue;
      return base::Err(Fail("cannot inspect local log segment"));
    }
    if (!info->IsRegular()) return base::Err(Fail("local log segments must be regular files"));
    if (info->size > kSegmentLimit || total + info->size > kSegmentsLimit) {
      return base::Err(Fail("local logs exceed archive size limits"));
    }
    total += info->size;
    out.push_back({e.name, *info, *seq});
  }
  if (out.empty()) return base::Err(Fail("no local log segments to export"));
  SortBySequence(out);
  return out;
}

std::vector<Selected> SelectHangSnapshots(base::RootedDir& logs) {
  std::vector<Selected> out;
  auto entries = logs.ReadDirBeneath(".");
  if (!entries) return out;
  int64_t total = 0;
  for (const base::DirEntry& e : *entries) {
    std::optional<int64_t> seq = Sequence(e.name, "hang-", ".txt");
    if (!seq) continue;
    auto info = logs.LstatBeneath(e.name);
    if (!info || !info->IsRegular()) continue;
    if (info->size <= 0 || info->size > kHangLimit || total + info->size > kHangsLimit) continue;
    total += info->size;
    out.push_back({e.name, *info, *seq});
  }
  SortBySequence(out);
  return out;
}

// Closes the zip writer on every way out.
struct ArchiveWriter {
  archive* a = archive_write_new();
  bool open = false;
  ~ArchiveWriter() {
    if (open) archive_write_close(a);
    archive_write_free(a);
  }
  base::Status Close() {
    if (!open) return {};
    open = false;
    if (archive_write_close(a) != ARCHIVE_OK) return base::Err(Fail("cannot finish log archive"));
    return {};
  }
};

bool WriteHeader(archive* a, const std::string& name, int64_t size, int64_t mtime_secs) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname_utf8(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0600);
  archive_entry_set_size(entry, size);
  archive_entry_set_mtime(entry, mtime_secs, 0);
  bool ok = archive_write_header(a, entry) == ARCHIVE_OK;
  archive_entry_free(entry);
  return ok;
}

bool WriteData(archive* a, const char* data, size_t n) {
  while (n > 0) {
    la_ssize_t w = archive_write_data(a, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies exactly the bytes present at selection. nullopt: the file is gone.
base::Result<std::optional<ExportedLog>> CopyLogFile(const base::Context& ctx, archive* a,
                                                     base::RootedDir& logs, std::string_view prefix,
                                                     const Selected& file) {
  auto opened = logs.OpenBeneath(file.name, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!opened) {
    if (opened.error().Is(base::kErrNotExist)) return std::optional<ExportedLog>();
    return base::Err(Fail("cannot open local log segment"));
  }
  base::File f = std::move(*opened);
  auto now = f.Stat();
  if (!now || !now->IsRegular() || !now->SameFile(file.info)) {
    return base::Err(Fail("local log segment changed; retry export"));
  }
  if (now->size < file.info.size) {
    return base::Err(Fail("local log segment was truncated; retry export"));
  }
  std::string entry = std::string(prefix) + file.name;
  if (!WriteHeader(a, entry, file.info.size, file.info.mtime_ns / 1'000'000'000)) {
    return base::Err(Fail("cannot write log archive"));
  }
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  std::vector<uint8_t> buf(64 * 1024);
  int64_t left = file.info.size;
  while (left > 0) {
    if (ctx.Done()) return base::Err(Fail("cannot copy local log segment"));
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    auto n = f.Read(std::span<uint8_t>(buf.data(), want));
    if (!n || *n == 0) return base::Err(Fail("cannot copy local log segment"));
    crypto_hash_sha256_update(&sha, buf.data(), *n);
    if (!WriteData(a, reinterpret_cast<const char*>(buf.data()), *n)) {
      return base::Err(Fail("cannot copy local log segment"));
    }
    left -= static_cast<int64_t>(*n);
  }
  if (!f.Close()) return base::Err(Fail("cannot close local log segment"));
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, digest);
  return std::optional<ExportedLog>(
      ExportedLog{entry, file.info.size, base::EncodeHex(std::span<const uint8_t>(digest))});
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Status WriteLogArchive(const base::Context& ctx, int fd, base::RootedDir& logs,
                             const std::vector<Selected>& segments, DiagnosticsSource* source,
                             const std::vector<Selected>& snapshots,
                             std::string_view service_name) {
  ArchiveWriter w;
  // Entry names are marked UTF-8 (general purpose bit 11) whatever the process's locale.
  if (archive_write_set_format_zip(w.a) != ARCHIVE_OK ||
      archive_write_set_options(w.a, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_zip_set_compression_deflate(w.a) != ARCHIVE_OK ||
      archive_write_open_fd(w.a, fd) != ARCHIVE_OK) {
    return base::Err(Fail("cannot write log archive"));
  }
  w.open = true;
  int64_t created = NowNanos();
  Manifest m;
  m.created_at = observability::FormatLogTime(created);
  m.service = BuildServiceMeta(service_name);
  Probe probe = ProbeLiveDiagnostics(ctx, source);
  m.service_snapshot = probe.snapshot;
  m.runtime = std::move(probe.runtime);
  m.diagnostics = std::move(probe.diagnostics);
  m.engine_logs.discovered_files = static_cast<int64_t>(segments.size());
  for (const Selected& s : segments) {
    if (ctx.Done()) return base::Err(Fail("log export cancelled"));
    ZUVI_ASSIGN_OR_RETURN(std::optional<ExportedLog> copied,
                          CopyLogFile(ctx, w.a, logs, "logs/engine/", s));
    if (copied) m.files.push_back(std::move(*copied));
  }
  m.engine_logs.included_files = static_cast<int64_t>(m.files.size());
  if (m.files.empty()) return base::Err(Fail("local log segments were removed; retry export"));
  for (const Selected& s : snapshots) {
    if (ctx.Done()) return base::Err(Fail("log export cancelled"));
    auto copied = CopyLogFile(ctx, w.a, logs, "logs/hang/", s);
    if (copied && *copied) m.files.push_back(std::move(**copied));
  }
  auto manifest = EncodeManifest(m);
  if (!manifest) return base::Err(Fail("cannot encode log archive manifest"));
  if (!WriteHeader(w.a, "manifest.json", static_cast<int64_t>(manifest->size()),
                   created / 1'000'000'000) ||
      !WriteData(w.a, manifest->data(), manifest->size())) {
    return base::Err(Fail("cannot write log archive manifest"));
  }
  return w.Close();
}

}  // namespace

base::Result<std::string> Export(const base::Context& ctx, const std::string& profile_dir,
                                 const std::string& destination, std::string_view service_name,
                                 DiagnosticsSource* source) {
  auto profile = base::RootedDir::Open(profile_dir);
  if (profile_dir.empty() || !profile) return base::Err(Fail("cannot open the local profile"));
  auto logs_info = profile->LstatBeneath("logs");
  if (!logs_info) return base::Err(Fail("local logs are unavailable"));
  if (!logs_info->IsDir()) return base::Err(Fail("local logs must be a regular directory"));
  auto logs = profile->OpenDirBeneath("logs");
  if (!logs) return base::Err(Fail("cannot open local logs"));
  auto opened_info = logs->Stat();
  if (!opened_info || !opened_info->SameFile(*logs_info)) {
    return base::Err(Fail("local logs directory changed; retry export"));
  }
  ZUVI_ASSIGN_OR_RETURN(std::vector<Selected> segments, SelectLocalLogs(*logs));
  std::vector<Selected> snapshots = SelectHangSnapshots(*logs);

  std::string absolute = destination;
  if (!absolute.empty() && absolute[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return base::Err(Fail("invalid archive destination"));
    absolute = std::string(cwd) + "/" + absolute;
  }
  size_t slash = absolute.rfind('/');
  std::string base_name = slash == std::string::npos ? "" : absolute.substr(slash + 1);
  if (absolute.empty() || base_name.empty() || base_name == "." || base_name == "..") {
    return base::Err(Fail("invalid archive destination"));
  }
  std::string dir_path = slash == 0 ? "/" : absolute.substr(0, slash);
  auto dest_dir = base::RootedDir::Open(dir_path);
  if (!dest_dir) return base::Err(Fail("archive destination directory is unavailable"));
  auto dest_info = dest_dir->Stat();
  if (!dest_info) return base::Err(Fail("cannot inspect archive destination"));
  if (dest_info->SameFile(*opened_info)) {
    return base::Err(Fail("archive destination must be outside the managed logs directory"));
  }
  auto created = dest_dir->CreateBeneath(base_name, 0600);
  if (!created) {
    if (created.error().Is(base::kErrExist)) {
      return base::Err(Fail("archive destination already exists"));
    }
    return base::Err(Fail("cannot create log archive"));
  }
  base::File out = std::move(*created);
  auto out_info = out.Stat();
  auto discard = [&] {
    (void)out.Close();
    auto now = dest_dir->LstatBeneath(base_name);
    if (now && out_info && now->SameFile(*out_info)) (void)dest_dir->RemoveBeneath(base_name);
  };
  if (!out_info) {
    (void)out.Close();
    (void)dest_dir->RemoveBeneath(base_name);
    return base::Err(Fail("cannot inspect new log archive"));
  }
  if (auto written =
          WriteLogArchive(ctx, out.fd(), *logs, segments, source, snapshots, service_name);
      !written) {
    discard();
    return base::Err(written.error());
  }
  if (!out.Sync()) {
    discard();
    return base::Err(Fail("cannot save log archive"));
  }
  if (!out.Close()) {
    discard();
    return base::Err(Fail("cannot close log archive"));
  }
  return absolute;
}

}  // namespace zuvi::logarchive
