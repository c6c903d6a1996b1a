#include "engine/sync/send_set.h"

#include <array>
#include <vector>

#include "engine/content/content_types.h"

namespace zuvi::engine::sync {
namespace {

constexpr std::array<std::string_view, 7> kImageMimes = {
    "image/png", "image/tiff", "image/jpeg", "image/gif", "image/heic", "image/heif", "image/webp"};

std::vector<const PartRec*> AllParts(const ContentObj& c) {
  std::vector<const PartRec*> out;
  out.reserve(c.parts.size());
  for (const PartRec& p : c.parts) out.push_back(&p);
  return out;
}

bool IsManifest(const PartRec& p) { return p.desc.mime == kDirectoryManifestMIME; }

}  // namespace

bool IsSyncImageMime(std::string_view mime) {
  for (std::string_view m : kImageMimes) {
    if (m == mime) return true;
  }
  return false;
}

bool IsFileLike(const PartRec& part) {
  return part.desc.kind == part_kinds::kFile || IsManifest(part);
}

bool HoldsFiles(const ContentObj& c) {
  for (const PartRec& p : c.parts) {
    if (IsFileLike(p)) return true;
  }
  return false;
}

SendSet BuildBackendSendSet(const std::shared_ptr<ContentObj>& c, bool text, bool images,
                            bool files, bool builtin_p2p) {
  SendSet set;
  set.c = c;
  for (const PartRec& p : c->parts) {
    bool take = false;
    if (IsFileLike(p)) {
      take = files;
    } else if (IsSyncImageMime(p.desc.mime)) {
      take = images && (builtin_p2p || p.desc.kind != part_kinds::kRepresentation ||
                        p.desc.mime == "image/png");
    } else {
      take = text;
    }
    if (!take) continue;
    set.parts.push_back(&p);
    set.total += p.desc.size;
  }
  set.hash = HashContentParts(std::span<const PartRec* const>(set.parts));
  return set;
}

bool FileTooLarge(const SendSet& set, int64_t limit) {
  if (limit <= 0) return false;
  bool manifest = false;
  for (const PartRec& p : set.c->parts) manifest = manifest || IsManifest(p);
  int64_t sum = 0;
  for (const PartRec* p : set.parts) {
    if (p->desc.kind != part_kinds::kFile) continue;
    if (p->desc.size > limit) return true;
    sum += p->desc.size;
  }
  return manifest && sum > limit;
}

bool ExceedsCrossNetwork(std::span<const PartRec* const> parts, int64_t limit) {
  int64_t sum = 0;
  for (const PartRec* p : parts) {
    if (p->desc.kind == part_kinds::kFile) {
      if (limit == 0 || p->desc.size > limit - sum) return true;
      sum += p->desc.size;
    } else if (IsManifest(*p) && limit == 0) {
      return true;
    }
  }
  return false;
}

bool ExceedsCrossNetwork(const ContentObj& c, int64_t limit) {
  return ExceedsCrossNetwork(AllParts(c), limit);
}

std::string ContentKind(std::span<const PartRec* const> parts) {
  std::string kind;
  for (const PartRec* p : parts) {
    std::string k = IsFileLike(*p)                       ? "files"
                    : p->desc.mime.starts_with("image/") ? "image"
                                                         : "text";
    if (kind.empty()) {
      kind = std::move(k);
    } else if (kind != k) {
      return "mixed";
    }
  }
  return kind.empty() ? "unknown" : kind;
}

std::string ContentKind(const ContentObj& c) { return ContentKind(AllParts(c)); }

}  // namespace zuvi::engine::sync
