// Reading back the annotations that enrichment runs stored for a history item: each with a copy
// of its payload and the descriptions of its assets (never their blob file names), ordered by the
// registration order of the enrichers that made them.
//
// Also the request for enrichment of one stored item (history_enrich.h queues it).
//
// Thread safety: any thread, any number of calls at once. The store reads run inside the history
// gate with no engine lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "internal/store/store.h"

namespace zuvi::engine {

struct HistoryAnnotationAsset {
  std::string key;
  std::string mime;  // "image/png", "image/jpeg" or "image/webp"
  int64_t size = 0;
  bool operator==(const HistoryAnnotationAsset&) const = default;
};

struct HistoryAnnotation {
  std::string plugin_id;
  std::string type;  // such as "link_preview.v1"
  std::string plugin_version;
  base::json::Value payload;                   // the stored JSON payload
  std::vector<HistoryAnnotationAsset> assets;  // in order of their keys
  int64_t updated_at_ms = 0;
};

struct OpenedAnnotationAsset;  // history_annotation_asset.h

class HistoryAnnotationReader {
 public:
  // Every reference must outlive the reader.
  HistoryAnnotationReader(store::Store& db, History& hist, base::Clock& clock, HistoryGate& gate,
                          HistoryNeighbours& neighbours)
      : db_(db), hist_(hist), clock_(clock), gate_(gate), neighbours_(neighbours) {}
  HistoryAnnotationReader(const HistoryAnnotationReader&) = delete;
  HistoryAnnotationReader& operator=(const HistoryAnnotationReader&) = delete;

  // The item's annotations: those of the registered enrichers first, in their registration
  // order, then those of any other plugin by plugin ID; within one plugin by type. An item
  // without annotations gives an empty list. Errors: the history gate's (refusing "starting" and
  // "stopping"); invalid_argument "history ID is required"; not_found "no such history item" for
  // a missing or expired item; unavailable "the history database failed".
  base::Result<std::vector<HistoryAnnotation>> List(const base::Context& ctx,
                                                    std::string_view history_id) const;

  // Opens one stored annotation asset (history_annotation_asset.h states its errors).
  base::Result<OpenedAnnotationAsset> OpenAsset(const base::Context& ctx,
                                                std::string_view history_id,
                                                std::string_view plugin_id, std::string_view type,
                                                std::string_view key) const;

 private:
  store::Store& db_;
  History& hist_;
  base::Clock& clock_;
  HistoryGate& gate_;
  HistoryNeighbours& neighbours_;
};

// An explicit request for enrichment of one stored item: by plugin_id's enricher, or by every
// enricher when it is empty; force re-runs an enricher whose stored result is current.
struct HistoryEnrichRequest {
  std::string history_id;
  std::string plugin_id;
  bool force = false;
  bool operator==(const HistoryEnrichRequest&) const = default;
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryAnnotationAsset> {
  using A = zuvi::engine::HistoryAnnotationAsset;
  static constexpr auto kList =
      FieldList{Field("key", &A::key), Field("mime", &A::mime), Field("size", &A::size)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryAnnotation> {
  using H = zuvi::engine::HistoryAnnotation;
  static constexpr auto kList = FieldList{
      Field("plugin_id", &H::plugin_id),           Field("type", &H::type),
      Field("plugin_version", &H::plugin_version), Field("payload", &H::payload),
      Field("assets", &H::assets, kOmitEmpty),     Field("updated_at_ms", &H::updated_at_ms)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryEnrichRequest> {
  using R = zuvi::engine::HistoryEnrichRequest;
  static constexpr auto kList =
      FieldList{Field("history_id", &R::history_id), Field("plugin_id", &R::plugin_id, kOmitEmpty),
                Field("force", &R::force, kOmitEmpty)};
};
