#include "internal/relayserver/sync_group.h"

#include "base/fs.h"

namespace zuvi::relay {

SyncGroup::SyncGroup(Flush flush) : flush_(std::move(flush)) {}

base::Status SyncGroup::FlushPath(const std::string& path) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::File::Open(path, base::OpenMode::kRead));
  return f.Sync();
}

base::Status SyncGroup::Sync(std::string_view path) {
  std::unique_lock lock(mu_);
  if (!next_) next_ = std::make_shared<Round>();
  const std::shared_ptr<Round> mine = next_;
  mine->paths.emplace(path);
  while (!mine->done) {
    if (running_) {
      cv_.wait(lock);
      continue;
    }
    // No round runs, so none took this request yet: its round starts now, after its write.
    running_ = true;
    const std::shared_ptr<Round> round = std::move(next_);
    next_.reset();
    lock.unlock();
    base::Status status;
    for (const std::string& p : round->paths) {
      if (base::Status st = flush_(p); !st && status) status = std::move(st);
    }
    lock.lock();
    round->status = std::move(status);
    round->done = true;
    running_ = false;
    cv_.notify_all();
  }
  return mine->status;
}

}  // namespace zuvi::relay
