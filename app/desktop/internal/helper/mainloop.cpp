#include "app/desktop/internal/helper/mainloop.h"

namespace zuvi::helper {

void MainLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    tasks_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void MainLoop::Quit() {
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
  }
  cv_.notify_all();
}

void MainLoop::OnWillQuit(std::function<void()> fn) { will_quit_.push_back(std::move(fn)); }
void MainLoop::OnFinished(std::function<void()> fn) { finished_.push_back(std::move(fn)); }

void MainLoop::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return quitting_ || !tasks_.empty(); });
    if (tasks_.empty()) break;  // quitting with nothing queued
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  lock.unlock();
  for (size_t i = 0; i < will_quit_.size(); ++i) will_quit_[i]();
  for (size_t i = 0; i < finished_.size(); ++i) finished_[i]();
  lock.lock();
  ended_ = true;
  tasks_.clear();
}

}  // namespace zuvi::helper
