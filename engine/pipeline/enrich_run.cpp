#include "engine/pipeline/enrich_run.h"

#include <algorithm>

#include "engine/content/content_types.h"
#include "engine/core/diagnostics.h"
#include "engine/core/error.h"
#include "engine/pipeline/enrich_result.h"
#include "engine/pipeline/pipeline.h"

namespace zuvi::engine::pipeline {

bool CurrentResult(const std::optional<EnrichmentStatusRow>& row, std::string_view version) {
  return row && row->version == version && (row->status == "ok" || row->status == "skipped");
}

bool BeyondContentLimit(const plugin::Enricher& plugin, std::string_view kind, int64_t size) {
  const auto* limiter = dynamic_cast<const EnrichmentContentLimiter*>(&plugin);
  if (!limiter) return false;
  const int64_t limit = limiter->EnrichmentContentLimit(kind);
  return limit > 0 && size > limit;
}

EnrichContextImpl::EnrichContextImpl(std::string trigger, pipeline::Item item,
                                     std::vector<std::string> tags,
                                     std::vector<std::string> allowed,
                                     std::vector<plugin::ActionPart> parts,
                                     std::shared_ptr<const ContentObj> text_source)
    : trigger_(std::move(trigger)),
      item_(std::move(item)),
      text_source_(std::move(text_source)),
      tags_(std::move(tags)),
      allowed_(std::move(allowed)),
      parts_(std::move(parts)) {}

plugin::Item EnrichContextImpl::Item() const {
  plugin::Item out = PluginItem(false, item_);
  if (text_source_) out.text = ItemText(*text_source_);
  return out;
}

std::vector<plugin::ActionPart> EnrichContextImpl::Parts() const { return parts_; }

base::Result<plugin::PartReader> EnrichContextImpl::OpenPart(const base::Context& ctx,
                                                             int64_t index) {
  std::shared_ptr<RunParts> opener;
  {
    std::lock_guard lock(mu_);
    if (!active_ || !opener_) return Fail(codes::kResourceExpired, "the enrichment has ended");
    opener = opener_;
  }
  return opener->Open(ctx, index);
}

void EnrichContextImpl::SetOpener(std::shared_ptr<RunParts> opener) {
  std::lock_guard lock(mu_);
  opener_ = std::move(opener);
}

void EnrichContextImpl::RecordFault(const base::Error& err) {
  std::lock_guard lock(mu_);
  if (!res_.fault) res_.fault = err;
}

base::Status EnrichContextImpl::SetResult(plugin::EnrichmentResult result) {
  std::lock_guard lock(mu_);
  if (!active_) return Fail(codes::kResourceExpired, "the enrichment has ended");
  if (res_.fault) return base::Err(*res_.fault);
  if (res_.result) {
    res_.fault = NewErr(codes::kInvalidArgument, "enricher already produced a result");
    return base::Err(*res_.fault);
  }
  base::Status st = ValidateEnrichmentResult(allowed_, result);
  if (!st) {
    res_.fault = st.error();
    return st;
  }
  res_.result = std::move(result);
  return {};
}

bool EnrichContextImpl::HasHistoryTag(std::string_view tag) const {
  return std::find(tags_.begin(), tags_.end(), tag) != tags_.end();
}

EnrichContextImpl::Final EnrichContextImpl::End() {
  std::lock_guard lock(mu_);
  active_ = false;
  return res_;
}

void Pipeline::SetEnrichmentStore(std::shared_ptr<EnrichmentStore> store) {
  std::lock_guard lock(mu_);
  enrich_store_ = std::move(store);
}

void Pipeline::RunEnrichment(const base::Context& ctx, const EnrichTask& task) {
  std::shared_ptr<EnricherRecord> enr = FindEnricher(task.plugin_id);
  std::shared_ptr<EnrichmentStore> store;
  {
    std::lock_guard lock(mu_);
    store = enrich_store_;
  }
  if (!enr || !store || ctx.Done() || !services_.load_history) return;
  if (!task.force) {
    auto row = store->Status(task.history_id, enr->id);
    if (row && CurrentResult(*row, enr->version)) return;
  }
  auto stored = store->Item(task.history_id);
  if (!stored || !enr->Matches(stored->kind, stored->tags, task.trigger)) return;
  if (BeyondContentLimit(*enr->plugin, stored->kind, stored->size)) return;

  auto loaded = services_.load_history(task.history_id);
  if (!loaded) return;
  std::shared_ptr<ContentObj> content = std::move(*loaded);
  struct Unref {
    const PipelineServices& s;
    std::shared_ptr<ContentObj> c;
    ~Unref() {
      if (c && s.unref) s.unref(*c);
    }
  } release{services_, content};
  // The enricher reads the text from the content at each call: the item holds no copy of it.
  Item item = DescribeItem(NewItemID(), *content, stored->origin, 0);
  const std::string kind = ContentKind(*content);

  const int64_t timeout = enr->spec.timeout_ms > 0 ? enr->spec.timeout_ms : kDefaultEnrichTimeoutMs;
  auto [run_ctx, cancel] = base::WithTimeout(ctx, timeout);
  const uint64_t seq = enr->Track(cancel);
  struct Untrack {
    EnricherRecord& e;
    uint64_t seq;
    base::CancelFunc cancel;
    ~Untrack() {
      e.Untrack(seq);
      cancel();
    }
  } untrack{*enr, seq, cancel};

  std::vector<plugin::ActionPart> parts;
  std::vector<size_t> visible;
  for (size_t i = 0; i < content->parts.size(); ++i) {
    const PartRec& p = content->parts[i];
    if (p.desc.kind == part_kinds::kRepresentation && IsOriginalImage(p.desc.mime)) continue;
    parts.push_back(plugin::ActionPart{p.desc.mime, p.desc.kind == part_kinds::kFile, p.desc.name,
                                       p.desc.size});
    visible.push_back(i);
  }
  auto ec = std::make_shared<EnrichContextImpl>(task.trigger, std::move(item), stored->tags,
                                                enr->spec.annotations, std::move(parts), content);
  // Readers end when the plugin's call returns.
  auto [read_ctx, end_reads] = base::WithCancel(run_ctx);
  ec->SetOpener(std::make_shared<RunParts>(
      content, std::move(visible), read_ctx, EnrichPartMessages(),
      [ec_weak = std::weak_ptr<EnrichContextImpl>(ec)](const base::Error& err) {
        if (auto c = ec_weak.lock()) c->RecordFault(err);
      },
      /*read_at=*/true));
  const int64_t start = clock_->MonotonicNanos();
  CallOutcome out = CallBounded(tasks_, run_ctx, [enr, ec, run_ctx = run_ctx]() {
    std::optional<base::Error> err;
    try {
      base::Status st = enr->plugin->Enrich(run_ctx, *ec);
      if (!st) err = st.error();
    } catch (...) {
      err = NewErr(codes::kInternal, "enricher panicked");
    }
    return err;
  });
  end_reads();
  EnrichContextImpl::Final fin = ec->End();
  if (ctx.Done()) return;  // the engine stopped: nothing is reported or stored
  const int64_t elapsed = clock_->MonotonicNanos() - start;
  std::optional<base::Error> err = fin.fault;
  if (!err && !out.finished) err = CtxErr(run_ctx.Err().error());
  if (!err && out.err) err = out.err;
  if (!err && !fin.result) err = NewErr(codes::kInvalidArgument, "enricher produced no result");
  if (opts_.record_exec) opts_.record_exec(enr->id, elapsed);

  const int64_t now = clock_->Now();
  if (!err && fin.result->status == "ok") {
    base::Status saved =
        store->SaveResult(task.history_id, enr->id, enr->version, now, *fin.result);
    // A result that could not be stored is reported as the failure it is.
    if (!saved) err = saved.error();
  } else {
    (void)store->SaveStatus(task.history_id, enr->id, enr->version, err ? "failed" : "skipped",
                            now);
  }
  Diagnostic(ctx, "enrich", err ? &*err : nullptr, kind, elapsed);
  if (services_.audit) {
    services_.audit->RecordEnrichment(task.audit_gen, task.history_id, enr->id, elapsed / 1'000'000,
                                      err.has_value());
  }
}

}  // namespace zuvi::engine::pipeline
