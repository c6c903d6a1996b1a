// The Engine's submission and operation calls: each forwards to the submit component that owns it.
#include <mutex>

#include "engine/core.h"
#include "engine/engine.h"
#include "engine/submit/commit.h"
#include "engine/submit/operations.h"
#include "engine/submit/submissions.h"

namespace zuvi::engine {

base::Status Engine::CommitContent(const base::Context& ctx, const CommitRequest& req,
                                   SubmissionResult* result) {
  *result = SubmissionResult{};
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->commits->CommitContent(ctx, req, result);
}

base::Status Engine::CommitAutomaticText(const base::Context& ctx, const AutomaticTextRequest& req,
                                         SubmissionResult* result) {
  *result = SubmissionResult{};
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->commits->CommitAutomaticText(ctx, req, result);
}

base::Status Engine::SendHistory(const base::Context& ctx, const SendHistoryRequest& req,
                                 SubmissionResult* result) {
  *result = SubmissionResult{};
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->commits->SendHistory(ctx, req, result);
}

base::Result<std::string> Engine::SubmitContent(const base::Context& ctx,
                                                const SubmitRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  if (req.origin != origins::kExplicit) {
    return Fail(codes::kInvalidArgument,
                "only explicit submissions are accepted; the clipboard path goes through "
                "ObserveClipboard");
  }
  if (!ValidCallerRequestID(req.request_id)) {
    return Fail(codes::kInvalidArgument, "invalid submission RequestID");
  }
  ZUVI_ASSIGN_OR_RETURN(auto submitted, core_->submissions->Submit(ctx, req));
  if (submitted.second) return base::Err(std::move(*submitted.second));
  return std::move(submitted.first);
}

base::Result<SubmissionResult> Engine::GetSubmission(const base::Context& ctx,
                                                     std::string_view request_id) {
  return core_->submissions->GetSubmission(ctx, request_id);
}

base::Status Engine::CancelSubmission(const base::Context& ctx, std::string_view request_id) {
  return core_->submissions->CancelSubmission(ctx, request_id);
}

base::Status Engine::DiscardReceive(const base::Context& ctx, std::string_view operation_id) {
  return core_->ops->DiscardReceive(ctx, operation_id);
}

base::Result<Operation> Engine::GetOperation(const base::Context& ctx,
                                             std::string_view operation_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  return core_->ops->GetOperationLocked(operation_id);
}

base::Result<std::vector<Operation>> Engine::ListOperations(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  return core_->ops->ListOperationsLocked();
}

}  // namespace zuvi::engine
