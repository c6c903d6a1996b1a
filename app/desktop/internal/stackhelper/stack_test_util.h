// Fakes for the coordinator's tests: history reader, clipboard applier, paste platform, key
// registrar, interceptor, a main-thread runner that the test drains, and a harness wiring them to
// a coordinator on a manual clock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/internal/quickpanel/errors.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "base/clock.h"

namespace zuvi::stackhelper::testing {

// Items by ID; the preview is the text. Unknown IDs fail to load.
class FakeReader final : public HistoryReader {
 public:
  void Add(const std::string& id, const std::string& text, std::string kind = "text") {
    std::lock_guard lock(mu_);
    api::HistoryItem item;
    item.id = id;
    item.kind = std::move(kind);
    item.total_bytes = static_cast<int64_t>(text.size());
    items_[id] = {item, text};
  }
  base::Result<api::HistoryItem> GetHistory(const base::Context&, std::string_view id) override {
    std::lock_guard lock(mu_);
    loads_.push_back(std::string(id));
    auto it = items_.find(std::string(id));
    if (it == items_.end()) return base::Err("history item not found");
    return it->second.first;
  }
  base::Result<std::string> HistoryPreview(const base::Context&,
                                           const api::HistoryItem& item) override {
    std::lock_guard lock(mu_);
    return items_.at(item.id).second;
  }
  std::vector<std::string> loads() {
    std::lock_guard lock(mu_);
    return loads_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<api::HistoryItem, std::string>> items_;
  std::vector<std::string> loads_;
};

// The clipboard holds the last applied mark until Overwrite (the user copied something else).
class FakeApplier final : public ClipboardApplier {
 public:
  base::Result<std::string> Apply(const base::Context&, const api::Client*, std::string_view id,
                                  bool) override {
    std::lock_guard lock(mu_);
    applied_.push_back(std::string(id));
    if (fail) return base::Err(*fail);
    current_ = "mark-" + std::to_string(applied_.size());
    return current_;
  }
  bool Matches(std::string_view mark) override {
    std::lock_guard lock(mu_);
    return mark == current_;
  }
  void Overwrite() {
    std::lock_guard lock(mu_);
    current_ = "someone else";
  }
  std::vector<std::string> applied() {
    std::lock_guard lock(mu_);
    return applied_;
  }
  std::optional<base::Error> fail;

 private:
  std::mutex mu_;
  std::vector<std::string> applied_;
  std::string current_;
};

// Records which thread each call ran on; Ready answers from a script (then true).
class FakePlatform final : public quickpanel::Platform, public quickpanel::DirectPaster {
 public:
  base::Result<quickpanel::Target> Capture() override {
    Record("capture");
    if (capture_error) return base::Err(*capture_error);
    return quickpanel::Target{42, 7, 1, "target"};
  }
  base::Status Check(const quickpanel::Target&) override {
    std::lock_guard lock(mu_);
    threads_.push_back(std::this_thread::get_id());
    return {};
  }
  base::Status Activate(const quickpanel::Target&) override { return {}; }
  bool OwnsForeground() override { return false; }
  base::Result<bool> Ready(const quickpanel::Target&) override {
    std::lock_guard lock(mu_);
    threads_.push_back(std::this_thread::get_id());
    ++ready_calls;
    if (!ready_script.empty()) {
      bool r = ready_script.front();
      ready_script.pop_front();
      return r;
    }
    return !never_ready;
  }
  base::Status Paste(const quickpanel::Target&) override {
    Record("paste");
    return {};
  }
  // Whether the intercepted V is up: from direct_script, then !v_held.
  base::Result<bool> DirectReady(const quickpanel::Target&) override {
    std::lock_guard lock(mu_);
    threads_.push_back(std::this_thread::get_id());
    ++direct_ready_calls;
    if (!direct_script.empty()) {
      bool r = direct_script.front();
      direct_script.pop_front();
      return r;
    }
    return !v_held;
  }
  base::Status PasteDirect(const quickpanel::Target&) override {
    Record("paste_direct");
    return {};
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Whether every call that touches the display (capture, check, readiness, keystroke) ran on
  // thread id.
  bool AllOn(std::thread::id id) {
    std::lock_guard lock(mu_);
    for (auto t : threads_) {
      if (t != id) return false;
    }
    return true;
  }

  std::deque<bool> ready_script;
  bool never_ready = false;
  int ready_calls = 0;
  std::deque<bool> direct_script;
  bool v_held = false;
  int direct_ready_calls = 0;
  std::optional<base::Error> capture_error;

 private:
  void Record(const std::string& what) {
    std::lock_guard lock(mu_);
    calls_.push_back(what);
    threads_.push_back(std::this_thread::get_id());
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

// Logs every call as "+key" or "-key"; on_call runs after each, as a press arriving between the
// registrar's calls would.
class FakeRegistrar final : public ShortcutRegistrar {
 public:
  base::Status Register(std::string_view key, std::function<void()> fn) override {
    ++register_calls;
    log.push_back("+" + std::string(key));
    if (refuse.count(std::string(key)) > 0) return base::Err("key taken");
    keys[std::string(key)] = std::move(fn);
    if (on_call) on_call();
    return {};
  }
  void Unregister(std::string_view key) override {
    log.push_back("-" + std::string(key));
    keys.erase(std::string(key));
    if (on_call) on_call();
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> out;
    for (const auto& [k, fn] : keys) out.push_back(k);
    return out;
  }
  std::map<std::string, std::function<void()>> keys;
  std::set<std::string> refuse;
  int register_calls = 0;
  std::vector<std::string> log;
  std::function<void()> on_call;
};

// Posted functions run only when the test drains them, on the test's thread.
class FakeRunner {
 public:
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  // Runs queued tasks (also those queued meanwhile) until none is left.
  size_t Drain() {
    size_t n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return n;
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      fn();
      ++n;
    }
  }
  size_t pending() {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }
  // Runs f on a thread of its own while this thread serves as the main thread; returns f's result
  // once it ended, after running what it posted.
  template <typename F>
  auto RunBeside(F f) -> decltype(f()) {
    bool done = false;
    decltype(f()) result{};
    std::thread worker([&] {
      auto r = f();
      {
        std::lock_guard lock(mu_);
        result = std::move(r);
        done = true;
      }
      cv_.notify_all();
    });
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done || !tasks_.empty(); });
        if (tasks_.empty()) break;
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      fn();
    }
    worker.join();
    Drain();
    return result;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

struct Harness {
  explicit Harness(std::function<void(Options&)> tune = {}) {
    Options o;
    o.history = reader;
    o.clipboard = applier;
    o.platform = platform;
    o.registrar = registrar;
    o.clock = &clock;
    o.main_thread = [this](std::function<void()> fn) { runner.Post(std::move(fn)); };
    o.spawn = [this](std::function<void()> fn) {
      std::lock_guard lock(mu);
      spawned.push_back(std::move(fn));
    };
    o.pause = [this](const base::Context&, int64_t ms) -> base::Status {
      if (on_pause) on_pause();
      clock.Advance(ms);
      return {};
    };
    o.interceptor = [this](std::function<void()> on_press) -> base::Result<std::function<void()>> {
      ++intercept_installs;
      if (intercept_error) return base::Err("hook refused");
      intercept_press = std::move(on_press);
      return std::function<void()>([this] {
        intercept_press = nullptr;
        ++intercept_removals;
      });
    };
    o.settings = [this] {
      std::lock_guard lock(mu);
      return settings;
    };
    o.on_change = [this](const Snapshot& s) {
      std::lock_guard lock(mu);
      changes.push_back(s);
    };
    if (tune) tune(o);
    stack = Coordinator::New(std::move(o));
  }
  size_t change_count() {
    std::lock_guard lock(mu);
    return changes.size();
  }
  // One copied history ID, reported by the service and taken by the intake.
  void Copy(const std::string& id) {
    stack->Observe({"history", "", id, 0});
    stack->HandleQueued(base::Context::Background());
    runner.Drain();
  }
  // Runs the paste functions that were spawned, each beside the drained main thread.
  void RunSpawned() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (spawned.empty()) return;
        fn = std::move(spawned.front());
        spawned.erase(spawned.begin());
      }
      runner.RunBeside([&] {
        fn();
        return 0;
      });
    }
  }
  base::Status Paste() {
    return runner.RunBeside([&] { return stack->PasteCurrent(base::Context::Background()); });
  }
  Snapshot Started(std::vector<std::string> ids, std::string mode = "") {
    Snapshot s = stack->Start(base::Context::Background(), mode, ids);
    runner.Drain();
    return s;
  }

  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
  std::shared_ptr<FakeApplier> applier = std::make_shared<FakeApplier>();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<FakeRegistrar> registrar = std::make_shared<FakeRegistrar>();
  base::ManualClock clock;
  FakeRunner runner;
  std::function<void()> on_pause;
  std::function<void()> intercept_press;
  int intercept_installs = 0;
  int intercept_removals = 0;
  bool intercept_error = false;
  std::mutex mu;
  StackSettings settings;
  std::vector<Snapshot> changes;
  std::vector<std::function<void()>> spawned;
  std::shared_ptr<Coordinator> stack;
};

}  // namespace zuvi::stackhelper::testing
