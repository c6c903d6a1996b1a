#include "engine/history/history_items.h"

#include <algorithm>
#include <array>

#include "engine/core/error.h"
#include "engine/core/tags.h"
#include "engine/history/history_cursor.h"
#include "internal/store/disk_errors.h"
#include "internal/store/records.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr std::array<std::string_view, 5> kHistoryKinds = {
    history_kinds::kText, history_kinds::kImage, history_kinds::kFiles, history_kinds::kDirectory,
    history_kinds::kDirectoryReference};
constexpr std::array<std::string_view, 6> kOriginKinds = {
    origin_kinds::kLocalSystem, origin_kinds::kRemoteDevice, origin_kinds::kAction,
    origin_kinds::kExplicit,    origin_kinds::kExternal,     origin_kinds::kMigration};

constexpr std::string_view kCachePrefix = "cache:";
constexpr std::string_view kDiskFullMessage = "the disk is full";

void SortUnique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The filter as its key hashes it: the member names of the record, empty lists as [].
struct FilterKeyForm {
  std::vector<std::string> Kinds;
  std::vector<std::string> Tags;
  std::vector<std::string> OriginKinds;
  std::string DeviceID;
  int64_t CreatedFromMs = 0;
  int64_t CreatedBeforeMs = 0;
};

}  // namespace
}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::FilterKeyForm> {
  using F = zuvi::engine::FilterKeyForm;
  static constexpr auto kList = FieldList{Field("Kinds", &F::Kinds),
                                          Field("Tags", &F::Tags),
                                          Field("OriginKinds", &F::OriginKinds),
                                          Field("DeviceID", &F::DeviceID),
                                          Field("CreatedFromMs", &F::CreatedFromMs),
                                          Field("CreatedBeforeMs", &F::CreatedBeforeMs)};
};

namespace zuvi::engine {

bool IsHistoryKind(std::string_view kind) {
  return std::find(kHistoryKinds.begin(), kHistoryKinds.end(), kind) != kHistoryKinds.end();
}

bool IsHistoryOriginKind(std::string_view kind) {
  return std::find(kOriginKinds.begin(), kOriginKinds.end(), kind) != kOriginKinds.end();
}

base::Result<HistoryFilter> NormalizeFilter(const HistoryFilter& filter) {
  if (filter.created_from_ms < 0 || filter.created_before_ms < 0 ||
      (filter.created_from_ms > 0 && filter.created_before_ms > 0 &&
       filter.created_from_ms >= filter.created_before_ms)) {
    return Fail(codes::kInvalidArgument, "invalid created time range");
  }
  for (const std::string& k : filter.kinds) {
    if (!IsHistoryKind(k)) return Fail(codes::kInvalidArgument, "unknown history kind");
  }
  for (const std::string& k : filter.origin_kinds) {
    if (!IsHistoryOriginKind(k)) return Fail(codes::kInvalidArgument, "unknown origin kind");
  }
  HistoryFilter out;
  ZUVI_ASSIGN_OR_RETURN(out.tags, NormalizeTags(filter.tags));
  out.kinds = filter.kinds;
  SortUnique(out.kinds);
  out.origin_kinds = filter.origin_kinds;
  SortUnique(out.origin_kinds);
  out.device_id = filter.device_id;
  out.created_from_ms = filter.created_from_ms;
  out.created_before_ms = filter.created_before_ms;
  return out;
}

std::string FilterKey(const HistoryFilter& filter) {
  const FilterKeyForm form{filter.kinds,           filter.tags,
                           filter.origin_kinds,    filter.device_id,
                           filter.created_from_ms, filter.created_before_ms};
  // Strings and integers only: the writer cannot fail (invalid UTF-8 is replaced, not refused).
  return ShortDigest(base::json::Marshal(form).value_or(std::string()));
}

base::Error HistoryStoreErr(const base::Error& err) {
  if (err.Is(store::kErrNoHistoryItem)) return NewErr(codes::kNotFound, "no such history item");
  if (err.Is(store::kErrHistoryRevision)) {
    return NewErr(codes::kConflict, "the history item changed; reload it");
  }
  // Names the damaged file; nothing more is written to it, so a retry cannot succeed.
  if (err.Is(store::kErrDamaged)) return NewErr(codes::kUnavailable, HistoryDamageText(err));
  if (store::DiskFull(err)) return NewRetryableErr(codes::kResourceExhausted, kDiskFullMessage);
  return NewRetryableErr(codes::kUnavailable, "the history database failed");
}

bool IsDiskFullErr(const base::Error& err) {
  const Error* e = FindError(err);
  return e != nullptr && e->code == codes::kResourceExhausted && e->message == kDiskFullMessage;
}

std::string HistoryDamageText(const base::Error& damage) {
  return damage.message() +
         "; new copies are not kept. To save what is readable, quit zuvi and its service, then "
         "load what sqlite3 can still read into a new zuvi.db (README: \"A damaged history "
         "database\")";
}

HistoryItem ToHistoryItem(const store::HistoryItem& item) {
  HistoryItem out;
  out.id = item.ID;
  out.revision = item.Revision;
  out.kind = item.Kind;
  out.origin = {item.OriginKind, item.DeviceID, item.PluginID};
  if (!item.SourceApplication.empty()) {
    out.source_application = sourceapp::Decode(
        std::string_view(reinterpret_cast<const char*>(item.SourceApplication.data()),
                         item.SourceApplication.size()));
  }
  out.created_at_ms = item.CreatedMs;
  out.updated_at_ms = item.UpdatedMs;
  out.expires_at_ms = item.ExpiresMs;
  out.tags = item.Tags;
  out.parts.reserve(item.Parts.size());
  for (const store::HistoryPart& p : item.Parts) {
    out.parts.push_back({false, p.Kind == "file" ? "file" : "representation", p.MIME, p.Size});
  }
  out.total_bytes = item.TotalBytes;
  out.sync_state = item.SyncState;
  if (item.BackendStates) {
    // std::map iterates in byte order of its keys, which is the order hosts see.
    out.backend_sync_states.reserve(item.BackendStates->size());
    for (const auto& [id, b] : *item.BackendStates) {
      out.backend_sync_states.push_back({id, b.State, b.Disposition, b.ErrorCode});
    }
  }
  out.sync_targets.reserve(item.SyncTargets.size());
  for (const store::TargetSync& t : item.SyncTargets) {
    HistoryTargetSyncState s{t.BackendID,    t.TargetKind,     t.TargetID,  "",         t.State,
                             t.ReceiptStage, t.TransportRoute, t.ErrorCode, t.UpdatedMs};
    if (t.TargetKind == "device" && !t.TargetID.empty()) s.peer_id = t.TargetID;
    out.sync_targets.push_back(std::move(s));
  }
  return out;
}

HistoryItem ToHistoryItem(const store::HistoryItem& item,
                          const CachedFileAvailable& cache_available) {
  HistoryItem out = ToHistoryItem(item);
  for (size_t i = 0; i < out.parts.size(); ++i) {
    const std::string& ref = item.Parts[i].Ref;
    if (!ref.starts_with(kCachePrefix)) {
      out.parts[i].available = true;
      continue;
    }
    out.parts[i].available =
        cache_available && cache_available(std::string_view(ref).substr(kCachePrefix.size()));
  }
  return out;
}

}  // namespace zuvi::engine
