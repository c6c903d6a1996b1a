#include "app/desktop/internal/desktopui/live/entries.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "base/text.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::desktopui {
namespace {

constexpr std::string_view kFavorite = "favorite";

// The byte length of a UTF-8 lead byte's sequence (1 for stray continuation bytes).
size_t SequenceLength(unsigned char c) {
  if (c >= 0xf0 && c < 0xf8) return 4;
  if (c >= 0xe0) return c < 0xf0 ? 3 : 1;
  if (c >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string ShortText(std::string_view text) {
  size_t i = 0;
  int count = 0;
  while (i < text.size() && count < 90) {
    i += SequenceLength(static_cast<unsigned char>(text[i]));
    ++count;
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

void SetContentTitle(Entry& e, std::string_view text) {
  e.title = ShortText(text);
  e.generated_title = false;
}

std::vector<std::string> WithoutFavorite(const std::vector<std::string>& tags, bool* pinned) {
  std::vector<std::string> out;
  bool fav = false;
  for (const std::string& t : tags) {
    if (t == kFavorite) {
      fav = true;
    } else {
      out.push_back(t);
    }
  }
  if (pinned) *pinned = fav;
  return out;
}

std::vector<std::string> WithFavoriteTag(const std::vector<std::string>& tags, bool favorite) {
  std::vector<std::string> out = WithoutFavorite(tags, nullptr);
  if (favorite) out.emplace_back(kFavorite);
  return out;
}

Entry ProjectHistory(const api::HistoryItem& item, int64_t now_ms) {
  Entry e;
  e.generated_title = true;
  if (item.kind == "files") {
    e.kind = kKindFile;
    e.title = "文件";
  } else if (item.kind == "image") {
    e.kind = kKindImage;
    e.title = "图片";
  } else if (item.kind == "directory") {
    e.kind = kKindFolder;
    e.title = "目录快照";
  } else if (item.kind == "directory_reference") {
    e.kind = kKindFolder;
    e.title = "源目录引用";
  } else {
    e.kind = kKindText;
    e.title = "文本";
  }
  if (item.origin == "external" || item.origin == "migration") {
    e.source = item.origin;
  } else {
    e.source = item.device_id.empty() ? "local" : item.device_id;
  }
  if (item.origin == "external") e.source_backend_id = item.plugin_id;
  e.id = item.id;
  e.created_at = item.created_at_ms;
  e.sync_state = item.sync_state;
  e.sync_backends = item.backends;
  e.sync_targets = item.sync_targets;
  e.date = FormatDateAt(item.created_at_ms, now_ms);
  e.total_bytes = item.total_bytes;
  // A folder reference's size is what its folders hold, counted once they are listed, and the
  // files it stores beside them: what it stores alone is not its size.
  if (item.kind != "directory_reference") e.size = HumanBytes(item.total_bytes);
  e.tags = WithoutFavorite(item.tags, &e.pinned);
  if (item.source_application) {
    const sourceapp::Application& app = *item.source_application;
    std::string name(base::TrimSpace(app.name));
    e.source_app_name = name.empty() ? app.identifier : name;
    e.source_app_id = app.identifier;
    if (!app.icon_png.empty() && sourceapp::ValidIcon(app.icon_png)) {
      base::Result<std::shared_ptr<const gui::Image>> icon = gui::Image::FromPng(app.icon_png);
      if (icon) e.source_app_icon = std::move(*icon);
    }
  }
  return e;
}

bool NamesFile(const FolderInfo& f, size_t i) {
  return i < f.name_is_file.size() && f.name_is_file[i];
}

std::string_view FolderNote(const FolderInfo& f) {
  return f.reference ? "源目录引用。主动发送时读取当前目录内容。"
                     : "目录快照。发送时使用已保存的内容。";
}

void CopyDetail(const Entry& from, Entry& into) {
  // A title the row had to make up (the search gave no text, as for a text too long for the
  // index) gives way to the one the detail read took from the content.
  if (into.generated_title && !from.generated_title && !from.title.empty()) {
    into.title = from.title;
    into.generated_title = false;
  }
  into.rich = from.rich;
  into.picture = from.picture;
  into.image = from.image;
  into.content_error = from.content_error;
  into.preview_error = from.preview_error;
  into.text = from.text;
  into.text_cut = from.text_cut;
  into.folder = from.folder;
  into.files = from.files;
  into.verification_candidate = from.verification_candidate;
  into.verification_code = from.verification_code;
  into.qr_preview = from.qr_preview;
  into.color_preview = from.color_preview;
  into.json_preview = from.json_preview;
  into.video_preview = from.video_preview;
  into.archive_preview = from.archive_preview;
  into.table_preview = from.table_preview;
  into.link_preview = from.link_preview;
  into.preview_revision = from.preview_revision;
}

void ClearDetail(Entry& e) { CopyDetail(Entry{}, e); }

bool HistoryContentChanged(const api::HistoryItem& before, const api::HistoryItem& after) {
  if (before.kind != after.kind || before.total_bytes != after.total_bytes) return true;
  if (before.parts.size() != after.parts.size()) return true;
  for (size_t i = 0; i < before.parts.size(); ++i) {
    const api::HistoryPart& a = before.parts[i];
    const api::HistoryPart& b = after.parts[i];
    if (a.available != b.available || a.kind != b.kind || a.mime != b.mime || a.size != b.size) {
      return true;
    }
  }
  return false;
}

}  // namespace zuvi::desktopui
