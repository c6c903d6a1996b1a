#include "engine/pipeline/processing.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "base/text.h"
#include "engine/core/error.h"

namespace zuvi::engine::pipeline {
namespace {

base::Error Expired() {
  return NewErr(codes::kResourceExpired, "the processing context has ended");
}

int64_t NowNs(const base::Context& ctx) { return ctx.clock().MonotonicNanos(); }

// The state one call task shares with the stage.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<base::Error> err;
};

}  // namespace

bool ValidTag(std::string_view tag) {
  return !tag.empty() && tag.size() <= kMaxTagBytes && base::ValidUTF8(tag);
}

ProcessingContext::ProcessingContext(std::string event, std::shared_ptr<const pipeline::Item> item,
                                     pipeline::Policy policy, const ContentObj* text_source)
    : event_(std::move(event)),
      item_(std::move(item)),
      text_source_(text_source),
      policy_(std::move(policy)) {}

plugin::Item ProcessingContext::Item() const {
  plugin::Item out = PluginItem(false, *item_);
  std::lock_guard lock(mu_);
  if (text_source_ != nullptr) out.text = ItemText(*text_source_);
  return out;
}

plugin::Policy ProcessingContext::Policy() const {
  std::lock_guard lock(mu_);
  plugin::Policy p;
  p.persist = policy_.persist;
  p.sync = policy_.sync;
  p.tags = policy_.tags;
  p.expire_after = std::chrono::nanoseconds(policy_.expire_after_ns);
  return p;
}

base::Status ProcessingContext::Change(const std::function<base::Status()>& apply) {
  std::lock_guard lock(mu_);
  if (!active_) return base::Err(Expired());
  if (fault_) return base::Err(*fault_);
  base::Status st = apply();
  if (!st) fault_ = st.error();
  return st;
}

base::Status ProcessingContext::AddTag(std::string_view tag) {
  return Change([&]() -> base::Status {
    if (!ValidTag(tag)) return Fail(codes::kInvalidArgument, "invalid tag");
    auto& tags = policy_.tags;
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return {};
    if (tags.size() >= kMaxTags) return Fail(codes::kLimitExceeded, "too many tags");
    tags.emplace_back(tag);
    std::sort(tags.begin(), tags.end());
    return {};
  });
}

base::Status ProcessingContext::RemoveTag(std::string_view tag) {
  return Change([&]() -> base::Status {
    if (!ValidTag(tag)) return Fail(codes::kInvalidArgument, "invalid tag");
    std::erase(policy_.tags, std::string(tag));
    return {};
  });
}

base::Status ProcessingContext::SetPersist(bool persist) {
  return Change([&]() -> base::Status {
    policy_.persist = persist;
    return {};
  });
}

base::Status ProcessingContext::SetSync(bool sync) {
  return Change([&]() -> base::Status {
    policy_.sync = sync;
    return {};
  });
}

base::Status ProcessingContext::SetExpire(std::chrono::nanoseconds after) {
  return Change([&]() -> base::Status {
    const int64_t ns = after.count();
    if (ns <= 0 || ns % 1'000'000 != 0) {
      return Fail(codes::kInvalidArgument, "expiry must be positive whole milliseconds");
    }
    policy_.expire_after_ns = ns;
    return {};
  });
}

void ProcessingContext::SetAuditReason(std::string_view reason) {
  std::lock_guard lock(mu_);
  if (active_ && !reason.empty() && audit_reason_.empty()) audit_reason_ = std::string(reason);
}

ProcessingContext::Final ProcessingContext::End() {
  std::lock_guard lock(mu_);
  active_ = false;
  text_source_ = nullptr;
  return Final{policy_, fault_, audit_reason_};
}

void SortByStage(std::vector<std::shared_ptr<Processor>>& processors) {
  std::stable_sort(processors.begin(), processors.end(), [](const auto& a, const auto& b) {
    return (a->stage == "guard") > (b->stage == "guard");
  });
}

CallOutcome CallBounded(Tasks& tasks, const base::Context& ctx,
                        std::function<std::optional<base::Error>()> fn) {
  auto call = std::make_shared<Call>();
  tasks.Go([call, fn = std::move(fn)]() mutable {
    std::optional<base::Error> err = fn();
    fn = nullptr;
    {
      std::lock_guard lock(call->mu);
      call->done = true;
      call->err = std::move(err);
    }
    call->cv.notify_all();
  });
  std::unique_lock lock(call->mu);
  (void)ctx.Wait(lock, call->cv, [&] { return call->done; });
  CallOutcome out;
  out.finished = call->done;
  if (call->done) out.err = call->err;
  return out;
}

void Tasks::Go(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  ++running_;
  if (static_cast<int64_t>(queue_.size()) > idle_) {
    ++threads_;
    std::thread([this] { Worker(); }).detach();
  } else {
    work_.notify_one();
  }
}

void Tasks::Worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) break;
    std::function<void()> fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;  // what the task held goes before the pipeline may
    lock.lock();
    if (--running_ == 0) done_.notify_all();
  }
  --threads_;
  done_.notify_all();
}

void Tasks::Wait() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [this] { return running_ == 0; });
}

Tasks::~Tasks() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [this] { return running_ == 0; });
  stop_ = true;
  work_.notify_all();
  done_.wait(lock, [this] { return threads_ == 0; });
}

base::Result<StageResult> RunProcessors(
    const base::Context& ctx, std::string_view event, Item item, bool persist_default,
    const std::vector<std::shared_ptr<Processor>>& processors, Tasks& tasks,
    const std::function<void(const base::Error*, int64_t)>& diagnostic, int64_t limit_ms,
    const ContentObj* text_source) {
  StageResult res;
  res.item = std::make_shared<const Item>(std::move(item));
  res.policy.persist = persist_default;
  for (const std::shared_ptr<Processor>& proc : processors) {
    if (std::find(proc->events.begin(), proc->events.end(), event) == proc->events.end()) {
      continue;
    }
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    auto [call_ctx, cancel] = base::WithTimeout(ctx, limit_ms);
    if (!proc->gate.Lock(call_ctx)) {
      cancel();
      if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
      if (proc->block_sync) res.blocked = true;
      ProcessorRecord rec;
      rec.plugin_id = proc->id;
      rec.stage = proc->stage;
      rec.duration_ms = limit_ms;
      rec.timed_out = true;
      rec.block_sync = proc->block_sync;
      rec.persist_after = res.policy.persist;
      rec.sync_before = res.policy.sync;
      rec.sync_after = res.policy.sync && !proc->block_sync;
      res.records.push_back(std::move(rec));
      continue;
    }
    const bool sync_before = res.policy.sync;
    auto pc =
        std::make_shared<ProcessingContext>(std::string(event), res.item, res.policy, text_source);
    const int64_t start = NowNs(ctx);
    // The task owns the processor, the context and the slot until the plugin returns.
    CallOutcome out = CallBounded(tasks, call_ctx, [proc, pc, call_ctx = call_ctx, start]() {
      std::optional<base::Error> err;
      try {
        base::Status st = proc->plugin->Process(call_ctx, *pc);
        if (!st) err = st.error();
      } catch (...) {
        err = base::Error(std::string("processor failed"));
      }
      if (proc->record_exec) proc->record_exec(proc->id, NowNs(call_ctx) - start);
      proc->gate.Unlock();
      return err;
    });
    std::optional<base::Error> call_err = out.finished ? out.err : std::nullopt;
    const int64_t elapsed = NowNs(ctx) - start;
    ProcessingContext::Final fin = pc->End();
    const bool timed_out = call_ctx.Done() && call_ctx.Err().error().Is(base::kDeadlineExceeded);
    std::optional<base::Error> err = call_err;
    if (!err) err = fin.fault;
    if (!err && call_ctx.Done()) err = CtxErr(call_ctx.Err().error());
    cancel();
    ProcessorRecord rec;
    rec.plugin_id = proc->id;
    rec.stage = proc->stage;
    rec.duration_ms = elapsed / 1'000'000;
    rec.timed_out = timed_out || (ctx.Done() && ctx.Err().error().Is(base::kDeadlineExceeded));
    rec.block_sync = proc->block_sync;
    rec.sync_before = sync_before;
    if (err) {
      if (proc->block_sync) res.blocked = true;
    } else {
      res.policy = std::move(fin.policy);
      rec.expire_seconds = res.policy.expire_after_ns / 1'000'000'000;
    }
    rec.err = err;
    rec.reason_code = std::move(fin.audit_reason);
    rec.persist_after = res.policy.persist;
    rec.sync_after = res.policy.sync && !res.blocked;
    res.records.push_back(std::move(rec));
    if (diagnostic) diagnostic(err ? &*err : nullptr, elapsed);
  }
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (res.blocked) res.policy.sync = false;
  return res;
}

}  // namespace zuvi::engine::pipeline
