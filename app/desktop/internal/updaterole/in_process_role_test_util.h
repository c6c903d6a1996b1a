// The update role with its window, run on a thread of the test's own process (which becomes the
// role's UI thread), and asked over the role pipe like any other caller asks it.
//
// Thread safety: one test thread drives it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/updaterole/window_role.h"
#include "base/sync.h"

namespace zuvi::updaterole::testing {

class InProcessRole {
 public:
  static constexpr int64_t kWaitMs = 30'000;

  InProcessRole() = default;
  ~InProcessRole() { Quit(); }
  InProcessRole(const InProcessRole&) = delete;
  InProcessRole& operator=(const InProcessRole&) = delete;

  // Runs the role with options (its profile is options.update.dir) until it quits.
  void Start(const WindowRoleOptions& options, WindowAppFactory make_app) {
    dir_ = options.update.dir;
    ended_ = std::make_shared<base::Event>();
    taken_ = std::make_shared<base::Event>();
    thread_ = std::thread(
        [this, options, make_app = std::move(make_app), ended = ended_, taken = taken_] {
          // The application is made once the role is taken.
          result_ = RunWindowRole(options, [&]() {
            taken->Set();
            return make_app();
          });
          ended->Set();
        });
  }
  bool ended() const { return ended_ != nullptr && ended_->IsSet(); }
  // Waits until the role has returned.
  bool WaitEnded() {
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
    return ended_ != nullptr && ended_->Wait(c).has_value();
  }
  // Sends command once the role is taken (a role that ended before answers nothing).
  base::Status Send(std::string_view command) {
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
    while (!taken_->IsSet() && !ended()) {
      auto [step, stop] = base::WithTimeout(c, 10);
      if (base::Status st = taken_->Wait(step); !st && c.Done()) return st;
    }
    return desktopprocess::Call(c, dir_, "update", command, std::nullopt, nullptr);
  }
  // The role's result, once it has returned.
  base::Status Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  // Asks a role still running to quit, and waits for it.
  void Quit() {
    if (!thread_.joinable()) return;
    if (!ended()) (void)Send("quit");
    thread_.join();
  }

 private:
  std::string dir_;
  std::thread thread_;
  base::Status result_;                 // written before ended_ is set
  std::shared_ptr<base::Event> ended_;  // the role's thread has returned
  std::shared_ptr<base::Event> taken_;  // the role is this process's
};

}  // namespace zuvi::updaterole::testing
