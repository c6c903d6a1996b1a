#include "app/service/internal/daemon/capture_queue.h"

#include <iterator>
#include <utility>

#include "base/fs.h"

namespace zuvi::daemon {
namespace {

namespace xc = platform::clipboard;

size_t PartBytes(const xc::Snapshot& s) {
  size_t bytes = 0;
  for (const xc::Part& p : s.parts) bytes += p.data.size();
  return bytes;
}

}  // namespace

CaptureQueue::CaptureQueue(CaptureSpool spool, base::Logger& logger, size_t bound)
    : spool_(std::move(spool)), logger_(logger), bound_(bound), spooler_([this] { Spool(); }) {}

CaptureQueue::~CaptureQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  spooler_.join();
  for (const Entry& e : queue_) {
    for (const std::string& path : e.spooled) {
      if (!path.empty()) (void)base::Remove(path);
    }
  }
}

void CaptureQueue::Push(xc::Snapshot s) {
  {
    std::lock_guard lock(mu_);
    Entry e;
    e.seq = ++next_seq_;
    e.bytes = PartBytes(s);
    e.held = e.bytes;
    e.snap = std::move(s);
    held_ += e.held;
    queue_.push_back(std::move(e));
  }
  cv_.notify_all();
}

base::Result<xc::Snapshot> CaptureQueue::Pop(const base::Context& ctx) {
  Entry e;
  {
    std::unique_lock lock(mu_);
    ZUVI_RETURN_IF_ERROR(
        ctx.Wait(lock, cv_, [&] { return !queue_.empty() && !queue_.front().spooling; }));
    e = std::move(queue_.front());
    queue_.pop_front();
    held_ -= e.held;
    in_flight_ = e.bytes;
  }
  if (e.spooled.empty()) return std::move(e.snap);
  xc::Snapshot s = std::move(e.snap);
  if (base::Status back = spool_.TakeBack(s.parts, e.spooled); !back) {
    logger_.Warn("a part of a copy set aside on disk cannot be read back",
                 {{"copy", s.copy_id}, {"reason", back.error().message()}});
    std::vector<xc::Part> kept;
    for (size_t i = 0; i < s.parts.size(); ++i) {
      if (i < e.spooled.size() && !e.spooled[i].empty() && s.parts[i].data.empty()) {
        s.failed.push_back(s.parts[i].format);
      } else {
        kept.push_back(std::move(s.parts[i]));
      }
    }
    s.parts = std::move(kept);
  }
  return s;
}

void CaptureQueue::Done() {
  {
    std::lock_guard lock(mu_);
    in_flight_ = 0;
  }
  cv_.notify_all();
}

size_t CaptureQueue::HeldBytes() const {
  std::lock_guard lock(mu_);
  return held_;
}

// The newest waiting state still in memory while the bytes in flight pass the bound; the oldest
// is left, as it is the next taken in.
CaptureQueue::Entry* CaptureQueue::NewestToSpoolLocked() {
  if (held_ + in_flight_ <= bound_) return nullptr;
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
    const bool oldest = std::next(it) == queue_.rend();
    // The oldest stays while nothing is taken in: it is the next one taken.
    if (it->held > 0 && !it->stays && (!oldest || in_flight_ > 0)) return &*it;
  }
  return nullptr;
}

CaptureQueue::Entry* CaptureQueue::FindLocked(uint64_t seq) {
  for (Entry& e : queue_) {
    if (e.seq == seq) return &e;
  }
  return nullptr;
}

void CaptureQueue::Spool() {
  std::unique_lock lock(mu_);
  for (;;) {
    Entry* e = nullptr;
    cv_.wait(lock, [&] { return stopping_ || (e = NewestToSpoolLocked()) != nullptr; });
    if (stopping_) return;
    e->spooling = true;
    const uint64_t seq = e->seq;
    const std::string copy_id = e->snap.copy_id;
    std::vector<xc::Part> parts = std::move(e->snap.parts);
    lock.unlock();
    base::Result<std::vector<std::string>> paths = spool_.SetAside(parts);
    lock.lock();
    // Popped only once spooling ends, so the entry is still queued.
    Entry* back = FindLocked(seq);
    back->snap.parts = std::move(parts);
    back->spooling = false;
    if (paths) {
      back->spooled = std::move(*paths);
      held_ -= back->held;
      back->held = 0;
    } else {
      back->stays = true;  // not tried again; an older one may be set aside instead
      logger_.Warn("a copy waits in memory: it cannot be set aside on disk",
                   {{"copy", copy_id}, {"reason", paths.error().message()}});
    }
    cv_.notify_all();
  }
}

}  // namespace zuvi::daemon
