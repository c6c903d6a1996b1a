// Two engines on one machine with their relay coordinators on a zuvi-relay over loopback TLS,
// trusting each other but without a peer session, so that everything A sends to B goes through
// the relay:
//  - the time from a short text committed on A to the history item on B (median, p90);
//  - a file of --mb MB (or, with --gb, 1 GB as files of at most 100 MB, the largest transfer the
//    relay takes) from its commit on A (once imported) to its commit in B's history, against a raw
//    HTTPS upload and download of the same number of bytes, in chunk-sized requests over one
//    kept-alive connection, to the same kind of server (the relay's own HTTP listener, same TLS) in
//    the same run; the ratio of the two;
//  - the CPU time of the process per GB while only the sender works (B's relay off: sealing,
//    create, chunk uploads, the relay's side of them) and while only the receiver works (B's
//    relay on again: listing, downloads, opening, staging, commit);
//  - the peak resident memory the transfers added.
//
//   zuvi_relay_bench [--runs=30] [--mb=50] [--gb]
//
// The engines' shared clock follows the real one here. The files' bytes are made as they are
// read, so the bench itself holds none of them. Prints the figures; exits 1 when a transfer did
// not arrive.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "bench/clock_follower.h"
#include "engine/relay/relay_send_test_util.h"
#include "engine/relay/routes.h"
#include "internal/procmetrics/procmetrics.h"
#include "internal/relayclient/test_certificates.h"
#include "internal/relayserver/http_server.h"
#include "platform/host.h"

namespace zuvi {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int64_t kChunk = int64_t{1} << 20;
// The largest file one relay transfer carries with room for the header and the chunks' tags.
constexpr int64_t kLargestFile = 100'000'000;

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds of the whole process so far.
double ProcessCpu() { return procmetrics::ReadPIDSnapshot(platform::CurrentPid()).cpu_time; }

// A line "Name:   N kB" of /proc/self/status, in bytes; -1 when missing.
int64_t StatusBytes(std::string_view name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::atoll(line.c_str() + name.size() + 1) * 1024;
    }
  }
  return -1;
}

// The relay's threads carry this name (a thread takes its creator's), the engines' threads
// another, so that the engines' CPU time can be told from the relay's in one process.
constexpr char kRelayThreads[] = "zrelay";
constexpr char kEngineThreads[] = "engines";
// The clock's follower. (The main thread keeps the engines' name: the engines start threads of
// their own from the calls it makes.)
constexpr char kBenchThreads[] = "bench";

// Names the calling thread.
void NameThread(const char* name) { std::ofstream("/proc/thread-self/comm") << name; }

// CPU seconds of the live threads named name.
double ThreadsCpu(std::string_view name) {
  double sum = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    // The first field: nanoseconds on a CPU.
    int64_t ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    sum += static_cast<double>(ns) / 1e9;
  }
  return sum;
}

// CPU seconds of the calling thread.
double OwnCpu() {
  int64_t ns = 0;
  std::ifstream("/proc/thread-self/schedstat") >> ns;
  return static_cast<double>(ns) / 1e9;
}

// What the main thread spent polling the engines for a result.
double waiting_cpu = 0;

// The engines' CPU seconds so far: the process's less the relay's and the follower's live threads'
// and the main thread's polling. A relay thread that ended counts as the engines', so the figure
// errs on the high side.
double EngineCpu() {
  return ProcessCpu() - ThreadsCpu(kRelayThreads) - ThreadsCpu(kBenchThreads) - waiting_cpu;
}

// Sets the peak resident size back to the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// n bytes of a repeating pattern that differs per file, made as they are read.
class PatternReader final : public base::Reader {
 public:
  PatternReader(int64_t n, uint8_t seed) : left_(n), seed_(seed) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    if (left_ == 0) return base::Err(base::Error(base::kErrEOF));
    const size_t n =
        static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buf.size())));
    for (size_t i = 0; i < n; ++i) {
      buf[i] = static_cast<uint8_t>((pos_ + i) * 131 + seed_);
    }
    pos_ += n;
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t left_;
  uint64_t pos_ = 0;
  uint8_t seed_;
};

// The test authority added to the system's bundle, which the clients trust as a device does.
std::optional<std::string> MakeBundle(const std::filesystem::path& certs) {
  auto system = base::ReadFile("/etc/ssl/certs/ca-certificates.crt", 16 << 20);
  auto ca = base::ReadFile((certs / "ca.pem").string(), 1 << 20);
  const std::string bundle = (certs / "bundle.pem").string();
  if (!ca || !base::AtomicReplace(bundle, (system ? *system + "\n" : "") + *ca))
    return std::nullopt;
  return bundle;
}

class BenchPair final : public engine::relay::testing::RelayPair {
 public:
  BenchPair(const std::filesystem::path& certs, const std::string& bundle) {
    tls_cert_ = (certs / "server.pem").string();
    tls_key_ = (certs / "server.key").string();
    ca_file_ = bundle;
  }
  void TestBody() override {}
  void ServerStarted() override { NameThread(kEngineThreads); }

  bool Up(int64_t file_cap) {
    follower_.emplace(clock_, [] { NameThread(kBenchThreads); });
    NameThread(kRelayThreads);
    SetUp();
    if (HasFatalFailure() || !server_ || !a_.db().GetRelayRoute(b_.self())) return false;
    // B's profile again, once it carries the new cap.
    return TakeLargeFiles(file_cap);
  }
  void Down() {
    TearDown();
    follower_.reset();
  }

  // B's relay on or off, keeping its cap (a lower one would register A again first).
  bool ReceiverRelay(bool on) {
    if (!EnableRelay(b_, on, engine::relay::kLargestRelayMaxBytes)) return false;
    return engine::relay::testing::Eventually(
        [&] { return b_coord_->SnapshotClient().has_value() == on; }, 60'000);
  }

  // Imports content into A's store: the lease to commit, or empty.
  std::string Import(const engine::ContentInput& in) {
    auto h = a_.engine->ImportContent(ctx_, in);
    if (!h) fmt::print(stderr, "relay bench: not imported: {}\n", h.error().message());
    return h ? h->lease_id : "";
  }

  // Commits an imported lease on A; the operation, empty when it was refused.
  std::string CommitLease(const std::string& lease, engine::SubmissionResult* r) {
    engine::CommitRequest req;
    req.request_id = "bench-" + std::to_string(++sent_);
    req.lease_id = lease;
    *r = {};
    if (lease.empty() || !a_.engine->CommitContent(ctx_, req, r)) r->operation_id.clear();
    return Explained(*r);
  }

  // Commits content on A; the operation, empty when it was refused.
  std::string Send(engine::ContentInput in, engine::SubmissionResult* r) {
    return CommitLease(Import(in), r);
  }

  // The operation of r, after saying why there is none.
  static std::string Explained(const engine::SubmissionResult& r) {
    if (r.operation_id.empty()) {
      fmt::print(stderr, "relay bench: not sent: {} {} {}\n", r.phase, r.sync_disposition,
                 r.error        ? r.error->Text()
                 : r.sync_error ? r.sync_error->Text()
                                : "");
    }
    return r.operation_id;
  }

  // Waits until B's history holds more than before items from A.
  bool Arrived(size_t before, Steady::time_point began, int64_t limit_s,
               const engine::SubmissionResult& r) {
    const double cpu = OwnCpu();
    struct Count {
      double cpu;
      ~Count() { waiting_cpu += OwnCpu() - cpu; }
    } count{cpu};
    while (HistoryOfBFromA() <= before) {
      if (Steady::now() - began > std::chrono::seconds(limit_s)) {
        Explain(r);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits until A's one target settled as sent (relay stored).
  bool Stored(Steady::time_point began, int64_t limit_s, const engine::SubmissionResult& r) {
    const double cpu = OwnCpu();
    struct Count {
      double cpu;
      ~Count() { waiting_cpu += OwnCpu() - cpu; }
    } count{cpu};
    while (true) {
      const engine::Operation op = Op(r);
      if (!op.targets.empty() && op.targets[0].state == "sent") return true;
      if (!op.targets.empty() && op.targets[0].state == "failed") break;
      if (Steady::now() - began > std::chrono::seconds(limit_s)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Explain(r);
    return false;
  }

  // Commits content on A and waits until B's history holds one more item from A; nullopt when
  // it did not arrive.
  std::optional<Steady::duration> Deliver(engine::ContentInput in, int64_t limit_s = 20) {
    const size_t before = HistoryOfBFromA();
    const auto began = Steady::now();
    engine::SubmissionResult r;
    if (Send(std::move(in), &r).empty() || !Arrived(before, began, limit_s, r)) {
      return std::nullopt;
    }
    return Steady::now() - began;
  }

  using RelayPair::HistoryOfBFromA;

 private:
  void Explain(const engine::SubmissionResult& r) {
    for (const auto& t : Op(r).targets) {
      fmt::print(stderr, "relay bench: {} {} {}\n", t.target_id, t.state,
                 t.error ? t.error->Text() : "");
    }
  }

  // Moves the shared manual clock with the real one, so the engines' timers run as they would.
  std::optional<bench::ClockFollower> follower_;
  int sent_ = 0;
};

// The raw side: the relay's HTTP listener with the same certificate, taking chunk-sized PUTs
// (read whole and written to a file that is flushed to the disk after every 4 MiB, the durability
// the relay gives its chunks) and answering GETs with a chunk's worth of bytes from a file, sent
// through the listener's one buffer as a plain HTTPS file server sends it (and as the relay sends
// its chunks), so that no answer copies the body into memory of its own first.
// The raw uploads' file: bodies are appended and flushed to the disk once 4 MiB are unflushed.
class UploadSink {
 public:
  explicit UploadSink(base::File f) : file_(std::move(f)) {}
  bool Take(std::string_view body) {
    std::lock_guard lock(mu_);
    if (!file_.Write(base::AsBytes(body))) return false;
    unflushed_ += static_cast<int64_t>(body.size());
    if (unflushed_ < kFlushEvery) return true;
    unflushed_ = 0;
    return static_cast<bool>(file_.Sync());
  }

 private:
  static constexpr int64_t kFlushEvery = int64_t{4} << 20;
  std::mutex mu_;
  base::File file_;
  int64_t unflushed_ = 0;
};

class RawServer {
 public:
  static std::unique_ptr<RawServer> Start(const std::filesystem::path& certs) {
    auto s = std::make_unique<RawServer>();
    s->body_path_ = (certs / "raw-chunk.bin").string();
    const std::string bytes(static_cast<size_t>(kChunk + 16), 'g');
    if (!base::AtomicReplace(s->body_path_, bytes)) return nullptr;
    auto sink = base::File::Open(
        (certs / "raw-upload.bin").string(),
        base::OpenMode::kWrite | base::OpenMode::kCreate | base::OpenMode::kTruncate);
    if (!sink) return nullptr;
    s->sink_ = std::make_shared<UploadSink>(std::move(*sink));
    relay::ServerHandlers h;
    h.http = [sink = s->sink_](const base::Context&, const httpd::Request& req) {
      httpd::Response resp;
      resp.status = req.method != "PUT" ? 405 : sink->Take(req.body) ? 204 : 500;
      return resp;
    };
    h.reply = [path = s->body_path_](const base::Context&,
                                     const httpd::Request& req) -> std::optional<relay::Reply> {
      if (req.method != "GET") return std::nullopt;
      auto file = base::File::Open(path, base::OpenMode::kRead);
      if (!file) return httpd::ErrorResponse(500, "cannot open the body");
      relay::FileAnswer answer{
          {}, std::make_unique<base::File>(std::move(*file)), static_cast<uint64_t>(kChunk + 16)};
      answer.head.status = 200;
      answer.head.content_type = "application/octet-stream";
      return answer;
    };
    const relay::TlsFiles tls{(certs / "server.pem").string(), (certs / "server.key").string()};
    auto server = relay::HttpServer::Start("127.0.0.1", 0, std::move(h), &tls);
    if (!server) return nullptr;
    s->server_ = std::move(*server);
    return s;
  }
  std::string Origin() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }
  ~RawServer() {
    if (server_) server_->Stop();
  }

 private:
  std::string body_path_;
  std::shared_ptr<UploadSink> sink_;
  std::unique_ptr<relay::HttpServer> server_;
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

struct RawTimes {
  Steady::duration upload{};
  Steady::duration download{};
};

// bytes up and down again in chunk-sized requests on one connection, as a plain HTTPS client does.
std::optional<RawTimes> RawTransfer(const std::string& origin, const std::string& ca_file,
                                    int64_t bytes) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return std::nullopt;
  const std::string chunk(static_cast<size_t>(kChunk + 16), 'r');
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  bool ok = true;
  const auto run = [&](bool put, int64_t n) {
    curl_easy_setopt(h, CURLOPT_URL, (origin + "/blob").c_str());
    if (put) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, chunk.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(n));
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    long status = 0;
    ok = ok && curl_easy_perform(h) == CURLE_OK &&
         curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
         status == (put ? 204 : 200);
  };
  RawTimes t;
  auto began = Steady::now();
  for (int64_t sent = 0; sent < bytes && ok; sent += kChunk) {
    run(true, std::min(kChunk, bytes - sent) + 16);
  }
  t.upload = Steady::now() - began;
  began = Steady::now();
  for (int64_t got = 0; got < bytes && ok; got += kChunk) run(false, 0);
  t.download = Steady::now() - began;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (!ok) return std::nullopt;
  return t;
}

// The file sizes that make up total bytes, none above the largest transfer.
std::vector<int64_t> FileSizes(int64_t total) {
  std::vector<int64_t> out;
  for (int64_t left = total; left > 0; left -= std::min(left, kLargestFile)) {
    out.push_back(std::min(left, kLargestFile));
  }
  return out;
}

engine::ContentInput FileInput(PatternReader& reader, int64_t size, int i) {
  engine::ContentInput in;
  in.files.push_back(
      {fmt::format("bench-{}.bin", i), "application/octet-stream", size, &reader, {}});
  return in;
}

int Run(int runs, int64_t total) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  engine::relay::testing::TempDir certs;
  if (!relayclient::testing::MakeTestCertificates(certs.path())) {
    fmt::print(stderr, "relay bench: cannot make the test certificates\n");
    return 1;
  }
  const std::optional<std::string> bundle = MakeBundle(certs.path());
  if (!bundle) {
    fmt::print(stderr, "relay bench: cannot write the authorities' bundle\n");
    return 1;
  }
  BenchPair pair(certs.path(), *bundle);
  const std::vector<int64_t> sizes = FileSizes(total);
  if (!pair.Up(*std::max_element(sizes.begin(), sizes.end()))) {
    fmt::print(stderr, "relay bench: the engines did not start\n");
    return 1;
  }
  int failed = 0;

  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) {
    const std::string text = fmt::format("relay bench text {}", i);
    base::BytesReader reader(text);
    engine::ContentInput in;
    in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
    auto took = pair.Deliver(std::move(in));
    if (!took) {
      ++failed;
      continue;
    }
    latencies.push_back(Seconds(*took) * 1000);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    fmt::print(
        "text through the relay, commit on A to history on B: median {:.1f} ms, p90 {:.1f} "
        "ms ({} runs)\n",
        latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10], latencies.size());
  }

  // End to end, both sides working at once.
  const int64_t rss_before = StatusBytes("VmRSS");
  ResetPeak();
  Steady::duration through{}, imported{};
  int file = 0;
  for (const int64_t size : sizes) {
    PatternReader reader(size, static_cast<uint8_t>(++file));
    const size_t before = pair.HistoryOfBFromA();
    auto began = Steady::now();
    const std::string lease = pair.Import(FileInput(reader, size, file));
    imported += Steady::now() - began;
    began = Steady::now();
    engine::SubmissionResult r;
    if (pair.CommitLease(lease, &r).empty() || !pair.Arrived(before, began, 600, r)) {
      fmt::print(stderr, "relay bench: a file did not arrive\n");
      pair.Down();
      return 1;
    }
    through += Steady::now() - began;
  }
  const int64_t peak = StatusBytes("VmHWM");

  // One side at a time, for each side's CPU.
  double send_cpu = 0, receive_cpu = 0, relay_cpu = 0;
  Steady::duration send_wall{}, receive_wall{};
  bool split = true;
  for (const int64_t size : sizes) {
    if (!pair.ReceiverRelay(false)) {
      split = false;
      break;
    }
    const size_t before = pair.HistoryOfBFromA();
    PatternReader reader(size, static_cast<uint8_t>(++file));
    engine::SubmissionResult r;
    const std::string lease = pair.Import(FileInput(reader, size, file));
    const double cpu0 = EngineCpu(), relay0 = ThreadsCpu(kRelayThreads);
    auto began = Steady::now();
    if (pair.CommitLease(lease, &r).empty() || !pair.Stored(began, 600, r)) {
      split = false;
      break;
    }
    const double cpu1 = EngineCpu();
    send_wall += Steady::now() - began;
    began = Steady::now();
    if (!pair.ReceiverRelay(true) || !pair.Arrived(before, began, 600, r)) {
      split = false;
      break;
    }
    receive_wall += Steady::now() - began;
    send_cpu += cpu1 - cpu0;
    receive_cpu += EngineCpu() - cpu1;
    relay_cpu += ThreadsCpu(kRelayThreads) - relay0;
  }
  pair.Down();

  auto raw_server = RawServer::Start(certs.path());
  std::optional<RawTimes> raw;
  if (raw_server) raw = RawTransfer(raw_server->Origin(), *bundle, total);
  if (!raw) {
    fmt::print(stderr, "relay bench: the raw transfer failed\n");
    return 1;
  }
  const double mb = static_cast<double>(total) / 1e6;
  const double relay_s = Seconds(through);
  const double raw_s = Seconds(raw->upload) + Seconds(raw->download);
  fmt::print(
      "{:.0f} MB in {} file(s) through the relay, commit on A to history on B: {:.2f} s "
      "({:.1f} MB/s; importing them on A before took {:.2f} s)\n",
      mb, sizes.size(), relay_s, mb / relay_s, Seconds(imported));
  fmt::print(
      "raw HTTPS of the same bytes: upload {:.2f} s + download {:.2f} s = {:.2f} s "
      "({:.1f} MB/s)\n",
      Seconds(raw->upload), Seconds(raw->download), raw_s, mb / raw_s);
  fmt::print("relay / raw: {:.2f}x\n", relay_s / raw_s);
  if (split) {
    const double gb = static_cast<double>(total) / 1e9;
    fmt::print("one side at a time: sending until stored {:.2f} s, then receiving {:.2f} s\n",
               Seconds(send_wall), Seconds(receive_wall));
    fmt::print("CPU per GB: sender {:.2f} s, receiver {:.2f} s, relay {:.2f} s\n", send_cpu / gb,
               receive_cpu / gb, relay_cpu / gb);
  } else {
    fmt::print(stderr, "relay bench: the one-side-at-a-time runs failed\n");
    ++failed;
  }
  fmt::print("peak resident memory added by the transfers: {:.1f} MB (largest file {:.0f} MB)\n",
             static_cast<double>(peak - rss_before) / 1e6,
             static_cast<double>(*std::max_element(sizes.begin(), sizes.end())) / 1e6);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) {
  int runs = 30;
  int64_t bytes = 50'000'000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--runs=")) {
      runs = std::atoi(argv[i] + 7);
    } else if (a.starts_with("--mb=")) {
      bytes = std::atoll(argv[i] + 5) * 1'000'000;
    } else if (a == "--gb") {
      bytes = 1'000'000'000;
    } else {
      fmt::print(stderr, "usage: zuvi_relay_bench [--runs=N] [--mb=M] [--gb]\n");
      return 2;
    }
  }
  return zuvi::Run(std::max(0, runs), std::max<int64_t>(1'000'000, bytes));
}
