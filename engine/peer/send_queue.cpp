#include "engine/peer/send_queue.h"

#include <utility>

#include "engine/core/error.h"

namespace zuvi::engine::peer {

namespace {
const base::ErrorKind kSupersededByExplicit{"peer send superseded by an explicit send"};
}  // namespace

const base::Error& ErrSupersededByExplicit() {
  static const base::Error err(kSupersededByExplicit);
  return err;
}

bool SupersededByExplicit(const base::Context& ctx) {
  if (!ctx.Done()) return false;
  base::Status cause = ctx.Cause();
  return !cause && cause.error().Is(kSupersededByExplicit);
}

namespace {

base::Error SubmissionErr(const base::Context& submission) {
  base::Status st = submission.Err();
  return st ? NewErr(codes::kCancelled, "the operation was cancelled") : CtxErr(st.error());
}

bool LiveSubmission(const PeerJob& job) { return !job.submission || !job.submission->Done(); }

}  // namespace

bool PeerQueues::Enqueue(const std::string& peer, std::shared_ptr<PeerJob> job,
                         const base::Context& send_ctx) {
  std::unique_lock lock(queue_mu_);
  if (!LiveSubmission(*job)) {
    lock.unlock();
    job->cancelled(SubmissionErr(*job->submission));
    return true;
  }
  job->ctx = send_ctx;
  Queue& q = q_[peer];
  if (q.active) {
    if (!job->manual && q.pending && q.pending->manual && LiveSubmission(*q.pending)) {
      lock.unlock();
      job->supersede();
      return true;
    }
    std::shared_ptr<PeerJob> old = std::exchange(q.pending, job);
    WatchPendingLocked(peer, job);
    const bool displace = job->manual && !q.active->manual;
    const base::CancelFunc cancel = q.cancel;
    lock.unlock();
    if (displace) cancel(ErrSupersededByExplicit());
    if (old) {
      Unwatch(*old);
      if (!LiveSubmission(*old)) {
        old->cancelled(SubmissionErr(*old->submission));
      } else {
        old->supersede();
      }
    }
    return true;
  }
  if (work_.start()) {
    auto [ctx, cancel] = base::WithCancel(*job->ctx);
    q.active = job;
    q.cancel = cancel;
    lock.unlock();
    tasks_.Go([this, peer, job, ctx = ctx] { Worker(peer, job, ctx); });
    return true;
  }
  q_.erase(peer);
  return false;
}

size_t PeerQueues::QueueCount() {
  std::lock_guard lock(queue_mu_);
  return q_.size();
}

void PeerQueues::Worker(std::string peer, std::shared_ptr<PeerJob> job, base::Context ctx) {
  for (;;) {
    job->run(ctx);
    std::unique_lock lock(queue_mu_);
    auto it = q_.find(peer);
    it->second.cancel();
    std::shared_ptr<PeerJob> next = std::exchange(it->second.pending, nullptr);
    if (!next) {
      q_.erase(it);
      lock.unlock();
      work_.done();
      return;
    }
    Unwatch(*next);
    auto [next_ctx, cancel] = base::WithCancel(*next->ctx);
    it->second.active = next;
    it->second.cancel = cancel;
    lock.unlock();
    job = std::move(next);
    ctx = next_ctx;
  }
}

void PeerQueues::WatchPendingLocked(const std::string& peer, const std::shared_ptr<PeerJob>& job) {
  if (!job->submission || !work_.start()) return;
  auto watching = std::make_shared<bool>(true);
  job->watching = watching;
  std::weak_ptr<PeerJob> weak = job;
  // The callback may run at once on this thread (queue_mu_ held): it hands its work to a task.
  job->watch = job->submission->OnDone([this, peer, weak] {
    tasks_.Go([this, peer, weak] {
      std::shared_ptr<PeerJob> dropped;
      {
        std::lock_guard lock(queue_mu_);
        std::shared_ptr<PeerJob> j = weak.lock();
        auto it = q_.find(peer);
        if (j && it != q_.end() && it->second.pending == j) {
          it->second.pending.reset();
          dropped = j;
        }
      }
      if (dropped) dropped->cancelled(SubmissionErr(*dropped->submission));
      work_.done();
    });
  });
}

void PeerQueues::Unwatch(PeerJob& job) {
  if (!job.watching) return;
  job.watching.reset();
  if (job.watch.Stop()) work_.done();
}

}  // namespace zuvi::engine::peer
