// One enrichment run's context, and the store a run reads stored items from and writes its
// result to.
//
// Thread safety: EnrichContextImpl may be used from any thread; every method takes its lock.
// EnrichmentStore implementations accept calls from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/pipeline/item.h"
#include "engine/pipeline/part_readers.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

// A stored item as a run reads it.
struct StoredItem {
  std::string kind;  // the history kind
  std::vector<std::string> tags;
  ItemOrigin origin;
  int64_t size = 0;
};

// The stored outcome of one enricher on one item.
struct EnrichmentStatusRow {
  std::string version;
  std::string status;  // "ok", "skipped" or "failed"
};

class EnrichmentStore {
 public:
  virtual ~EnrichmentStore() = default;
  virtual base::Result<std::optional<EnrichmentStatusRow>> Status(std::string_view history_id,
                                                                  std::string_view plugin_id) = 0;
  // not_found for an item that does not exist or has expired.
  virtual base::Result<StoredItem> Item(std::string_view history_id) = 0;
  // Writes only the status row.
  virtual base::Status SaveStatus(std::string_view history_id, std::string_view plugin_id,
                                  std::string_view version, std::string_view status,
                                  int64_t at_ms) = 0;
  // Stores an "ok" result: its annotations (assets written as blobs), tags and search documents.
  // A failure leaves nothing behind.
  virtual base::Status SaveResult(std::string_view history_id, std::string_view plugin_id,
                                  std::string_view version, int64_t at_ms,
                                  const plugin::EnrichmentResult& result) = 0;
};

// Offered by an enricher that takes items only up to a size: the largest total size in bytes of an
// item of the history kind it still enriches; 0 or less sets no bound. Discovered on the plugin
// object with dynamic_cast.
class EnrichmentContentLimiter {
 public:
  virtual ~EnrichmentContentLimiter() = default;
  virtual int64_t EnrichmentContentLimit(std::string_view kind) const = 0;
};

// Whether an item of kind and size is beyond what plugin's content limit allows.
bool BeyondContentLimit(const plugin::Enricher& plugin, std::string_view kind, int64_t size);

// A result is current when its version is the enricher's and it did not fail.
bool CurrentResult(const std::optional<EnrichmentStatusRow>& row, std::string_view version);

class EnrichContextImpl final : public plugin::EnrichContext {
 public:
  // With text_source, each Item() reads the item's text from that content rather than from
  // item.text, so that a large stored text is not held by the run beside the plugin's copy.
  EnrichContextImpl(std::string trigger, pipeline::Item item, std::vector<std::string> tags,
                    std::vector<std::string> allowed, std::vector<plugin::ActionPart> parts,
                    std::shared_ptr<const ContentObj> text_source = nullptr);

  std::string Trigger() const override { return trigger_; }
  plugin::Item Item() const override;
  std::vector<plugin::ActionPart> Parts() const override;
  base::Result<plugin::PartReader> OpenPart(const base::Context& ctx, int64_t index) override;
  base::Status SetResult(plugin::EnrichmentResult result) override;
  // True when the item's tags hold the tag exactly.
  bool HasHistoryTag(std::string_view tag) const;
  void SetOpener(std::shared_ptr<RunParts> opener);
  void RecordFault(const base::Error& err);

  struct Final {
    std::optional<plugin::EnrichmentResult> result;
    std::optional<base::Error> fault;
  };
  Final End();

 private:
  const std::string trigger_;
  const pipeline::Item item_;
  const std::shared_ptr<const ContentObj> text_source_;
  const std::vector<std::string> tags_;
  const std::vector<std::string> allowed_;
  const std::vector<plugin::ActionPart> parts_;
  mutable std::mutex mu_;
  bool active_ = true;
  std::shared_ptr<RunParts> opener_;
  Final res_;
};

}  // namespace zuvi::engine::pipeline
