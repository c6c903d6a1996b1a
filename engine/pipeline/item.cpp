#include "engine/pipeline/item.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/fs.h"
#include "base/io.h"
#include "engine/content/content_types.h"

namespace zuvi::engine::pipeline {
namespace {

constexpr std::array<std::string_view, 7> kImageTypes = {
    "image/png", "image/jpeg", "image/gif", "image/tiff", "image/heic", "image/heif", "image/webp"};

constexpr std::array<std::string_view, 6> kOriginalImageTypes = {
    "image/tiff", "image/jpeg", "image/gif", "image/heic", "image/heif", "image/webp"};

bool IsImageType(std::string_view mime) {
  for (std::string_view t : kImageTypes) {
    if (mime == t) return true;
  }
  return false;
}

// The part's bytes, or their first limit bytes. A stored file is read into a string of the size
// it is read for, never grown as it reads.
std::optional<std::string> PartText(const PartRec& p, size_t limit) {
  if (p.data) {
    const size_t n = std::min(limit, p.data->size());
    // From the pointer: built from byte iterators, a large text is copied one byte at a time.
    return std::string(reinterpret_cast<const char*>(p.data->data()), n);
  }
  if (p.path.empty() || p.desc.size < 0) return std::nullopt;
  auto file = base::File::Open(p.path, base::OpenMode::kRead);
  if (!file) return std::nullopt;
  const size_t size = static_cast<size_t>(p.desc.size);
  if (limit >= size) {
    base::Result<std::string> whole = base::ReadSized(*file, size);
    return whole ? std::optional<std::string>(std::move(*whole)) : std::nullopt;
  }
  std::string prefix(limit, '\0');
  if (!base::ReadFull(*file, {reinterpret_cast<uint8_t*>(prefix.data()), prefix.size()})) {
    return std::nullopt;
  }
  return prefix;
}

}  // namespace

bool IsOriginalImage(std::string_view mime) {
  for (std::string_view t : kOriginalImageTypes) {
    if (mime == t) return true;
  }
  return false;
}

std::string ItemText(const ContentObj& c, size_t limit) {
  std::string text;
  for (const PartRec& p : c.parts) {
    if (p.desc.kind == part_kinds::kFile || p.desc.mime != "text/plain") continue;
    if (auto read = PartText(p, limit)) text = std::move(*read);
  }
  return text;
}

Item DescribeItem(std::string id, const ContentObj& c, const ItemOrigin& origin,
                  size_t text_limit) {
  Item item;
  item.source_application = c.source;  // a value copy, icon bytes included
  item.id = std::move(id);
  item.origin = origin;
  item.type = "text";
  bool image = false;
  for (const PartRec& p : c.parts) {
    if (p.desc.kind == part_kinds::kFile) {
      item.files.push_back(ItemFile{p.desc.name, p.desc.size});
      continue;
    }
    item.formats.push_back(p.desc.mime);
    if (IsImageType(p.desc.mime)) image = true;
  }
  item.text = ItemText(c, text_limit);
  if (!item.files.empty()) {
    item.type = "files";
  } else if (image) {
    item.type = "image";
  }
  bool manifest = false;
  for (const PartRec& p : c.parts) {
    if (p.desc.mime == kDirectoryReferenceMIME) {
      item.type = "directory_reference";
      return item;
    }
    if (p.desc.mime == kDirectoryManifestMIME) manifest = true;
  }
  if (manifest) item.type = "directory";
  return item;
}

plugin::Item PluginItem(bool original_images, const Item& item) {
  plugin::Item out;
  out.source_application = item.source_application;
  out.id = item.id;
  out.type = item.type;
  out.text = item.text;
  for (const std::string& f : item.formats) {
    if (original_images || !IsOriginalImage(f)) out.formats.push_back(f);
  }
  for (const ItemFile& f : item.files) out.files.push_back(plugin::File{f.name, f.size});
  out.origin = plugin::Origin{item.origin.kind, item.origin.device_id, item.origin.plugin_id};
  return out;
}

std::string ContentKind(const ContentObj& c) {
  if (c.parts.empty()) return "unknown";
  std::string kind;
  for (const PartRec& p : c.parts) {
    std::string k;
    if (p.desc.kind == part_kinds::kFile || p.desc.mime == kDirectoryManifestMIME) {
      k = "files";
    } else if (p.desc.mime.size() < 6) {
      k = "text";
    } else if (p.desc.mime.starts_with("image/")) {
      k = "image";
    } else {
      k = "text";
    }
    if (kind.empty()) {
      kind = k;
    } else if (kind != k) {
      return "mixed";
    }
  }
  return kind;
}

}  // namespace zuvi::engine::pipeline
