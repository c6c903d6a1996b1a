// The controller's span operations: spans start under the trace generation that is running (or
// the one that started the caller's span) and carry their span context in the request context.
#include <atomic>

#include "internal/observability/controller.h"
#include "internal/observability/export_traces.h"
#include "internal/observability/privacy.h"

namespace zuvi::observability {

namespace {

struct LocalTrace {
  std::shared_ptr<Generation> gen;
  SpanContext sc;
};

const base::ContextKey<LocalTrace> kTraceKey{"observability.trace"};

int SpanKind(std::string_view kind) {
  if (kind == "server") return 2;
  if (kind == "client") return 3;
  if (kind == "producer") return 4;
  if (kind == "consumer") return 5;
  return 1;
}

bool BackendWord(std::string_view v) { return v == "none" || v == "p2p" || v == "external"; }
bool ContentWord(std::string_view v) {
  return v == "text" || v == "files" || v == "image" || v == "mixed" || v == "unknown";
}

SpanEnd NoEnd() {
  return [](std::string_view, std::string_view, std::string_view, std::string_view,
            std::string_view) {};
}

}  // namespace

std::pair<base::Context, SpanEnd> Controller::StartSpan(const base::Context& ctx,
                                                        std::string_view name,
                                                        std::string_view kind,
                                                        std::string_view remote_parent,
                                                        std::string_view backend,
                                                        std::string_view content_kind) {
  if (!SpanName(name)) return {ctx, NoEnd()};
  std::shared_ptr<Generation> gen;
  std::optional<SpanContext> parent;
  const LocalTrace* local = ctx.Value(kTraceKey);
  if (name == "zuvi.submission") {
    std::lock_guard<std::mutex> lock(mu_);
    gen = traces_;
  } else if (name == "zuvi.sync.receive" && !remote_parent.empty()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      gen = traces_;
    }
    parent = ParseTraceParent(remote_parent);
  } else if (local != nullptr && local->gen) {
    gen = local->gen;
    parent = local->sc;
  } else {
    std::lock_guard<std::mutex> lock(mu_);
    gen = traces_;
  }
  TraceGeneration* tg = gen ? gen->traces() : nullptr;
  if (tg == nullptr) return {ctx, NoEnd()};
  std::optional<SpanContext> sc = tg->Start(parent);
  if (!sc) return {ctx, NoEnd()};

  FinishedSpan span;
  span.sc = *sc;
  if (parent && parent->Valid()) span.parent_span_id = parent->span_id;
  span.name = std::string(name);
  span.kind = SpanKind(kind);
  span.start_nanos = NowNanos();
  struct Live {
    std::atomic<bool> ended{false};
    std::shared_ptr<Generation> gen;
    FinishedSpan span;
    std::string backend, content_kind;
    std::function<int64_t()> now;
  };
  auto live = std::make_shared<Live>();
  live->gen = gen;
  live->span = std::move(span);
  live->backend = std::string(backend);
  live->content_kind = std::string(content_kind);
  live->now = options_.now_nanos;
  SpanEnd end = [live](std::string_view result, std::string_view code, std::string_view backend,
                       std::string_view content_kind, std::string_view action_category) {
    if (live->ended.exchange(true)) return;
    auto [outcome, normalized] = NormalizeTraceOutcome(result, code);
    FinishedSpan done = std::move(live->span);
    done.attrs.emplace_back("result", outcome);
    if (!normalized.empty()) done.attrs.emplace_back("code", normalized);
    std::string_view b = backend.empty() ? std::string_view(live->backend) : backend;
    if (BackendWord(b)) done.attrs.emplace_back("backend", std::string(b));
    std::string_view k = content_kind.empty() ? std::string_view(live->content_kind) : content_kind;
    if (ContentWord(k)) done.attrs.emplace_back("content_kind", std::string(k));
    if (action_category == "builtin" || action_category == "external") {
      done.attrs.emplace_back("action_category", std::string(action_category));
    }
    done.error = outcome == "failed" || outcome == "rejected" || outcome == "cancelled";
    done.end_nanos = live->now();
    if (TraceGeneration* t = live->gen->traces()) t->End(std::move(done));
  };
  return {base::WithValue(ctx, kTraceKey, LocalTrace{gen, *sc}), std::move(end)};
}

std::pair<base::Context, SubmissionEnd> Controller::StartSubmission(const base::Context& ctx) {
  auto [out, end] = StartSpan(ctx, "zuvi.submission", "", "", "", "");
  return {out, [end = std::move(end)](std::string_view result, std::string_view code) {
            end(result, code, "", "", "");
          }};
}

base::Context Controller::InheritTrace(const base::Context& target, const base::Context& source) {
  const LocalTrace* local = source.Value(kTraceKey);
  if (local == nullptr) return target;
  return base::WithValue(target, kTraceKey, *local);
}

std::string Controller::TraceParent(const base::Context& ctx) {
  const LocalTrace* local = ctx.Value(kTraceKey);
  if (local == nullptr || !local->gen || !local->sc.Valid() || !local->sc.sampled()) return "";
  TraceGeneration* tg = local->gen->traces();
  if (tg == nullptr || !tg->active()) return "";
  return FormatTraceParent(local->sc);
}

}  // namespace zuvi::observability
