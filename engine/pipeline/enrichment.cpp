#include "engine/pipeline/enrichment.h"

#include <algorithm>
#include <thread>

namespace zuvi::engine::pipeline {
namespace {

bool Has(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

EnricherRecord::EnricherRecord(std::string id_in, std::string version_in,
                               plugin::EnricherSpec spec_in,
                               std::shared_ptr<plugin::Enricher> plugin_in)
    : id(std::move(id_in)),
      version(std::move(version_in)),
      spec(std::move(spec_in)),
      plugin(std::move(plugin_in)) {}

bool EnricherRecord::Matches(std::string_view kind, const std::vector<std::string>& tags,
                             std::string_view trigger) const {
  if (!Has(spec.triggers, trigger) || !Has(spec.accepts, kind)) return false;
  return std::all_of(spec.required_tags.begin(), spec.required_tags.end(),
                     [&](const std::string& t) { return Has(tags, t); });
}

uint64_t EnricherRecord::Track(base::CancelFunc cancel) {
  std::lock_guard lock(mu_);
  const uint64_t seq = ++next_seq_;
  active_.emplace(seq, std::move(cancel));
  return seq;
}

void EnricherRecord::Untrack(uint64_t seq) {
  std::lock_guard lock(mu_);
  active_.erase(seq);
}

void EnricherRecord::CancelAll() {
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(mu_);
    for (auto& [seq, c] : active_) cancels.push_back(c);
  }
  for (auto& c : cancels) c();
}

EnrichmentScheduler::EnrichmentScheduler(RunFunc run) : run_(std::move(run)) {}

EnrichmentScheduler::~EnrichmentScheduler() { Stop(); }

bool EnrichmentScheduler::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void EnrichmentScheduler::Start(const base::Context& parent) {
  std::lock_guard lock(mu_);
  if (running_) return;
  auto [ctx, cancel] = base::WithCancel(parent);
  cancel_ = cancel;
  running_ = true;
  loop_live_ = true;
  std::thread([this, ctx = ctx] { Loop(ctx); }).detach();
}

void EnrichmentScheduler::Stop() {
  std::unique_lock lock(mu_);
  if (!running_) {
    cv_.wait(lock, [&] { return !loop_live_ && runs_ == 0; });
    return;
  }
  running_ = false;
  prio_.clear();
  bg_.clear();
  queued_.clear();
  base::CancelFunc cancel = cancel_;
  lock.unlock();
  cancel();
  lock.lock();
  cv_.notify_all();
  cv_.wait(lock, [&] { return !loop_live_ && runs_ == 0; });
}

void EnrichmentScheduler::Enqueue(EnrichTask task, bool priority) {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    const Key key{task.history_id, task.plugin_id};
    if (queued_.contains(key)) {
      if (!priority) return;
      const auto same = [&](const EnrichTask& t) {
        return t.history_id == key.first && t.plugin_id == key.second;
      };
      if (auto it = std::find_if(bg_.begin(), bg_.end(), same); it != bg_.end()) {
        bg_.erase(it);
        prio_.push_back(task);
      }
      if (task.force) {
        if (auto it = std::find_if(prio_.begin(), prio_.end(), same); it != prio_.end()) {
          it->force = true;
          it->trigger = task.trigger;
        }
      }
      return;
    }
    std::deque<EnrichTask>& q = priority ? prio_ : bg_;
    const size_t limit = priority ? kPriorityQueueLimit : kBackgroundQueueLimit;
    if (q.size() >= limit) {
      queued_.erase(Key{q.front().history_id, q.front().plugin_id});
      q.pop_front();
    }
    queued_.insert(key);
    q.push_back(std::move(task));
  }
  cv_.notify_all();
}

std::optional<EnrichTask> EnrichmentScheduler::PopLocked() {
  for (std::deque<EnrichTask>* q : {&prio_, &bg_}) {
    for (auto it = q->begin(); it != q->end(); ++it) {
      if (busy_.contains(it->plugin_id)) continue;
      EnrichTask t = std::move(*it);
      q->erase(it);
      queued_.erase(Key{t.history_id, t.plugin_id});
      return t;
    }
  }
  return std::nullopt;
}

void EnrichmentScheduler::Loop(base::Context ctx) {
  std::unique_lock lock(mu_);
  for (;;) {
    std::optional<EnrichTask> task;
    (void)ctx.Wait(lock, cv_, [&] {
      if (ctx.Done() || !running_) return true;
      if (runs_ >= kEnrichRunSlots) return false;
      task = PopLocked();
      return task.has_value();
    });
    if (ctx.Done() || !running_) break;
    ++runs_;
    busy_.insert(task->plugin_id);
    std::thread([this, ctx, t = std::move(*task)] {
      run_(ctx, t);
      std::lock_guard l(mu_);
      busy_.erase(t.plugin_id);
      --runs_;
      cv_.notify_all();
    }).detach();
  }
  loop_live_ = false;
  cv_.notify_all();
}

}  // namespace zuvi::engine::pipeline

namespace zuvi::engine::pipeline {

std::pair<std::vector<EnrichTask>, std::vector<EnrichTask>> EnrichmentScheduler::Waiting() const {
  std::lock_guard lock(mu_);
  return {std::vector<EnrichTask>(prio_.begin(), prio_.end()),
          std::vector<EnrichTask>(bg_.begin(), bg_.end())};
}

}  // namespace zuvi::engine::pipeline
