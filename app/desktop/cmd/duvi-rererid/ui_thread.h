// The gui role's way onto its UI thread from the role pipe's and the session's threads: post a
// function, or run one there and wait for it. A wait ends without running the function once the
// role's context has ended (the loop may no longer run), so no caller waits for a loop that is
// gone and no function runs after its caller gave up.
//
// Thread safety: every method may be called from any thread; MarkCurrent once, on the UI thread,
// before other threads use the object.
#pragma once

#include <functional>
#include <thread>

#include "base/context.h"

namespace zuvi::desktopcli {

class UiThread {
 public:
  using PostFn = std::function<void(std::function<void()> fn)>;
  UiThread(PostFn post, base::Context alive) : post_(std::move(post)), alive_(std::move(alive)) {}

  void MarkCurrent() { ui_ = std::this_thread::get_id(); }
  bool OnUiThread() const { return std::this_thread::get_id() == ui_; }
  void Post(std::function<void()> fn) { post_(std::move(fn)); }
  // Runs fn on the UI thread (at once when called there) and returns once it ran, or without
  // running it when the role's context ends first.
  void RunAndWait(const std::function<void()>& fn);

 private:
  PostFn post_;
  base::Context alive_;
  std::thread::id ui_;
};

}  // namespace zuvi::desktopcli
