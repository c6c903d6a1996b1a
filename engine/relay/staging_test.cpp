// Packing, chunk stores and sealing of one relay payload, checked by opening what was sealed the
// way the receiving device does.
#include "engine/relay/staging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "base/io.h"
#include "engine/core/error.h"
#include "engine/engine_test_util.h"
#include "engine/peer/hedge.h"
#include "engine/peer/send_source.h"
#include "engine/relay/content_test_util.h"
#include "engine/relay/seal.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::engine::relay {
namespace {

using testing::PartSpec;
using testing::ViewOf;

constexpr std::string_view kOrigin = "https://relay.example";

std::vector<std::string> StagedFiles(const std::string& inbox) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(inbox + "/zuvi-recv", ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

struct Budget {
  int64_t reserved = 0;
  bool refuse = false;
  StagingBudget Hooks() {
    return {[this](int64_t n) {
              if (refuse) return false;
              reserved += n;
              return true;
            },
            [this](int64_t n) { reserved -= n; }};
  }
};

TEST(RelayChunkBodiesTest, OriginalImagesAreStagedAgainstTheBudget) {
  engine::testing::TempDir dir;
  const struct {
    const char* mime;
    bool in_file;
  } cases[] = {
      {"image/png", false}, {"text/plain", false}, {"image/jpeg", true}, {"image/tiff", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    const sync::BackendView v = ViewOf({{c.mime}});
    Budget budget;
    auto bodies =
        RelayChunkBodies(1048576, 3, 2'500'000, peer::SetParts(v.set), dir.path(), budget.Hooks());
    ASSERT_TRUE(bodies) << bodies.error().message();
    EXPECT_EQ(bodies->in_file(), c.in_file);
    EXPECT_EQ(budget.reserved, c.in_file ? 2'500'000 + 3 * 16 : 0);
    const std::vector<std::string> staged = StagedFiles(dir.path());
    ASSERT_EQ(staged.size(), c.in_file ? 1u : 0u);
    if (c.in_file) {
      EXPECT_TRUE(staged[0].starts_with("outgoing-relay-image-"));
    }
    bodies->Close();
    EXPECT_EQ(budget.reserved, 0);
    EXPECT_TRUE(StagedFiles(dir.path()).empty());
  }
}

TEST(RelayChunkBodiesTest, ARefusedReservationStagesNothing) {
  engine::testing::TempDir dir;
  const sync::BackendView v = ViewOf({{"image/jpeg"}});
  Budget budget;
  budget.refuse = true;
  auto bodies =
      RelayChunkBodies(1048576, 1, 100, peer::SetParts(v.set), dir.path(), budget.Hooks());
  ASSERT_FALSE(bodies);
  EXPECT_EQ(ErrorOf(bodies.error()).code, codes::kResourceExhausted);
  EXPECT_EQ(ErrorOf(bodies.error()).message, "not enough storage to stage relay image");
  EXPECT_TRUE(StagedFiles(dir.path()).empty());
}

TEST(RelayChunkBodiesTest, TheLastChunkOfAFileReadsBackAtItsLength) {
  engine::testing::TempDir dir;
  const sync::BackendView v = ViewOf({{"image/jpeg"}});
  Budget budget;
  // 3 chunks of 10 plaintext bytes and a last one of 4: slots of 26 bytes.
  auto bodies = RelayChunkBodies(10, 3, 24, peer::SetParts(v.set), dir.path(), budget.Hooks());
  ASSERT_TRUE(bodies);
  const std::vector<std::vector<uint8_t>> chunks = {
      std::vector<uint8_t>(26, 1), std::vector<uint8_t>(26, 2), std::vector<uint8_t>(20, 3)};
  for (size_t i = 0; i < chunks.size(); ++i) {
    ASSERT_TRUE(bodies->Write(static_cast<int64_t>(i), chunks[i]));
  }
  for (size_t i = chunks.size(); i-- > 0;) {
    EXPECT_EQ(bodies->Size(static_cast<int64_t>(i)), static_cast<int64_t>(chunks[i].size()));
    auto back = bodies->Read(static_cast<int64_t>(i));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, chunks[i]) << i;
    std::vector<uint8_t> buffer;
    auto view = bodies->View(static_cast<int64_t>(i), buffer);
    ASSERT_TRUE(view);
    EXPECT_EQ(std::vector<uint8_t>(view->begin(), view->end()), chunks[i]) << i;
  }
}

// Chunks held in memory are viewed where they lie, however often; the buffer stays unused.
TEST(RelayChunkBodiesTest, ChunksInMemoryAreViewedWithoutACopy) {
  RelayBodies bodies = RelayBodies::InMemory(40, 57, 2);
  ASSERT_TRUE(bodies.Write(0, std::vector<uint8_t>(40, 4)));
  ASSERT_TRUE(bodies.Write(1, std::vector<uint8_t>(17, 5)));
  std::vector<uint8_t> buffer;
  auto first = bodies.View(1, buffer);
  auto again = bodies.View(1, buffer);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->data(), again->data());
  EXPECT_EQ(std::vector<uint8_t>(first->begin(), first->end()), std::vector<uint8_t>(17, 5));
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(bodies.View(2, buffer));
  // A chunk not sealed yet has no bytes to show.
  RelayBodies unsealed = RelayBodies::InMemory(40, 57, 2);
  EXPECT_FALSE(unsealed.View(0, buffer));
}

TEST(ChunkPoolTest, KeepsAtMostItsIdleBlocks) {
  ChunkPool pool(64, 2);
  std::vector<std::unique_ptr<uint8_t[]>> taken;
  for (int i = 0; i < 3; ++i) taken.push_back(pool.Take());
  for (auto& block : taken) pool.Give(std::move(block));
  ChunkPool::Counts c = pool.counts();
  EXPECT_EQ(c.fresh, 3);
  EXPECT_EQ(c.reused, 0);
  EXPECT_EQ(c.idle, 2);  // the third block was freed
  auto again = pool.Take();
  c = pool.counts();
  EXPECT_EQ(c.fresh, 3);
  EXPECT_EQ(c.reused, 1);
  EXPECT_EQ(c.idle, 1);
  pool.Give(nullptr);
  EXPECT_EQ(pool.counts().idle, 1);
}

// After a send larger than the everyday blocks, the pool keeps all of its blocks for a send that
// follows soon (which then takes none fresh), and frees those beyond the everyday ones once it
// has gone unused for the linger time; a use meanwhile puts that off.
TEST(ChunkPoolTest, AfterALargeSendItsBlocksWaitForTheNextOneAWhile) {
  base::ManualClock clock;
  ChunkPool pool(64, 2, ChunkPool::Linger{5, 1'000, &clock});
  const auto send = [&](int blocks) {
    std::vector<std::unique_ptr<uint8_t[]>> taken;
    for (int i = 0; i < blocks; ++i) taken.push_back(pool.Take());
    for (auto& block : taken) pool.Give(std::move(block));
  };
  send(6);
  ChunkPool::Counts c = pool.counts();
  EXPECT_EQ(c.fresh, 6);
  EXPECT_EQ(c.idle, 5);  // at most the linger's blocks
  clock.Advance(600);
  send(4);
  c = pool.counts();
  EXPECT_EQ(c.fresh, 6);
  EXPECT_EQ(c.reused, 4);
  EXPECT_EQ(c.idle, 5);
  // 1 s after the first send, but only 600 ms after the last use.
  clock.Advance(400);
  EXPECT_EQ(pool.counts().idle, 5);
  clock.Advance(599);
  EXPECT_EQ(pool.counts().idle, 5);
  clock.Advance(1);
  EXPECT_EQ(pool.counts().idle, 2);
  // An everyday send leaves nothing to trim.
  send(2);
  EXPECT_EQ(pool.counts().idle, 2);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

// Chunk memory outlives its send in the pool: a later send seals into the same blocks without a
// fresh allocation, reads back only its own bytes, and never a chunk it did not seal.
TEST(RelayChunkBodiesTest, PooledMemoryServesTheNextSendWithItsOwnBytesOnly) {
  constexpr int64_t kStride = 48;
  ChunkPool pool(kStride, 8);
  {
    RelayBodies first = RelayBodies::InMemory(kStride, 3 * kStride, 3, &pool);
    for (int64_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(first.Write(i, std::vector<uint8_t>(kStride, 0xAA)));
    }
  }  // closed
  EXPECT_EQ(pool.counts().idle, 3);
  // Three chunks of 48 bytes and a last one of 30: the short last one still fills most of a block.
  RelayBodies second = RelayBodies::InMemory(kStride, 3 * kStride + 30, 4, &pool);
  std::vector<uint8_t> buffer;
  for (int64_t i = 0; i < 4; ++i) {
    auto target = second.Target(i, second.Size(i));
    ASSERT_TRUE(target);
    // Taken but not sealed: the first send's bytes it still holds are not handed out.
    EXPECT_FALSE(second.View(i, buffer)) << i;
    std::fill(target->begin(), target->end(), static_cast<uint8_t>(i + 1));
    ASSERT_TRUE(second.Put(i));
  }
  const ChunkPool::Counts c = pool.counts();
  EXPECT_EQ(c.fresh, 4);  // three from the first send, one more for the fourth chunk
  EXPECT_EQ(c.reused, 3);
  for (int64_t i = 0; i < 4; ++i) {
    auto view = second.View(i, buffer);
    ASSERT_TRUE(view);
    EXPECT_EQ(
        std::vector<uint8_t>(view->begin(), view->end()),
        std::vector<uint8_t>(static_cast<size_t>(second.Size(i)), static_cast<uint8_t>(i + 1)))
        << i;
  }
  // A second Target of a sealed chunk hides it again until it is put.
  ASSERT_TRUE(second.Target(1, kStride));
  EXPECT_FALSE(second.View(1, buffer));
  second.Close();
  EXPECT_EQ(pool.counts().idle, 4);
  // Closed, the store shows and takes no chunk: its memory went back to the pool.
  EXPECT_FALSE(second.View(0, buffer));
  EXPECT_FALSE(second.View(3, buffer));
  EXPECT_FALSE(second.Target(2, kStride));
  EXPECT_FALSE(second.Put(2));
  EXPECT_EQ(pool.counts().idle, 4);
}

// Small chunks and chunks larger than a block do not use the pool.
TEST(RelayChunkBodiesTest, ChunksThatDoNotFillABlockLeaveThePoolAlone) {
  ChunkPool pool(48, 8);
  for (int64_t stride : {int64_t{24}, int64_t{49}}) {
    SCOPED_TRACE(stride);
    RelayBodies bodies = RelayBodies::InMemory(stride, stride, 1, &pool);
    ASSERT_TRUE(bodies.Write(0, std::vector<uint8_t>(static_cast<size_t>(stride), 7)));
    EXPECT_EQ(bodies.Read(0).value(), std::vector<uint8_t>(static_cast<size_t>(stride), 7));
    bodies.Close();
    EXPECT_EQ(pool.counts().fresh, 0);
    EXPECT_EQ(pool.counts().idle, 0);
  }
}

TEST(PackRelayImagesTest, OnlyTIFFIsPackedAndItsPackedSizeRecorded) {
  engine::testing::TempDir dir;
  const sync::BackendView plain = ViewOf({{"image/png", 100}});
  wire::Clip clip = peer::WireClipOf(plain, "self");
  auto none =
      PackRelayImages(base::Context::Background(), dir.path(), peer::SetParts(plain.set), clip);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/zuvi-recv"));

  const std::string tiff(200'000, 't');
  const sync::BackendView v = ViewOf({{"text/plain"}, {"image/tiff", 0, false, tiff}});
  clip = peer::WireClipOf(v, "self");
  auto packed =
      PackRelayImages(base::Context::Background(), dir.path(), peer::SetParts(v.set), clip);
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(packed->Get(0), nullptr);
  ASSERT_NE(packed->Get(1), nullptr);
  EXPECT_EQ(clip.parts[0].packed_size, 0);
  ASSERT_GT(clip.parts[1].packed_size, 0);
  EXPECT_LT(clip.parts[1].packed_size, static_cast<int64_t>(tiff.size()));
  // The packed body unpacks to the image.
  base::LimitedReader body(*packed->Get(1), static_cast<uint64_t>(clip.parts[1].packed_size));
  auto decoded = wire::DecodeBody(clip.parts[1], body);
  ASSERT_TRUE(decoded);
  auto all = base::ReadAll(**decoded, tiff.size() + 1);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, tiff);
}

class SealTest : public ::testing::Test {
 protected:
  struct Run {
    base::Result<SealedPayload> sealed = base::Err(base::Error("not run"));
    std::vector<std::vector<uint8_t>> chunks;
  };

  // Keeps each chunk sealed into it; every target starts out as junk, as reused memory may.
  class CollectingSink : public ChunkSink {
   public:
    CollectingSink(Run& run, std::function<void(int64_t)> after)
        : run_(run), after_(std::move(after)) {}
    base::Result<std::span<uint8_t>> Target(int64_t index, int64_t len) override {
      EXPECT_EQ(index, static_cast<int64_t>(run_.chunks.size()));
      pending_.assign(static_cast<size_t>(len), 0xEE);
      return std::span<uint8_t>(pending_);
    }
    base::Status Put(int64_t index) override {
      run_.chunks.push_back(std::move(pending_));
      pending_.clear();
      if (after_) after_(index);
      return {};
    }

   private:
    Run& run_;
    std::function<void(int64_t)> after_;
    std::vector<uint8_t> pending_;
  };

  // The input that seals view's parts (the header first) in chunks of chunk_size under cap.
  SealInput Input(const sync::BackendView& v, int64_t chunk_size, int64_t cap) {
    clip_ = peer::WireClipOf(v, sender_->DeviceID());
    header_ = relaycrypto::EncodePlaintextHeader(clip_).value();
    parts_ = peer::SetParts(v.set);
    const int64_t plain = static_cast<int64_t>(header_.size()) + v.set.total;
    SealInput in;
    in.signer = sender_.get();
    in.origin = std::string(kOrigin);
    in.peer_id = recipient_->DeviceID();
    pk_ = recipient_->Public();
    in.peer_key = pk_;
    in.header = header_;
    in.chunk_size = chunk_size;
    in.count = (plain + chunk_size - 1) / chunk_size;
    in.effective_max = cap;
    in.parts = parts_;
    in.clip = &clip_;
    return in;
  }

  Run Seal(const sync::BackendView& v, int64_t chunk_size, int64_t cap,
           const base::Context& ctx = base::Context::Background(),
           std::function<void(int64_t)> after_chunk = nullptr) {
    const SealInput in = Input(v, chunk_size, cap);
    Run r;
    CollectingSink sink(r, std::move(after_chunk));
    r.sealed = SealRelayPayload(ctx, clock_, in, sink);
    return r;
  }

  // What the recipient reads from a sealed run: the header's transfer ID and the part bodies.
  // With resealed, each chunk sealed again from its plaintext, one fresh buffer per chunk.
  std::string Open(const Run& r, std::vector<std::vector<uint8_t>>* resealed = nullptr) {
    const auto spk = sender_identity_->Public();
    auto verified = relaycrypto::VerifyEnvelope(kOrigin, recipient_->DeviceID(), spk,
                                                r.sealed->envelope, clock_.Now());
    EXPECT_TRUE(verified) << (verified ? "" : verified.error().message());
    if (!verified) return "";
    auto recipient_signer = relaycrypto::IdentitySigner(recipient_);
    auto cek = relaycrypto::OpenCEK(recipient_signer.get(), kOrigin, *verified);
    EXPECT_TRUE(cek);
    auto cipher =
        relaycrypto::NewChunkCipher(*cek, clip_.id, sender_->DeviceID(), recipient_->DeviceID(),
                                    static_cast<int64_t>(r.chunks.size()))
            .value();
    std::vector<uint8_t> plain;
    for (size_t i = 0; i < r.chunks.size(); ++i) {
      auto p = cipher.OpenChunk(static_cast<uint32_t>(i), r.chunks[i], verified->chunk_hashes[i]);
      EXPECT_TRUE(p) << i;
      if (p) plain.insert(plain.end(), p->begin(), p->end());
      if (p && resealed != nullptr) {
        resealed->push_back(cipher.SealChunk(static_cast<uint32_t>(i), *p).value().ciphertext);
      }
    }
    base::BytesReader reader{std::span<const uint8_t>(plain)};
    auto clip = relaycrypto::ReadPlaintextHeader(reader);
    EXPECT_TRUE(clip);
    EXPECT_EQ(clip->id, clip_.id);
    return std::string(plain.end() - static_cast<std::ptrdiff_t>(reader.remaining()), plain.end());
  }

  base::ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<const identity::Identity> sender_identity_ =
      identity::Identity::FromSeed(std::vector<uint8_t>(32, 7)).value();
  std::shared_ptr<const relaycrypto::Signer> sender_ =
      relaycrypto::IdentitySigner(sender_identity_);
  std::shared_ptr<const identity::Identity> recipient_ =
      identity::Identity::FromSeed(std::vector<uint8_t>(32, 9)).value();
  wire::Clip clip_;
  relaycrypto::Bytes header_;
  std::vector<const PartRec*> parts_;
  identity::PublicKey pk_{};
};

TEST_F(SealTest, TheRecipientOpensWhatWasSealed) {
  const std::string big(300'000, 'b');
  const struct {
    const char* name;
    std::string first;
    int64_t chunk_size;
  } cases[] = {{"one chunk", "first part", 1048576}, {"parts across chunks", big, 262144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sync::BackendView v =
        ViewOf({{"text/plain", 0, false, c.first}, {"text/html", 0, false, "<b>second</b>"}});
    Run r = Seal(v, c.chunk_size, 1 << 20);
    ASSERT_TRUE(r.sealed) << r.sealed.error().message();
    int64_t total = 0;
    for (const auto& chunk : r.chunks) total += static_cast<int64_t>(chunk.size());
    const int64_t plain = static_cast<int64_t>(header_.size()) + v.set.total;
    EXPECT_EQ(r.chunks.size(), static_cast<size_t>((plain + c.chunk_size - 1) / c.chunk_size));
    EXPECT_EQ(total, plain + 16 * static_cast<int64_t>(r.chunks.size()));
    EXPECT_EQ(r.sealed->ciphertext_bytes, total);
    EXPECT_EQ(r.sealed->envelope.total_ciphertext_bytes, total);
    EXPECT_EQ(r.sealed->envelope.expires_ms - r.sealed->envelope.created_ms, 600'000);
    EXPECT_EQ(Open(r), c.first + "<b>second</b>");
  }
}

TEST_F(SealTest, TheCapCountsEveryCiphertextByte) {
  const sync::BackendView v = ViewOf({{"text/plain", 0, false, std::string(100, 'x')}});
  const int64_t plain = static_cast<int64_t>(
      relaycrypto::EncodePlaintextHeader(peer::WireClipOf(v, sender_->DeviceID())).value().size() +
      100);
  const int64_t exact = plain + 16 * ((plain + 49) / 50);
  Run fits = Seal(v, 50, exact);
  ASSERT_TRUE(fits.sealed) << fits.sealed.error().message();
  Run over = Seal(v, 50, exact - 1);
  ASSERT_FALSE(over.sealed);
  EXPECT_EQ(ErrorOf(over.sealed.error()).message, "encrypted payload exceeds relay limit");
  // The limit is checked once every chunk has been handed on.
  EXPECT_EQ(over.chunks.size(), fits.chunks.size());
}

TEST_F(SealTest, AShortPartOrAnEndedContextStopsSealing) {
  sync::BackendView v = ViewOf({{"text/plain", 0, false, std::string(100, 'x')}});
  // The part claims more bytes than it holds.
  v.set.c->parts[0].data->resize(60);
  Run short_part = Seal(v, 1 << 20, 1 << 20);
  EXPECT_FALSE(short_part.sealed);
  EXPECT_TRUE(short_part.chunks.empty());

  const sync::BackendView whole = ViewOf({{"text/plain", 0, false, std::string(100, 'x')}});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Run cancelled = Seal(whole, 40, 1 << 20, ctx, [&](int64_t) { cancel(); });
  ASSERT_FALSE(cancelled.sealed);
  EXPECT_EQ(ErrorOf(cancelled.sealed.error()).code, codes::kCancelled);
  EXPECT_EQ(cancelled.chunks.size(), 1u);
}

// Takes every chunk of a send at once, each in its own memory, as a store in memory does; the
// targets it hands out first wait for gate to open.
class ConcurrentSink : public ChunkSink {
 public:
  ConcurrentSink(int64_t count, std::function<bool(int64_t)> gate, int64_t fail_put = -1)
      : chunks_(static_cast<size_t>(count)), gate_(std::move(gate)), fail_put_(fail_put) {}
  base::Result<std::span<uint8_t>> Target(int64_t index, int64_t len) override {
    {
      std::unique_lock lock(mu_);
      ++targets_;
      cv_.notify_all();
      // Bounded, so that a sealing that takes one chunk at a time fails here instead of hanging.
      opened_[index] = cv_.wait_for(lock, std::chrono::seconds(20), [&] { return gate_(index); });
    }
    auto& chunk = chunks_[static_cast<size_t>(index)];
    chunk.assign(static_cast<size_t>(len), 0xEE);
    return std::span<uint8_t>(chunk);
  }
  base::Status Put(int64_t index) override {
    std::lock_guard lock(mu_);
    puts_.push_back(index);
    if (index == fail_put_) return base::Err(base::Error("sink broke"));
    return {};
  }
  int64_t ConcurrentTargets() const override { return static_cast<int64_t>(chunks_.size()); }

  // Targets handed out so far; the caller holds the lock.
  int64_t targets() const { return targets_; }
  std::vector<int64_t> puts() {
    std::lock_guard lock(mu_);
    return puts_;
  }
  bool opened(int64_t index) {
    std::lock_guard lock(mu_);
    return opened_[index];
  }
  std::vector<std::vector<uint8_t>> chunks() const { return chunks_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> chunks_;
  std::function<bool(int64_t)> gate_;
  const int64_t fail_put_;
  int64_t targets_ = 0;
  std::vector<int64_t> puts_;
  std::map<int64_t, bool> opened_;
};

// A store that takes several chunks at once has them sealed side by side: chunk 0's target is
// held until chunk 1's was asked for too, which one chunk at a time never does. They are still
// handed on in index order, and they open as any sealed chunks do.
TEST_F(SealTest, ChunksAStoreTakesAtOnceAreSealedSideBySideAndHandedOnInOrder) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core seals one chunk at a time";
  constexpr int64_t kChunk = relaycrypto::kMinMultiChunkBytes;
  const std::string body(5 * kChunk + 7, 'c');
  const sync::BackendView v = ViewOf({{"text/plain", 0, false, body}});
  const SealInput in = Input(v, kChunk, 1 << 24);
  ConcurrentSink* sink_ptr = nullptr;
  ConcurrentSink sink(in.count,
                      [&](int64_t index) { return index != 0 || sink_ptr->targets() >= 2; });
  sink_ptr = &sink;
  Run r;
  r.sealed = SealRelayPayload(base::Context::Background(), clock_, in, sink);
  ASSERT_TRUE(r.sealed) << r.sealed.error().message();
  EXPECT_TRUE(sink.opened(0)) << "chunk 1 was not asked for while chunk 0 was being sealed";
  std::vector<int64_t> order(static_cast<size_t>(in.count));
  std::iota(order.begin(), order.end(), 0);
  EXPECT_EQ(sink.puts(), order);
  r.chunks = sink.chunks();
  std::vector<std::vector<uint8_t>> resealed;
  EXPECT_EQ(Open(r, &resealed), body);
  EXPECT_EQ(resealed, r.chunks);
}

// A chunk the store refuses ends the sealing with the store's error: the chunks before it were
// handed on, none after it, however far the other threads had got.
TEST_F(SealTest, AChunkTheStoreRefusesEndsSideBySideSealing) {
  const std::string body(8 * 1000, 'c');
  const sync::BackendView v = ViewOf({{"text/plain", 0, false, body}});
  const SealInput in = Input(v, 1000, 1 << 20);
  const auto open = [](int64_t) { return true; };
  ConcurrentSink sink(in.count, open, 2);
  const base::Result<SealedPayload> sealed =
      SealRelayPayload(base::Context::Background(), clock_, in, sink);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().message(), "sink broke");
  EXPECT_EQ(sink.puts(), (std::vector<int64_t>{0, 1, 2}));
}

// A send's chunks are sealed where its store keeps them (memory) or through its one reused buffer
// (a staging file), byte for byte what sealing each chunk into a buffer of its own gives, for
// payloads one byte short of a chunk, exactly one, one byte over and several chunks long.
TEST_F(SealTest, ChunksSealedIntoTheirStoreAreTheBytesOfFreshBuffers) {
  engine::testing::TempDir dir;
  constexpr int64_t kChunk = relaycrypto::kMinMultiChunkBytes;
  const sync::BackendView image = ViewOf({{"image/jpeg"}});
  const struct {
    const char* name;
    int64_t plain;  // header and body
  } sizes[] = {{"chunk size - 1", kChunk - 1},
               {"chunk size", kChunk},
               {"chunk size + 1", kChunk + 1},
               {"several chunks", 3 * kChunk + 5}};
  for (const bool in_file : {false, true}) {
    for (const auto& c : sizes) {
      SCOPED_TRACE(std::string(c.name) + (in_file ? " in a file" : " in memory"));
      // The header's length hardly depends on the body's: two rounds settle it.
      std::string body;
      sync::BackendView v;
      for (int round = 0; round < 3; ++round) {
        v = ViewOf({{"text/plain", 0, false, body}});
        const auto header =
            relaycrypto::EncodePlaintextHeader(peer::WireClipOf(v, sender_->DeviceID())).value();
        body.assign(static_cast<size_t>(c.plain - static_cast<int64_t>(header.size())), 'p');
      }
      v = ViewOf({{"text/plain", 0, false, body}});
      const SealInput in = Input(v, kChunk, 1 << 22);
      ASSERT_EQ(static_cast<int64_t>(header_.size() + body.size()), c.plain);
      Budget budget;
      auto bodies =
          RelayChunkBodies(kChunk, in.count, c.plain, in_file ? peer::SetParts(image.set) : parts_,
                           dir.path(), budget.Hooks());
      ASSERT_TRUE(bodies);
      ASSERT_EQ(bodies->in_file(), in_file);
      Run r;
      r.sealed = SealRelayPayload(base::Context::Background(), clock_, in, *bodies);
      ASSERT_TRUE(r.sealed) << r.sealed.error().message();
      for (int64_t i = 0; i < bodies->count(); ++i) r.chunks.push_back(bodies->Read(i).value());
      std::vector<std::vector<uint8_t>> resealed;
      EXPECT_EQ(Open(r, &resealed), body);
      EXPECT_EQ(resealed, r.chunks);
      EXPECT_EQ(static_cast<int64_t>(r.chunks.back().size()),
                c.plain - (in.count - 1) * kChunk + 16);
    }
  }
}

}  // namespace
}  // namespace zuvi::engine::relay
