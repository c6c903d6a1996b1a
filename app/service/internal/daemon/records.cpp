#include "app/service/internal/daemon/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/service/internal/daemon/folder_source.h"
#include "app/service/internal/daemon/lan_landing.h"
#include "base/fs.h"
#include "engine/core/error.h"

namespace zuvi::daemon {

api::HistoryItem ToWire(const engine::HistoryItem& item) {
  api::HistoryItem w;
  w.source_application = item.source_application;
  w.id = item.id;
  w.revision = item.revision;
  w.kind = item.kind;
  w.origin = item.origin.kind;
  w.device_id = item.origin.device_id;
  w.plugin_id = item.origin.plugin_id;
  w.created_at_ms = item.created_at_ms;
  w.updated_at_ms = item.updated_at_ms;
  w.expires_at_ms = item.expires_at_ms;
  w.tags = item.tags;
  for (const engine::HistoryPartSummary& p : item.parts) {
    w.parts.push_back(api::HistoryPart{p.available, p.kind, p.mime, p.size});
  }
  w.total_bytes = item.total_bytes;
  w.sync_state = item.sync_state;
  for (const auto& b : item.backend_sync_states) {
    w.backends.push_back(
        api::HistoryBackendSync{b.backend_id, b.state, b.disposition, b.error_code});
  }
  for (const auto& t : item.sync_targets) {
    w.sync_targets.push_back(
        api::HistoryTargetSync{t.backend_id, t.target_kind, t.target_id, t.peer_id, t.state,
                               t.receipt_stage, t.transport_route, t.error_code, t.updated_at_ms});
  }
  return w;
}

api::HistoryPage ToWire(const engine::HistoryPage& page) {
  api::HistoryPage w;
  w.items.reserve(page.items.size());
  for (const engine::HistoryItem& item : page.items) w.items.push_back(ToWire(item));
  w.next_cursor = page.next_cursor;
  w.revision = page.history_revision;
  return w;
}

base::Result<api::HistorySearchPage> ToWire(const engine::HistorySearchPage& page) {
  api::HistorySearchPage w;
  for (const engine::HistorySearchHit& hit : page.hits) {
    ZUVI_ASSIGN_OR_RETURN(base::json::Value preview, AsValue(hit.preview));
    w.hits.push_back(api::HistorySearchHit{ToWire(hit.item), std::move(preview)});
  }
  w.next_cursor = page.next_cursor;
  w.history_revision = page.history_revision;
  w.evaluated_at_ms = page.evaluated_at_ms;
  w.index_incomplete = page.index_incomplete;
  return w;
}

namespace {

// invalid_argument what, with the cause when it is one a user can act on; never the path, which
// the cause's own message holds.
std::unexpected<base::Error> CannotBeRead(std::string_view what, const base::Error& cause) {
  std::string_view why = cause.Is(base::kErrNotExist)     ? ": it is gone"
                         : cause.Is(base::kErrPermission) ? ": permission denied"
                                                          : "";
  return engine::Fail(engine::codes::kInvalidArgument, fmt::format("{}{}", what, why));
}

}  // namespace

base::Result<std::unique_ptr<ImportInput>> ImportInput::From(const clip::Snapshot& snapshot,
                                                             Folders folders,
                                                             Unreadable unreadable) {
  std::unique_ptr<ImportInput> in(new ImportInput());
  in->input_.source_application = snapshot.source_application;
  in->input_.observation_key = snapshot.copy_id;
  for (const clip::Part& part : snapshot.parts) {
    engine::RepresentationInput rep;
    rep.mime = part.format;
    if (!part.path.empty()) {
      ZUVI_ASSIGN_OR_RETURN(base::File f, base::File::Open(part.path, base::OpenMode::kRead));
      ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, f.Stat());
      rep.size = info.size;
      in->files_.push_back(std::make_unique<base::File>(std::move(f)));
      rep.reader = in->files_.back().get();
    } else {
      rep.size = static_cast<int64_t>(part.data.size());
      rep.given = part.given;
      in->readers_.push_back(std::make_unique<base::BytesReader>(part.data));
      rep.reader = in->readers_.back().get();
    }
    in->input_.representations.push_back(rep);
  }
  std::optional<base::Error> first_left_out;
  for (size_t i = 0; i < snapshot.files.size(); ++i) {
    base::Result<engine::FileInput> fi = in->FileOf(snapshot.files[i], folders);
    if (fi) {
      in->input_.files.push_back(std::move(*fi));
      continue;
    }
    if (unreadable == Unreadable::kRefuse) return base::Err(std::move(fi).error());
    in->left_out_.push_back({i + 1, fi.error().message()});
    if (!first_left_out) first_left_out = std::move(fi).error();
  }
  in->input_.file_image_png = snapshot.file_image_png;
  if (first_left_out && in->input_.files.empty() && in->input_.representations.empty()) {
    return base::Err(std::move(*first_left_out));  // nothing of the copy could be read
  }
  return in;
}

base::Result<engine::FileInput> ImportInput::FileOf(const clip::File& file, Folders folders) {
  if (file.directory && folders == Folders::kRefuse) {
    return engine::Fail(engine::codes::kInvalidArgument,
                        "folders cannot be submitted through the local API");
  }
  if (file.directory) {
    base::Result<std::shared_ptr<ListableFolderSource>> src = CopiedFolderSource(file.path);
    if (!src) return CannotBeRead("a folder cannot be read", src.error());
    return engine::FileInput{file.name, "", 0, nullptr, std::move(*src)};
  }
  // A copied link stands for the file it names; a FIFO or device is refused without blocking.
  base::Result<std::string> real = base::Canonical(file.path);
  if (!real) return CannotBeRead("a file cannot be read", real.error());
  base::Result<base::File> f = base::OpenRegularFile(*real);
  if (!f && f.error().Is(base::kErrNotRegular)) {
    return engine::Fail(engine::codes::kInvalidArgument, "a file is not a regular file");
  }
  if (!f) return CannotBeRead("a file cannot be read", f.error());
  base::Result<base::FileInfo> info = f->Stat();
  if (!info || !info->IsRegular()) {
    return engine::Fail(engine::codes::kInvalidArgument, "a file is not a regular file");
  }
  engine::FileInput fi;
  fi.name = file.name;
  fi.mime = "application/octet-stream";
  fi.size = info->size;
  files_.push_back(std::make_unique<base::File>(std::move(*f)));
  fi.reader = files_.back().get();
  return fi;
}

void LogLeftOutFile(base::Logger& logger, std::string_view copy_id, size_t index, size_t count,
                    std::string_view reason) {
  logger.Warn("a part of a copy was left out",
              {{"copy", copy_id}, {"file", index}, {"of", count}, {"reason", reason}});
}

namespace {

base::Result<std::vector<base::json::Value>> BindingValues(const engine::Device& d) {
  std::vector<base::json::Value> out;
  out.reserve(d.bindings.size());
  for (const engine::DeviceBinding& b : d.bindings) {
    ZUVI_ASSIGN_OR_RETURN(base::json::Value v, AsValue(b));
    out.push_back(std::move(v));
  }
  return out;
}

std::string ShownName(const engine::Device& d) { return d.name.empty() ? d.reported_name : d.name; }

}  // namespace

base::Result<api::PeerStatus> ToPeerStatus(const engine::Device& d) {
  api::PeerStatus p;
  ZUVI_ASSIGN_OR_RETURN(p.bindings, BindingValues(d));
  // The bindings keep milliseconds; the record's last_seen is in seconds since the epoch.
  int64_t last_active_ms = 0;
  for (const engine::DeviceBinding& b : d.bindings) {
    p.connected = p.connected || b.connection == "connected";
    last_active_ms = std::max(last_active_ms, b.last_active_ms);
  }
  p.last_seen = last_active_ms / 1000;
  p.id = d.id;
  p.name = ShownName(d);
  p.user_name = d.name;
  p.reported_name = d.reported_name;
  p.fingerprint = d.fingerprint;
  if (d.device_info) {
    ZUVI_ASSIGN_OR_RETURN(base::json::Value info, AsValue(*d.device_info));
    p.device_info = std::move(info);
  }
  p.revision = d.revision;
  return p;
}

api::PeerStatus ToPeerStatus(const engine::Channel& c) {
  api::PeerStatus p;
  p.id = c.id;
  p.name = engine::DisplayName(c);
  p.user_name = c.name;
  p.reported_name = c.reported_name;
  p.connected = c.enabled;
  p.last_seen = c.last_active_ms / 1000;
  p.kind = "external";
  p.backend_id = c.backend_id;
  p.enabled = c.enabled;
  p.auto_apply = c.auto_apply;
  p.remote_revocation = c.remote_revocation;
  p.revision = c.revision;
  p.last_error = c.last_error;
  return p;
}

base::Result<api::PendingPeer> ToPendingPeer(const engine::Device& d) {
  api::PendingPeer p;
  ZUVI_ASSIGN_OR_RETURN(p.paths, BindingValues(d));
  p.id = d.id;
  p.name = ShownName(d);
  p.fingerprint = d.fingerprint;
  p.time = d.updated_ms;
  p.revision = d.revision;
  for (const engine::DeviceBinding& b : d.bindings) {
    p.bindings.push_back(api::BindingApproval{b.id, b.revision});
  }
  return p;
}

namespace {
// The largest representation read into memory for a clipboard write.
constexpr size_t kMaxRepresentationBytes = 512 * 1024 * 1024;
}  // namespace

namespace {

// Where the file or folder a reference of the service's sources names lies on this device: in
// the landing folder landing_dir for one received over LAN direct, else where it was copied.
std::optional<std::string> PathOfRef(std::string_view landing_dir, std::string_view ref) {
  if (ref.starts_with(kLanLandingRefPrefix)) return LanLandingPathOfRef(landing_dir, ref);
  return CopiedPathOfRef(ref);
}

// The file or folder of a file part as the clipboard offers it: a file the engine keeps, at its
// path there; a file or folder copied in place or received into the landing folder landing_dir,
// where it lies (the engine confirms it is as it was when taken).
base::Result<clip::File> ClipboardFileOf(engine::Engine& e, const base::Context& ctx,
                                         const std::string& lease, std::string_view landing_dir,
                                         const engine::PartDescriptor& p) {
  const bool folder = p.mime == engine::kDirectoryReferenceMIME;
  if (!p.referenced) {
    ZUVI_ASSIGN_OR_RETURN(std::string path, e.LocalFilePath(ctx, lease, p.id));
    return clip::File{p.name, std::move(path), p.size, false};
  }
  base::Result<std::string> ref = e.FileReference(ctx, lease, p.id);
  if (!ref) {
    // A reference the service no longer resolves to a source: what it named is gone from where
    // it lay (removed, or put out of reach by a link).
    if (engine::ErrorOf(ref.error()).code == engine::codes::kUnsupported) {
      return engine::Fail(engine::codes::kSourceChanged,
                          folder ? "the folder is gone" : "the file is gone");
    }
    return base::Err(std::move(ref).error());
  }
  std::optional<std::string> path = PathOfRef(landing_dir, *ref);
  if (!path) {
    return engine::Fail(engine::codes::kUnsupported,
                        folder ? "the folder is not kept where the clipboard can offer it"
                               : "the file is not kept where the clipboard can offer it");
  }
  return clip::File{p.name, std::move(*path), folder ? 0 : p.size, folder};
}

// The roots of a folder snapshot as the clipboard offers them: the folders and files the engine
// lays out on disk from the snapshot's manifest, in root order.
base::Result<std::vector<clip::File>> SnapshotRootsOf(engine::Engine& e, const base::Context& ctx,
                                                      const std::string& lease) {
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> paths, e.DirectoryPaths(ctx, lease));
  std::vector<clip::File> roots;
  for (std::string& path : paths) {
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(path));
    const bool folder = info.IsDir();
    std::string name = std::filesystem::path(path).filename().string();
    roots.push_back(clip::File{std::move(name), std::move(path), folder ? 0 : info.size, folder});
  }
  return roots;
}

}  // namespace

bool IsFolderSnapshot(const engine::ContentDescriptor& content) {
  return std::ranges::any_of(content.parts, [](const engine::PartDescriptor& p) {
    return p.mime == engine::kDirectoryManifestMIME;
  });
}

base::Result<clip::Snapshot> SnapshotOfLease(engine::Engine& e, const base::Context& ctx,
                                             const engine::ContentDescriptor& content,
                                             const std::string& lease, bool plain,
                                             std::string_view landing_dir) {
  clip::Snapshot s;
  s.source_application = content.source_application;
  // A folder snapshot's files are its tree's, offered as the tree they make.
  const bool folders = IsFolderSnapshot(content);
  if (folders && !plain) {
    ZUVI_ASSIGN_OR_RETURN(s.files, SnapshotRootsOf(e, ctx, lease));
  }
  for (const engine::PartDescriptor& p : content.parts) {
    if (folders && (p.kind == "file" || p.mime == engine::kDirectoryManifestMIME)) continue;
    if (p.kind == "file") {
      if (plain) continue;
      ZUVI_ASSIGN_OR_RETURN(clip::File f, ClipboardFileOf(e, ctx, lease, landing_dir, p));
      s.files.push_back(std::move(f));
      continue;
    }
    if (plain && !p.mime.starts_with("text/plain")) continue;
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<engine::ContentReader> r,
                          e.ReadContent(ctx, lease, p.id));
    base::Result<std::string> bytes = base::ReadAll(*r, kMaxRepresentationBytes);
    (void)r->Close();
    if (!bytes) return base::Err(std::move(bytes).error());
    clip::Part part;
    part.format = p.mime;
    part.data.assign(bytes->begin(), bytes->end());
    s.parts.push_back(std::move(part));
  }
  return s;
}

}  // namespace zuvi::daemon
