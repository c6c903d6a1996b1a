// The helper's cold start as a user meets it: duvi-rererid started in the background on a new
// profile whose setup is finished (as every start after the first finds it: before that the helper
// opens the setup wizard and starts no service), until the service it acquires answers on the
// profile's socket; then the helper is told to quit and the service it owns ends with it.
//
//   zuvi_helper_cold_start_bench [--runs=10] [--dir=/tmp]
//
// duvi-rererid and vazez are taken from the benchmark's own directory. Prints the median and the
// slowest run in milliseconds; fails when the service does not answer within 60 seconds.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "engine/climigration/state.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  zuvi::platform::SpawnOptions o;
  o.argv = argv;
  o.env = env;
  o.stderr_to_null = true;
  auto p = zuvi::platform::Spawn(o);
  if (!p) return -1;
  return (*p)->Wait().value_or(-1);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  fs::path parent = "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--runs=")) runs = std::max(1, std::atoi(a.c_str() + 7));
    if (a.starts_with("--dir=")) parent = a.substr(6);
  }
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path() / "duvi-rererid";
  const auto ctx = zuvi::base::Context::Background();
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const fs::path dir = parent / ("zuvi_helper_cold_start_bench_" + std::to_string(r));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    if (!zuvi::climigration::Write(dir.string(), {.status = "complete", .outcome = "fresh"})) {
      fmt::print(stderr, "run {}: cannot record the finished setup\n", r);
      return 1;
    }
    const std::string sock = (dir / "zuvi.sock").string();
    std::vector<std::string> env = {"ZUVI_HOME=" + dir.string(), "ZUVI_SOCK=" + sock,
                                    "HOME=" + dir.string(), "PATH=/usr/bin:/bin"};
    zuvi::api::Client client(sock);
    const auto start = std::chrono::steady_clock::now();
    if (Run({bin.string(), "--background"}, env) != 0) {
      fmt::print(stderr, "run {}: the background start failed\n", r);
      return 1;
    }
    auto [wait, cancel] = zuvi::base::WithTimeout(ctx, 60'000);
    while (!client.Service(ctx) && wait.SleepFor(1)) {
    }
    if (wait.Done()) {
      fmt::print(stderr, "run {}: no service answered within 60 s\n", r);
      (void)Run({bin.string(), "--role", "helper", "--command", "quit"}, env);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    (void)Run({bin.string(), "--role", "helper", "--command", "quit"}, env);
    auto [gone, stop] = zuvi::base::WithTimeout(ctx, 30'000);
    while (client.Service(ctx) && gone.SleepFor(10)) {
    }
    // The helper may still be closing its files when the service has gone.
    for (int tries = 0; tries < 50 && fs::exists(dir, ec); ++tries) {
      fs::remove_all(dir, ec);
      if (ec) (void)gone.SleepFor(20);
    }
  }
  std::sort(ms.begin(), ms.end());
  fmt::print(
      "helper cold start until the service answers: median {:.1f} ms, slowest {:.1f} ms "
      "({} runs)\n",
      ms[ms.size() / 2], ms.back(), ms.size());
  return 0;
}
