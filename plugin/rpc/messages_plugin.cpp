// Conversions and validators of the plugin capability messages.

#include "plugin/rpc/messages_plugin.h"

#include <limits>

#include "base/text.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/message_rules.h"

namespace zuvi::plugin::rpc {
namespace {

constexpr size_t kMaxEntries = 4096;
constexpr size_t kMaxTags = 32;
constexpr size_t kMaxTagBytes = 64;
constexpr uint64_t kMaxExpireAfterMs = 9223372036854;  // the duration in ns fits in int64
constexpr size_t kMaxSearchDocs = 16;
constexpr size_t kMaxDocBytes = 65536;
constexpr size_t kMaxDocsTotal = 262144;
constexpr size_t kMaxAnnotations = 8;
constexpr size_t kMaxPayloadBytes = 262144;
constexpr size_t kMaxAssetsPerAnnotation = 8;

base::Status Proto(std::string_view detail) { return base::Err(ProtoErr(detail)); }
base::Status Code(std::string_view code) { return base::Err(MakeError(code)); }

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

bool ValidTag(const std::string& tag) { return TextLen(tag, 1, kMaxTagBytes); }

bool ValidPart(const ActionPart& p) {
  return p.size.value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
         TextLen(p.mime, 0, 256) && TextLen(p.name, 0, 4096);
}

base::Status CheckParts(const std::vector<ActionPart>& parts, std::string_view too_many,
                        std::string_view bad) {
  if (parts.size() > kMaxEntries) return Proto(too_many);
  for (const ActionPart& p : parts) {
    if (!ValidPart(p)) return Proto(bad);
  }
  return {};
}

// ^[a-z][a-z0-9_-]{0,31}$
bool ValidAssetKey(std::string_view k) {
  if (k.empty() || k.size() > 32 || !Lower(k[0])) return false;
  for (char c : k.substr(1)) {
    if (!Lower(c) && !Digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool ValidAssetMime(std::string_view m) {
  return m == "image/png" || m == "image/jpeg" || m == "image/webp";
}

}  // namespace

Item ToWire(const plugin::Item& item, std::optional<StreamDesc> text) {
  Item w;
  w.id = item.id;
  w.type = item.type;
  w.text = std::move(text);
  w.formats = item.formats;
  w.origin = WireOrigin{item.origin.kind, item.origin.device_id, item.origin.plugin_id};
  w.source_application = item.source_application;
  w.files.reserve(item.files.size());
  for (const plugin::File& f : item.files) {
    w.files.push_back(WireFile{f.name, static_cast<uint64_t>(std::max<int64_t>(f.size, 0))});
  }
  return w;
}

Policy ToWire(const plugin::Policy& policy, int64_t now_ms) {
  Policy w;
  w.persist = policy.persist;
  w.sync = policy.sync;
  const int64_t after_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(policy.expire_after).count();
  w.expires_at_ms = policy.expire_after.count() > 0 && now_ms >= 0
                        ? static_cast<uint64_t>(now_ms) + static_cast<uint64_t>(after_ms)
                        : 0;
  w.tags = policy.tags;
  return w;
}

ActionPart ToWire(const plugin::ActionPart& part) {
  return ActionPart{part.mime, part.file, part.name,
                    static_cast<uint64_t>(std::max<int64_t>(part.size, 0))};
}

base::Status ValidateItem(const Item& item, std::string_view text_purpose) {
  ZUVI_RETURN_IF_ERROR(CheckApplication(item.source_application));
  if (item.id.empty() || item.id.size() > 128) return Proto("bad item id");
  if (!plugin::IsItemType(item.type)) return Proto("bad item type");
  if (!plugin::IsOriginKind(item.origin.kind)) return Proto("bad origin");
  if (item.text && (item.text->stream_id.value == 0 || item.text->purpose != text_purpose)) {
    return Proto("bad stream description");
  }
  if (item.formats.size() > kMaxEntries || item.files.size() > kMaxEntries) {
    return Proto("too many entries");
  }
  return {};
}

base::Status Validate(const Process& p) {
  if (!plugin::IsProcessorEvent(p.event)) return Proto("bad event");
  ZUVI_RETURN_IF_ERROR(ValidateItem(p.item, kPurposeProcessText));
  if (p.policy.tags.size() > kMaxTags) return Proto("too many tags");
  for (const std::string& t : p.policy.tags) {
    if (!ValidTag(t)) return Proto("bad tag");
  }
  return {};
}

base::Status Validate(const Patch& p) {
  if (p.expire_after_ms &&
      (p.expire_after_ms->value < 1 || p.expire_after_ms->value > kMaxExpireAfterMs)) {
    return Code(kCodeInvalidArgument);
  }
  if (p.tags) {
    if (p.tags->size() > kMaxTags) return Code(kCodeInvalidArgument);
    for (const std::string& t : *p.tags) {
      if (!ValidTag(t)) return Code(kCodeInvalidArgument);
    }
    if (!Distinct(*p.tags)) return Code(kCodeInvalidArgument);
  }
  return {};
}

bool ValidActionID(std::string_view id) {
  if (id.empty() || id.size() > 64 || !Lower(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!Lower(c) && !Digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

base::Status Validate(const ActionRun& r) {
  if (!ValidActionID(r.action_id)) return Proto("bad action id");
  ZUVI_RETURN_IF_ERROR(CheckParts(r.parts, "too many action parts", "bad action part"));
  return ValidateItem(r.item, kPurposeProcessText);
}

base::Status Validate(const Enrich& e) {
  if (!plugin::IsEnrichmentTrigger(e.trigger)) return Proto("bad enrich trigger");
  ZUVI_RETURN_IF_ERROR(CheckParts(e.parts, "too many enrich parts", "bad enrich part"));
  return ValidateItem(e.item, kPurposeEnrichText);
}

base::Status Validate(const Event& e) {
  if (e.kind.empty() || e.kind.size() > 128 || e.item_id.size() > 128) return Proto("bad event");
  return {};
}

base::Status Validate(const Notify& n) {
  if (!TextLen(n.message, 0, kMaxNoticeBytes)) return Code(kCodeInvalidArgument);
  return {};
}

bool ValidAnnotationType(std::string_view type) {
  if (type.empty() || type.size() > 64 || !Lower(type[0])) return false;
  const size_t dot = type.find('.');
  if (dot == std::string_view::npos) return false;
  for (char c : type.substr(1, dot - 1)) {
    if (!Lower(c) && !Digit(c) && c != '_') return false;
  }
  std::string_view version = type.substr(dot + 1);
  if (version.size() < 2 || version[0] != 'v' || version[1] < '1' || version[1] > '9') {
    return false;
  }
  for (char c : version.substr(2)) {
    if (!Digit(c)) return false;
  }
  return true;
}

bool ValidEnrichDocKind(std::string_view kind) {
  if (kind.empty() || kind == "base" || kind.size() > 32 || !Lower(kind[0])) return false;
  for (char c : kind.substr(1)) {
    if (!Lower(c) && !Digit(c) && c != '_') return false;
  }
  return true;
}

base::Status Validate(const EnrichResult& r) {
  if (r.status == "skipped") {
    if (!r.search_docs.empty() || !r.add_tags.empty() || !r.annotations.empty()) {
      return Code(kCodeInvalidArgument);
    }
  } else if (r.status != "ok") {
    return Code(kCodeInvalidArgument);
  }
  if (r.search_docs.size() > kMaxSearchDocs) return Code(kCodeLimitExceeded);
  size_t doc_total = 0;
  for (const EnrichSearchDoc& d : r.search_docs) {
    if (!ValidEnrichDocKind(d.kind) || d.text.empty() || !base::ValidUTF8(d.text)) {
      return Code(kCodeInvalidArgument);
    }
    if (d.text.size() > kMaxDocBytes) return Code(kCodeLimitExceeded);
    doc_total += d.text.size();
    if (doc_total > kMaxDocsTotal) return Code(kCodeLimitExceeded);
  }
  if (r.add_tags.size() > kMaxTags) return Code(kCodeLimitExceeded);
  for (const std::string& t : r.add_tags) {
    if (!ValidTag(t)) return Code(kCodeInvalidArgument);
  }
  if (!Distinct(r.add_tags)) return Code(kCodeInvalidArgument);
  if (r.annotations.size() > kMaxAnnotations) return Code(kCodeLimitExceeded);
  uint64_t asset_total = 0;
  for (size_t i = 0; i < r.annotations.size(); ++i) {
    const EnrichAnnotation& a = r.annotations[i];
    if (!ValidAnnotationType(a.type)) return Code(kCodeInvalidArgument);
    for (size_t j = 0; j < i; ++j) {
      if (r.annotations[j].type == a.type) return Code(kCodeInvalidArgument);
    }
    if (a.payload.text.empty() || a.payload.text.size() > kMaxPayloadBytes ||
        !base::json::Parse(a.payload.text, base::json::kStrict)) {
      return Code(kCodeInvalidArgument);
    }
    if (a.assets.size() > kMaxAssetsPerAnnotation) return Code(kCodeLimitExceeded);
    for (size_t k = 0; k < a.assets.size(); ++k) {
      const EnrichAssetDesc& s = a.assets[k];
      bool repeated = false;
      for (size_t m = 0; m < k; ++m) repeated = repeated || a.assets[m].key == s.key;
      if (!ValidAssetKey(s.key) || repeated || !ValidAssetMime(s.mime) ||
          s.stream.stream_id.value == 0 || s.stream.purpose != kPurposeEnrichAsset) {
        return Code(kCodeInvalidArgument);
      }
      if (s.stream.size.value == 0 || s.stream.size.value > kMaxAssetBytes) {
        return Code(kCodeLimitExceeded);
      }
      asset_total += s.stream.size.value;
      if (asset_total > kMaxAssetTotal) return Code(kCodeLimitExceeded);
    }
  }
  return {};
}

}  // namespace zuvi::plugin::rpc
