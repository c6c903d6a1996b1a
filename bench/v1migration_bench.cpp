// Throughput of the previous-version import: a 10,000-item fixture of mixed content (short and
// long text, HTML kept in blobs, images: PNG photos taken as they are and translucent TIFFs
// converted to PNG, file lists with a folder of non-ASCII names) imported into a fresh profile,
// and the verification walk of a rerun that finds everything imported. Reports items/s, MB/s of
// source content and the process's peak RSS. Every run checks the report.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/fs.h"
#include "engine/v1import/run.h"
#include "internal/imagepreview/imagepreview.h"
#include "internal/imagepreview/rgba_tiff_util.h"
#include "internal/v1migration/errors.h"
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

constexpr int kImageWidth = 320, kImageHeight = 240;

// A picture of gradients and noise that differs for every seed, translucent unless opaque.
imagepreview::Image Picture(int seed, bool opaque) {
  imagepreview::Image img{.width = kImageWidth, .height = kImageHeight, .rgba = {}};
  img.rgba.resize(size_t(kImageWidth) * kImageHeight * 4);
  uint32_t noise = 2166136261u ^ static_cast<uint32_t>(seed);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint8_t* p = img.Pixel(x, y);
      p[0] = static_cast<uint8_t>(x + seed);
      p[1] = static_cast<uint8_t>(y * 2 + (noise >> 30));
      p[2] = static_cast<uint8_t>((x ^ y) + (noise >> 31));
      p[3] = opaque ? 255 : static_cast<uint8_t>((x + y) % 256);
    }
  }
  return img;
}

fx::Bytes PNGPhoto(int seed) {
  auto png = imagepreview::EncodePNG(Picture(seed, true), int64_t{64} << 20);
  if (!png) std::abort();
  return std::move(*png);
}

fx::Bytes TranslucentTIFF(const std::string& dir, int seed) {
  const std::string path = dir + "/picture.tif";
  if (!imagepreview::testing::WriteRGBATIFF(path, Picture(seed, false), EXTRASAMPLE_UNASSALPHA)) {
    std::abort();
  }
  auto bytes = base::ReadFile(path, int64_t{64} << 20);
  if (!bytes) std::abort();
  return fx::Bytes(bytes->begin(), bytes->end());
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
          if (i % 8 == 2) {
            e.reps = {{.mime = "image/png", .data = PNGPhoto(i), .in_blob = true}};
          } else {
            e.reps = {
                {.mime = "image/tiff", .data = TranslucentTIFF(dir.path(), i), .in_blob = true}};
          }
          break;
        default:
          e.category = "file";
          e.files = {{.original = "/p/项目资料" + std::to_string(i),
                      .root = "项目资料",
                      .directory = true},
                     {.original = "/p/项目资料" + std::to_string(i) + "/说明.txt",
                      .root = "项目资料",
                      .relative = "说明.txt",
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

// Starts the peak resident set afresh, so that it measures the run and not the fixture's making:
// the freed fixture is handed back to the system first. On a kernel without the reset the peak
// includes the fixture.
void ResetPeakRSS() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The process's peak resident set (VmHWM of /proc/self/status), in MiB.
void PeakRSS(benchmark::State& state) {
  auto status = base::ReadFile("/proc/self/status", 1 << 16);
  if (!status) return;
  const size_t at = status->find("VmHWM:");
  if (at == std::string::npos) return;
  state.counters["peak_rss_mib"] = std::strtod(status->c_str() + at + 6, nullptr) / 1024.0;
}

// Items/s and MB/s (10^6 bytes) of source content over the whole run, and the peak RSS.
void Throughput(benchmark::State& state, const Built& b) {
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * b.bytes);
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * b.bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["source_MB"] = static_cast<double>(b.bytes) / 1e6;
  PeakRSS(state);
}

// One fresh profile per iteration: the import and the verification walk that ends every run.
void BM_ImportAndVerify(benchmark::State& state) {
  Dir dir;
  const Built& b = Fixture();
  auto src = Open(b);
  ResetPeakRSS();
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
  Throughput(state, b);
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
  ResetPeakRSS();
  for (auto _ : state) {
    Report r;
    auto st = Run(base::Context::Background(), *src, target, {}, r);
    if (!st || r.status != "complete" || r.skipped != kItems || r.verified != kItems) {
      state.SkipWithError("verification incomplete");
      break;
    }
  }
  Throughput(state, b);
}
BENCHMARK(BM_VerifyRerun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zuvi::v1migration

BENCHMARK_MAIN();
