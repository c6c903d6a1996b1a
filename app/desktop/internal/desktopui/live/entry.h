// One history item as the main window and the quick panel hold it: the list row, the retained
// selection and the loaded detail all use this record.
//
// Thread safety: a plain value; pictures are shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/history_image.h"
#include "gui/image.h"
#include "internal/localapi/records_history.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::desktopui {

namespace images {
struct LinkPreviewInfo;
}  // namespace images

// The content kinds of a history row, as the list components number them.
enum ContentKind : int {
  kKindText = 0,
  kKindCode = 1,
  kKindImage = 2,
  kKindFile = 3,
  kKindFolder = 4
};

struct HighlightRange {
  int64_t start = 0;
  int64_t end = 0;
  friend bool operator==(const HighlightRange&, const HighlightRange&) = default;
};

// A run of rich text parsed from HTML, in document order.
struct RichRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool monospace = false;
  std::string link;  // the href of an enclosing anchor
  int heading = 0;   // 1..6 inside a heading
  friend bool operator==(const RichRun&, const RichRun&) = default;
};

struct RichDocument {
  std::vector<RichRun> runs;
  std::string plain;  // the document's text with block breaks as line feeds
};

struct FolderRow {
  int depth = 0;
  std::string name;
  bool dir = false;
  int64_t size = 0;
};

struct FolderInfo {
  // What the item holds at its top: its folders and, for a copy of files and folders, its files.
  std::vector<std::string> names;
  // Per name: whether it names a file rather than a folder (a name without a flag: a folder).
  std::vector<bool> name_is_file;
  bool reference = false;
  int files = 0;
  int dirs = 0;
  int64_t bytes = 0;
  // A reference's files beside its folders, which the item stores itself (their bytes are the
  // item's total_bytes).
  int stored_files = 0;
  std::vector<FolderRow> rows;  // at most 200
  bool truncated = false;
  bool list_error = false;
};

// A byte range of a probable verification code in the text.
struct VerificationRange {
  int64_t start = 0;
  int64_t end = 0;
  bool empty() const { return end <= start; }
};

// One file of a files entry, as its detail lists it.
struct EntryFile {
  std::string name;
  int64_t size = 0;
  bool operator==(const EntryFile&) const = default;
};

struct Entry {
  bool generated_title = true;
  std::shared_ptr<const RichDocument> rich;
  std::string preview;
  std::vector<HighlightRange> highlights;
  HistoryImagePtr picture;
  std::shared_ptr<const gui::Image> image;
  std::string source_app_name;
  std::string source_app_id;
  std::shared_ptr<const gui::Image> source_app_icon;
  std::string source_backend_id;
  std::vector<api::HistoryBackendSync> sync_backends;
  std::vector<api::HistoryTargetSync> sync_targets;
  std::string content_error;
  std::string preview_error;
  std::string sync_state;
  int64_t created_at = 0;
  std::string id;
  std::string title;
  std::string text;
  // text holds only the start of the item's text, which is longer than the detail reads.
  bool text_cut = false;
  std::string source;
  std::string date;
  std::string size;
  int64_t total_bytes = 0;  // what the service stores of the item; a referenced folder is not in it
  ContentKind kind = kKindText;
  std::vector<std::string> tags;
  bool pinned = false;
  std::shared_ptr<const FolderInfo> folder;
  std::vector<EntryFile> files;  // a files entry's files, once its detail was loaded
  VerificationRange verification_candidate;
  std::string verification_code;
  std::string qr_preview;
  // The typed previews the service's preview plugin confirmed for this revision; null: none.
  std::shared_ptr<const builtinpreview::RGBColor> color_preview;
  std::shared_ptr<const builtinpreview::JSONSummary> json_preview;
  std::shared_ptr<const builtinpreview::VideoPreview> video_preview;
  std::shared_ptr<const builtinpreview::ArchivePreview> archive_preview;
  std::shared_ptr<const builtinpreview::TablePreview> table_preview;
  // The link card of a text the service's link plugin enriched; null: none.
  std::shared_ptr<const images::LinkPreviewInfo> link_preview;
  uint64_t preview_revision = 0;
};

}  // namespace zuvi::desktopui
