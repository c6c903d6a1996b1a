// Small fakes and helpers for the engine's own tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "base/log.h"
#include "engine/core.h"
#include "engine/engine.h"

namespace zuvi::engine::testing {

// A private temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zuvi-engine-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Sub(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A gate that blocks callers until opened.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Peer backends that count pushes and can hold them until released.
class FakePeers final : public PeerBackends {
 public:
  FakePeers(bool generations, Latch* hold) : generations_(generations), hold_(hold) {}
  bool Any() const override { return true; }
  bool SupportsRuntimeGeneration() const override { return generations_; }
  void SyncPeerStates(const PeerRunState& state) override {
    {
      std::lock_guard lock(mu);
      pushes.push_back(state);
      entered = true;
    }
    cv.notify_all();
    if (hold_ != nullptr) hold_->Wait();
  }
  void WaitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return entered; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<PeerRunState> pushes;
  bool entered = false;

 private:
  bool generations_;
  Latch* hold_;
};

// A log call as one line: "message key=value ...", a value that is not text shown as "?".
inline std::string LogLine(std::string_view message, std::span<const base::LogAttr> attrs) {
  std::string line(message);
  for (const base::LogAttr& a : attrs) {
    const auto* text = std::get_if<std::string_view>(&a.value);
    line += " " + std::string(a.key) + "=" + (text ? std::string(*text) : "?");
  }
  return line;
}

// Records message names.
class NameLogger final : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel, std::string_view message, std::span<const base::LogAttr>) override {
    std::lock_guard lock(mu_);
    names_.emplace_back(message);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

// Makes an engine from `options` into `out`, and starts it when asked. On failure the result says
// which step failed and why; `out` keeps an engine that was made but did not start.
inline ::testing::AssertionResult OpenEngine(const base::Context& ctx, Options options,
                                             std::unique_ptr<Engine>& out, bool start = false) {
  auto made = Engine::New(ctx, std::move(options));
  if (!made) return ::testing::AssertionFailure() << "New: " << made.error().message();
  out = std::move(*made);
  if (!start) return ::testing::AssertionSuccess();
  if (base::Status st = out->Start(ctx); !st) {
    return ::testing::AssertionFailure() << "Start: " << st.error().message();
  }
  return ::testing::AssertionSuccess();
}

// The engine a test fixture works on: `ASSERT_TRUE(engine_.Open(ctx_, std::move(o)))` in the setup,
// `engine_.Close(ctx_)` in TearDown, and `engine_->` in the tests. Close fails the test when the
// engine does not close cleanly. Close answers the same outcome every time it is called, so a test
// may close the engine itself and leave it here; one that makes Close fail on purpose reset()s it
// after checking the failure.
class FixtureEngine {
 public:
  [[nodiscard]] ::testing::AssertionResult Open(const base::Context& ctx, Options options,
                                                bool start = false) {
    return OpenEngine(ctx, std::move(options), engine_, start);
  }
  // Closes and drops the engine; nothing when there is none.
  void Close(const base::Context& ctx) {
    if (!engine_) return;
    const base::Status st = engine_->Close(ctx);
    EXPECT_TRUE(st) << "Close: " << st.error().message();
    engine_.reset();
  }
  // Drops the engine without checking its Close (its destructor still closes it).
  void reset() { engine_.reset(); }

  Engine* operator->() const { return engine_.get(); }
  Engine& operator*() const { return *engine_; }
  explicit operator bool() const { return engine_ != nullptr; }

 private:
  std::unique_ptr<Engine> engine_;
};

// Applies fn to the engine's current settings and stores the result at their revision.
[[nodiscard]] inline ::testing::AssertionResult UpdateSettingsWith(
    Engine& engine, const base::Context& ctx, const std::function<void(Settings&)>& fn) {
  base::Result<State> st = engine.GetState(ctx);
  if (!st) return ::testing::AssertionFailure() << "GetState: " << st.error().message();
  UpdateSettingsRequest req;
  req.expected_revision = st->settings.revision;
  req.value = st->settings.value;
  fn(req.value);
  auto done = engine.UpdateSettings(ctx, req);
  if (!done) return ::testing::AssertionFailure() << "UpdateSettings: " << done.error().message();
  return ::testing::AssertionSuccess();
}

// A lease on `text` imported as one plain-text representation; "" (and a test failure) when the
// import fails.
inline std::string ImportTextLease(Engine& engine, const base::Context& ctx,
                                   std::string_view text) {
  base::BytesReader reader(text);
  ContentInput in;
  in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
  auto h = engine.ImportContent(ctx, in);
  EXPECT_TRUE(h) << (h ? "" : h.error().message());
  return h ? h->lease_id : "";
}

inline std::string CodeOf(const base::Status& st) {
  return st ? std::string() : ErrorOf(st.error()).code;
}
template <typename T>
std::string CodeOf(const base::Result<T>& r) {
  return r ? std::string() : ErrorOf(r.error()).code;
}
inline std::string MessageOf(const base::Error& err) { return ErrorOf(err).message; }
inline std::string MessageOf(const base::Status& st) {
  return st ? std::string() : ErrorOf(st.error()).message;
}

}  // namespace zuvi::engine::testing
