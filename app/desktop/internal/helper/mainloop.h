// The helper's main loop: the one thread on which its native work runs (the ready hook, tray and
// notification updates, login registration). Other threads post work to it and may wait for a
// result. Quit ends the loop; the will-quit handlers then run in registration order, then the
// finished handlers.
//
// Thread safety: Post, Quit and Invoke may be called from any thread; the handlers are registered
// before Run or from tasks on the loop thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/sync.h"

namespace zuvi::helper {

class MainLoop {
 public:
  // Queues fn for the loop thread; dropped once the loop has ended.
  void Post(std::function<void()> fn);
  void Quit();
  // Runs the posted tasks until Quit, then the quit handlers.
  void Run();
  void OnWillQuit(std::function<void()> fn);
  void OnFinished(std::function<void()> fn);

  // Runs fn on the loop thread and waits for its result, or for ctx to end (nullopt).
  template <typename T>
  std::optional<T> Invoke(const base::Context& ctx, std::function<T()> fn) {
    auto slot = std::make_shared<base::Chan<T>>(1);
    Post([slot, fn = std::move(fn)] {
      T v = fn();
      (void)slot->TrySend(v);
    });
    base::Result<T> got = slot->Receive(ctx);
    if (!got) return std::nullopt;
    return std::move(*got);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  bool quitting_ = false;                    // guarded by mu_
  bool ended_ = false;                       // guarded by mu_
  std::vector<std::function<void()>> will_quit_;
  std::vector<std::function<void()>> finished_;
};

}  // namespace zuvi::helper
