// Device store calls the engine makes while it holds its engine lock or the peer authority's
// lock, over a store of 1,000 trusted devices each with an authorised "builtin.p2p" binding:
// the trust-revision read (device and binding), the device-information report, receive
// admission's dedup lookup (over --dedup rows spread across the devices), and the
// devices-and-bindings listing that every peer-state push reads.
//
//   zuvi_devices_bench [--devices=1000] [--dedup=20000] [--runs=2000] [--dir=/tmp]
//
// Prints p50, p95 and the maximum in milliseconds; asserts nothing. The store is removed at exit.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/random.h"
#include "bench/history_bench_data.h"
#include "internal/store/store.h"

namespace {

using zuvi::bench::Time;
namespace store = zuvi::store;

int64_t Flag(int argc, char** argv, std::string_view name, int64_t def) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(prefix)) return std::stoll(std::string(a.substr(prefix.size())));
  }
  return def;
}

std::string StrFlag(int argc, char** argv, std::string_view name, std::string def) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(prefix)) return std::string(a.substr(prefix.size()));
  }
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t devices = Flag(argc, argv, "devices", 1000);
  const int64_t dedup_rows = Flag(argc, argv, "dedup", 20000);
  const int runs = static_cast<int>(Flag(argc, argv, "runs", 2000));
  const std::filesystem::path dir = std::filesystem::path(StrFlag(argc, argv, "dir", "/tmp")) /
                                    ("zuvi-devices-bench-" + zuvi::base::RandomHex(8));
  std::filesystem::create_directories(dir);
  auto db = store::Store::Open(dir / "zuvi.db");
  if (!db) {
    fmt::print(stderr, "open: {}\n", db.error().message());
    return 1;
  }
  std::vector<std::string> ids;
  std::vector<std::string> bindings;
  std::vector<int64_t> trust;
  for (int64_t i = 0; i < devices; ++i) {
    std::string id = zuvi::base::RandomHex(16);
    auto d = (*db)->AddDevice(id, zuvi::base::RandomBytes(32), "device " + std::to_string(i));
    auto t = d ? (*db)->TrustDevice(id, d->Revision) : decltype((*db)->TrustDevice(id, 0))();
    const std::vector<uint8_t> remote = {1, 2, 3};
    auto b = (*db)->AddBinding(zuvi::base::RandomHex(16), id, "builtin.p2p", remote);
    auto a = b ? (*db)->AuthorizeBinding(b->ID, b->Revision)
               : decltype((*db)->AuthorizeBinding("", 0))();
    if (!d || !t || !b || !a) {
      fmt::print(stderr, "setup of device {} failed\n", i);
      return 1;
    }
    // The revision the authority compares: the device's and the binding's, as stored now.
    auto dn = (*db)->GetDevice(id);
    auto bn = (*db)->InstanceBinding(id, "builtin.p2p");
    if (!dn || !bn) return 1;
    ids.push_back(id);
    bindings.push_back(bn->ID);
    trust.push_back(dn->Revision + bn->AuthRevision);
  }
  // Received transfers from every device, as admission records them, within the dedup lifetime.
  constexpr int64_t kNowMs = 1'800'000'000'000;
  constexpr int64_t kTTLMs = 168 * 60 * 60 * 1000;
  for (int64_t i = 0; i < dedup_rows; ++i) {
    store::Dedup d;
    d.Key = {ids[static_cast<size_t>(i) % ids.size()], "transfer-" + std::to_string(i), "text"};
    d.NowMs = kNowMs - kTTLMs / 2 + i;
    d.TTLMs = kTTLMs;
    d.Max = static_cast<int>(dedup_rows) + 1;
    if (!(*db)->PutDedup(d)) {
      fmt::print(stderr, "setup of dedup row {} failed\n", i);
      return 1;
    }
  }
  fmt::print("{} devices, {} dedup rows, {} runs each\n", devices, dedup_rows, runs);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
  std::uniform_int_distribution<int64_t> pick_row(0, std::max<int64_t>(0, dedup_rows - 1));

  Time("trust revision (device + binding)", runs, [&] {
    const size_t i = pick(rng);
    auto d = (*db)->GetDevice(ids[i]);
    auto b = (*db)->InstanceBinding(ids[i], "builtin.p2p");
    return static_cast<size_t>(d && b ? 1 : 0);
  });
  // Each report toggles that device's own system, so every call is a real change (a report that
  // matches what is stored changes no row).
  std::vector<bool> on_linux(ids.size(), false);
  Time("device information report", runs, [&] {
    const size_t i = pick(rng);
    on_linux[i] = !on_linux[i];
    auto r = (*db)->SetDeviceInfo(ids[i], bindings[i], static_cast<uint64_t>(trust[i]), "computer",
                                  on_linux[i] ? "linux" : "windows");
    return static_cast<size_t>(r && *r ? 1 : 0);
  });
  // Half the lookups find a recorded transfer, half a new one (the usual case for a fresh send);
  // the row count printed is the number found.
  bool seen_next = false;
  size_t found = 0;
  Time("receive admission dedup lookup", runs, [&] {
    seen_next = !seen_next;
    const int64_t row = pick_row(rng);
    const store::DedupKey key{ids[static_cast<size_t>(row) % ids.size()],
                              seen_next ? "transfer-" + std::to_string(row) : "new-transfer",
                              "text"};
    auto r = (*db)->LookupOrdinaryReceiveDedup(key, kNowMs, kTTLMs);
    if (r && r->Seen) ++found;
    return found;
  });
  Time("devices listing", std::max(1, runs / 20), [&] {
    auto all = (*db)->Devices();
    return all ? all->size() : 0;
  });
  Time("instance bindings", std::max(1, runs / 20), [&] {
    auto all = (*db)->InstanceBindings("builtin.p2p");
    return all ? all->size() : 0;
  });
  db->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
