// Test fixture: launches the test plugin executable with a scenario file in a temporary
// directory and joins the child's pipes into a ByteStream. Launch gives nullptr when
// ZUVI_BIN_DIR is not set (the test then skips); Reap waits a bounded time for the plugin to end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/random.h"
#include "platform/process.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/pipe_stream.h"

namespace zuvi::plugin::rpc::testing {

// The host side of a child's pipes.
class ChildStream final : public PipeStream {
 public:
  explicit ChildStream(platform::Process& p) : PipeStream(p.shared_stdout(), p.shared_stdin()) {}
};

class TestPluginTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::Process> Launch(const std::string& scenario) {
    const char* bin = std::getenv("ZUVI_BIN_DIR");
    if (bin == nullptr) return nullptr;
    dir_ = std::filesystem::temp_directory_path() /
           ("zuvi_testplugin_" + base::RandomHex(8) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    const std::filesystem::path file = dir_ / "scenario.json";
    std::ofstream(file) << scenario;
    auto p = platform::Spawn({{std::string(bin) + "/zuvi_testplugin", file.string()}, {}});
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    return p ? std::move(*p) : nullptr;
  }
  // The plugin's exit code once it ended by itself within limit_ms; one still running then is
  // killed, and the test fails.
  static base::Result<int> Reap(platform::Process& p, int64_t limit_ms = 60'000) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), limit_ms);
    if (base::Status ended = p.WaitExited(ctx); !ended) {
      ADD_FAILURE() << "the test plugin did not end within " << limit_ms << " ms";
      (void)p.Kill();
    }
    return p.Wait();
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

}  // namespace zuvi::plugin::rpc::testing
