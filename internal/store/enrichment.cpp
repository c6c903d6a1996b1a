// Enrichment results per item and plugin: outcomes, annotations with their assets, added tags and
// the plugin's search documents.

#include <algorithm>
#include <unordered_set>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {

using namespace internal;  // NOLINT(google-build-using-namespace): the package's own helpers

namespace {

constexpr int kDefaultMaxTags = 1000;

}  // namespace

base::Result<std::optional<EnrichmentRecord>> Store::EnrichmentStatus(std::string_view item_id,
                                                                      std::string_view plugin_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(item_id), V(plugin_id)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows r, lease->Query(NoCancel(),
                           "SELECT e.plugin_id, e.plugin_version, e.status, e.updated_ms FROM "
                           "history_enrichments e JOIN clip_items i ON i.seq = e.item_seq WHERE "
                           "i.id = ? AND e.plugin_id = ?",
                           args));
  ZUVI_ASSIGN_OR_RETURN(bool has, r.Next());
  if (!has) return std::optional<EnrichmentRecord>();
  return std::optional<EnrichmentRecord>(
      EnrichmentRecord{r.Text(0), r.Text(1), r.Text(2), r.Int64(3)});
}

base::Result<SaveEnrichmentResult> Store::SaveEnrichment(const SaveEnrichmentInput& in) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Result<SaveEnrichmentResult> {
    int64_t seq = 0;
    uint64_t revision = 0;
    {
      const Value args[] = {V(in.ItemID)};
      ZUVI_ASSIGN_OR_RETURN(Rows r, conn.Query(ctx,
                                               "SELECT seq, revision, expires_ms FROM clip_items "
                                               "WHERE id = ?",
                                               args));
      ZUVI_ASSIGN_OR_RETURN(bool has, r.Next());
      if (!has) return base::Err(kErrNoHistoryItem);
      const int64_t expires = r.Int64(2);
      if (expires > 0 && in.NowMs >= expires) return base::Err(kErrNoHistoryItem);
      seq = r.Int64(0);
      revision = static_cast<uint64_t>(r.Int64(1));
    }
    {
      const Value args[] = {V(seq), V(in.PluginID), V(in.PluginVersion), V(in.Status), V(in.NowMs)};
      ZUVI_RETURN_IF_ERROR(conn.Exec(
          ctx,
          "INSERT INTO history_enrichments (item_seq, plugin_id, plugin_version, status, "
          "updated_ms) VALUES (?, ?, ?, ?, ?) ON CONFLICT (item_seq, plugin_id) DO UPDATE SET "
          "plugin_version = excluded.plugin_version, status = excluded.status, updated_ms = "
          "excluded.updated_ms",
          args));
    }
    SaveEnrichmentResult out;
    out.ItemRevision = revision;
    if (in.Status != "ok") return out;
    ZUVI_ASSIGN_OR_RETURN(const int64_t bytes_before, ItemOwnedBytes(conn, ctx, seq));
    const Value item_plugin[] = {V(seq), V(in.PluginID)};
    {
      ZUVI_ASSIGN_OR_RETURN(
          Rows r, conn.Query(ctx,
                             "SELECT a.blob FROM history_annotations n JOIN "
                             "history_annotation_assets a ON a.annotation_id = n.id WHERE "
                             "n.item_seq = ? AND n.plugin_id = ? AND a.blob <> '' ORDER BY n.id, "
                             "a.asset_key",
                             item_plugin));
      for (;;) {
        ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
        if (!more) break;
        out.ReleasedBlobs.push_back(r.Text(0));
      }
    }
    bool changed = false;
    {
      ZUVI_ASSIGN_OR_RETURN(db::ExecResult res,
                            conn.Exec(ctx,
                                      "DELETE FROM history_annotations WHERE item_seq = ? AND "
                                      "plugin_id = ?",
                                      item_plugin));
      changed = res.changes > 0;
    }
    for (const Annotation& a : in.Annotations) {
      const Value args[] = {V(seq),           V(in.PluginID),
                            V(a.Type),        V(in.PluginVersion),
                            V(a.PayloadJSON), V(static_cast<int64_t>(a.PayloadJSON.size())),
                            V(in.NowMs)};
      ZUVI_ASSIGN_OR_RETURN(
          db::ExecResult res,
          conn.Exec(ctx,
                    "INSERT INTO history_annotations (item_seq, plugin_id, ann_type, "
                    "plugin_version, payload_json, byte_size, updated_ms) VALUES (?, ?, ?, ?, ?, "
                    "?, ?)",
                    args));
      for (const AnnotationAsset& asset : a.Assets) {
        const Value aa[] = {V(res.last_insert_rowid), V(asset.Key), V(asset.MIME), V(asset.Blob),
                            V(asset.ByteSize)};
        ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                       "INSERT INTO history_annotation_assets (annotation_id, "
                                       "asset_key, mime, blob, byte_size) VALUES (?, ?, ?, ?, ?)",
                                       aa));
      }
      changed = true;
    }
    if (!in.AddTags.empty()) {
      ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> current, LoadTags(conn, ctx, seq));
      std::unordered_set<std::string> have(current.begin(), current.end());
      const size_t limit = static_cast<size_t>(in.MaxTags > 0 ? in.MaxTags : kDefaultMaxTags);
      for (const std::string& tag : in.AddTags) {
        if (have.contains(tag)) continue;
        if (have.size() >= limit) break;
        const Value args[] = {V(seq), V(tag)};
        ZUVI_RETURN_IF_ERROR(
            conn.Exec(ctx, "INSERT OR IGNORE INTO clip_tags (item_seq, tag) VALUES (?, ?)", args));
        have.insert(tag);
        changed = true;
      }
    }
    ZUVI_ASSIGN_OR_RETURN(
        bool docs_changed,
        ReplaceEnrichmentSearch(conn, ctx, seq, in.PluginID, in.SearchDocs, in.SearchBudget));
    changed = changed || docs_changed;
    if (!changed) return out;
    ZUVI_ASSIGN_OR_RETURN(const int64_t bytes_after, ItemOwnedBytes(conn, ctx, seq));
    out.BytesDelta = bytes_after - bytes_before;
    out.ItemRevision = revision + 1;
    {
      const Value args[] = {V(out.ItemRevision), V(in.NowMs), V(seq)};
      ZUVI_RETURN_IF_ERROR(
          conn.Exec(ctx, "UPDATE clip_items SET revision = ?, updated_ms = ? WHERE seq = ?", args));
    }
    ZUVI_ASSIGN_OR_RETURN(out.HistoryRevision, Bump(conn, ctx));
    out.Changed = true;
    return out;
  });
}

base::Result<std::vector<Annotation>> Store::ListAnnotations(std::string_view item_id,
                                                             int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  int64_t seq = 0;
  {
    const Value args[] = {V(item_id)};
    ZUVI_ASSIGN_OR_RETURN(
        Rows r, conn.Query(ctx, "SELECT seq, expires_ms FROM clip_items WHERE id = ?", args));
    ZUVI_ASSIGN_OR_RETURN(bool has, r.Next());
    if (!has) return base::Err(kErrNoHistoryItem);
    if (r.Int64(1) > 0 && now_ms > 0 && now_ms >= r.Int64(1)) return base::Err(kErrNoHistoryItem);
    seq = r.Int64(0);
  }
  std::vector<std::pair<int64_t, Annotation>> rows;
  {
    const Value args[] = {V(seq)};
    ZUVI_ASSIGN_OR_RETURN(
        Rows r, conn.Query(ctx,
                           "SELECT id, plugin_id, ann_type, plugin_version, payload_json, "
                           "updated_ms FROM history_annotations WHERE item_seq = ? ORDER BY id",
                           args));
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
      if (!more) break;
      Annotation a;
      a.PluginID = r.Text(1);
      a.Type = r.Text(2);
      a.PluginVersion = r.Text(3);
      a.PayloadJSON = r.Blob(4);
      a.UpdatedMs = r.Int64(5);
      rows.emplace_back(r.Int64(0), std::move(a));
    }
  }
  std::vector<Annotation> out;
  out.reserve(rows.size());
  for (auto& [id, a] : rows) {
    const Value args[] = {V(id)};
    ZUVI_ASSIGN_OR_RETURN(Rows r, conn.Query(ctx,
                                             "SELECT asset_key, mime, blob, byte_size FROM "
                                             "history_annotation_assets WHERE annotation_id = ? "
                                             "ORDER BY asset_key",
                                             args));
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
      if (!more) break;
      a.Assets.push_back(AnnotationAsset{r.Text(0), r.Text(1), r.Text(2), r.Int64(3)});
    }
    out.push_back(std::move(a));
  }
  return out;
}

base::Result<AnnotationAsset> Store::GetAnnotationAsset(std::string_view item_id,
                                                        std::string_view plugin_id,
                                                        std::string_view type,
                                                        std::string_view asset_key,
                                                        int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  const Value args[] = {V(item_id), V(plugin_id), V(type), V(asset_key)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows r, lease->Query(NoCancel(),
                           "SELECT i.expires_ms, a.asset_key, a.mime, a.blob, a.byte_size FROM "
                           "clip_items i JOIN history_annotations n ON n.item_seq = i.seq JOIN "
                           "history_annotation_assets a ON a.annotation_id = n.id WHERE i.id = ? "
                           "AND n.plugin_id = ? AND n.ann_type = ? AND a.asset_key = ?",
                           args));
  ZUVI_ASSIGN_OR_RETURN(bool has, r.Next());
  if (!has) return base::Err(kErrNoHistoryItem);
  if (r.Int64(0) > 0 && now_ms > 0 && now_ms >= r.Int64(0)) return base::Err(kErrNoHistoryItem);
  return AnnotationAsset{r.Text(1), r.Text(2), r.Text(3), r.Int64(4)};
}

base::Result<std::vector<std::string>> Store::DeletePluginEnrichments(std::string_view plugin_id) {
  ZUVI_ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  Conn& conn = lease.conn();
  const base::Context& ctx = NoCancel();
  return InTx(conn, ctx, [&]() -> base::Result<std::vector<std::string>> {
    const Value args[] = {V(plugin_id)};
    std::vector<std::string> blobs;
    {
      ZUVI_ASSIGN_OR_RETURN(
          Rows r, conn.Query(ctx,
                             "SELECT a.blob FROM history_annotations n JOIN "
                             "history_annotation_assets a ON a.annotation_id = n.id WHERE "
                             "n.plugin_id = ? AND a.blob <> '' ORDER BY n.id, a.asset_key",
                             args));
      for (;;) {
        ZUVI_ASSIGN_OR_RETURN(bool more, r.Next());
        if (!more) break;
        blobs.push_back(r.Text(0));
      }
    }
    const std::string source = "enricher:" + std::string(plugin_id);
    const Value src[] = {V(source)};
    ZUVI_RETURN_IF_ERROR(
        conn.Exec(ctx, "DELETE FROM history_annotations WHERE plugin_id = ?", args));
    ZUVI_RETURN_IF_ERROR(
        conn.Exec(ctx, "DELETE FROM history_enrichments WHERE plugin_id = ?", args));
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, "DELETE FROM history_search_docs WHERE source = ?", src));
    ZUVI_RETURN_IF_ERROR(
        conn.Exec(ctx, "DELETE FROM history_enrichment_search_state WHERE plugin_id = ?", args));
    ZUVI_RETURN_IF_ERROR(Bump(conn, ctx));
    return blobs;
  });
}

}  // namespace zuvi::store
