#include "app/service/internal/daemon/capture_queue.h"

#include <iterator>
#include <utility>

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

CaptureQueue::~CaptureQueue() { Close(); }

void CaptureQueue::Close() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  spooler_.join();
  std::deque<Entry> left;
  std::string in_flight;
  std::string reading;
  {
    std::lock_guard lock(mu_);
    left.swap(queue_);
    held_ = 0;
    in_flight = std::exchange(in_flight_key_, {});
    reading = std::exchange(reading_key_, {});
  }
  // A stop is no crash: the copies being read and taken in are not left marked either.
  spool_.Unmark(in_flight);
  spool_.Unmark(reading);
  for (const Entry& e : left) {
    if (e.on_disk) spool_.Discard(e.spooled);
    spool_.Unmark(e.key);
  }
  if (!left.empty()) {
    logger_.Warn("copies waiting to be taken in were dropped: the clipboard closed first",
                 {{"copies", static_cast<int64_t>(left.size())}});
  }
}

void CaptureQueue::SetNoRoomHandler(std::function<void()> on_no_room) {
  std::lock_guard lock(mu_);
  on_no_room_ = std::move(on_no_room);
}

// A mark for a state; the reason when none could be written.
base::Result<std::string> CaptureQueue::MarkOne() {
  std::string reading;
  {
    std::lock_guard lock(mu_);
    reading = std::exchange(reading_key_, {});
  }
  if (!reading.empty()) return reading;
  return spool_.Mark();
}

void CaptureQueue::MarkReading() {
  base::Result<std::string> key = spool_.Mark();
  if (!key) {
    logger_.Warn("a copy being read is not marked on disk: a crash would lose it unlogged",
                 {{"reason", key.error().message()}});
  }
  std::string stale;
  {
    std::lock_guard lock(mu_);
    stale = std::exchange(reading_key_, key ? *key : std::string());
  }
  spool_.Unmark(stale);
}

void CaptureQueue::ForgetReading() {
  std::string key;
  {
    std::lock_guard lock(mu_);
    key = std::exchange(reading_key_, {});
  }
  spool_.Unmark(key);
}

void CaptureQueue::Push(xc::Snapshot s) {
  // Marked before it waits, so that a crash while it is in memory still counts it.
  base::Result<std::string> key = MarkOne();
  if (!key) {
    logger_.Warn("a copy waiting in memory is not marked on disk: a crash would lose it unlogged",
                 {{"copy", s.copy_id}, {"reason", key.error().message()}});
  }
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopping_ || !BehindLocked(); });
    if (stopping_) {
      lock.unlock();
      if (key) spool_.Unmark(*key);
      logger_.Warn("a copy was dropped: the clipboard closed first", {{"copy", s.copy_id}});
      return;
    }
    Entry e;
    e.seq = ++next_seq_;
    if (key) e.key = std::move(*key);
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
    ZUVI_RETURN_IF_ERROR(ctx.Wait(
        lock, cv_, [&] { return stopping_ || (!queue_.empty() && !queue_.front().spooling); }));
    if (stopping_) return base::Err(base::Error("the clipboard is closed"));
    e = std::move(queue_.front());
    queue_.pop_front();
    held_ -= e.held;
    in_flight_ = e.bytes;
    in_flight_key_ = e.key;
  }
  cv_.notify_all();
  if (!e.on_disk) return std::move(e.snap);
  xc::Snapshot s = std::move(e.snap);
  if (base::Status back = spool_.TakeBack(s.parts, e.spooled); !back) {
    logger_.Warn("a part of a copy set aside on disk cannot be read back",
                 {{"copy", s.copy_id}, {"reason", back.error().message()}});
    std::vector<xc::Part> kept;
    for (size_t i = 0; i < s.parts.size(); ++i) {
      if (i < e.spooled.paths.size() && !e.spooled.paths[i].empty() && s.parts[i].data.empty()) {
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
  std::string key;
  {
    std::lock_guard lock(mu_);
    in_flight_ = 0;
    key = std::exchange(in_flight_key_, {});
  }
  cv_.notify_all();
  spool_.Unmark(key);
}

size_t CaptureQueue::HeldBytes() const {
  std::lock_guard lock(mu_);
  return held_;
}

size_t CaptureQueue::Waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

bool CaptureQueue::BehindLocked() {
  for (const Entry& e : queue_) {
    if (e.spooling) return true;
  }
  return NewestToSpoolLocked() != nullptr;
}

// The newest waiting state still in memory while the bytes in flight pass the bound; the oldest
// is left, as it is the next taken in.
CaptureQueue::Entry* CaptureQueue::NewestToSpoolLocked() {
  if (held_ + in_flight_ <= bound_) return nullptr;
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
    const bool oldest = std::next(it) == queue_.rend();
    // The oldest stays while nothing is taken in: it is the next one taken.
    if (it->held > 0 && !it->spooling && (!oldest || in_flight_ > 0)) return &*it;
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
    const std::string key = e->key;
    const std::string copy_id = e->snap.copy_id;
    // The copies that stay in memory are taken in first, into the history on the spool's disk:
    // their bytes must still find room there.
    const uint64_t stay = held_ - e->held + in_flight_;
    std::vector<xc::Part> parts = std::move(e->snap.parts);
    lock.unlock();
    base::Result<SpooledCopy> set = spool_.SetAside(parts, stay, key);
    lock.lock();
    // Popped only once spooling ends, so the entry is still queued.
    Entry* back = FindLocked(seq);
    held_ -= back->held;
    back->held = 0;
    back->spooling = false;
    if (set) {
      back->snap.parts = std::move(parts);
      back->spooled = std::move(*set);
      back->on_disk = true;
    } else {
      // The memory bound holds whatever the disk does: the newest copy goes, the older ones stay.
      std::erase_if(queue_, [&](const Entry& q) { return q.seq == seq; });
    }
    cv_.notify_all();
    if (!set) {
      const std::function<void()> no_room =
          set.error().Is(kErrSpoolNoRoom) ? on_no_room_ : std::function<void()>();
      lock.unlock();
      logger_.Warn(
          "a copy was not taken in: the copies before it fill the memory it could wait in, and it "
          "cannot wait on disk",
          {{"copy", copy_id}, {"reason", set.error().message()}});
      std::vector<xc::Part>().swap(parts);
      spool_.Unmark(key);
      if (no_room) no_room();
      lock.lock();
    }
  }
}

}  // namespace zuvi::daemon
