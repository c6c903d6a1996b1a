// How the pipeline describes a content object to plugins: the item (type, text, formats, files,
// origin), its deep copies, the plugin-facing form with or without original-image formats, and the
// content kind used by diagnostic records.
//
// Thread safety: pure functions over values; DescribeItem reads the content object's parts, which
// are not changed after the object is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/content_store.h"
#include "plugin/plugin.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::engine::pipeline {

inline constexpr std::string_view kCapturedEvent = "clipboard.captured";
inline constexpr std::string_view kReceivedEvent = "clipboard.received";

struct ItemOrigin {
  std::string kind;  // "explicit", "local_system", "action", "remote_device", "external"
  std::string device_id;
  std::string plugin_id;
  bool operator==(const ItemOrigin&) const = default;
};

struct ItemFile {
  std::string name;
  int64_t size = 0;
  bool operator==(const ItemFile&) const = default;
};

// The read-only view plugins get of one item.
struct Item {
  std::optional<sourceapp::Application> source_application;
  std::string id;
  std::string type;  // "text", "image", "files", "directory", "directory_reference"
  std::string text;  // the "text/plain" representation
  std::vector<std::string> formats;
  std::vector<ItemFile> files;
  ItemOrigin origin;
  bool operator==(const Item&) const = default;
};

// The original-image formats, hidden from every plugin but the built-in export plugin.
bool IsOriginalImage(std::string_view mime);

// Describes c under the given ID and origin. A "text/plain" part not held in memory is read from
// its stored file at its declared size; a failed read leaves the text as it was. Of the text only
// the first text_limit bytes are taken, for a caller that looks no further.
Item DescribeItem(std::string id, const ContentObj& c, const ItemOrigin& origin,
                  size_t text_limit = SIZE_MAX);

// The text DescribeItem gives c: its "text/plain" part's bytes (their first limit bytes), or empty.
std::string ItemText(const ContentObj& c, size_t limit = SIZE_MAX);

// The item as a plugin sees it; without original_images the original-image formats are removed.
plugin::Item PluginItem(bool original_images, const Item& item);

// The content kind of a diagnostic record: "text", "image", "files", "mixed" or "unknown".
std::string ContentKind(const ContentObj& c);

}  // namespace zuvi::engine::pipeline
