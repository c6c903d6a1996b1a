// Fakes of the device and peer neighbours for the engine's tests: a device directory the test
// fills (devices, a pairing code, a failing store), peer backends whose probes the test scripts,
// and a LAN resume sweeper; the fakes share an optional call log so a test can check the order of
// calls across neighbours.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "engine/core/error.h"
#include "engine/neighbours.h"

namespace zuvi::engine::testing {

// Lines of calls across fakes, oldest first; Wait blocks until a line appears.
class CallLog {
 public:
  void Add(std::string line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Blocks until line was added `times` times.
  void Wait(const std::string& line, int times = 1) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return std::count(lines_.begin(), lines_.end(), line) >= times; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A trusted device with one binding on backend "peer.a".
inline Device TestDevice(std::string id, std::string trust = "trusted") {
  Device d;
  d.id = std::move(id);
  d.reported_name = "laptop of " + d.id;
  d.fingerprint = "ABCD-EF01";
  d.trust = std::move(trust);
  d.revision = 2;
  d.updated_ms = 1'700'000'000'000;
  DeviceBinding b;
  b.id = std::string(32, 'a');
  b.instance_id = "peer.a";
  b.state = "authorized";
  b.sync_enabled = true;
  b.policy = {"bidirectional", "bidirectional", "bidirectional"};
  b.revision = 1;
  b.connection = "connected";
  d.bindings.push_back(std::move(b));
  return d;
}

// Devices the test sets; everything is read under the fake's own lock, never the engine's.
class FakeDeviceDirectory final : public DeviceDirectory {
 public:
  explicit FakeDeviceDirectory(CallLog* log = nullptr) : log_(log) {}

  base::Result<std::optional<DeviceRecord>> LoadDevice(std::string_view id) override {
    std::lock_guard lock(mu_);
    if (load_error_) return base::Err(*load_error_);
    for (const Device& d : stored_) {
      if (d.id == id) return std::optional<DeviceRecord>(DeviceRecord{d.id, d.trust});
    }
    return std::optional<DeviceRecord>{};
  }
  base::Result<std::vector<Device>> DeviceList() override {
    std::lock_guard lock(mu_);
    ++lists_;
    if (list_error_) return base::Err(*list_error_);
    std::vector<Device> out;
    for (const Device& d : stored_) {
      if (d.trust != "revoked") out.push_back(d);
    }
    return out;
  }
  PairingCodeState PairingCodeLocked(int64_t now_ms) override {
    std::lock_guard lock(mu_);
    if (code_expires_ms_ == 0 || now_ms >= code_expires_ms_) return {};
    return {true, code_expires_ms_};
  }
  void RetryCandidates() override {
    {
      std::lock_guard lock(mu_);
      ++retries_;
    }
    if (log_ != nullptr) log_->Add("RetryCandidates");
  }

  // Every stored device, revoked ones included (the list leaves those out).
  void Set(std::vector<Device> stored) {
    std::lock_guard lock(mu_);
    stored_ = std::move(stored);
  }
  void FailLoad(base::Error err) {
    std::lock_guard lock(mu_);
    load_error_ = std::move(err);
  }
  // Every later list fails with err (nullopt: lists succeed again).
  void FailList(std::optional<base::Error> err) {
    std::lock_guard lock(mu_);
    list_error_ = std::move(err);
  }
  // A pairing code live until expires_ms (0: none).
  void SetCode(int64_t expires_ms) {
    std::lock_guard lock(mu_);
    code_expires_ms_ = expires_ms;
  }
  int lists() {
    std::lock_guard lock(mu_);
    return lists_;
  }
  int retries() {
    std::lock_guard lock(mu_);
    return retries_;
  }

 private:
  CallLog* log_;
  std::mutex mu_;
  std::vector<Device> stored_;
  std::optional<base::Error> load_error_;
  std::optional<base::Error> list_error_;
  int64_t code_expires_ms_ = 0;
  int lists_ = 0;
  int retries_ = 0;
};

// Records every sweep of the LAN resume directory.
class FakeLanResume final : public LanResumeSweeper {
 public:
  explicit FakeLanResume(CallLog* log) : log_(log) {}
  base::Status Sweep(const std::string& resume_dir) override {
    log_->Add("Sweep " + resume_dir);
    return {};
  }

 private:
  CallLog* log_;
};

}  // namespace zuvi::engine::testing
