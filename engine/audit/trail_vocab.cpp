// What the audit hooks share: the content summary, the reason codes of engine errors and the
// trigger of a send.
#include <string>
#include <string_view>

#include "engine/audit/trail.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"

namespace zuvi::engine::audittrail {
namespace {

std::string_view PartClass(const PartDescriptor& d) {
  if (d.kind == part_kinds::kFile || d.mime == kDirectoryManifestMIME) return "files";
  if (d.mime.starts_with("image/")) return "image";
  return "text";
}

}  // namespace

ContentSummary SummarizeContent(const ContentObj* c) {
  ContentSummary s;
  if (c == nullptr) return s;
  s.size = 0;
  std::string_view type;
  bool directory = false;
  int64_t files = 0;
  for (const PartRec& p : c->parts) {
    const std::string_view cls = PartClass(p.desc);
    if (type.empty()) {
      type = cls;
    } else if (type != cls) {
      type = "mixed";
    }
    if (p.desc.mime == kDirectoryReferenceMIME || p.desc.mime == kDirectoryManifestMIME) {
      directory = true;
    }
    if (p.desc.kind == part_kinds::kFile) ++files;
    s.size += p.desc.size;
  }
  s.type = directory ? "directory" : type.empty() ? "unknown" : std::string(type);
  s.count = files > 0 ? files : static_cast<int64_t>(c->parts.size());
  return s;
}

std::string ReasonForCode(std::string_view code) {
  if (code == codes::kTimeout || code == codes::kCancelled || code == codes::kNoTargets ||
      code == codes::kSyncDisabled || code == codes::kSourceChanged) {
    return std::string(code);
  }
  if (code == codes::kSuspended || code == codes::kUnavailable) return "transport_error";
  if (code == codes::kLimitExceeded) return "size_limit";
  return "unknown";
}

std::string CommitReasonForCode(std::string_view code) {
  return code == codes::kUnavailable ? "storage_error" : ReasonForCode(code);
}

std::string ReasonForError(const std::optional<Error>& err) {
  return err ? ReasonForCode(err->code) : std::string("unknown");
}

std::string TriggerOf(const SubmitRequest& req) {
  if (req.restored) return "restore";
  if (!req.history.empty()) return "history_send";
  if (req.origin == origins::kExplicit) return "explicit";
  return "auto";
}

}  // namespace zuvi::engine::audittrail
