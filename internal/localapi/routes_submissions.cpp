// Submissions, operations, received content, capabilities, clipboard and file cache.
#include "internal/localapi/calls.h"

namespace zuvi::api {

using internal::Call;
using internal::Fetch;
using internal::FetchWith;

namespace {

constexpr int64_t kSubmissionPollMs = 100;

std::string SubmissionPath(std::string_view id) { return "/v1/submissions/" + EscapePath(id); }

}  // namespace

Reply<SubmissionResult> Client::Submit(const base::Context& ctx, const SubmitInput& input) const {
  return FetchWith<SubmissionResult>(*this, ctx, "POST", "/v1/submissions", input);
}

Reply<SubmissionResult> Client::Submission(const base::Context& ctx,
                                           std::string_view request_id) const {
  return Fetch<SubmissionResult>(*this, ctx, "GET", SubmissionPath(request_id));
}

Reply<SubmissionResult> Client::WaitSubmission(
    const base::Context& ctx, std::string_view request_id,
    const std::function<void(std::string_view)>& on_stage) const {
  while (true) {
    Reply<SubmissionResult> r = Submission(ctx, request_id);
    if (!r) return r;
    if (on_stage) on_stage(r.value.stage);
    if (r.value.phase == "failed") {
      // A failed reply always ends the wait with a failure, even without an error record.
      EngineError e = r.value.error.value_or(EngineError{"internal", "submission failed"});
      r.status = base::Err(NewEngineError(std::move(e)));
      return r;
    }
    if (r.value.phase == "committed") return r;
    if (base::Status slept = ctx.SleepFor(kSubmissionPollMs); !slept) {
      r.status = base::Err(std::move(slept).error());
      return r;
    }
  }
}

base::Status Client::CancelSubmission(const base::Context& ctx, std::string_view request_id) const {
  return Call(*this, ctx, "DELETE", SubmissionPath(request_id));
}

Reply<std::vector<base::json::Value>> Client::Operations(const base::Context& ctx, bool active_only,
                                                         std::string_view history_id) const {
  Query q;
  if (active_only) q.Add("active", "true");
  if (!history_id.empty()) q.Add("history_id", history_id);
  return Fetch<std::vector<base::json::Value>>(*this, ctx, "GET", q.Append("/v1/operations"));
}

Reply<base::json::Value> Client::Operation(const base::Context& ctx, std::string_view id) const {
  return Fetch<base::json::Value>(*this, ctx, "GET", "/v1/operations/" + std::string(id));
}

base::Status Client::DiscardReceive(const base::Context& ctx, std::string_view operation_id) const {
  return Call(*this, ctx, "POST", "/v1/operations/" + EscapePath(operation_id) + "/discard");
}

Reply<std::vector<base::json::Value>> Client::Received(const base::Context& ctx) const {
  return Fetch<std::vector<base::json::Value>>(*this, ctx, "GET", "/v1/received");
}

base::Status Client::DismissReceived(const base::Context& ctx, std::string_view id) const {
  return Call(*this, ctx, "DELETE", "/v1/received/" + EscapePath(id));
}

Reply<base::json::Value> Client::Capabilities(const base::Context& ctx) const {
  return Fetch<base::json::Value>(*this, ctx, "GET", "/v1/capabilities");
}

Reply<FileCacheState> Client::FileCache(const base::Context& ctx) const {
  return Fetch<FileCacheState>(*this, ctx, "GET", "/v1/file-cache");
}

Reply<ClipboardView> Client::Clipboard(const base::Context& ctx) const {
  return Fetch<ClipboardView>(*this, ctx, "GET", "/v1/clipboard");
}

base::Status Client::SetClipboard(const base::Context& ctx, std::optional<std::string> text,
                                  std::vector<std::string> files) const {
  return internal::SendWith(*this, ctx, "PUT", "/v1/clipboard",
                            api::SetClipboard{std::move(text), std::move(files)});
}

}  // namespace zuvi::api
