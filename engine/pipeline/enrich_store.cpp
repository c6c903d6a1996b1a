#include "engine/pipeline/enrich_store.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/random.h"
#include "engine/core/error.h"
#include "engine/core/tags.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "engine/history/search_documents.h"
#include "engine/history/storage_budget.h"
#include "internal/store/store.h"

namespace zuvi::engine::pipeline {
namespace {

constexpr int kMaxItemTags = 1000;

// Removes the blob files a failed save wrote; nothing names them yet.
void RemoveBlobs(std::string_view dir, const std::vector<std::string>& blobs) {
  for (const std::string& b : blobs) (void)base::Remove(std::string(dir) + "/" + b);
}

class EngineEnrichmentStore final : public EnrichmentStore {
 public:
  EngineEnrichmentStore(const EnrichmentStorage& storage, const base::Clock& clock)
      : db_(*storage.db),
        hist_(*storage.history),
        budget_(*storage.budget),
        history_gate_(*storage.history_gate),
        clock_(clock) {}

  base::Result<std::optional<EnrichmentStatusRow>> Status(std::string_view history_id,
                                                          std::string_view plugin_id) override {
    auto rec = db_.EnrichmentStatus(history_id, plugin_id);
    if (!rec) return base::Err(HistoryStoreErr(rec.error()));
    if (!*rec) return std::optional<EnrichmentStatusRow>();
    return std::optional<EnrichmentStatusRow>(
        EnrichmentStatusRow{(*rec)->PluginVersion, (*rec)->Status});
  }

  base::Result<StoredItem> Item(std::string_view history_id) override {
    auto item = db_.GetHistory(history_id, clock_.Now(), false);
    if (!item) return base::Err(HistoryStoreErr(item.error()));
    StoredItem out;
    out.kind = item->Kind;
    out.tags = item->Tags;
    out.origin = ItemOrigin{item->OriginKind, item->DeviceID, item->PluginID};
    out.size = item->TotalBytes;
    return out;
  }

  base::Status SaveStatus(std::string_view history_id, std::string_view plugin_id,
                          std::string_view version, std::string_view status,
                          int64_t at_ms) override {
    store::SaveEnrichmentInput in;
    in.ItemID = std::string(history_id);
    in.PluginID = std::string(plugin_id);
    in.PluginVersion = std::string(version);
    in.Status = std::string(status);
    in.NowMs = at_ms;
    std::lock_guard lock(hist_.mu());
    auto saved = db_.SaveEnrichment(in);
    if (!saved) return base::Err(HistoryStoreErr(saved.error()));
    return {};
  }

  base::Status SaveResult(std::string_view history_id, std::string_view plugin_id,
                          std::string_view version, int64_t at_ms,
                          const plugin::EnrichmentResult& result) override {
    History& hist = hist_;
    int64_t total = 0;
    for (const plugin::EnrichmentAnnotation& a : result.annotations) {
      total += static_cast<int64_t>(a.payload_json.size());
      for (const plugin::EnrichmentAsset& asset : a.assets) {
        total += static_cast<int64_t>(asset.data.size());
      }
    }

    store::SaveEnrichmentInput in;
    in.ItemID = std::string(history_id);
    in.PluginID = std::string(plugin_id);
    in.PluginVersion = std::string(version);
    in.Status = "ok";
    in.NowMs = at_ms;
    in.MaxTags = kMaxItemTags;
    std::vector<std::string> written;
    for (const plugin::EnrichmentAnnotation& a : result.annotations) {
      store::Annotation sa;
      sa.PluginID = in.PluginID;
      sa.Type = a.type;
      sa.PluginVersion = in.PluginVersion;
      sa.PayloadJSON.assign(a.payload_json.begin(), a.payload_json.end());
      sa.UpdatedMs = at_ms;
      for (const plugin::EnrichmentAsset& asset : a.assets) {
        base::Result<std::string> blob = WriteAnnotationBlob(hist.Dir(), asset.data);
        if (!blob) {
          RemoveBlobs(hist.Dir(), written);
          return Fail(codes::kUnavailable, "cannot store the enrichment result");
        }
        written.push_back(*blob);
        sa.Assets.push_back(store::AnnotationAsset{asset.key, asset.mime, *blob,
                                                   static_cast<int64_t>(asset.data.size())});
      }
      in.Annotations.push_back(std::move(sa));
    }
    for (const plugin::EnrichmentSearchDoc& d : result.search_docs) {
      in.SearchDocs.push_back(store::SearchDocument{d.text, FoldSearchText(d.text), "", d.kind});
    }
    base::Result<std::vector<std::string>> tags = NormalizeTags(result.add_tags);
    if (!tags) {
      RemoveBlobs(hist.Dir(), written);
      return base::Err(tags.error());
    }
    in.AddTags = std::move(*tags);

    const int64_t stored_limit = budget_.Budget();
    if (total > 0 &&
        (stored_limit < budget_.Used() + total || hist.MaxBytes() < hist.Bytes() + total)) {
      RemoveBlobs(hist.Dir(), written);
      return Fail(codes::kResourceExhausted, "the enrichment result does not fit the storage limit");
    }
    in.SearchBudget = std::min({hist.MaxBytes(), stored_limit, kMaxSearchBudget}) / 2;

    bool changed = false;
    {
      std::lock_guard lock(hist.mu());
      auto saved = db_.SaveEnrichment(in);
      if (!saved) {
        RemoveBlobs(hist.Dir(), written);
        return base::Err(HistoryStoreErr(saved.error()));
      }
      hist.DropUnreferenced(db_, saved->ReleasedBlobs);
      (void)hist.AdjustBytes(db_, saved->BytesDelta);
      changed = saved->Changed;
    }
    if (changed) {
      const std::string ids[] = {in.ItemID};
      history_gate_.Changed(ids);
    }
    return {};
  }

 private:
  store::Store& db_;
  History& hist_;
  StorageBudget& budget_;
  HistoryGate& history_gate_;
  const base::Clock& clock_;
};

}  // namespace

base::Result<std::string> WriteAnnotationBlob(std::string_view dir,
                                              std::span<const uint8_t> bytes) {
  base::Result<base::File> tmp = base::CreateStagingFile(dir, ".ann-");
  if (!tmp) return base::Err(tmp.error());
  const std::string tmp_path = tmp->name();
  base::Status st = tmp->Write(bytes);
  if (st) st = tmp->Sync();
  if (base::Status closed = tmp->Close(); st && !closed) st = closed;
  const std::string name = "ann-" + base::RandomHex(16);
  if (st) st = base::Rename(tmp_path, std::string(dir) + "/" + name);
  if (!st) {
    (void)base::Remove(tmp_path);
    return base::Err(st.error());
  }
  (void)base::SyncDir(dir);
  return name;
}

std::shared_ptr<EnrichmentStore> NewEngineEnrichmentStore(const EnrichmentStorage& storage,
                                                          const base::Clock& clock) {
  return std::make_shared<EngineEnrichmentStore>(storage, clock);
}

}  // namespace zuvi::engine::pipeline
