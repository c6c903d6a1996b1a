// What the benchmarks that run a real vazez share: a profile seeded with the benchmark history
// before the service starts, and the service started as a child process on the profile's socket.
//
//   auto dir = zuvi::bench::FreshDir(parent / "zuvi_x_bench");
//   zuvi::bench::SeedHistory(dir, 100000);               // before the service starts
//   zuvi::bench::Service svc = zuvi::bench::Service::Start(exe, dir);
//
// Thread safety: none needed (single-threaded benchmark mains).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "bench/bench_engine.h"
#include "bench/history_bench_data.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace zuvi::bench {

namespace fs = std::filesystem;

// The benchmark history's item n has this ID.
inline std::string BenchItemID(int64_t n) { return fmt::format("{:032x}", n); }

// Writes the benchmark history of `items` items into the profile at dir, through the engine in
// migration mode (nothing else runs), item n under BenchItemID(n); `tags(n)` adds tags to item n.
// Returns false after printing what failed.
inline bool SeedHistory(const fs::path& dir, int64_t items,
                        const std::function<std::vector<std::string>(int64_t)>& tags = {}) {
  const auto ctx = base::Context::Background();
  std::unique_ptr<engine::Engine> created = OpenBenchEngine(dir);
  if (!created) return false;
  store::Store& st = created->core().storage->Db();
  base::Result<int64_t> inserted = int64_t{0};
  if (!tags) {
    inserted = InsertBenchHistory(st, items, BenchItemID);
  } else {
    std::mt19937_64 rng(42);
    for (int64_t n = 0; n < items && inserted; ++n) {
      store::HistoryItem item = MakeItem(n, rng, BenchItemID(n));
      for (std::string& t : tags(n)) item.Tags.push_back(std::move(t));
      if (auto r = st.InsertHistory(item); !r) inserted = base::Err(std::move(r).error());
    }
  }
  (void)created->Close(ctx);
  if (!inserted) {
    fmt::print(stderr, "insert: {}\n", inserted.error().message());
    return false;
  }
  return true;
}

// The settings of a profile holding a seeded benchmark history: no peer channel, and no cleanup
// of the seeded items (they are years old, and the retention would delete them at the start).
inline constexpr std::string_view kSeededProfileConfig =
    "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n[history]\nauto_cleanup = false\n";

// A profile at seed holding the benchmark history of `items` items (tags as SeedHistory takes
// them) with kSeededProfileConfig: seeded afresh unless reuse finds a complete seed of that size
// there. Returns false after printing what failed.
inline bool SeedProfileOnce(const fs::path& seed, int64_t items, bool reuse,
                            const std::function<std::vector<std::string>(int64_t)>& tags = {}) {
  const std::string marker = (seed / "bench-seeded-items").string();
  const std::string count = std::to_string(items);
  if (reuse && base::ReadFile(marker, 64).value_or("") == count) return true;
  FreshDir(seed);
  if (!base::AtomicReplace((seed / "config.toml").string(), kSeededProfileConfig)) return false;
  const auto t0 = std::chrono::steady_clock::now();
  if (!SeedHistory(seed, items, tags)) return false;
  fmt::print("seeded {} items in {:.1f} s\n", items,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return static_cast<bool>(base::AtomicReplace(marker, count));
}

// A fresh working copy at dir of the profile at seed, for a run that changes it.
inline void CopyProfile(const fs::path& seed, const fs::path& dir) {
  fs::remove_all(dir);
  fs::copy(seed, dir, fs::copy_options::recursive);
}

// A vazez child process on the profile dir, its socket in dir; stopped through the local API
// and waited for when it goes.
class Service {
 public:
  // Starts exe on dir with env added to the profile's variables and waits up to 30 s until the
  // service answers as that child; an empty Service (ok() false) after printing what failed.
  static Service Start(const fs::path& exe, const fs::path& dir,
                       const std::vector<std::string>& env = {}) {
    Service s;
    const auto ctx = base::Context::Background();
    s.socket_ = (dir / "zuvi.sock").string();
    platform::SpawnOptions spawn;
    spawn.argv = {exe.string()};
    spawn.env = {"ZUVI_HOME=" + dir.string(), "ZUVI_SOCK=" + s.socket_, "HOME=" + dir.string()};
    spawn.env.insert(spawn.env.end(), env.begin(), env.end());
    auto spawned = platform::Spawn(spawn);
    if (!spawned) {
      fmt::print(stderr, "spawn: {}\n", spawned.error().message());
      return s;
    }
    s.proc_ = std::move(*spawned);
    api::Client client(s.socket_);
    for (int i = 0; i < 30'000; ++i) {
      auto inst = client.Service(ctx);
      if (inst.ok() && inst->pid == s.proc_->pid()) {
        s.id_ = inst->id;
        return s;
      }
      (void)ctx.SleepFor(1);
    }
    fmt::print(stderr, "vazez did not start\n");
    return s;
  }

  Service() = default;
  Service(Service&&) = default;
  Service& operator=(Service&&) = default;
  ~Service() { Stop(); }

  bool ok() const { return !id_.empty(); }
  const std::string& id() const { return id_; }
  const std::string& socket() const { return socket_; }

  void Stop() {
    if (!proc_) return;
    const auto ctx = base::Context::Background();
    if (!id_.empty()) (void)api::Client(socket_).StopService(ctx, id_);
    (void)proc_->Wait();
    proc_.reset();
  }

 private:
  std::string socket_, id_;
  std::unique_ptr<platform::Process> proc_;
};

// The profile at dir with the benchmark history of `items` items (`tags` as for SeedHistory) and
// kSeededProfileConfig. reuse: keep what an earlier call seeded there when it was this many items
// (a marker file written once a seed is complete says how many), else seed afresh. False after
// printing what failed.
inline bool SeededProfile(const fs::path& dir, int64_t items, bool reuse,
                          const std::function<std::vector<std::string>(int64_t)>& tags = {}) {
  const fs::path seeded = dir / "bench-seeded-items";
  const std::string count = std::to_string(items);
  const std::string config = (dir / "config.toml").string();
  if (reuse && base::ReadFile(seeded.string(), 64).value_or("") == count) {
    fmt::print("reusing the history seeded in {}\n", dir.string());
    return static_cast<bool>(base::AtomicReplace(config, kSeededProfileConfig));
  }
  FreshDir(dir);
  return base::AtomicReplace(config, kSeededProfileConfig) && SeedHistory(dir, items, tags) &&
         base::AtomicReplace(seeded.string(), count);
}

// How many items the service on socket holds (-1 when it does not say).
inline int64_t HeldItems(const std::string& socket) {
  api::Client client(socket);
  auto counts =
      client.CountHistorySearches(base::Context::Background(), {base::json::Value::Object({})});
  return counts.ok() && counts->counts.size() == 1 ? counts->counts[0] : -1;
}

// Starts exe on the seeded profile at dir as Service::Start does, and checks that the service
// holds all `items` seeded there; an empty Service after printing what failed.
inline Service StartSeeded(const fs::path& exe, const fs::path& dir, int64_t items) {
  Service service = Service::Start(exe, dir);
  if (!service.ok()) return service;
  if (const int64_t held = HeldItems(service.socket()); held != items) {
    fmt::print(stderr, "the service holds {} of the {} items seeded in {}; run without --reuse\n",
               held, items, dir.string());
    return Service();
  }
  return service;
}

// A profile's config.toml that keeps the peer channel off: services of other runs on this
// machine would otherwise find this one and ask to pair.
inline bool WritePrivateConfig(const fs::path& dir) {
  return static_cast<bool>(base::AtomicReplace(
      (dir / "config.toml").string(), "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n"));
}

}  // namespace zuvi::bench
