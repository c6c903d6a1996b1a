// Test fixture: proxies over the test plugin executable, each with its own scenario file in a
// temporary directory. Tests skip when ZUVI_BIN_DIR is not set.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "internal/pluginproc/process_plugin.h"
#include "platform/host.h"
#include "plugin/plugin_json.h"

namespace zuvi::pluginproc::testing {

// Reads the file in one go: a sanitized executable is tens of megabytes, which a stream iterator
// took seconds to read a character at a time.
inline std::string FileSha256(const std::string& path) {
  const std::string data = base::ReadFile(path, size_t{1} << 30).value_or(std::string());
  uint8_t d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  return base::EncodeHex(std::span<const uint8_t>(d, n));
}

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// True while pid names a live process (a zombie counts as gone).
inline bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls a condition that no event announces (a process ending, the supervisor reacting).
inline bool Eventually(const std::function<bool()>& cond, int64_t limit_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

inline plugin::Item TextItem(std::string text) {
  plugin::Item item;
  item.id = "item-1";
  item.type = "text";
  item.text = std::move(text);
  item.origin.kind = "local_system";
  return item;
}

// A processing context that records every change made to it.
class FakeProcessContext final : public plugin::ProcessContext {
 public:
  std::string Event() const override { return "clipboard.captured"; }
  plugin::Item Item() const override { return item; }
  plugin::Policy Policy() const override { return policy; }
  base::Status AddTag(std::string_view t) override {
    changes.push_back("add " + std::string(t));
    return {};
  }
  base::Status RemoveTag(std::string_view t) override {
    changes.push_back("remove " + std::string(t));
    return {};
  }
  base::Status SetPersist(bool v) override {
    changes.push_back(std::string("persist ") + (v ? "on" : "off"));
    return {};
  }
  base::Status SetSync(bool v) override {
    changes.push_back(std::string("sync ") + (v ? "on" : "off"));
    return {};
  }
  base::Status SetExpire(std::chrono::nanoseconds d) override {
    changes.push_back(
        "expire " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    return {};
  }
  plugin::Item item = TextItem("hello");
  plugin::Policy policy;
  std::vector<std::string> changes;
};

class RecordingHost final : public plugin::Host {
 public:
  void Notify(const base::Context&, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mu);
    messages.emplace_back(message);
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ZUVI_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    bin_ = std::string(bin) + "/zuvi_testplugin";
    static std::string pin = FileSha256(bin_);
    pin_ = pin;
    dir_ = std::filesystem::temp_directory_path() /
           ("zuvi_pluginproc_" + std::to_string(platform::CurrentPid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static plugin::Spec Declared(std::vector<std::string> capabilities) {
    plugin::Spec s;
    s.id = "test.proc";
    s.version = "1.0.0";
    s.api_version = 1;
    s.capabilities = std::move(capabilities);
    return s;
  }

  // A process spec whose plugin announces announced (default: expected) and otherwise behaves
  // as extra (JSON members after "spec", starting with a comma) says.
  Spec MakeSpec(const plugin::Spec& expected, const std::string& extra = "",
                const plugin::Spec* announced = nullptr) {
    const std::string file = (dir_ / ("scenario" + std::to_string(++files_) + ".json")).string();
    base::Result<std::string> spec = base::json::Marshal(announced ? *announced : expected);
    EXPECT_TRUE(spec);
    std::ofstream(file) << "{\"spec\":" << *spec << extra << "}";
    Spec s;
    s.path = bin_;
    s.sha256 = pin_;
    s.args = {file};
    s.expected = expected;
    return s;
  }

  static Options Quick() {
    Options o;
    o.backoff_ms = {5};
    o.process_timeout_ms = 5000;  // sanitizer builds on a shared machine are slow
    o.stop_timeout_ms = 2000;
    return o;
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string bin_;
  std::string pin_;
  std::filesystem::path dir_;
  int files_ = 0;
  RecordingHost host_;
};

inline ProcessPlugin& Proc(plugin::Plugin& p) { return dynamic_cast<ProcessPlugin&>(p); }

}  // namespace zuvi::pluginproc::testing
