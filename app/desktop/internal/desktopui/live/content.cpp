#include "app/desktop/internal/desktopui/live/content.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/html_text.h"
#include "base/text.h"
#include "internal/directory/directory.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::desktopui {
namespace {

constexpr std::string_view kReadFailed = "读取内容失败。";
constexpr std::string_view kFolderUnavailable = "目录内容不可用。";
constexpr std::string_view kFileUnavailable = "文件内容不可用。";
constexpr std::string_view kNoPreview = "此内容没有可显示的预览。";
constexpr std::string_view kGone = "内容已不可用。";
constexpr std::string_view kDirectoryMIME = "application/vnd.zuvi.directory+json";
constexpr std::string_view kDirectoryReferenceMIME = "application/vnd.zuvi.directory-reference";

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

void SetPicture(Entry& e, PictureResult r) {
  if (!r.content_error.empty()) e.content_error = r.content_error;
  e.preview_error = r.preview_error;
  e.picture = std::move(r.picture);
  if (e.picture && e.picture->width > 0 && e.picture->height > 0 &&
      e.picture->rgba.size() == static_cast<size_t>(e.picture->width) * e.picture->height * 4) {
    base::Result<std::shared_ptr<const gui::Image>> image =
        gui::Image::FromRgba(e.picture->width, e.picture->height, e.picture->rgba);
    if (image) e.image = std::move(*image);
  }
}

void AddRow(FolderInfo& f, int depth, std::string name, bool dir, int64_t size) {
  if (f.rows.size() < kFolderRowsMax) {
    f.rows.push_back({depth, std::move(name), dir, size});
  } else {
    f.truncated = true;
  }
}

void CountRow(FolderInfo& f, int depth, std::string name, bool dir, int64_t size) {
  if (dir) {
    ++f.dirs;
  } else {
    ++f.files;
    f.bytes += size;
  }
  AddRow(f, depth, std::move(name), dir, size);
}

// A row for the entry at path beneath a folder, indented by its depth and named by its last
// element.
void CountPath(FolderInfo& f, std::string_view path, bool dir, int64_t size) {
  int depth = static_cast<int>(std::count(path.begin(), path.end(), '/'));
  size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  CountRow(f, depth, std::move(name), dir, size);
}

void LoadFolder(const base::Context& ctx, const LiveClient& client, const api::HistoryItem& item,
                Entry& e) {
  auto folder = std::make_shared<FolderInfo>();
  bool reference = item.kind == "directory_reference";
  folder->reference = reference;
  std::vector<int64_t> file_sizes;
  for (const api::HistoryPart& p : item.parts) {
    if (p.kind == "file") file_sizes.push_back(p.size);
  }
  for (size_t i = 0; i < item.parts.size(); ++i) {
    const api::HistoryPart& p = item.parts[i];
    if (reference ? p.kind != "file" : p.mime != kDirectoryMIME) continue;
    if (reference && p.mime != kDirectoryReferenceMIME) ++folder->stored_files;
    base::Result<PartContent> part = client.HistoryContent(ctx, item.id, static_cast<int>(i));
    if (!part) {
      e.content_error = kFolderUnavailable;
      continue;
    }
    if (reference) {
      folder->names.push_back(part->name);
      folder->name_is_file.push_back(p.mime != kDirectoryReferenceMIME);
      continue;
    }
    base::Result<std::string> body = ReadAtMost(*part->body, kManifestMax + 1);
    part->body.reset();
    if (!body || body->size() > kManifestMax) {
      e.content_error = kFolderUnavailable;
      continue;
    }
    base::Result<directory::Manifest> m = directory::Decode(*body, file_sizes);
    if (!m) {
      e.content_error = kFolderUnavailable;
      continue;
    }
    for (const directory::Root& r : m->roots) {
      folder->names.push_back(r.name);
      folder->name_is_file.push_back(!r.directory);
    }
    for (const directory::Entry& en : m->entries) {
      if (!en.path.empty()) CountPath(*folder, en.path, en.directory, en.size);
    }
  }
  if (reference) {
    api::Reply<api::FolderListing> listing = client.HistoryFolder(ctx, item.id);
    if (!listing.ok()) {
      folder->list_error = true;
    } else {
      // The service names each entry by its path beneath the folder, parents first; the folders
      // of a copy of several are listed as entries of their own, which head their trees but are
      // none of their subfolders.
      const auto folders = std::count_if(
          item.parts.begin(), item.parts.end(),
          [](const api::HistoryPart& p) { return p.mime == kDirectoryReferenceMIME; });
      for (const api::FolderEntry& en : listing->entries) {
        if (en.name.empty()) continue;
        if (folders > 1 && en.name.find('/') == std::string::npos) {
          AddRow(*folder, 0, en.name, en.directory, en.size);
          continue;
        }
        CountPath(*folder, en.name, en.directory, en.size);
      }
      folder->truncated = listing->truncated;
    }
  }
  if (!folder->names.empty()) SetContentTitle(e, Join(folder->names, ", "));
  // The text is what the item holds; the note on what sending it reads is the view's to translate
  // (FolderNote).
  e.text = Join(folder->names, "\n");
  e.folder = std::move(folder);
}

void LoadFiles(const base::Context& ctx, const LiveClient& client, PictureSource& pictures,
               int edge, const api::HistoryItem& item, int file_parts, Entry& e) {
  std::vector<std::string> names;
  for (size_t i = 0; i < item.parts.size(); ++i) {
    const api::HistoryPart& p = item.parts[i];
    if (p.kind != "file") continue;
    base::Result<PartContent> part = client.HistoryContent(ctx, item.id, static_cast<int>(i));
    if (!part) {
      e.content_error = kFileUnavailable;
      continue;
    }
    names.push_back(part->name);
    e.files.push_back({part->name, p.size});
    if (file_parts == 1 && p.size <= kSingleFilePreviewMax) {
      PictureResult picture = pictures.ReadPreview(ctx, *part, edge, true);
      // A file that is no picture is shown as the file it is, not as a missing preview.
      if (picture.content_error == kNoPreview) picture.content_error.clear();
      SetPicture(e, std::move(picture));
    }
  }
  e.text = Join(names, "\n");
  if (!names.empty()) {
    SetContentTitle(e, names.front());
  }
}

void LoadImage(const base::Context& ctx, const LiveClient& client, PictureSource& pictures,
               int edge, const api::HistoryItem& item, Entry& e) {
  int index = pictures.PreviewPart(item);
  if (index < 0) {
    e.content_error = kNoPreview;
    return;
  }
  base::Result<PartContent> part = client.HistoryContent(ctx, item.id, index);
  if (!part) {
    e.content_error = kGone;
    return;
  }
  SetPicture(e, pictures.ReadPreview(ctx, *part, edge, false));
}

void LoadText(const base::Context& ctx, const LiveClient& client, const api::HistoryItem& item,
              Entry& e) {
  int index = -1;
  bool html = false;
  for (size_t i = 0; i < item.parts.size(); ++i) {
    if (item.parts[i].mime == "text/plain") {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0 && item.kind == "text") {
    for (size_t i = 0; i < item.parts.size(); ++i) {
      if (item.parts[i].mime == "text/html") {
        index = static_cast<int>(i);
        html = true;
        break;
      }
    }
  }
  if (index < 0) {
    e.content_error = kNoPreview;
    return;
  }
  base::Result<PartContent> part = client.HistoryContent(ctx, item.id, index);
  if (!part) {
    e.content_error = kGone;
    return;
  }
  base::Result<std::string> body = ReadAtMost(*part->body, kTextPreviewMax + 1);
  part->body.reset();
  if (!body) {
    e.content_error = kReadFailed;
    return;
  }
  std::string_view read(*body);
  if (read.size() > kTextPreviewMax) {
    // A text longer than a detail reads shows its start, cut before a character it would split.
    read = read.substr(0, kTextPreviewMax);
    for (int i = 0; i < 3 && !read.empty(); ++i) {
      const base::DecodedRune last = base::DecodeLastRune(read);
      if (last.rune != base::kRuneError || last.size > 1) break;
      read.remove_suffix(1);
    }
    e.text_cut = true;
  }
  e.text = base::ReplaceInvalidUTF8(read);
  if (html) {
    auto doc = std::make_shared<RichDocument>(ParseHTML(e.text));
    e.text = doc->plain;
    e.rich = std::move(doc);
  } else if (item.kind == "text") {
    if (std::optional<builtinpreview::VerificationCodeRange> r =
            builtinpreview::FindVerificationCode(e.text)) {
      e.verification_candidate = {r->Start, r->End};
    }
  }
  SetContentTitle(e, base::TrimSpace(e.text));
}

}  // namespace

base::Result<std::string> ReadAtMost(base::Reader& r, size_t max) {
  std::string out;
  uint8_t buf[16384];
  while (out.size() < max) {
    size_t want = std::min(sizeof(buf), max - out.size());
    base::Result<size_t> n = r.Read(std::span<uint8_t>(buf, want));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return base::Err(n.error());
    }
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

Entry LoadSearchEntry(const base::Context& ctx, const LiveClient& client, PictureSource& pictures,
                      int edge, const api::HistoryItem& item, int64_t now_ms) {
  Entry e = ProjectHistory(item, now_ms);
  int file_parts = 0;
  for (const api::HistoryPart& p : item.parts) {
    if (p.kind == "file") ++file_parts;
  }
  std::shared_ptr<void> slot;
  if (item.kind == "image" || (item.kind == "files" && file_parts == 1)) {
    slot = pictures.TakeSlot(ctx, edge == 0);
    if (!slot || ctx.Done()) {
      e.content_error = kReadFailed;
      return e;
    }
  }
  if (item.kind == "directory" || item.kind == "directory_reference") {
    LoadFolder(ctx, client, item, e);
  } else if (item.kind == "files") {
    LoadFiles(ctx, client, pictures, edge, item, file_parts, e);
  } else if (item.kind == "image") {
    LoadImage(ctx, client, pictures, edge, item, e);
  } else {
    LoadText(ctx, client, item, e);
  }
  return e;
}

}  // namespace zuvi::desktopui
