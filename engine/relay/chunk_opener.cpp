#include "engine/relay/chunk_opener.h"

#include <utility>

namespace zuvi::engine::relay {

ChunkOpener::~ChunkOpener() {
  Wait();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ChunkOpener::Hand(int64_t index, std::string sealed, int64_t took_ns) {
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return busy_ < 0; });
    if (failure_) return false;
    busy_ = index;
    next_ = Job{index, std::move(sealed), took_ns};
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  cv_.notify_all();
  return true;
}

void ChunkOpener::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return busy_ < 0; });
}

std::string ChunkOpener::Spare() {
  std::lock_guard lock(mu_);
  return std::exchange(spare_, {});
}

int64_t ChunkOpener::busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

std::optional<base::Error> ChunkOpener::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

void ChunkOpener::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return next_.has_value() || stop_; });
    if (!next_) return;
    Job job = std::move(*next_);
    next_.reset();
    lock.unlock();
    base::Status st = open_(job.index, job.sealed, job.took_ns);
    job.sealed.clear();
    lock.lock();
    spare_ = std::move(job.sealed);
    if (!st && !failure_) failure_ = std::move(st).error();
    busy_ = -1;
    cv_.notify_all();
  }
}

}  // namespace zuvi::engine::relay
