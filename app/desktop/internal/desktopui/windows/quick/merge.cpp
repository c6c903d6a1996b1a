#include "app/desktop/internal/desktopui/windows/quick/merge.h"

#include <utility>

#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/quickpanel/controller.h"
#include "base/io.h"
#include "base/random.h"
#include "base/text.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using ::zuvi::quickpanel::Controller;

bool IsContextError(const base::Error& err) {
  return err.Is(base::kCanceled) || err.Is(base::kDeadlineExceeded);
}

// A failure to read an item: the context's own error as it is, anything else as unavailable
// content with its cause.
base::Error Unavailable(const base::Error& cause) {
  if (IsContextError(cause)) return cause;
  return base::WrapAs(kErrContentUnavailable, cause, kErrContentUnavailable.text());
}

class ApiMergeService final : public MergeService {
 public:
  explicit ApiMergeService(api::Client client) : client_(std::move(client)) {}
  api::Reply<api::HistoryItem> GetHistory(const base::Context& ctx,
                                          std::string_view id) const override {
    return live_->GetHistory(ctx, id);
  }
  base::Result<PartContent> HistoryContent(const base::Context& ctx, std::string_view id,
                                           int64_t part) const override {
    return live_->HistoryContent(ctx, id, part);
  }
  api::Reply<api::SubmissionResult> Submit(const base::Context& ctx,
                                           const api::SubmitInput& input) const override {
    return client_.Submit(ctx, input);
  }
  api::Reply<api::SubmissionResult> Submission(const base::Context& ctx,
                                               std::string_view request_id) const override {
    return client_.Submission(ctx, request_id);
  }

 private:
  api::Client client_;
  std::shared_ptr<LiveClient> live_ = NewApiLiveClient(client_);
};

struct MergeJob {
  std::shared_ptr<MergeService> svc;
  std::string request_id;
  bool unconfirmed = false;
  std::vector<std::string> ids;
  ItemSnapshot items;
  std::string sep;
  uint64_t generation = 0;
  bool paste = false;
  bool keep_open = false;
};

void ApplyOutcome(PanelState& s, const MergeJob& job, const base::Context& merge_ctx,
                  base::CancelFunc release, MergeOutcome out) {
  bool stale = job.generation != s.merge_gen || !s.visible || merge_ctx.Done();
  release();
  if (stale) return;
  s.merge_cancel = nullptr;
  s.merge_busy = false;
  s.merge_since = 0;
  s.merge_req_id = out.request_id;
  s.merge_req_unconfirmed = out.unconfirmed;
  if (!out.err) {
    s.paste_failure = MergeFailureMessage(out.err.error());
    Update(s);
    return;
  }
  s.merge_committed_id = out.committed_id;
  StartMergedApply(s, out.committed_id, job.paste, job.keep_open, job.generation);
}

void LiveMergeAndApply(PanelState& s, const std::shared_ptr<MergeService>& svc, bool paste,
                       bool keep_open) {
  if (!s.live || s.merge_busy) return;
  ViewState& v = s.live->view();
  Controller* c = s.live->system.get();
  if (v.live->busy || c == nullptr || c->Busy() || (paste && !c->CanPaste())) return;
  if (s.multi_ids.size() < 2) return;
  std::string key = MergeSelectionKey(s);
  if (key != s.merge_req_key) {
    s.merge_req_key = key;
    s.merge_req_id = NewMergeRequestID();
    s.merge_req_unconfirmed = false;
    s.merge_committed_id.clear();
  }
  if (s.merge_req_id.empty()) s.merge_req_id = NewMergeRequestID();
  if (!s.merge_committed_id.empty()) {
    // The service already holds the merged item of this very selection: apply it again.
    s.paste_failure.clear();
    StartMergedApply(s, s.merge_committed_id, paste, keep_open, s.merge_gen);
    return;
  }
  MergeJob job{.svc = svc,
               .request_id = s.merge_req_id,
               .unconfirmed = s.merge_req_unconfirmed,
               .ids = s.multi_ids,
               .sep = std::string(ResolveSeparator(s.merge_sep_id).value),
               .generation = s.merge_gen,
               .paste = paste,
               .keep_open = keep_open};
  for (const std::string& id : s.multi_ids) {
    if (auto it = v.live->items.find(id); it != v.live->items.end()) job.items[id] = it->second;
  }
  std::shared_ptr<LiveCore> core = v.live->core;
  auto [merge_ctx, cancel] = base::WithCancel(core->ctx);
  s.merge_cancel = [cancel]() mutable { cancel(); };
  s.merge_busy = true;
  s.merge_since = s.now != 0 ? s.now : core->Now();
  s.paste_failure.clear();
  Update(s);
  std::shared_ptr<base::Chan<std::function<void()>>> done = s.live->merge_done;
  PanelState* panel = &s;
  core->tasks.Spawn([core, done, panel, merge_ctx, cancel, job = std::move(job)]() mutable {
    MergeOutcome out;
    {
      auto [ctx, stop] = base::WithTimeout(merge_ctx, kMergeTimeoutMs);
      out = FetchAndSubmitMergedText(ctx, *job.svc, job.request_id, job.unconfirmed, job.ids,
                                     job.items, job.sep);
      stop();
    }
    // The queue is drained only by this panel's own poll, so the panel is there when the
    // callback runs; the callback releases the merge context.
    std::function<void()> apply = [panel, job, merge_ctx, cancel, out]() mutable {
      ApplyOutcome(*panel, job, merge_ctx, cancel, std::move(out));
    };
    if (merge_ctx.Done() || !done->Send(merge_ctx, std::move(apply))) {
      cancel();
      return;
    }
    core->Wake();
  });
}

}  // namespace

std::shared_ptr<MergeService> NewApiMergeService(api::Client client) {
  return std::make_shared<ApiMergeService>(std::move(client));
}

bool IsPlainTextMime(std::string_view mime) {
  if (mime.empty()) return false;
  std::string_view type = mime.substr(0, mime.find(';'));
  return base::EqualFoldAscii(base::TrimSpace(type), "text/plain");
}

std::string NewMergeRequestID() { return "qp-merge-" + base::RandomHex(8); }

std::string MergeFailureMessage(const base::Error& err) {
  if (err.Is(kErrMergeTooLarge)) return "合并内容超过 16 MiB 上限。";
  if (err.Is(kErrNoPlainText)) return "所选条目缺少纯文本表示，无法合并。";
  if (err.Is(kErrContentUnavailable)) return "部分已选条目内容不可用，无法合并。";
  if (err.Is(base::kDeadlineExceeded)) return "合并操作超时，请重试。";
  return "合并粘贴失败，请重试。";
}

bool IsUnconfirmedSubmitError(const base::Error& err) {
  if (err.Is(base::kDeadlineExceeded)) return true;
  const api::Error* e = api::FindError(err);
  return e == nullptr || e->reason == "timeout";
}

base::Result<int64_t> ResolvePlainTextPart(const base::Context& ctx, const MergeService& svc,
                                           const std::string& id, const ItemSnapshot& items) {
  api::HistoryItem item;
  if (auto it = items.find(id); it != items.end() && !it->second.parts.empty()) {
    item = it->second;
  } else {
    api::Reply<api::HistoryItem> got = svc.GetHistory(ctx, id);
    if (!got) return base::Err(Unavailable(got.status.error()));
    item = std::move(got.value);
  }
  for (size_t i = 0; i < item.parts.size(); ++i) {
    if (IsPlainTextMime(item.parts[i].mime)) return static_cast<int64_t>(i);
  }
  return base::Err(kErrNoPlainText);
}

base::Result<std::string> ReadMergedTextParts(const base::Context& ctx, const MergeService& svc,
                                              const std::vector<std::string>& ids,
                                              const ItemSnapshot& items, std::string_view sep) {
  size_t separators = ids.size() > 1 ? (ids.size() - 1) * sep.size() : 0;
  if (separators > kMergeLimitBytes) return base::Err(kErrMergeTooLarge);
  const size_t budget = kMergeLimitBytes - separators;
  size_t used = 0;
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (base::Status st = ctx.Err(); !st) return base::Err(st.error());
    base::Result<int64_t> part = ResolvePlainTextPart(ctx, svc, ids[i], items);
    if (!part) return base::Err(part.error());
    base::Result<PartContent> content = svc.HistoryContent(ctx, ids[i], *part);
    if (!content) return base::Err(Unavailable(content.error()));
    if (!content->mime.empty() && !IsPlainTextMime(content->mime)) {
      return base::Err(kErrNoPlainText);
    }
    base::Result<std::string> text = base::ReadAll(*content->body, budget - used);
    if (!text) {
      if (text.error().Is(base::kErrTooLarge)) return base::Err(kErrMergeTooLarge);
      return base::Err(Unavailable(text.error()));
    }
    used += text->size();
    if (i > 0) out += sep;
    out += *text;
  }
  return out;
}

MergeOutcome ResolveUnconfirmedMerge(const base::Context& ctx, const MergeService& svc,
                                     const std::string& request_id) {
  api::Reply<api::SubmissionResult> got = svc.Submission(ctx, request_id);
  if (!got) {
    const base::Error& err = got.status.error();
    const api::Error* e = api::FindError(err);
    if (e && (e->reason == "not_found" || e->status == 404)) return {.request_id = request_id};
    return {.request_id = request_id, .unconfirmed = true, .err = base::Err(err)};
  }
  if (got->phase == "failed") return {.request_id = NewMergeRequestID()};
  if (got->phase == "committed" && !got->history_id.empty()) {
    return {.committed_id = got->history_id, .request_id = request_id};
  }
  return {.request_id = request_id};
}

MergeOutcome FetchAndSubmitMergedText(const base::Context& ctx, const MergeService& svc,
                                      std::string request_id, bool unconfirmed,
                                      const std::vector<std::string>& ids,
                                      const ItemSnapshot& items, std::string_view sep) {
  if (unconfirmed && !request_id.empty()) {
    MergeOutcome known = ResolveUnconfirmedMerge(ctx, svc, request_id);
    if (!known.err || !known.committed_id.empty()) return known;
    request_id = known.request_id;
  }
  if (request_id.empty()) request_id = NewMergeRequestID();
  base::Result<std::string> text = ReadMergedTextParts(ctx, svc, ids, items, sep);
  if (!text) return {.request_id = request_id, .err = base::Err(text.error())};
  if (base::Status st = ctx.Err(); !st) return {.request_id = request_id, .err = st};

  api::SubmitInput input{.local_only = true, .suppress_cue = true, .request_id = request_id};
  clip::Part part{.format = "text/plain"};
  part.data.assign(text->begin(), text->end());
  input.snapshot.parts.push_back(std::move(part));
  api::Reply<api::SubmissionResult> reply = svc.Submit(ctx, input);
  if (!reply) {
    const base::Error& err = reply.status.error();
    if (err.Is(base::kCanceled)) return {.request_id = request_id, .err = base::Err(err)};
    if (IsUnconfirmedSubmitError(err)) {
      return {.request_id = request_id, .unconfirmed = true, .err = base::Err(err)};
    }
    return {.err = base::Err(err)};
  }
  if (reply->error) return {.err = base::Err(api::NewEngineError(*reply->error))};
  if (reply->phase == "failed") return {.err = base::Err(kErrMergeCommitFailed)};
  if (!reply->history_id.empty()) {
    return {.committed_id = reply->history_id, .request_id = request_id};
  }
  return {.request_id = request_id, .unconfirmed = true, .err = base::Err(kErrMergeNoHistoryID)};
}

void InstallMerger(PanelState& s, std::shared_ptr<MergeService> svc) {
  s.merge_start = [svc = std::move(svc)](PanelState& p, bool paste, bool keep_open) {
    LiveMergeAndApply(p, svc, paste, keep_open);
  };
}

bool CanMerge(const PanelState& s) { return static_cast<bool>(s.merge_start); }

void MergeAndApply(PanelState& s, bool paste, bool keep_open) {
  if (s.merge_busy || s.query_due != 0) return;
  std::string reason = MergeEligibility(s);
  if (!reason.empty()) {
    s.paste_failure = reason;
    Update(s);
    return;
  }
  if (s.merge_start) s.merge_start(s, paste, keep_open);
}

void StartMergedApply(PanelState& s, const std::string& history_id, bool paste, bool keep_open,
                      uint64_t generation) {
  if (!s.live || !s.live->system || !s.visible || generation != s.merge_gen) return;
  Controller& c = *s.live->system;
  s.acted = true;
  PanelState* panel = &s;
  std::weak_ptr<int> life = s.life;
  base::Status started =
      c.StartLocalOnly(history_id, paste, keep_open, [panel, life, keep_open, generation](bool ok) {
        if (life.expired() || !ok || keep_open || generation != panel->merge_gen) return;
        InvalidateMerge(*panel);
        panel->multi_mode = false;
        panel->list_browsing = false;
        panel->multi_ids.clear();
        panel->multi_entries.clear();
        panel->paste_failure.clear();
        Update(*panel);
      });
  if (!started) {
    if (!c.Sent() && c.Message() != "已复制") s.paste_failure = c.Message();
  } else {
    s.menu.clear();
  }
  Update(s);
}

}  // namespace zuvi::desktopui::quickpanel
