// Small fakes and helpers for the engine's own tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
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
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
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
      std::lock_guard<std::mutex> lock(mu);
      pushes.push_back(state);
      entered = true;
    }
    cv.notify_all();
    if (hold_ != nullptr) hold_->Wait();
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mu);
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

// Records message names.
class NameLogger final : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel, std::string_view message, std::span<const base::LogAttr>) override {
    std::lock_guard<std::mutex> lock(mu_);
    names_.emplace_back(message);
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

inline std::string CodeOf(const base::Status& st) {
  return st ? std::string() : ErrorOf(st.error()).code;
}
template <typename T>
std::string CodeOf(const base::Result<T>& r) {
  return r ? std::string() : ErrorOf(r.error()).code;
}
inline std::string MessageOf(const base::Error& err) { return ErrorOf(err).message; }

}  // namespace zuvi::engine::testing
