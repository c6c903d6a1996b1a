// The process plugin host over the test plugin, a real child over real pipes: plugin.process
// calls per second through a processor proxy, and MB/s of an action pulling a 64 MiB part.
// Compare with the raw RPC figures of plugin_rpc_bench.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "internal/pluginproc/process_plugin.h"
#include "platform/host.h"
#include "plugin/plugin_json.h"

namespace zuvi::pluginproc {
namespace {

constexpr int64_t kPartBytes = 64 << 20;

std::string Sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), {});
  uint8_t d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  return base::EncodeHex(std::span<const uint8_t>(d, n));
}

struct NullHost final : plugin::Host {
  void Notify(const base::Context&, std::string_view) override {}
};

std::unique_ptr<plugin::Plugin> Launch(std::vector<std::string> caps, const std::string& extra) {
  const std::string bin =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zuvi_testplugin";
  plugin::Spec declared;
  declared.id = "bench.proc";
  declared.version = "1.0.0";
  declared.api_version = 1;
  declared.capabilities = std::move(caps);
  const std::string scenario =
      std::filesystem::temp_directory_path() /
      ("zuvi_pluginproc_bench_" + std::to_string(platform::CurrentPid()) + ".json");
  std::ofstream(scenario) << "{\"spec\":" << *base::json::Marshal(declared) << extra << "}";
  Spec spec;
  spec.path = bin;
  spec.sha256 = Sha256(bin);
  spec.args = {scenario};
  spec.expected = declared;
  Options o;
  o.process_timeout_ms = 5000;
  o.action_timeout_ms = 60000;
  std::unique_ptr<plugin::Plugin> p = New(std::move(spec), std::move(o));
  static NullHost host;
  const base::Context bg = base::Context::Background();
  if (!p->Init(bg, host, {}) || !p->Start(bg)) p.reset();
  std::filesystem::remove(scenario);
  return p;
}

class Ctx final : public plugin::ProcessContext {
 public:
  std::string Event() const override { return "clipboard.captured"; }
  plugin::Item Item() const override {
    plugin::Item item;
    item.id = "item";
    item.type = "text";
    item.text = "some copied text";
    item.origin.kind = "local_system";
    return item;
  }
  plugin::Policy Policy() const override { return {}; }
  base::Status AddTag(std::string_view) override { return {}; }
  base::Status RemoveTag(std::string_view) override { return {}; }
  base::Status SetPersist(bool) override { return {}; }
  base::Status SetSync(bool) override { return {}; }
  base::Status SetExpire(std::chrono::nanoseconds) override { return {}; }
};

void BM_ProcessCall(benchmark::State& state) {
  std::unique_ptr<plugin::Plugin> p = Launch({"processor"}, R"(,"tags":["bench"])");
  if (!p) {
    state.SkipWithError("the test plugin did not start");
    return;
  }
  auto& proc = dynamic_cast<plugin::Processor&>(*p);
  const base::Context bg = base::Context::Background();
  Ctx pc;
  for (auto _ : state) {
    base::Status st = proc.Process(bg, pc);
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessCall)->UseRealTime();

class Zeros final : public base::Reader {
 public:
  explicit Zeros(int64_t n) : left_(n) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (left_ == 0) return base::Err(base::kErrEOF);
    const size_t n = std::min<size_t>(buf.size(), static_cast<size_t>(left_));
    std::memset(buf.data(), 0, n);
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t left_;
};

class PartAction final : public plugin::ActionContext, public plugin::ActionSource {
 public:
  std::string Action() const override { return "count"; }
  plugin::Item Item() const override {
    plugin::Item item;
    item.id = "item";
    item.type = "files";
    item.origin.kind = "local_system";
    return item;
  }
  base::Status SetText(std::string t) override {
    text = std::move(t);
    return {};
  }
  base::Status OpenURL(std::string_view) override { return {}; }
  base::Status SetNotice(std::string_view) override { return {}; }
  base::Status ExportFile(const plugin::ExportFileSpec&) override { return {}; }
  plugin::ActionSource* Source() override { return this; }
  std::vector<plugin::ActionPart> Parts() const override {
    return {plugin::ActionPart{"application/octet-stream", true, "big.bin", kPartBytes}};
  }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, int64_t) override {
    return plugin::PartReader(std::make_unique<Zeros>(kPartBytes));
  }
  std::string text;
};

void BM_ActionPartStream(benchmark::State& state) {
  std::unique_ptr<plugin::Plugin> p = Launch({"action"}, R"(,"action":{"read_parts":true})");
  if (!p) {
    state.SkipWithError("the test plugin did not start");
    return;
  }
  auto& actor = dynamic_cast<plugin::Actor&>(*p);
  const base::Context bg = base::Context::Background();
  for (auto _ : state) {
    PartAction ac;
    base::Status st = actor.Run(bg, ac);
    if (!st || ac.text != std::to_string(kPartBytes)) {
      state.SkipWithError(st ? "short part" : st.error().message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kPartBytes);
}
BENCHMARK(BM_ActionPartStream)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvi::pluginproc

BENCHMARK_MAIN();
