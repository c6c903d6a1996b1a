// Throughput of the previous-version import: a 10,000-item fixture of mixed content (short and
// long text, HTML kept in blobs, PNG images, file lists with a folder) imported into a fresh
// profile, and the verification walk of a rerun that finds everything imported. Reports items/s,
// bytes/s of source content and the process's peak RSS. Every run checks the report.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/fs.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/run/run.h"
#include "internal/v1migration/source.h"
#include "internal/v1migration/v1fixture/fixture.h"

namespace zuvi::v1migration {
namespace {

namespace fx = v1fixture;

// 10,000 items unless ZUVI_V1_BENCH_ITEMS says otherwise (a quick check of the bench itself).
const int kItems = [] {
  const char* n = std::getenv("ZUVI_V1_BENCH_ITEMS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 10000;
}();

class Dir {
 public:
  Dir() {
    const char* base = std::getenv("ZUVI_BENCH_DIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/zuvi-v1-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Dir() { (void)base::RemoveAll(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A minimal valid 1x1 RGBA PNG.
fx::Bytes TinyPNG() {
  static const uint8_t kPNG[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
      0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return fx::Bytes(std::begin(kPNG), std::end(kPNG));
}

struct Built {
  fx::Written written;
  std::string passphrase;
  int64_t bytes = 0;
};

// Writes the fixture once per process into a directory kept until exit: the bench measures
// reading and importing, not writing.
const Built& Fixture() {
  static const Dir dir;
  static const Built built = [&] {
    fx::Fixture f;
    f.layout = fx::Layout::kV3;
    f.tags = {{"t1", "work"}, {"t2", "home"}};
    Built b;
    const fx::Bytes png = TinyPNG();
    for (int i = 0; i < kItems; ++i) {
      fx::Entry e;
      e.id = "e" + std::to_string(i);
      e.created_ms = e.active_ms = 1000 + i;
      switch (i % 4) {
        case 0:
          e.reps = {{.mime = "text/plain", .data = fx::B("item " + std::to_string(i))}};
          e.tag_ids = {"t1"};
          break;
        case 1:
          e.reps = {
              {.mime = "text/html",
               .data = fx::B("<p>" + std::string(4096, static_cast<char>('a' + i % 26)) + "</p>"),
               .in_blob = true},
              {.mime = "text/plain", .data = fx::B(std::string(4096, 'a'))}};
          e.favorite = true;
          break;
        case 2:
          e.category = "image";
          e.reps = {{.mime = "image/png", .data = png, .in_blob = true}};
          break;
        default:
          e.category = "file";
          e.files = {{.original = "/p/d" + std::to_string(i), .root = "d", .directory = true},
                     {.original = "/p/d" + std::to_string(i) + "/a.txt",
                      .root = "d",
                      .relative = "a.txt",
                      .blob = fx::B(std::string(2048, 'f'))},
                     {.original = "/p/r" + std::to_string(i) + ".txt",
                      .blob = fx::B(std::string(1024, 'r'))}};
          e.tag_ids = {"t2"};
          break;
      }
      for (const auto& r : e.reps) b.bytes += static_cast<int64_t>(r.data.size());
      for (const auto& file : e.files) {
        if (file.blob) b.bytes += static_cast<int64_t>(file.blob->size());
      }
      f.entries.push_back(std::move(e));
    }
    auto w = fx::Write(f, dir.path() + "/source");
    if (!w) std::abort();
    b.written = std::move(*w);
    b.passphrase = f.passphrase;
    return b;
  }();
  return built;
}

CredentialReader Reader(const fx::Written& w) {
  return [store = w.store](std::string_view, std::string_view name) -> base::Result<SecretBytes> {
    auto it = store.find(std::string(name));
    if (it == store.end()) return base::Err(CredentialFailureError("not found"));
    return SecretBytes(std::span<const uint8_t>(it->second));
  };
}

std::unique_ptr<Source> Open(const Built& b) {
  auto pass = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.passphrase.data()),
                                       b.passphrase.size());
  auto src = Source::Open(base::Context::Background(), b.written.root, "riraderidide", pass,
                          Reader(b.written));
  if (!src) std::abort();
  return std::move(*src);
}

// The process's peak resident set (VmHWM of /proc/self/status), in MiB.
void PeakRSS(benchmark::State& state) {
  auto status = base::ReadFile("/proc/self/status", 1 << 16);
  if (!status) return;
  const size_t at = status->find("VmHWM:");
  if (at == std::string::npos) return;
  state.counters["peak_rss_mib"] = std::strtod(status->c_str() + at + 6, nullptr) / 1024.0;
}

// One fresh profile per iteration: the import and the verification walk that ends every run.
void BM_ImportAndVerify(benchmark::State& state) {
  Dir dir;
  const Built& b = Fixture();
  auto src = Open(b);
  int n = 0;
  for (auto _ : state) {
    const std::string target = dir.path() + "/profile" + std::to_string(++n) + "/data";
    Report r;
    auto st = Run(base::Context::Background(), *src, target, {}, r);
    if (!st || r.status != "complete" || r.imported != kItems || r.verified != kItems) {
      state.SkipWithError("import incomplete");
      break;
    }
    state.PauseTiming();
    (void)base::RemoveAll(dir.path() + "/profile" + std::to_string(n));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * b.bytes);
  PeakRSS(state);
}
BENCHMARK(BM_ImportAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rerun over an imported profile: every record is found imported and verified again.
void BM_VerifyRerun(benchmark::State& state) {
  Dir dir;
  const Built& b = Fixture();
  auto src = Open(b);
  const std::string target = dir.path() + "/profile/data";
  Report first;
  if (!Run(base::Context::Background(), *src, target, {}, first) || first.status != "complete") {
    state.SkipWithError("first import failed");
    return;
  }
  for (auto _ : state) {
    Report r;
    auto st = Run(base::Context::Background(), *src, target, {}, r);
    if (!st || r.status != "complete" || r.skipped != kItems || r.verified != kItems) {
      state.SkipWithError("verification incomplete");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * b.bytes);
  PeakRSS(state);
}
BENCHMARK(BM_VerifyRerun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zuvi::v1migration

BENCHMARK_MAIN();
