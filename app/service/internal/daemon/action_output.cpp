#include "app/service/internal/daemon/action_output.h"

#include <string>

#include "app/service/internal/daemon/clipboard.h"
#include "app/service/internal/daemon/records.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

// The same record in another type with the same JSON form.
template <typename To, typename From>
base::Result<To> Convert(const From& from) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(from));
  return base::json::Unmarshal<To>(text);
}

// Why applying the action's item failed, as an engine error record.
api::EngineError ApplyError(const base::Error& err) {
  api::EngineError out;
  if (err.Is(kErrClipboardUnsupported)) {
    out.code = std::string(engine::codes::kUnsupported);
    out.message = err.message();
    return out;
  }
  const engine::Error e = engine::ErrorOf(err);
  out.code = e.code;
  out.message = e.message;
  out.retryable = e.retryable;
  out.retry_after_ms = e.retry_after_ms;
  return out;
}

}  // namespace

base::Result<api::ActionOutput> RunActionOutput(Service& svc, const base::Context& ctx,
                                                const engine::RunActionRequest& run, bool apply) {
  engine::ActionResult result;
  ZUVI_RETURN_IF_ERROR(svc.engine().RunAction(ctx, run, &result));

  api::ActionOutput out;
  ZUVI_ASSIGN_OR_RETURN(out.submission, Convert<api::SubmissionResult>(result.submission));
  if (result.effect) {
    ZUVI_ASSIGN_OR_RETURN(out.effect, AsValue(*result.effect));
    if (result.effect->kind == "open_url")
      out.host_open = api::HostOpenEffect{"uri", result.effect->url};
  }
  const std::string& item_id = result.submission.history_id;
  if (item_id.empty()) return out;
  ZUVI_ASSIGN_OR_RETURN(engine::HistoryItem item, svc.engine().GetItem(ctx, item_id));
  out.item = ToWire(item);
  // The action succeeded whatever happens now: a failed apply is part of the answer.
  if (apply) {
    std::string failure;
    base::Result<std::string> mark =
        svc.ApplyHistory(ctx, item_id, false, false, false, nullptr, &failure);
    out.applied = mark.has_value();
    if (!mark) out.apply_error = ApplyError(mark.error());
  }
  return out;
}

}  // namespace zuvi::daemon
