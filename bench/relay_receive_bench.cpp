// Receiving one 100 MiB relay transfer from a zuvi-relay server on 127.0.0.1: the engine's relay
// receive (the catch-up listing, every chunk's download and opening, staging and the commit into
// history) against a plain download of the same chunks by the mailbox's owner. Both report
// bytes per second of ciphertext.
//
// The transfer is posted while the engine's relay is off, so that the timed part starts with the
// relay switched on and ends with the item in history.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>

#include "engine/relay/relay_test_util.h"
#include "engine/relay/routes.h"

namespace {

namespace relay = zuvi::engine::relay;
using relay::testing::Eventually;

constexpr int64_t kTransferBytes = 100LL << 20;
constexpr int64_t kLimitMs = 600'000;

// The receive tests' fixture, driven by hand.
class Receiver final : public relay::testing::RelayReceiveFixture {
 public:
  ~Receiver() override { Down(); }
  void TestBody() override {}

  bool Up() {
    up_ = true;
    SetUp();
    if (::testing::Test::HasFatalFailure()) return false;
    // The sender is registered again with the largest cap the relay takes.
    if (!EnableRelay(true, relay::kLargestRelayMaxBytes)) return false;
    auto [profile, ok] = coordinator_->ProvideProfile(sender_id_, false);
    if (!ok) return false;
    profile_ = profile;
    return true;
  }
  void Down() {
    if (std::exchange(up_, false)) TearDown();
  }

  // Off with the same cap: a lower one would register the sender again with it first.
  bool Off() {
    return EnableRelay(false, relay::kLargestRelayMaxBytes) &&
           Eventually([&] { return !coordinator_->SnapshotClient().has_value(); }, kLimitMs);
  }
  bool On() { return static_cast<bool>(EnableRelay(true, relay::kLargestRelayMaxBytes)); }

  // Seals and uploads one transfer of kTransferBytes of content, in relay-sized chunks: a text
  // in two representations, each within the size a representation may have.
  relay::testing::Sealed PostLarge() {
    zuvi::clip::Snapshot snap;
    zuvi::wire::Clip c;
    c.t = "clip";
    c.id = zuvi::base::RandomHex(16);
    c.origin = sender_id_;
    c.ts = clock_.Now();
    for (const char* mime : {"text/plain", "text/html"}) {
      zuvi::clip::Part part;
      part.format = mime;
      // What the chunks' tags and the header add stays under the relay's cap.
      part.data.assign(static_cast<size_t>(kTransferBytes / 2 - 8192), 'r');
      c.parts.push_back(
          zuvi::wire::PartMeta{"fmt", mime, static_cast<int64_t>(part.data.size()), 0});
      snap.parts.push_back(std::move(part));
    }
    c.hash = zuvi::clip::Hash(snap);
    zuvi::relaycrypto::Bytes plain = zuvi::relaycrypto::EncodePlaintextHeader(c).value();
    for (const auto& part : snap.parts)
      plain.insert(plain.end(), part.data.begin(), part.data.end());
    relay::testing::Sealed s = Seal(*sender_, c.id, plain, 0);
    // The sender's registration takes the larger cap a moment after the settings changed: a
    // create refused before is made again.
    ::testing::AssertionResult posted = ::testing::AssertionFailure();
    if (!Eventually(
            [&] { return static_cast<bool>(posted = Post(s, relay::testing::Upload::kPresigned)); },
            kLimitMs)) {
      std::fprintf(stderr, "post: %s\n", posted.message());
      s.chunks.clear();
    }
    return s;
  }
  bool Landed(size_t items) {
    return Eventually([&] { return HistoryFrom(sender_id_) >= items; }, kLimitMs);
  }

  // Downloads every chunk of s as the mailbox owner; the bytes downloaded, or -1.
  int64_t Download(const relay::testing::Sealed& s) {
    auto owner = NewOwnerClient();
    auto signer = ReceiverSigner();
    int64_t total = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(s.chunks.size()); ++i) {
      auto body = owner->DownloadChunk(ctx_, signer.get(), profile_.mailbox_id, s.transfer_id, i,
                                       s.envelope.chunk_size + 16);
      if (!body) return -1;
      total += static_cast<int64_t>(body->size());
    }
    return total;
  }

 private:
  bool up_ = false;
};

int64_t Ciphertext(const relay::testing::Sealed& s) {
  int64_t n = 0;
  for (const auto& c : s.chunks) n += static_cast<int64_t>(c.size());
  return n;
}

void BM_RelayReceiveIntoHistory(benchmark::State& state) {
  Receiver r;
  if (!r.Up()) return state.SkipWithError("the engine or the relay did not start");
  size_t landed = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!r.Off()) return state.SkipWithError("the relay did not stop");
    const relay::testing::Sealed s = r.PostLarge();
    if (s.chunks.empty()) return state.SkipWithError("the transfer was not posted");
    bytes += Ciphertext(s);
    state.ResumeTiming();
    if (!r.On() || !r.Landed(++landed)) return state.SkipWithError("the item did not land");
  }
  state.SetBytesProcessed(bytes);
  r.Down();
}
BENCHMARK(BM_RelayReceiveIntoHistory)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RelayPlainChunkDownload(benchmark::State& state) {
  Receiver r;
  if (!r.Up() || !r.Off()) return state.SkipWithError("the engine or the relay did not start");
  const relay::testing::Sealed s = r.PostLarge();
  if (s.chunks.empty()) return state.SkipWithError("the transfer was not posted");
  int64_t bytes = 0;
  for (auto _ : state) {
    const int64_t got = r.Download(s);
    if (got < 0) return state.SkipWithError("a chunk did not download");
    bytes += got;
  }
  state.SetBytesProcessed(bytes);
  r.Down();
}
BENCHMARK(BM_RelayPlainChunkDownload)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
