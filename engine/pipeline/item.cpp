#include "engine/pipeline/item.h"

#include <array>
#include <string>

#include "base/fs.h"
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

std::optional<std::string> PartText(const PartRec& p) {
  if (p.data) return std::string(p.data->begin(), p.data->end());
  if (p.path.empty() || p.desc.size < 0) return std::nullopt;
  auto read = base::ReadFile(p.path, static_cast<size_t>(p.desc.size));
  if (!read || static_cast<int64_t>(read->size()) != p.desc.size) return std::nullopt;
  return std::move(*read);
}

}  // namespace

bool IsOriginalImage(std::string_view mime) {
  for (std::string_view t : kOriginalImageTypes) {
    if (mime == t) return true;
  }
  return false;
}

Item DescribeItem(std::string id, const ContentObj& c, const ItemOrigin& origin) {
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
    if (p.desc.mime == "text/plain") {
      if (auto text = PartText(p)) item.text = std::move(*text);
    }
  }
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
