// Test helpers of the X11 paste platform: a target window in another process (the target helper
// program), key events as the user's keyboard would send them, and a line reader over a child's
// output that waits with a time limit.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi::quickpanel::testing {

// A window of another process that prints what it pastes ("text <...>").
class TargetProcess {
 public:
  static std::unique_ptr<TargetProcess> Start(const platform::x11::testing::XvfbServer& server) {
    platform::SpawnOptions o;
    const char* bin = std::getenv("ZUVI_BIN_DIR");
    o.argv = {
        (bin == nullptr ? std::string("bin") : std::string(bin)) + "/zuvi_quickpanel_x11_target",
        server.display()};
    o.env = server.ChildEnv();
    auto p = platform::Spawn(o);
    if (!p) {
      ADD_FAILURE() << p.error().message();
      return nullptr;
    }
    std::unique_ptr<TargetProcess> t(new TargetProcess());
    t->proc_ = std::move(*p);
    t->reader_ = std::thread([raw = t.get()] { raw->ReadLines(); });
    std::string ready = t->NextLine();
    if (ready.rfind("ready ", 0) != 0) {
      ADD_FAILURE() << "target helper did not start: " << ready;
      return nullptr;
    }
    t->window_ = std::stoul(ready.substr(6));
    return t;
  }

  ~TargetProcess() {
    Kill();
    if (reader_.joinable()) reader_.join();
  }

  void Kill() {
    if (proc_ && !killed_) {
      killed_ = true;
      (void)proc_->Kill();
      (void)proc_->Wait();
    }
  }

  // The next line the helper printed; "" after 20 s without one (a paste goes through the X server
  // and the clipboard owner, which a loaded machine may hold back for seconds).
  std::string NextLine() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !lines_.empty() || eof_; })) {
      return "";
    }
    if (lines_.empty()) return "";
    std::string l = std::move(lines_.front());
    lines_.pop_front();
    return l;
  }

  unsigned long window() const { return window_; }
  int pid() const { return proc_->pid(); }

 private:
  TargetProcess() = default;
  void ReadLines() {
    std::string line;
    uint8_t c = 0;
    for (;;) {
      auto n = proc_->stdout_pipe().Read(std::span<uint8_t>(&c, 1));
      if (!n || *n == 0) break;
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
      line.clear();
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  std::unique_ptr<platform::Process> proc_;
  bool killed_ = false;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool eof_ = false;
  unsigned long window_ = 0;
};

}  // namespace zuvi::quickpanel::testing
