#include "internal/relayserver/background_worker.h"

#include <cstdio>

namespace zuvi::relay {
namespace {

// After a pass that failed: the next is tried this much later.
constexpr int64_t kRetryMs = 1000;

}  // namespace

BackgroundWorker::BackgroundWorker(std::string what, Pass pass)
    : what_(std::move(what)), pass_(std::move(pass)) {
  std::tie(ctx_, stop_) = base::WithCancel(base::Context::Background());
  thread_ = std::thread([this] { Run(); });
}

BackgroundWorker::~BackgroundWorker() {
  stop_();
  thread_.join();
}

void BackgroundWorker::Wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  cv_.notify_one();
}

void BackgroundWorker::Run() {
  // The error last said, so that a cause that lasts is said once, not each second.
  std::string said;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (!ctx_.Wait(lock, cv_, [&] { return woken_; })) return;
      woken_ = false;
    }
    base::Result<bool> more = pass_(ctx_);
    if (ctx_.Done()) return;
    if (more) {
      said.clear();
      if (*more) Wake();
      continue;
    }
    if (more.error().message() != said) {
      said = more.error().message();
      std::fprintf(stderr, "zuvi-relay: %s: %s (tried again each second)\n", what_.c_str(),
                   said.c_str());
    }
    if (!ctx_.SleepFor(kRetryMs)) return;
    Wake();
  }
}

}  // namespace zuvi::relay
