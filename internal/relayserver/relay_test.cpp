// The relay client against zuvi-relay on 127.0.0.1: every route, the refusals, the auth retry,
// redirects, capabilities, fall-backs and a restart.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/defer.h"
#include "base/fs.h"
#include "base/json.h"
#include "internal/identity/identity.h"
#include "internal/relayclient/client.h"
#include "internal/relayclient/test_certificates.h"
#include "internal/relayclient/trust_store.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/seal_test_util.h"
#include "internal/relayserver/heap_meter_test_util.h"
#include "internal/relayserver/hooked_store_test_util.h"
#include "internal/relayserver/kept_ports.h"
#include "internal/relayserver/key_file.h"
#include "internal/relayserver/pg_cluster_test_util.h"
#include "internal/relayserver/pg_session_test_util.h"
#include "internal/relayserver/raw_http_test_util.h"
#include "internal/relayserver/service.h"
#include "internal/sqldb/sqldb.h"
#include "platform/mounts.h"
#include "platform/tcp.h"
#include "platform/unix_socket.h"

namespace zuvi::relay {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "zuvi-relay-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::shared_ptr<const relaycrypto::Signer> Device(uint8_t b) {
  return relaycrypto::IdentitySigner(
      identity::Identity::FromSeed(std::vector<uint8_t>(32, b)).value());
}

using relaycrypto::testing::Sealed;

// One transfer of plaintext from sender to recipient, sealed as the engine seals it; id_byte picks
// the transfer ID.
Sealed Seal(const relaycrypto::Signer& sender, const relaycrypto::Signer& recipient,
            std::string_view origin, const relaycrypto::Bytes& plaintext, uint8_t id_byte = 1) {
  std::string tid(32, 'a');
  tid[0] = "0123456789abcdef"[id_byte % 16];
  return relaycrypto::testing::SealFor(sender, recipient, std::string(origin), tid, plaintext,
                                       kNow);
}

std::string Code(const base::Error& e) {
  const relayclient::Error* re = relayclient::AsRelayError(e);
  return re == nullptr ? "<" + e.message() + ">" : re->code;
}

// Every case runs against both stores: SQLite with chunk files, and a database of its own in the
// private PostgreSQL cluster.
class RelayTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgres") {
      PgCluster& pg = PgCluster::Shared();
      ASSERT_TRUE(pg.ok()) << pg.error();
      postgres_ = pg.NewDatabase();
      ASSERT_TRUE(pg.ok()) << pg.error();
    }
    StartRelay(0);
    Admin("{\"op\":\"add_key\",\"key\":\"k1\"}");
    owner_client_ = NewClient();
    sender_client_ = NewClient();
    mailbox_ = relaycrypto::DeriveMailboxID(service_->origin(), owner_->Public()).value();
    token_ = relaycrypto::NewDeliveryToken().value();
    ASSERT_TRUE(owner_client_->RegisterSender(ctx_, owner_.get(), mailbox_,
                                              relaycrypto::TokenHash(token_), 0));
  }

  // A transfer record of the test's sender in its mailbox, for the store's own calls: ID 32
  // times id, chunks of chunk_size sealed bytes (the last of last_bytes).
  TransferRecord SenderTransfer(char id, int64_t chunks, int64_t chunk_size, int64_t last_bytes,
                                std::string upload_mode) const {
    TransferRecord t;
    t.mailbox = mailbox_;
    t.transfer_id = std::string(32, id);
    t.sender_token_hash = relaycrypto::TokenHash(token_);
    t.total_chunks = chunks;
    t.chunk_size = chunk_size;
    t.total_bytes = (chunks - 1) * (chunk_size + 16) + last_bytes;
    t.expires_ms = kNow + 60'000;
    t.upload_mode = std::move(upload_mode);
    return t;
  }

  // hook: the relay serves its store through a HookedStore that hook sets up.
  void StartRelay(uint16_t port, int64_t quota = 0, size_t listing_cap = 0,
                  const std::function<void(Options&)>& adjust = {},
                  const std::function<void(testing::HookedStore&)>& hook = {}) {
    Options o;
    o.key_quota_bytes = quota;
    o.max_listing_bytes = listing_cap;
    o.listen = "127.0.0.1:" + std::to_string(port);
    o.data_dir = dir_.path() / "data";
    o.postgres = postgres_;
    o.clock = &clock_;
    if (adjust) adjust(o);
    base::Result<std::unique_ptr<Service>> s = base::Err("no relay");
    if (hook) {
      ASSERT_TRUE(base::MkdirAll(o.data_dir.string(), 0700));
      auto store = postgres_.empty() ? OpenSqliteStore(o.data_dir / "relay.db")
                                     : OpenPostgresStore(postgres_);
      ASSERT_TRUE(store.has_value()) << store.error().message();
      auto hooked = std::make_unique<testing::HookedStore>(std::move(*store));
      hook(*hooked);
      s = Service::Start(o, std::move(hooked));
    } else {
      s = Service::Start(o);
    }
    ASSERT_TRUE(s.has_value()) << s.error().message();
    service_ = std::move(*s);
  }

  std::unique_ptr<relayclient::Client> NewClient(
      std::function<void(relayclient::Config&)> adjust = {}) {
    relayclient::Config cfg;
    cfg.base_url = service_->origin();
    cfg.access_key = "k1";
    cfg.clock = &clock_;
    if (adjust) adjust(cfg);
    return relayclient::Client::New(std::move(cfg)).value();
  }

  std::string Admin(std::string_view line) {
    auto conn = platform::UnixConn::Dial(ctx_, service_->admin_path().string()).value();
    EXPECT_TRUE(conn->WriteString(std::string(line) + "\n"));
    std::string answer;
    uint8_t buf[512];
    while (answer.find('\n') == std::string::npos) {
      auto n = conn->Read(buf);
      if (!n) break;
      answer.append(reinterpret_cast<const char*>(buf), *n);
    }
    EXPECT_NE(answer.find("\"ok\":true"), std::string::npos) << line << " -> " << answer;
    return answer;
  }

  // Receives transfer as the owner: verify, unwrap, download and open every chunk.
  relaycrypto::Bytes Receive(relayclient::Client& c, const relayclient::TransferSummary& t) {
    const auto spk = sender_->Public();
    auto verified = relaycrypto::VerifyEnvelope(service_->origin(), owner_->DeviceID(), spk,
                                                t.envelope, kNow + 1000);
    EXPECT_TRUE(verified.has_value()) << verified.error().message();
    auto cek = relaycrypto::OpenCEK(owner_.get(), service_->origin(), *verified).value();
    auto cipher = relaycrypto::NewChunkCipher(cek, t.transfer_id, t.envelope.sender_id,
                                              t.envelope.recipient_id, t.envelope.total_chunks)
                      .value();
    relaycrypto::Bytes plain;
    for (int64_t i = 0; i < t.envelope.total_chunks; ++i) {
      auto bytes = c.DownloadChunk(ctx_, owner_.get(), mailbox_, t.transfer_id, i, 0);
      EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
      if (!bytes) return {};
      auto opened = cipher.OpenChunk(
          static_cast<uint32_t>(i),
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
          verified->chunk_hashes[static_cast<size_t>(i)]);
      EXPECT_TRUE(opened.has_value());
      plain.insert(plain.end(), opened->begin(), opened->end());
    }
    return plain;
  }

  TempDir dir_;
  std::string postgres_;  // the PostgreSQL database, for that store
  base::ManualClock clock_{kNow};
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<Service> service_;
  std::shared_ptr<const relaycrypto::Signer> owner_ = Device(1), sender_ = Device(2);
  std::unique_ptr<relayclient::Client> owner_client_, sender_client_;
  std::string mailbox_, token_;
};

TEST_P(RelayTest, InlineTransferRoundTrip) {
  const relaycrypto::Bytes plain(1000, 'q');
  Sealed s = Seal(*sender_, *owner_, service_->origin(), plain);
  auto created =
      sender_client_->CreateTransferInline(ctx_, mailbox_, token_, s.envelope, s.chunks[0]);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->upload_mode, "inline");
  EXPECT_EQ(sender_client_->InlineMaxBytes(), (std::pair<int64_t, bool>(65536, true)));
  EXPECT_EQ(sender_client_->DirectMaxBytes(), (std::pair<int64_t, bool>(2097168, true)));
  // The same create again is the same transfer; another signature is a conflict.
  EXPECT_TRUE(
      sender_client_->CreateTransferInline(ctx_, mailbox_, token_, s.envelope, s.chunks[0]));
  relaycrypto::Envelope other = s.envelope;
  other.sig[0] = other.sig[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(
      Code(
          sender_client_->CreateTransferInline(ctx_, mailbox_, token_, other, s.chunks[0]).error()),
      "conflict");

  auto list = owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].available_bitmap, "AQ");
  EXPECT_EQ(Receive(*owner_client_, (*list)[0]), plain);
  ASSERT_TRUE(owner_client_->AckTransfer(ctx_, owner_.get(), mailbox_, s.envelope.transfer_id));
  EXPECT_TRUE(owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_)->empty());
  ASSERT_TRUE(
      owner_client_->DeleteTransferAsOwner(ctx_, owner_.get(), mailbox_, s.envelope.transfer_id));
  // A second delete finds nothing, which is fine.
  EXPECT_TRUE(
      owner_client_->DeleteTransferAsOwner(ctx_, owner_.get(), mailbox_, s.envelope.transfer_id));
}

TEST_P(RelayTest, PresignedMultiChunkThroughStorage) {
  relaycrypto::Bytes plain(2097153);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31);
  Sealed s = Seal(*sender_, *owner_, service_->origin(), plain, 2);
  ASSERT_EQ(s.chunks.size(), 3u);
  auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_EQ(created->upload_urls.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    auto st = sender_client_->UploadChunk(ctx_, mailbox_, token_, s.envelope.transfer_id,
                                          static_cast<int64_t>(i), s.chunks[i],
                                          i == 0 ? &created->upload_urls[0] : nullptr);
    ASSERT_TRUE(st.has_value()) << i << ": " << st.error().message();
  }
  // A chunk of another length is refused by storage; a commit of wrong bytes by the relay; the
  // right bytes then take their place.
  auto grant =
      sender_client_->RequestChunkUploadURL(ctx_, mailbox_, token_, s.envelope.transfer_id, 2)
          .value();
  relaycrypto::Bytes wrong = s.chunks[2];
  wrong.push_back(0);
  EXPECT_EQ(Code(sender_client_
                     ->PutChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 2, wrong, &grant)
                     .error()),
            "invalid_argument");
  relaycrypto::Bytes flipped = s.chunks[2];
  flipped[0] ^= 1;
  ASSERT_TRUE(
      sender_client_->PutChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 2, flipped, &grant));
  EXPECT_EQ(
      Code(sender_client_->CommitChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 2).error()),
      "conflict");
  ASSERT_TRUE(sender_client_->UploadChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 2,
                                          s.chunks[2], &grant));

  auto list = owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(
      relaycrypto::CountBits(relaycrypto::DecodeBitmap(list[0].available_bitmap, 3).value(), 3), 3);
  EXPECT_EQ(Receive(*owner_client_, list[0]), plain);
  // Without inline the download comes as a grant and goes through storage.
  auto grant_client = NewClient([](relayclient::Config& c) { c.disable_inline = true; });
  EXPECT_EQ(Receive(*grant_client, list[0]), plain);
}

// Passes control requests on, counting those whose path ends in suffix.
class CountingTransport final : public relayclient::Transport {
 public:
  CountingTransport(std::shared_ptr<relayclient::Transport> next, std::string suffix)
      : next_(std::move(next)), suffix_(std::move(suffix)) {}
  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    if (req.url.ends_with(suffix_)) ++count_;
    return next_->RoundTrip(ctx, req);
  }
  int count() const { return count_.load(); }

 private:
  std::shared_ptr<relayclient::Transport> next_;
  const std::string suffix_;
  std::atomic<int> count_{0};
};

// A create hands out the upload grant of every chunk, past the first sixteen too: the sender
// uploads each chunk with its own grant and asks for none.
TEST_P(RelayTest, ACreateGrantsEveryChunksUpload) {
  constexpr int64_t kChunks = 18;
  relaycrypto::Bytes plain(static_cast<size_t>(kChunks * relaycrypto::kMinMultiChunkBytes) - 5);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + i / 1021);
  const std::string tid(32, 'c');
  Sealed s = relaycrypto::testing::SealFor(*sender_, *owner_, service_->origin(), tid, plain, kNow,
                                           relaycrypto::kMinMultiChunkBytes);
  ASSERT_EQ(s.chunks.size(), size_t{kChunks});
  std::shared_ptr<CountingTransport> counting;
  auto sender = NewClient([&](relayclient::Config& c) {
    counting = std::make_shared<CountingTransport>(relayclient::NewCurlTransport({c.ca_file}),
                                                   "/upload-url");
    c.http = counting;
  });
  auto created = sender->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_EQ(created->upload_urls.size(), size_t{kChunks});
  for (int64_t i = 0; i < kChunks; ++i) {
    const relayclient::ChunkUploadGrant& grant = created->upload_urls[static_cast<size_t>(i)];
    ASSERT_EQ(grant.index, i);
    ASSERT_TRUE(sender->UploadChunk(ctx_, mailbox_, token_, tid, i,
                                    s.chunks[static_cast<size_t>(i)], &grant))
        << i;
  }
  EXPECT_EQ(counting->count(), 0);
  auto list = owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Receive(*owner_client_, list[0]), plain);
}

TEST_P(RelayTest, Refusals) {
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(10, 'x'));
  // An unknown token.
  EXPECT_EQ(Code(sender_client_->CreateTransfer(ctx_, mailbox_, "not-a-token", s.envelope).error()),
            "permission_denied");
  // A key that does not own the mailbox.
  auto stranger = Device(3);
  EXPECT_EQ(Code(owner_client_->ListTransfers(ctx_, stranger.get(), mailbox_).error()),
            "permission_denied");
  // A stale timestamp: the signer's clock five minutes and a second behind.
  base::ManualClock behind(kNow - 301000);
  auto stale = NewClient([&](relayclient::Config& c) { c.clock = &behind; });
  EXPECT_EQ(Code(stale->ListTransfers(ctx_, owner_.get(), mailbox_).error()), "permission_denied");
  base::ManualClock close_enough(kNow - 299000);
  auto fine = NewClient([&](relayclient::Config& c) { c.clock = &close_enough; });
  EXPECT_TRUE(fine->ListTransfers(ctx_, owner_.get(), mailbox_).has_value());
  // A replayed request, and a body changed after signing.
  relayclient::HttpRequest req;
  req.method = "PUT";
  req.url =
      service_->origin() + "/v1/relay/mailboxes/" + mailbox_ + "/senders/" + std::string(64, 'b');
  req.body = "{\"max_bytes\":5}";
  ASSERT_TRUE(owner_client_->SignOwnerRequest(req, owner_.get(), *req.body));
  auto first = owner_client_->DoControl(ctx_, req);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 204);
  auto replay = owner_client_->DoControl(ctx_, req);
  EXPECT_EQ(replay->status, 403);
  ASSERT_TRUE(owner_client_->SignOwnerRequest(req, owner_.get(), *req.body));
  req.body = "{\"max_bytes\":6}";
  EXPECT_EQ(owner_client_->DoControl(ctx_, req)->status, 403);
  // A revoked sender, and an unknown access key.
  ASSERT_TRUE(
      owner_client_->RevokeSender(ctx_, owner_.get(), mailbox_, relaycrypto::TokenHash(token_)));
  EXPECT_EQ(Code(sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope).error()),
            "permission_denied");
  auto keyless = NewClient([](relayclient::Config& c) { c.access_key = "unknown"; });
  auto refused = keyless->ListTransfers(ctx_, owner_.get(), mailbox_);
  EXPECT_EQ(relayclient::AsRelayError(refused.error())->status, 401);
  // A revoked access key is refused from the next request on.
  Admin("{\"op\":\"revoke_key\",\"key\":\"k1\"}");
  EXPECT_EQ(
      relayclient::AsRelayError(owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_).error())
          ->status,
      401);
}

TEST_P(RelayTest, SenderCapsAndEnvelopeShape) {
  const std::string small_token = relaycrypto::NewDeliveryToken().value();
  ASSERT_TRUE(owner_client_->RegisterSender(ctx_, owner_.get(), mailbox_,
                                            relaycrypto::TokenHash(small_token), 100));
  Sealed big = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(200, 'b'));
  EXPECT_EQ(Code(sender_client_->CreateTransfer(ctx_, mailbox_, small_token, big.envelope).error()),
            "limit_exceeded");
  // An envelope for another recipient is refused.
  Sealed other = Seal(*sender_, *Device(4), service_->origin(), relaycrypto::Bytes(10, 'c'));
  EXPECT_EQ(Code(sender_client_->CreateTransfer(ctx_, mailbox_, token_, other.envelope).error()),
            "invalid_argument");
  // A lifetime over thirty minutes too.
  relaycrypto::Envelope long_lived = big.envelope;
  long_lived.expires_ms = long_lived.created_ms + 1800001;
  EXPECT_EQ(Code(sender_client_->CreateTransfer(ctx_, mailbox_, token_, long_lived).error()),
            "invalid_argument");
}

// Numbers at the ends of their range are refused like any other wrong number, not computed with.
TEST_P(RelayTest, ExtremeNumbersAreRefused) {
  // An owner signature's timestamp: far in the past or the future is stale.
  for (const std::string& ts : {std::to_string(INT64_MIN / 1000), std::to_string(INT64_MAX / 1000),
                                std::to_string(INT64_MIN), std::to_string(INT64_MAX)}) {
    relayclient::HttpRequest req;
    req.url = service_->origin() + "/v1/relay/mailboxes/" + mailbox_ + "/transfers";
    ASSERT_TRUE(owner_client_->SignOwnerRequest(req, owner_.get(), ""));
    for (auto& [name, value] : req.headers) {
      if (name == "X-Zuvi-Timestamp") value = ts;
    }
    auto answer = owner_client_->DoControl(ctx_, req);
    ASSERT_TRUE(answer.has_value()) << ts;
    EXPECT_EQ(answer->status, 403) << ts;
  }
  // An envelope whose sealed size is far below what its chunks need.
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(10, 'n'));
  for (const int64_t total : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, INT64_MAX}) {
    relaycrypto::Envelope env = s.envelope;
    env.total_chunks = 2;
    env.chunk_size = 262144;
    env.chunk_hashes.push_back(env.chunk_hashes[0]);
    env.total_ciphertext_bytes = total;
    relayclient::HttpRequest req;
    req.method = "POST";
    req.url = service_->origin() + "/v1/relay/mailboxes/" + mailbox_ + "/transfers";
    req.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
    req.body = relaycrypto::EncodeEnvelope(env);
    auto answer = sender_client_->DoControl(ctx_, req);
    ASSERT_TRUE(answer.has_value()) << total;
    EXPECT_EQ(answer->status, 400) << total;
  }
}

TEST_P(RelayTest, CommittedChunksStayAndUploadURLsAreTheirSendersAlone) {
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(40, 'c'), 12);
  auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_EQ(created->upload_urls.size(), 1u);
  const relayclient::ChunkUploadGrant grant = created->upload_urls[0];
  ASSERT_TRUE(sender_client_->UploadChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 0,
                                          s.chunks[0], &grant));
  // Other bytes of the right length through the still valid URL: refused, the chunk unchanged.
  relaycrypto::Bytes other = s.chunks[0];
  other[0] ^= 1;
  auto replaced =
      sender_client_->PutChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 0, other, &grant);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(Code(replaced.error()), "conflict");
  auto list = owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Receive(*owner_client_, list[0]), relaycrypto::Bytes(40, 'c'));
  // Another sender of the mailbox that posts the same envelope learns no upload URL.
  const std::string other_token = relaycrypto::NewDeliveryToken().value();
  ASSERT_TRUE(owner_client_->RegisterSender(ctx_, owner_.get(), mailbox_,
                                            relaycrypto::TokenHash(other_token), 0));
  auto stolen = sender_client_->CreateTransfer(ctx_, mailbox_, other_token, s.envelope);
  ASSERT_FALSE(stolen.has_value());
  EXPECT_EQ(Code(stolen.error()), "permission_denied");
  auto again = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->upload_urls.size(), 1u);
}

// A put of other bytes that passed its checks before the chunk was committed, held there while
// the commit lands, is refused: the committed chunk keeps the bytes the commit checked.
TEST_P(RelayTest, APutHeldAcrossTheCommitOfItsChunkIsRefused) {
  std::mutex mu;
  std::condition_variable cv;
  int puts = 0;
  bool held = false, release = false;
  service_->Stop();
  service_.reset();
  StartRelay(0, 0, 0, {}, [&](testing::HookedStore& store) {
    store.before_chunk_put = [&] {
      std::unique_lock lock(mu);
      if (++puts != 2) return;  // the first put stores the right bytes
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    };
  });
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(40, 'h'), 13);
  auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_EQ(created->upload_urls.size(), 1u);
  const relayclient::ChunkUploadGrant grant = created->upload_urls[0];
  const std::string& id = s.envelope.transfer_id;
  ASSERT_TRUE(sender_client_->PutChunk(ctx_, mailbox_, token_, id, 0, s.chunks[0], &grant));
  relaycrypto::Bytes other = s.chunks[0];
  other[0] ^= 1;
  base::Status replaced;
  std::thread put([&] {
    auto client = NewClient();
    replaced = client->PutChunk(ctx_, mailbox_, token_, id, 0, other, &grant);
  });
  bool was_held = false;
  {
    std::unique_lock lock(mu);
    was_held = cv.wait_for(lock, std::chrono::minutes(1), [&] { return held; });
  }
  if (!was_held) put.join();
  ASSERT_TRUE(was_held) << "the second put never reached the store: "
                        << (replaced ? std::string("it succeeded") : replaced.error().message());
  const base::Status committed = sender_client_->CommitChunk(ctx_, mailbox_, token_, id, 0);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  put.join();
  ASSERT_TRUE(committed) << committed.error().message();
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(Code(replaced.error()), "conflict");
  auto list = owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Receive(*owner_client_, list[0]), relaycrypto::Bytes(40, 'h'));
}

TEST_P(RelayTest, SenderRegistrationIsReadStrictly) {
  const auto put = [&](std::string body) {
    relayclient::HttpRequest req;
    req.method = "PUT";
    req.url =
        service_->origin() + "/v1/relay/mailboxes/" + mailbox_ + "/senders/" + std::string(64, 'd');
    req.body = std::move(body);
    EXPECT_TRUE(owner_client_->SignOwnerRequest(req, owner_.get(), *req.body));
    auto resp = owner_client_->DoControl(ctx_, req);
    return resp ? resp->status : -1;
  };
  EXPECT_EQ(put("{\"max_bytes\":5}"), 204);
  for (const char* bad : {"{\"max_bytes\":5,\"max_bytes\":6}", "{\"max_bytes\":5,\"n\xff\":1}",
                          "{\"max_bytes\":5,\"note\":\"\xc3\"}", "{\"max_bytes\":-1}", "{}"}) {
    EXPECT_EQ(put(bad), 400) << bad;
  }
}

TEST_P(RelayTest, QuotaCountsWhatIsKeptPerAccessKeyAndMailboxesAreBounded) {
  std::vector<std::string> ids;
  const auto send = [&](const std::string& mailbox, const relaycrypto::Signer& to, uint8_t id) {
    Sealed s = Seal(*sender_, to, service_->origin(), relaycrypto::Bytes(1000, 'q'), id);
    ids.push_back(s.envelope.transfer_id);
    auto created =
        sender_client_->CreateTransferInline(ctx_, mailbox, token_, s.envelope, s.chunks[0]);
    return created ? std::string("ok") : Code(created.error());
  };
  const auto held = [&] { return service_->relay().store().HeldBytes(ctx_, mailbox_).value(); };
  ASSERT_EQ(send(mailbox_, *owner_, 1), "ok");
  const int64_t one = held();
  // Room for two such transfers and a half, and two mailboxes per access key.
  const uint16_t port = service_->control_port();
  service_->Stop();
  service_.reset();
  StartRelay(port, 2 * one + one / 2, 0, [](Options& o) { o.max_mailboxes_per_key = 2; });
  ASSERT_EQ(send(mailbox_, *owner_, 2), "ok");
  EXPECT_EQ(send(mailbox_, *owner_, 3), "resource_exhausted");
  // An acknowledged transfer's chunk is freed: what it leaves counts for its record alone.
  ASSERT_TRUE(owner_client_->AckTransfer(ctx_, owner_.get(), mailbox_, ids[0]));
  EXPECT_EQ(send(mailbox_, *owner_, 3), "ok");
  // A new key pair on the same access key shares its room rather than getting its own.
  auto second = Device(9);
  const std::string second_mailbox =
      relaycrypto::DeriveMailboxID(service_->origin(), second->Public()).value();
  ASSERT_TRUE(owner_client_->RegisterSender(ctx_, second.get(), second_mailbox,
                                            relaycrypto::TokenHash(token_), 0));
  EXPECT_EQ(send(second_mailbox, *second, 4), "resource_exhausted");
  // A third mailbox for the access key is refused; deleting frees room.
  auto third = Device(10);
  const std::string third_mailbox =
      relaycrypto::DeriveMailboxID(service_->origin(), third->Public()).value();
  auto refused = owner_client_->ListTransfers(ctx_, third.get(), third_mailbox);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(relayclient::AsRelayError(refused.error())->status, 429);
  ASSERT_TRUE(owner_client_->DeleteTransferAsOwner(ctx_, owner_.get(), mailbox_, ids[1]));
  EXPECT_EQ(send(second_mailbox, *second, 4), "ok");
}

// In front of the relay on the client's side, answers as other relays would for the next
// requests it is armed for: one that refuses the key, one that redirects, one that predates the
// single-frame creates, one whose direct uploads are busy. Every other request reaches the relay.
class AnotherRelay final : public relayclient::Transport {
 public:
  enum Answer { kRefuseKey, kRedirect, kLegacyCreate, kBusyDirect };

  // The next count requests it matches get answer; location: where a redirect points (empty:
  // the request's own URL).
  void Arm(Answer answer, int count, std::string location = {}) {
    std::lock_guard lock(mu_);
    armed_[answer] = count;
    if (answer == kRedirect) location_ = std::move(location);
  }

  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    if (std::optional<relayclient::HttpResponse> r = Take(req)) return *r;
    return relay_->RoundTrip(ctx, req);
  }

 private:
  std::optional<relayclient::HttpResponse> Take(const relayclient::HttpRequest& req) {
    const std::string type =
        relayclient::HeaderValue(req.headers, "Content-Type").value_or(std::string());
    const bool create = req.method == "POST" && req.url.ends_with("/transfers");
    const bool direct = create && type == "application/vnd.zuvi.relay-direct-v1";
    const bool single = direct || (create && type == "application/vnd.zuvi.relay-inline-v1");
    std::lock_guard lock(mu_);
    relayclient::HttpResponse r;
    if (TakeLocked(kRedirect)) {
      r.status = 307;
      r.headers.push_back({"Location", location_.empty() ? req.url : location_});
    } else if (TakeLocked(kRefuseKey)) {
      r.status = 401;
      r.body = "{\"error\":\"unauthenticated\"}";
    } else if (single && TakeLocked(kLegacyCreate)) {
      r.status = 415;  // and no capability headers: a relay from before them
      r.body = "{\"error\":\"unsupported_media_type\"}";
    } else if (direct && TakeLocked(kBusyDirect)) {
      r.status = 429;
      r.body = "{\"error\":\"upload_busy\"}";
    } else {
      return std::nullopt;
    }
    return r;
  }
  bool TakeLocked(Answer answer) {
    int& left = armed_[answer];
    if (left <= 0) return false;
    --left;
    return true;
  }

  const std::shared_ptr<relayclient::Transport> relay_ = relayclient::NewCurlTransport();
  std::mutex mu_;
  std::map<Answer, int> armed_;  // GUARDED_BY(mu_)
  std::string location_;         // GUARDED_BY(mu_)
};

TEST_P(RelayTest, AuthRetryAfterRefusedKey) {
  Admin("{\"op\":\"add_key\",\"key\":\"k2\"}");
  auto another = std::make_shared<AnotherRelay>();
  std::mutex mu;
  std::string key = "k1";
  int refusals = 0;
  auto c = NewClient([&](relayclient::Config& cfg) {
    cfg.http = another;
    cfg.access_key_provider = [&] {
      std::lock_guard lock(mu);
      return std::pair<std::string, bool>(key, true);
    };
    cfg.on_auth_failure = [&](const base::Context&, std::string_view presented) {
      std::lock_guard lock(mu);
      EXPECT_EQ(presented, "k1");
      ++refusals;
      key = "k2";
      return true;
    };
  });
  another->Arm(AnotherRelay::kRefuseKey, 1);
  EXPECT_TRUE(c->ListTransfers(ctx_, owner_.get(), mailbox_).has_value());
  EXPECT_EQ(refusals, 1);
  // Refused twice: the retry's 401 is the answer.
  another->Arm(AnotherRelay::kRefuseKey, 2);
  {
    std::lock_guard lock(mu);
    key = "k1";
  }
  EXPECT_EQ(Code(c->ListTransfers(ctx_, owner_.get(), mailbox_).error()), "permission_denied");
  EXPECT_EQ(refusals, 2);
}

TEST_P(RelayTest, RedirectsAndFallBacks) {
  auto another = std::make_shared<AnotherRelay>();
  const auto through_another = [&](relayclient::Config& cfg) { cfg.http = another; };
  auto owner_client = NewClient(through_another);
  auto sender_client = NewClient(through_another);
  another->Arm(AnotherRelay::kRedirect, 2);
  EXPECT_TRUE(owner_client->ListTransfers(ctx_, owner_.get(), mailbox_).has_value());
  another->Arm(AnotherRelay::kRedirect, 3);
  EXPECT_EQ(Code(owner_client->ListTransfers(ctx_, owner_.get(), mailbox_).error()),
            "origin_mismatch");
  another->Arm(AnotherRelay::kRedirect, 1, "http://198.51.100.1/x");
  EXPECT_EQ(Code(owner_client->ListTransfers(ctx_, owner_.get(), mailbox_).error()),
            "origin_mismatch");
  another->Arm(AnotherRelay::kRedirect, 0);

  // Learn the capabilities, then the legacy reject: presigned instead, inline disabled.
  ASSERT_TRUE(owner_client->ListTransfers(ctx_, owner_.get(), mailbox_));
  ASSERT_TRUE(sender_client->CommitChunk(ctx_, mailbox_, token_, "0", 0)
                  .error()
                  .Is(relayclient::kErrRelay));
  Sealed a = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(10, 'a'), 3);
  another->Arm(AnotherRelay::kLegacyCreate, 1);
  auto created =
      sender_client->CreateTransferInline(ctx_, mailbox_, token_, a.envelope, a.chunks[0]);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->upload_mode, "presigned");
  // Direct while busy: presigned too.
  Sealed b = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(10, 'b'), 4);
  another->Arm(AnotherRelay::kBusyDirect, 1);
  auto direct =
      sender_client->CreateTransferDirect(ctx_, mailbox_, token_, b.envelope, b.chunks[0]);
  ASSERT_TRUE(direct.has_value()) << direct.error().message();
  EXPECT_EQ(direct->upload_mode, "presigned");
  Sealed d = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(10, 'd'), 5);
  auto direct_ok =
      sender_client->CreateTransferDirect(ctx_, mailbox_, token_, d.envelope, d.chunks[0]);
  ASSERT_TRUE(direct_ok.has_value());
  EXPECT_EQ(direct_ok->upload_mode, "direct");
}

TEST_P(RelayTest, ReservationsAndSenderDelete) {
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(10, 'r'), 6);
  auto reserved = sender_client_->CreateReservedTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message();
  EXPECT_TRUE(
      sender_client_->CancelReservedTransfer(ctx_, mailbox_, token_, s.envelope.transfer_id));
  EXPECT_EQ(
      Code(sender_client_->CancelReservedTransfer(ctx_, mailbox_, token_, s.envelope.transfer_id)
               .error()),
      "not_found");
  Sealed t = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(10, 't'), 7);
  ASSERT_TRUE(sender_client_->CreateTransfer(ctx_, mailbox_, token_, t.envelope));
  EXPECT_TRUE(
      sender_client_->DeleteTransferAsSender(ctx_, mailbox_, token_, t.envelope.transfer_id));
  EXPECT_TRUE(owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_)->empty());
}

TEST_P(RelayTest, ListingStaysUnderTheClientsReadCap) {
  const uint16_t port = service_->control_port();
  service_->Stop();
  service_.reset();
  // The default cut lies under what the client reads; a smaller cut here keeps the test quick.
  EXPECT_LT(Settings{}.max_listing_bytes, relayclient::kMaxListBytes);
  StartRelay(port, int64_t{1} << 50, 1 << 20);
  // Envelopes of 4096 chunks are about 180 KiB each: 8 of them pass 1 MiB.
  relaycrypto::Envelope env =
      Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(10, 'l')).envelope;
  env.chunk_size = 262144;
  env.total_chunks = 4096;
  env.total_ciphertext_bytes = 4096 * (262144 + 16);
  env.chunk_hashes.assign(4096, env.chunk_hashes[0]);
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i + 1);
    env.transfer_id = id;
    ids.push_back(id);
    auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, env);
    ASSERT_TRUE(created.has_value()) << i << ": " << created.error().message();
  }
  auto list = owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_GT(list->size(), 3u);
  ASSERT_LT(list->size(), 8u);
  for (size_t i = 0; i < list->size(); ++i)
    EXPECT_EQ((*list)[i].transfer_id, ids[i]);  // oldest first
}

TEST_P(RelayTest, RestartLosesNothingAndExpiredTransfersAreSwept) {
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(50, 'z'), 8);
  ASSERT_TRUE(
      sender_client_->CreateTransferInline(ctx_, mailbox_, token_, s.envelope, s.chunks[0]));
  const uint16_t port = service_->control_port();
  service_->Stop();
  service_.reset();
  StartRelay(port);
  auto list = owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(Receive(*owner_client_, (*list)[0]), relaycrypto::Bytes(50, 'z'));
  clock_.Advance(600001);
  ASSERT_TRUE(service_->relay().Sweep(ctx_));
  clock_.Set(kNow);
  EXPECT_TRUE(owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_)->empty());
}

TEST_P(RelayTest, AStartOnPortZeroKeepsTheOriginItsDataDirectoryServed) {
  const std::string origin = service_->origin();
  service_->Stop();
  service_.reset();
  StartRelay(0);
  EXPECT_EQ(service_->origin(), origin);
  // The mailbox, derived from the origin, is the one the owner knows.
  EXPECT_TRUE(owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_).has_value());
}

// A relay on a SQLite store in dir, without listeners, for calling its handlers directly.
std::unique_ptr<Relay> OpenBareRelay(const TempDir& dir, base::ManualClock& clock) {
  Settings settings;
  settings.origin = "http://127.0.0.1:1";
  settings.storage_origin = "http://127.0.0.1:2";
  settings.data_dir = dir.path();
  settings.clock = &clock;
  return Relay::Open(settings, OpenSqliteStore(dir.path() / "relay.db").value()).value();
}

// A control request's access key is looked up when it is admitted on its headers; handling an
// admitted request does not look it up again, handling one that was not admitted does.
TEST(RelayAdmissionTest, AnAdmittedRequestsKeyIsNotLookedUpAgain) {
  TempDir dir;
  base::ManualClock clock(kNow);
  auto relay = OpenBareRelay(dir, clock);
  const base::Context ctx = base::Context::Background();
  ASSERT_TRUE(relay->store().AddKey(ctx, relaycrypto::TokenHash("k1"), 0));
  httpd::Request req;
  req.method = "POST";
  req.target = "/v1/relay/mailboxes/m/transfers";
  req.headers.push_back({"X-Zuvi-Relay-Key", "k1"});
  ASSERT_TRUE(httpd::ParseTarget(req.target, req));
  EXPECT_FALSE(relay->AdmitControl(ctx, req).has_value());
  // Revoked after its admission: the request goes on to its own checks (here: no sender token).
  ASSERT_TRUE(relay->store().RevokeKey(ctx, relaycrypto::TokenHash("k1")).value());
  EXPECT_EQ(relay->HandleControl(ctx, req, /*admitted=*/true).status, 403);
  EXPECT_EQ(relay->HandleControl(ctx, req).status, 401);
  EXPECT_EQ(relay->AdmitControl(ctx, req).value().status, 401);
}

// A store that fails says why on stderr, with the route it broke, and never with the key.
TEST(RelayLogTest, AStoreFailureIsLoggedWithItsRouteAndNoKey) {
  TempDir dir;
  base::ManualClock clock(kNow);
  auto relay = OpenBareRelay(dir, clock);
  {
    sqldb::Options o;
    o.path = dir.path() / "relay.db";
    auto other = sqldb::DB::Open(o).value();
    ASSERT_TRUE(other->ExecScript(base::Context::Background(), "DROP TABLE access_keys;"));
  }
  httpd::Request req;
  req.method = "GET";
  req.target = "/v1/relay/mailboxes/m/transfers";
  req.headers.push_back({"X-Zuvi-Relay-Key", "k-very-secret"});
  ASSERT_TRUE(httpd::ParseTarget(req.target, req));
  ::testing::internal::CaptureStderr();
  const httpd::Response resp = relay->HandleControl(base::Context::Background(), req);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(resp.status, 500);
  EXPECT_NE(resp.body.find("store_failed"), std::string::npos);
  EXPECT_NE(log.find("GET transfers"), std::string::npos) << log;
  EXPECT_NE(log.find("access_keys"), std::string::npos) << log;
  EXPECT_EQ(log.find("k-very-secret"), std::string::npos) << log;
}

TEST(RelayArgsTest, HelpNeedsNothingElseAndAnUnknownArgumentPointsToIt) {
  const char* help[] = {"zuvi-relay", "--help"};
  auto o = ParseArgs(2, help);
  ASSERT_TRUE(o.has_value()) << o.error().message();
  EXPECT_TRUE(o->help);
  EXPECT_NE(Usage().find("--storage-listen"), std::string_view::npos);
  const char* bad[] = {"zuvi-relay", "--data", "/tmp/x", "--lisen", "1"};
  auto refused = ParseArgs(5, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("--help"), std::string::npos);
}

}  // namespace
}  // namespace zuvi::relay

namespace zuvi::relay {
namespace {

// A subscription on its own thread, its events collected, its end kept.
struct Subscription {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<relayclient::SSEEvent> events;
  bool ready = false;
  bool ended = false;
  base::Status result;
  std::thread thread;

  void Start(relayclient::Client& c, const base::Context& ctx, const relaycrypto::Signer* signer,
             std::string mailbox, std::string last_id) {
    thread = std::thread([this, &c, ctx, signer, mailbox, last_id] {
      auto st = c.SubscribeEventsWithReady(
          ctx, signer, mailbox, last_id,
          [this] {
            std::lock_guard lock(mu);
            ready = true;
            cv.notify_all();
          },
          [this](relayclient::SSEEvent e) -> base::Status {
            std::lock_guard lock(mu);
            events.push_back(std::move(e));
            cv.notify_all();
            return {};
          });
      std::lock_guard lock(mu);
      result = std::move(st);
      ended = true;
      cv.notify_all();
    });
  }
  bool WaitReady() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready || ended; }) && ready;
  }
  bool WaitEvents(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] {
      return events.size() >= n || ended;
    }) && events.size() >= n;
  }
  // Waits until the stream ends or delivers more than n events: whether it ended with n.
  bool EndsWith(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended || events.size() > n; });
    return ended && events.size() == n;
  }
  base::Status Join() {
    thread.join();
    return result;
  }
};

TEST_P(RelayTest, EventStreamDeliversAndCancelClosesNormally) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  Subscription sub;
  sub.Start(*owner_client_, ctx, owner_.get(), mailbox_, "");
  ASSERT_TRUE(sub.WaitReady());
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(64, 'e'), 9);
  ASSERT_TRUE(
      sender_client_->CreateTransferInline(ctx_, mailbox_, token_, s.envelope, s.chunks[0]));
  ASSERT_TRUE(sub.WaitEvents(1));
  {
    std::lock_guard lock(sub.mu);
    const relayclient::SSEEvent& e = sub.events[0];
    EXPECT_EQ(e.event, "transfer_single_ready");
    EXPECT_EQ(e.transfer_id, s.envelope.transfer_id);
    ASSERT_TRUE(e.envelope.has_value());
    EXPECT_EQ(*e.envelope, s.envelope);
    EXPECT_EQ(e.inline_chunk, s.chunks[0]);
  }
  cancel();
  auto st = sub.Join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(base::kCanceled)) << st.error().message();
  EXPECT_EQ(service_->relay().stats().subscription_deletes, 1);
  // The relay saw the close with status 1000 (its reader may note it just after the delete).
  auto [wait_ctx, wait_cancel] = base::WithTimeout(ctx_, 20000);
  EXPECT_TRUE(service_->relay().WaitStats(
      wait_ctx, [](const Relay::Stats& s) { return s.normal_stream_closes == 1; }));
  wait_cancel();
}

TEST_P(RelayTest, EventStreamEndsWhenTheRelayClosesAndResumesAfterRestart) {
  Sealed a = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(64, 'a'), 10);
  ASSERT_TRUE(
      sender_client_->CreateTransferInline(ctx_, mailbox_, token_, a.envelope, a.chunks[0]));
  Subscription first;
  first.Start(*owner_client_, ctx_, owner_.get(), mailbox_, "");
  ASSERT_TRUE(first.WaitEvents(1));  // the stored event is replayed
  const uint16_t port = service_->control_port();
  service_->Stop();
  auto st = first.Join();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "relay: event stream ended");
  EXPECT_TRUE(st.error().Is(relayclient::kErrStreamEnded));
  const std::string last_id = first.events[0].id;

  service_.reset();
  StartRelay(port);
  Sealed b = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(64, 'b'), 11);
  ASSERT_TRUE(
      sender_client_->CreateTransferInline(ctx_, mailbox_, token_, b.envelope, b.chunks[0]));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  Subscription resumed;
  resumed.Start(*owner_client_, ctx, owner_.get(), mailbox_, last_id);
  ASSERT_TRUE(resumed.WaitEvents(1));
  cancel();
  (void)resumed.Join();
  ASSERT_EQ(resumed.events.size(), 1u);  // only what came after the last event seen
  EXPECT_EQ(resumed.events[0].transfer_id, b.envelope.transfer_id);
}

// A key revoked, on the admin socket or by leaving the key file, ends the event streams opened
// with it, which deliver nothing more, and the storage grants made for it stop serving.
TEST_P(RelayTest, ARevokedKeyEndsItsStreamsAndItsGrants) {
  const std::filesystem::path keys = dir_.path() / "keys";
  for (const bool by_file : {false, true}) {
    SCOPED_TRACE(by_file ? "left the key file" : "revoked on the admin socket");
    if (by_file) {
      ASSERT_TRUE(base::AtomicReplace(keys.string(), "k1\nk2\n", 0600));
      const uint16_t port = service_->control_port();
      service_->Stop();
      service_.reset();
      StartRelay(port, 0, 0, [&](Options& o) { o.keys_file = keys; });
    } else {
      Admin("{\"op\":\"add_key\",\"key\":\"k2\"}");
    }
    // An owner of a mailbox of its own, on key k2; the sender stays on k1.
    auto owner = Device(by_file ? 31 : 30);
    auto client = NewClient([](relayclient::Config& c) { c.access_key = "k2"; });
    const std::string mailbox =
        relaycrypto::DeriveMailboxID(service_->origin(), owner->Public()).value();
    ASSERT_TRUE(
        client->RegisterSender(ctx_, owner.get(), mailbox, relaycrypto::TokenHash(token_), 0));
    // A transfer whose first chunk is stored: its event carries the chunk's download grant.
    const std::string tid(32, by_file ? 'b' : 'a');
    Sealed s =
        relaycrypto::testing::SealFor(*sender_, *owner, service_->origin(), tid,
                                      relaycrypto::Bytes(relaycrypto::kMinMultiChunkBytes + 1, 'g'),
                                      kNow, relaycrypto::kMinMultiChunkBytes);
    auto created = sender_client_->CreateTransfer(ctx_, mailbox, token_, s.envelope);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    ASSERT_TRUE(sender_client_->UploadChunk(ctx_, mailbox, token_, tid, 0, s.chunks[0],
                                            &created->upload_urls[0]));
    auto [ctx, cancel] = base::WithCancel(ctx_);
    Subscription sub;
    sub.Start(*client, ctx, owner.get(), mailbox, "");
    base::Defer end([&, &cancel = cancel] {
      cancel();
      (void)sub.Join();
    });
    ASSERT_TRUE(sub.WaitEvents(2));
    std::optional<relayclient::PresignedDownload> grant;
    {
      std::lock_guard lock(sub.mu);
      grant = sub.events[1].download_grant;
    }
    ASSERT_TRUE(grant.has_value());
    auto granted = client->DownloadGrantedChunk(ctx_, *grant, grant->size);
    ASSERT_TRUE(granted.has_value()) << granted.error().message();

    if (by_file) {
      KeyFile* key_file = service_->key_file();
      const uint64_t synced = key_file->syncs();
      ASSERT_TRUE(base::AtomicReplace(keys.string(), "k1\n", 0600));
      auto [wait_ctx, wait_cancel] = base::WithTimeout(ctx_, 20000);
      ASSERT_TRUE(key_file->WaitSyncs(wait_ctx, synced));
      wait_cancel();
    } else {
      Admin("{\"op\":\"revoke_key\",\"key\":\"k2\"}");
    }
    // The stream ends on a quiet mailbox, delivering nothing more.
    EXPECT_TRUE(sub.EndsWith(2));
    // Its grant serves no more.
    auto refused = client->DownloadGrantedChunk(ctx_, *grant, grant->size);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(relayclient::AsRelayError(refused.error())->status, 403);
  }
}

TEST_P(RelayTest, EventStreamRefusalsAndDeadline) {
  // A stranger's key, and an access key the relay does not know.
  auto stranger = Device(5);
  Subscription refused;
  refused.Start(*owner_client_, ctx_, stranger.get(), mailbox_, "");
  auto st = refused.Join();
  EXPECT_EQ(Code(st.error()), "permission_denied");
  EXPECT_FALSE(refused.ready);
  // A deadline aborts without a close or a delete.
  auto [ctx, cancel] = base::WithTimeout(ctx_, 300);
  Subscription timed;
  timed.Start(*owner_client_, ctx, owner_.get(), mailbox_, "");
  auto end = timed.Join();
  EXPECT_TRUE(end.error().Is(base::kDeadlineExceeded)) << end.error().message();
  EXPECT_EQ(service_->relay().stats().subscription_deletes, 0);
  cancel();
}

TEST_P(RelayTest, EventsStayBoundedPerTransferGoWithItAndStreamInPages) {
  const uint16_t port = service_->control_port();
  service_->Stop();
  service_.reset();
  StartRelay(port, 0, 0, [](Options& o) { o.stream_page_events = 2; });
  relaycrypto::Bytes plain(2097153, 'v');
  Sealed s = Seal(*sender_, *owner_, service_->origin(), plain, 13);
  ASSERT_EQ(s.chunks.size(), 3u);
  ASSERT_TRUE(sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope));
  for (int64_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(sender_client_->UploadChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, i,
                                            s.chunks[static_cast<size_t>(i)], nullptr));
  }
  // Committing a chunk again changes nothing and announces nothing.
  ASSERT_TRUE(sender_client_->CommitChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 1));
  ASSERT_TRUE(sender_client_->CommitChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 1));
  Store& store = service_->relay().store();
  auto stored = store.EventsAfter(ctx_, mailbox_, 0, 100).value();
  ASSERT_EQ(stored.size(), 4u);  // announced, then one per chunk
  for (const EventRecord& e : stored) EXPECT_LT(e.data.size(), 100u) << e.data;

  // The stream reads the log a page at a time and still tells all of it: the announcement with
  // the envelope, each chunk's event with its chunk alone.
  StreamGrant grant;
  grant.mailbox = mailbox_;
  grant.key_hash = relaycrypto::TokenHash("k1");
  EXPECT_EQ(service_->relay().StreamMessages(ctx_, grant, 0).value().size(), 2u);
  auto [ctx, cancel] = base::WithCancel(ctx_);
  Subscription sub;
  sub.Start(*owner_client_, ctx, owner_.get(), mailbox_, "");
  ASSERT_TRUE(sub.WaitEvents(4));
  cancel();
  (void)sub.Join();
  ASSERT_EQ(sub.events.size(), 4u);
  EXPECT_EQ(sub.events[0].event, "transfer_announced");
  ASSERT_TRUE(sub.events[0].envelope.has_value());
  EXPECT_EQ(*sub.events[0].envelope, s.envelope);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sub.events[i].id, std::to_string(stored[i].seq));
    EXPECT_EQ(sub.events[i].transfer_id, s.envelope.transfer_id);
    if (i == 0) continue;
    EXPECT_EQ(sub.events[i].event, "chunk_ready");
    EXPECT_EQ(sub.events[i].chunk_index, static_cast<int64_t>(i - 1));
    EXPECT_FALSE(sub.events[i].envelope.has_value()) << i;
  }
  // The transfer's events go with it.
  ASSERT_TRUE(
      owner_client_->DeleteTransferAsOwner(ctx_, owner_.get(), mailbox_, s.envelope.transfer_id));
  EXPECT_TRUE(store.EventsAfter(ctx_, mailbox_, 0, 100).value().empty());
}

// The one chunk a create carries is stored, marked and announced in one step, over bytes an
// earlier put left; after it, neither a put nor another such step changes the chunk.
TEST_P(RelayTest, AChunkStoredWithItsCreateIsCommittedWithItsEventInOneStep) {
  Store& store = service_->relay().store();
  const TransferRecord t = SenderTransfer('c', 1, 5, 5, "inline");
  const int64_t row = store.CreateTransfer(ctx_, t).value();
  ASSERT_TRUE(store.PutChunk(ctx_, row, 0, "early"));
  const NewEvent ready{mailbox_, t.transfer_id, "transfer_single_ready", "{}"};
  ASSERT_TRUE(store.PutCommittedChunk(ctx_, row, 0, "bytes", ready));
  EXPECT_EQ(store.GetChunk(ctx_, row, 0).value(), "bytes");
  EXPECT_EQ(store.GetTransferByRow(ctx_, row, Marks::kAll).value().committed,
            std::vector<uint8_t>{1});
  auto events = store.EventsAfter(ctx_, mailbox_, 0, 100).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "transfer_single_ready");
  EXPECT_TRUE(store.PutChunk(ctx_, row, 0, "later").error().Is(kErrConflict));
  EXPECT_TRUE(store.PutCommittedChunk(ctx_, row, 0, "again", ready).error().Is(kErrConflict));
  EXPECT_EQ(store.GetChunk(ctx_, row, 0).value(), "bytes");
  EXPECT_EQ(store.EventsAfter(ctx_, mailbox_, 0, 100).value().size(), 1u);
}

// A transfer is read with every chunk's mark or with none, and one chunk's mark is read alone.
TEST_P(RelayTest, AChunksMarkIsReadAloneOrWithAllOfThem) {
  Store& store = service_->relay().store();
  const TransferRecord t = SenderTransfer('m', 3, 262144, 262160, "presigned");
  const int64_t row = store.CreateTransfer(ctx_, t).value();
  ASSERT_TRUE(store.MarkCommitted(ctx_, row, 1));
  EXPECT_EQ(store.GetTransferByRow(ctx_, row, Marks::kAll).value().committed,
            (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(store.GetTransfer(ctx_, mailbox_, t.transfer_id, Marks::kAll).value().committed,
            (std::vector<uint8_t>{0, 1, 0}));
  const TransferRecord bare =
      store.GetTransfer(ctx_, mailbox_, t.transfer_id, Marks::kNone).value();
  EXPECT_TRUE(bare.committed.empty());
  EXPECT_EQ(bare.row, row);
  EXPECT_EQ(bare.total_chunks, 3);
  EXPECT_TRUE(store.GetTransferByRow(ctx_, row, Marks::kNone).value().committed.empty());
  for (const auto& [index, want] : {std::pair{0, false}, {1, true}, {2, false}, {3, false}}) {
    EXPECT_EQ(store.ChunkCommitted(ctx_, row, index).value(), want) << index;
  }
  EXPECT_FALSE(store.ChunkCommitted(ctx_, row + 1000, 1).value());
}

INSTANTIATE_TEST_SUITE_P(Stores, RelayTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// Transfer "t1" of one chunk in mailbox "m1", for the store tests.
TransferRecord OneChunkTransfer(std::string_view upload_mode) {
  TransferRecord t;
  t.mailbox = "m1";
  t.transfer_id = "t1";
  t.total_chunks = 1;
  t.upload_mode = std::string(upload_mode);
  return t;
}

// Two stores on one database, as two relay processes hold them: an event appended through one is
// announced to the other.
TEST(PostgresStoreTest, AnEventAppendedThroughOneStoreIsAnnouncedToAnother) {
  PgCluster& pg = PgCluster::Shared();
  ASSERT_TRUE(pg.ok()) << pg.error();
  const std::string db = pg.NewDatabase();
  auto a = OpenPostgresStore(db);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  auto b = OpenPostgresStore(db);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  std::vector<std::string> mailboxes;
  (*b)->OnChange([&](std::string_view mailbox) {
    std::lock_guard lock(mu);
    ++calls;
    mailboxes.emplace_back(mailbox);
    cv.notify_all();
  });
  const auto wait_calls = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
  };
  // The first call comes once the listener listens: nothing appended after it is missed.
  ASSERT_TRUE(wait_calls(1));
  const base::Context ctx = base::Context::Background();
  auto seq = (*a)->AppendEvent(ctx, "m1", "t1", "chunk_ready", "{}");
  ASSERT_TRUE(seq.has_value()) << seq.error().message();
  ASSERT_TRUE(wait_calls(2));
  auto seen = (*b)->EventsAfter(ctx, "m1", 0, 10);
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].seq, *seq);
  // So is a key revoked through one: the other's streams, of every mailbox, look at their keys
  // again. The first call, and the event's, named what they are of.
  ASSERT_TRUE((*a)->AddKey(ctx, "revoked", 0));
  ASSERT_TRUE((*a)->RevokeKey(ctx, "revoked").value());
  ASSERT_TRUE(wait_calls(3));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(mailboxes, (std::vector<std::string>{"", "m1", ""}));
  }

  // Chunk bytes are shared too, binary-safe, and go with their transfer.
  const TransferRecord t = OneChunkTransfer("inline");
  auto row = (*a)->CreateTransfer(ctx, t);
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_TRUE((*b)->CreateTransfer(ctx, t).error().Is(kErrConflict));
  const std::string bytes("\0\x01\xff chunk", 9);
  ASSERT_TRUE((*a)->PutChunk(ctx, *row, 0, bytes));
  EXPECT_EQ((*b)->GetChunk(ctx, *row, 0).value(), bytes);
  EXPECT_TRUE((*b)->GetChunk(ctx, *row, 1).error().Is(kErrNotFound));
  ASSERT_TRUE((*b)->DeleteTransfer(ctx, *row));
  EXPECT_TRUE((*a)->GetChunk(ctx, *row, 0).error().Is(kErrNotFound));
  // Both relays sign storage URLs with the one shared secret.
  EXPECT_EQ((*a)->Secret(ctx, "storage").value(), (*b)->Secret(ctx, "storage").value());
}

// After the server restarted, every pooled connection is dead: the first statement on one runs
// again on a fresh connection instead of failing.
TEST(PostgresStoreTest, AStalePooledConnectionIsReplacedOnce) {
  PgCluster& pg = PgCluster::Shared();
  ASSERT_TRUE(pg.ok()) << pg.error();
  auto store = OpenPostgresStore(pg.NewDatabase());
  ASSERT_TRUE(store.has_value()) << store.error().message();
  const base::Context ctx = base::Context::Background();
  ASSERT_TRUE((*store)->AddKey(ctx, "h1", 0));
  ASSERT_TRUE(pg.Restart()) << pg.error();
  for (int i = 0; i < 3; ++i) {
    auto valid = (*store)->KeyValid(ctx, "h1", kNow);
    ASSERT_TRUE(valid.has_value()) << i << ": " << valid.error().message();
    EXPECT_TRUE(*valid);
  }
  // A chunk's put and commit run in a transaction: its BEGIN on a dead connection goes again too.
  auto row = (*store)->CreateTransfer(ctx, OneChunkTransfer("presigned"));
  ASSERT_TRUE(row.has_value()) << row.error().message();
  ASSERT_TRUE(pg.Restart()) << pg.error();
  auto put = (*store)->PutChunk(ctx, *row, 0, "bytes");
  ASSERT_TRUE(put.has_value()) << put.error().message();
  ASSERT_TRUE(pg.Restart()) << pg.error();
  auto committed = (*store)->CommitChunk(
      ctx, *row, 0, [](const relaycrypto::Hash32& h) { return h == relaycrypto::Sha256("bytes"); },
      NewEvent{"mb", "t", "chunk_ready", "{}"});
  ASSERT_TRUE(committed.has_value()) << committed.error().message();
  EXPECT_TRUE(*committed);
  EXPECT_TRUE((*store)->PutChunk(ctx, *row, 0, "other").error().Is(kErrConflict));
}

// Two appends to one mailbox whose numbers are drawn in one order and whose transactions could
// commit in the other: a reader between the two commits must not see the later number without
// the earlier, or a stream that moved its cursor past it would never send the earlier event.
// The first append is held after drawing its number by a row of the test's own, uncommitted,
// that took that number already (its insert waits to learn whether the row stays).
TEST(PostgresStoreTest, AMailboxsEventsBecomeVisibleInTheOrderOfTheirNumbers) {
  PgCluster& pg = PgCluster::Shared();
  ASSERT_TRUE(pg.ok()) << pg.error();
  const std::string db = pg.NewDatabase();
  auto opened = OpenPostgresStore(db);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  Store& store = **opened;
  PgSession holder(db), watcher(db);
  ASSERT_TRUE(holder.ok() && watcher.ok());
  const base::Context ctx = base::Context::Background();

  enum class Way { kAppend, kCommit };
  std::atomic<int> transfers{0};
  // An event of mailbox with data, appended alone or with its transfer's one chunk's commit.
  const auto append = [&](Way way, const std::string& mailbox,
                          const std::string& data) -> base::Status {
    const std::string transfer_id = "t" + std::to_string(++transfers);
    if (way == Way::kAppend) {
      auto seq = store.AppendEvent(ctx, mailbox, transfer_id, "chunk_ready", data);
      if (!seq) return base::Err(std::move(seq).error());
      return {};
    }
    TransferRecord t = OneChunkTransfer("presigned");
    t.mailbox = mailbox;
    t.transfer_id = transfer_id;
    ZUVI_ASSIGN_OR_RETURN(int64_t row, store.CreateTransfer(ctx, t));
    ZUVI_RETURN_IF_ERROR(store.PutChunk(ctx, row, 0, "bytes"));
    ZUVI_ASSIGN_OR_RETURN(bool accepted,
                          store.CommitChunk(
                              ctx, row, 0, [](const relaycrypto::Hash32&) { return true; },
                              NewEvent{mailbox, transfer_id, "chunk_ready", data}));
    if (!accepted) return base::Err("not accepted");
    return {};
  };
  // Until done or 20 s have passed; the condition is read from the server each time.
  const auto wait_until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  };

  const struct {
    Way first, second;
  } cases[] = {{Way::kAppend, Way::kAppend},
               {Way::kCommit, Way::kCommit},
               {Way::kCommit, Way::kAppend},
               {Way::kAppend, Way::kCommit}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string mailbox = "m" + std::to_string(++n);
    SCOPED_TRACE(mailbox);
    holder.Exec("BEGIN");
    holder.Exec(
        "INSERT INTO events(seq, mailbox, transfer_id, kind, data) SELECT"
        " nextval(pg_get_serial_sequence('events', 'seq')) + 1, 'elsewhere', '', 'held', '{}'");
    base::Status first_st, second_st;
    std::atomic<bool> second_done{false};
    std::thread first([&] { first_st = append(c.first, mailbox, "first"); });
    const bool first_waits = wait_until([&] { return watcher.LockWaiters() >= 1; });
    std::thread second([&] {
      second_st = append(c.second, mailbox, "second");
      second_done = true;
    });
    // The second append has committed, or it waits as well.
    const bool second_settled =
        first_waits && wait_until([&] { return second_done || watcher.LockWaiters() >= 2; });
    auto between = store.EventsAfter(ctx, mailbox, 0, 100);
    holder.Exec("ROLLBACK");
    first.join();
    second.join();
    ASSERT_TRUE(first_waits);
    ASSERT_TRUE(second_settled);
    ASSERT_TRUE(first_st) << first_st.error().message();
    ASSERT_TRUE(second_st) << second_st.error().message();
    ASSERT_TRUE(between.has_value()) << between.error().message();

    // The first append drew the lower number.
    auto all = store.EventsAfter(ctx, mailbox, 0, 100).value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].data, "first");
    EXPECT_EQ(all[1].data, "second");
    // A reader that read between the commits and goes on after the last number it saw still
    // gets every event, in order.
    std::vector<std::string> seen;
    for (const EventRecord& e : *between) seen.push_back(e.data);
    const int64_t cursor = between->empty() ? 0 : between->back().seq;
    // Held here: a range over the value inside a temporary result would outlive that result.
    const std::vector<EventRecord> after = store.EventsAfter(ctx, mailbox, cursor, 100).value();
    for (const EventRecord& e : after) seen.push_back(e.data);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  }
}

// Two relays on one database and one origin: a transfer uploaded through the first wakes an event
// stream served by the second, which announces it.
TEST(PostgresRelayTest, UploadThroughOneRelayReachesTheStreamOfAnother) {
  PgCluster& pg = PgCluster::Shared();
  ASSERT_TRUE(pg.ok()) << pg.error();
  const std::string db = pg.NewDatabase();
  TempDir dir;
  base::ManualClock clock{kNow};
  const base::Context ctx = base::Context::Background();
  Options oa;
  oa.data_dir = dir.path() / "a";
  oa.postgres = db;
  oa.clock = &clock;
  auto a = Service::Start(oa);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  Options ob = oa;
  ob.data_dir = dir.path() / "b";
  ob.origin = (*a)->origin();
  auto b = Service::Start(ob);
  ASSERT_TRUE(b.has_value()) << b.error().message();

  ASSERT_TRUE((*a)->relay().store().AddKey(ctx, relaycrypto::TokenHash("k1"), 0));
  relayclient::Config cfg;
  cfg.base_url = (*a)->origin();
  cfg.access_key = "k1";
  cfg.clock = &clock;
  auto client = relayclient::Client::New(cfg).value();
  auto owner = Device(1), sender = Device(2);
  const std::string mailbox = relaycrypto::DeriveMailboxID((*a)->origin(), owner->Public()).value();
  const std::string token = relaycrypto::NewDeliveryToken().value();
  ASSERT_TRUE(client->RegisterSender(ctx, owner.get(), mailbox, relaycrypto::TokenHash(token), 0));

  // The second relay's stream waits on its own; the first relay takes the upload.
  const std::unique_ptr<EventBell::Listener> bell = (*b)->relay().ListenEvents(mailbox);
  const uint64_t appended = bell->generation();
  auto [wait_ctx, wait_cancel] = base::WithTimeout(ctx, 20000);
  std::atomic<bool> woke{false};
  std::thread waiter([&, wc = wait_ctx] { woke = bell->Wait(wc, appended); });
  Sealed s = Seal(*sender, *owner, (*a)->origin(), relaycrypto::Bytes(64, 'p'), 3);
  EXPECT_TRUE(client->CreateTransferInline(ctx, mailbox, token, s.envelope, s.chunks[0]));
  waiter.join();
  wait_cancel();
  EXPECT_TRUE(woke.load());
  StreamGrant grant;
  grant.mailbox = mailbox;
  grant.key_hash = relaycrypto::TokenHash("k1");
  auto messages = (*b)->relay().StreamMessages(ctx, grant, 0);
  ASSERT_TRUE(messages.has_value()) << messages.error().message();
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_NE((*messages)[0].second.find("transfer_single_ready"), std::string::npos);
  EXPECT_NE((*messages)[0].second.find(s.envelope.transfer_id), std::string::npos);
}

TEST_P(RelayTest, ACreateLongerThanAnyValidOneIsRefusedOnItsHeaders) {
  // The headers of a 5 MB create, then the end of what the client sends: the answer comes
  // without the body, which no valid create of any kind is as long as.
  for (const char* type : {"application/json", "application/vnd.zuvi.relay-inline-v1",
                           "application/vnd.zuvi.relay-direct-v1"}) {
    SCOPED_TRACE(type);
    platform::TcpConn c = DialRaw(service_->control_port());
    WriteAll(c, "POST /v1/relay/mailboxes/" + mailbox_ +
                    "/transfers HTTP/1.1\r\nHost: relay\r\nX-Zuvi-Relay-Key: k1\r\n"
                    "Authorization: Bearer " +
                    token_ + "\r\nContent-Type: " + type + "\r\nContent-Length: 5100024\r\n\r\n");
    c.CloseWrite();
    EXPECT_TRUE(ReadToEnd(c).starts_with("HTTP/1.1 413 ")) << type;
  }
}

// A client that knew the ports of the last run reaches them while the relay still opens its
// store: it is told to come back in a moment (before, the handlers called into a relay that did not
// exist yet), and the relay then serves as usual.
TEST_P(RelayTest, ARequestBeforeTheRelayIsOpenIsAskedToComeBack) {
  const uint16_t control = service_->control_port();
  const uint16_t storage = service_->storage_port();
  service_->Stop();
  service_.reset();
  const std::string upgrade =
      "GET /v1/mailboxes/x/stream HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\n"
      "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  std::vector<std::string> answers;
  // The relay's first ask of its store is for its storage key, as it opens.
  StartRelay(control, 0, 0, {}, [&](testing::HookedStore& store) {
    store.before_first_secret = [&] {
      answers.push_back(AskOnce(control, kSmallRequest));
      answers.push_back(AskOnce(storage, kSmallRequest));
      answers.push_back(AskOnce(control, upgrade));
    };
  });
  ASSERT_EQ(answers.size(), 3u);
  for (const std::string& a : answers) {
    EXPECT_EQ(a.rfind("HTTP/1.1 503", 0), 0u) << a;
    EXPECT_NE(a.find("Retry-After: 1"), std::string::npos) << a;
  }
  EXPECT_EQ(service_->control_port(), control);
  EXPECT_TRUE(owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_).has_value());
}

// Whether this machine holds a TCP connection in TIME_WAIT whose own end is 127.0.0.1:port.
bool TimeWaitOn(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, own, remote, state;
    fields >> slot >> own >> remote >> state;
    if (own == local && state == "06") return true;
  }
  return false;
}

// A relay started again at once binds its ports again: the connections the last one closed
// itself (left in TIME_WAIT on its side) do not hold them, and a port that another socket still
// listens on (a relay killed a moment ago keeps its listeners until its memory is returned) is
// tried again until it is free, the port given and the port kept from the last run alike.
TEST_P(RelayTest, ARelayStartedAgainAtOnceBindsItsPortsAgain) {
  if (GetParam() == "postgres") GTEST_SKIP() << "the listeners do not depend on the store";
  const uint16_t control = service_->control_port();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(AskOnce(control, kSmallRequest).rfind("HTTP/1.1 ", 0), 0u);
  }
  ASSERT_TRUE(TimeWaitOn(control));
  service_->Stop();
  service_.reset();
  StartRelay(control);
  EXPECT_EQ(service_->control_port(), control);
  service_->Stop();
  service_.reset();
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return httpd::Response{}; };
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "the port kept from the last run" : "the port given");
    std::optional<platform::TcpListener> holder =
        platform::TcpListener::Listen("127.0.0.1", control).value();
    int busy = 0;
    BusyPortRetry retry;
    retry.pause = [&] {
      ++busy;
      holder.reset();
    };
    auto server = ListenOnKeptPort("127.0.0.1", kept ? 0 : control, kept ? control : 0, handlers,
                                   nullptr, retry);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    EXPECT_EQ(busy, 1);
    EXPECT_EQ((*server)->port(), control);
  }
}

// The owner's signed upgrade of its event stream: the headers, and the whole request as raw
// HTTP.
struct SignedUpgrade {
  std::string target;
  relayclient::Headers headers;
  std::string raw;
};

// An event stream whose subscriber went away without a word (no close, no pong) is found out by
// the relay's pings and ended at the idle limit, its place and thread freed; a subscriber that does
// no more than answer the pings keeps its stream, and its events.
TEST_P(RelayTest, AVanishedSubscribersStreamEndsAndOneThatAnswersPingsStays) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  const uint16_t port = service_->control_port();
  service_->Stop();
  service_.reset();
  StartRelay(port, 0, 0, [](Options& o) {
    o.stream_ping_interval_ms = 50;
    o.stream_idle_limit_ms = 2000;
  });
  const auto sign = [&] {
    SignedUpgrade u;
    u.target = "/v1/relay/mailboxes/" + mailbox_ + "/events";
    relayclient::HttpRequest req;
    req.url = service_->origin() + u.target;
    EXPECT_TRUE(owner_client_->SignOwnerRequest(req, owner_.get(), ""));
    u.headers = req.headers;
    u.headers.emplace_back("X-Zuvi-Relay-Key", "k1");
    u.raw = "GET " + u.target +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    for (const auto& [name, value] : u.headers) u.raw += name + ": " + value + "\r\n";
    u.raw += "\r\n";
    return u;
  };
  // Beast's client answers each ping with a pong as it reads, and sends nothing of its own.
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> answering(io);
  answering.next_layer().connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const SignedUpgrade first = sign();
  answering.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    for (const auto& [name, value] : first.headers) r.set(name, value);
  }));
  answering.handshake("127.0.0.1", first.target);
  std::atomic<int> pings{0};
  answering.control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings;
  });
  std::mutex mu;
  std::vector<std::string> messages;
  std::thread reading([&] {
    for (;;) {
      boost::beast::flat_buffer buf;
      boost::beast::error_code ec;
      answering.read(buf, ec);
      if (ec) return;
      std::lock_guard lock(mu);
      messages.push_back(boost::beast::buffers_to_string(buf.data()));
    }
  });
  // The relay's end ends the client's read.
  base::Defer stop([&] {
    service_->Stop();
    reading.join();
  });
  ASSERT_TRUE(Eventually([&] { return pings.load() > 0; }));
  // Its stream is opened, and then nothing more comes from it.
  platform::TcpConn vanished = DialRaw(port);
  WriteAll(vanished, sign().raw);
  ASSERT_NE(ReadUntil(vanished, "\r\n\r\n").find(" 101 "), std::string::npos);
  const HttpServer& control = service_->control_server();
  ASSERT_TRUE(Eventually([&] { return control.ActiveConnections() == 2; }));
  EXPECT_TRUE(Eventually([&] { return control.ActiveConnections() == 1; }));
  // The one that answers, there before the other came, gets the next transfer.
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(64, 'v'), 12);
  ASSERT_TRUE(
      sender_client_->CreateTransferInline(ctx_, mailbox_, token_, s.envelope, s.chunks[0]));
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return !messages.empty() && messages.back().find(s.envelope.transfer_id) != std::string::npos;
  }));
}

// Holds storage PUTs at their last step until `expected` of them are there (or release()).
class PutGate {
 public:
  explicit PutGate(int expected) : expected_(expected) {}
  std::function<void()> Hook() {
    return [this] {
      std::unique_lock lock(mu_);
      ++arrived_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    };
  }
  // Whether all expected arrived within a minute.
  bool WaitAll() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return arrived_ >= expected_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  const int expected_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool released_ = false;
};

// Large uploads at once each hold a read buffer, not their body: eight chunks of 1 MiB, all
// received and waiting to take their places, hold less than one chunk of the in-flight budget.
TEST_P(RelayTest, ConcurrentStoragePutsStreamToTheirChunkFiles) {
  if (GetParam() == "postgres") {
    GTEST_SKIP() << "PostgreSQL keeps chunk bytes in the database: uploads are read whole within "
                    "the in-flight budget";
  }
  constexpr int kPuts = 8;
  PutGate gate(kPuts);
  service_->Stop();
  service_.reset();
  StartRelay(0, 0, 0, {},
             [&](testing::HookedStore& store) { store.before_chunk_put = gate.Hook(); });
  relaycrypto::Bytes plain(size_t{kPuts} << 20);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + i / 4099);
  Sealed s = Seal(*sender_, *owner_, service_->origin(), plain, 14);
  ASSERT_EQ(s.chunks.size(), size_t{kPuts});
  auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_EQ(created->upload_urls.size(), size_t{kPuts});
  const std::string& id = s.envelope.transfer_id;
  std::vector<base::Status> put(kPuts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPuts; ++i) {
    threads.emplace_back([&, i] {
      auto client = NewClient();
      put[static_cast<size_t>(i)] =
          client->PutChunk(ctx_, mailbox_, token_, id, i, s.chunks[static_cast<size_t>(i)],
                           &created->upload_urls[static_cast<size_t>(i)]);
    });
  }
  const bool all_there = gate.WaitAll();
  const size_t held = service_->storage_server().InflightBodyBytes();
  gate.Release();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(all_there) << "not every upload reached its last step";
  EXPECT_LT(held, s.chunks[0].size());
  for (int i = 0; i < kPuts; ++i) {
    ASSERT_TRUE(put[static_cast<size_t>(i)])
        << i << ": " << put[static_cast<size_t>(i)].error().message();
    ASSERT_TRUE(sender_client_->CommitChunk(ctx_, mailbox_, token_, id, i)) << i;
  }
  EXPECT_EQ(service_->storage_server().InflightBodyBytes(), 0u);
  auto list = owner_client_->ListTransfers(ctx_, owner_.get(), mailbox_).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Receive(*owner_client_, list[0]), plain);
}

// Files in a transfer's chunk folder.
std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

// An upload that breaks off midway leaves nothing in the chunk's folder; while it runs, another
// upload of the same chunk is told to come again, and once it is gone one goes through.
// A committed chunk whose bytes the store fails to read is a store failure (500, logged), not a
// chunk the relay does not have: the owner tries again rather than giving the transfer up.
TEST_P(RelayTest, AChunkTheStoreCannotReadIsAStoreFailure) {
  if (GetParam() == "postgres") GTEST_SKIP() << "PostgreSQL keeps chunk bytes in the database";
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(30, 'r'), 16);
  ASSERT_TRUE(
      sender_client_->CreateTransferInline(ctx_, mailbox_, token_, s.envelope, s.chunks[0]));
  const std::string tid = s.envelope.transfer_id;
  ASSERT_TRUE(owner_client_->DownloadChunk(ctx_, owner_.get(), mailbox_, tid, 0, 0));
  // The chunk's file turned into a link to itself: opening it fails, and not for its absence.
  std::filesystem::path file;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(dir_.path() / "data" / "chunks")) {
    if (e.is_regular_file()) file = e.path();
  }
  ASSERT_FALSE(file.empty());
  std::filesystem::remove(file);
  std::filesystem::create_symlink(file.filename(), file);
  ::testing::internal::CaptureStderr();
  auto got = owner_client_->DownloadChunk(ctx_, owner_.get(), mailbox_, tid, 0, 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(relayclient::AsRelayError(got.error())->status, 500) << got.error().message();
  EXPECT_NE(log.find("GET chunk"), std::string::npos) << log;
}

// The answer a storage listener gives a request without a body, asked of the relay as the
// listener asks it.
Reply StorageAnswer(Relay& relay, const httpd::Request& req) {
  const base::Context ctx = base::Context::Background();
  if (std::optional<Reply> r = relay.ReplyStorage(ctx, req)) return std::move(*r);
  return relay.HandleStorage(ctx, req);
}

// method on url, an absolute storage URL.
httpd::Request StorageRequest(std::string_view url, std::string method) {
  httpd::Request req;
  req.method = std::move(method);
  req.target = std::string(url.substr(url.find('/', url.find("://") + 3)));
  EXPECT_TRUE(httpd::ParseTarget(req.target, req));
  return req;
}

// Bytes that do not compress, the same in every run.
relaycrypto::Bytes Noise(size_t n) {
  relaycrypto::Bytes out(n);
  uint64_t x = 0x9e3779b97f4a7c15;
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

TEST_P(RelayTest, AStorageGetHoldsAPieceOfItsChunkAndAHeadNoneOfIt) {
  using testing::HeapMeter;
  const std::string tid(32, '4');
  Sealed s = relaycrypto::testing::SealFor(*sender_, *owner_, service_->origin(), tid,
                                           Noise(relaycrypto::kMaxMultiChunkBytes + 1), kNow,
                                           relaycrypto::kMaxMultiChunkBytes);
  ASSERT_EQ(s.chunks.size(), 2u);
  const relaycrypto::Bytes& chunk = s.chunks[0];
  auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_TRUE(
      sender_client_->UploadChunk(ctx_, mailbox_, token_, tid, 0, chunk, &created->upload_urls[0]));
  // The chunk's download grant, as the event stream hands it out.
  StreamGrant stream;
  stream.mailbox = mailbox_;
  stream.key_hash = relaycrypto::TokenHash("k1");
  std::string url;
  auto messages = service_->relay().StreamMessages(ctx_, stream, 0);
  ASSERT_TRUE(messages.has_value()) << messages.error().message();
  for (const auto& [seq, text] : *messages) {
    auto v = base::json::Parse(text);
    const base::json::Value* data = v ? v->Find("data") : nullptr;
    const base::json::Value* grant = data ? data->Find("download_grant") : nullptr;
    if (grant != nullptr) url = grant->Find("url")->string_value();
  }
  ASSERT_FALSE(url.empty());

  // The length an answer's headers give.
  const auto length = [](const Reply& r) -> uint64_t {
    const auto* file = std::get_if<FileAnswer>(&r);
    return file != nullptr ? file->length : std::get<httpd::Response>(r).body.size();
  };
  // A HEAD: the chunk's length, and none of its bytes read (what an answer takes besides: a
  // database connection the store may open for it).
  {
    HeapMeter meter;
    Reply head = StorageAnswer(service_->relay(), StorageRequest(url, "HEAD"));
    EXPECT_LT(meter.peak(), 128 << 10);
    EXPECT_EQ(length(head), chunk.size());
  }
  // A GET: the answer holds none of the chunk's bytes, and reading it as the listener writes it,
  // a piece at a time (to a client that takes them as slowly as it likes), holds one piece.
  std::vector<uint8_t> piece(kStreamPieceBytes);
  HeapMeter meter;
  Reply get = StorageAnswer(service_->relay(), StorageRequest(url, "GET"));
  EXPECT_LT(meter.peak(), 128 << 10);
  ASSERT_EQ(length(get), chunk.size());
  ASSERT_TRUE(std::holds_alternative<FileAnswer>(get));
  FileAnswer& answer = std::get<FileAnswer>(get);
  size_t at = 0;
  while (at < chunk.size()) {
    auto n = answer.body->Read(piece);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    ASSERT_LE(at + *n, chunk.size());
    ASSERT_EQ(std::memcmp(piece.data(), chunk.data() + at, *n), 0) << at;
    at += *n;
  }
  EXPECT_TRUE(answer.body->Read(piece).error().Is(base::kErrEOF));
  EXPECT_LT(meter.peak(), 3 * kStreamPieceBytes);
}

// The bytes the relay's store takes on disk: SQLite's database pages and the chunk files and
// folders beside it (their blocks); PostgreSQL's tables of transfers, chunks and events, with
// their out-of-line pieces and indexes.
int64_t StoreDiskBytes(const std::filesystem::path& data_dir, const std::string& postgres) {
  if (!postgres.empty()) {
    PgSession pg(postgres);
    return std::atoll(pg.Exec("SELECT sum(pg_total_relation_size(r)) FROM unnest(ARRAY['transfers',"
                              " 'chunk_marks', 'chunk_bytes', 'events']::regclass[]) r")
                          .c_str());
  }
  sqldb::Options o;
  o.path = data_dir / "relay.db";
  auto db = sqldb::DB::Open(o).value();
  const base::Context ctx = base::Context::Background();
  int64_t bytes = db->QueryInt64(ctx,
                                 "SELECT page_count * page_size FROM pragma_page_count,"
                                 " pragma_page_size")
                      .value();
  for (const auto& e : std::filesystem::recursive_directory_iterator(data_dir / "chunks")) {
    bytes += platform::AllocatedBytes(e.path().string()).value();
  }
  return bytes;
}

// The quota counts what transfers take on disk, and an acknowledged transfer's chunks are freed
// at once: a sender whose transfers are taken as they come never meets a full mailbox.
TEST_P(RelayTest, TheQuotaCountsWhatTransfersTakeOnDiskAndAnAcknowledgementFreesIt) {
  Store& store = service_->relay().store();
  uint8_t next_id = 0;
  // A transfer of plaintext bytes, every chunk stored and committed.
  const auto send = [&](size_t plaintext) -> std::string {
    const std::string tid(32, "0123456789abcdef"[next_id % 16]);
    std::string id = tid;
    id[1] = "0123456789abcdef"[next_id++ / 16];
    relaycrypto::Bytes plain(plaintext, 's');
    Sealed s = relaycrypto::testing::SealFor(*sender_, *owner_, service_->origin(), id, plain, kNow,
                                             relaycrypto::kMinMultiChunkBytes);
    auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
    if (!created) return Code(created.error());
    for (size_t i = 0; i < s.chunks.size(); ++i) {
      auto st = sender_client_->UploadChunk(ctx_, mailbox_, token_, id, static_cast<int64_t>(i),
                                            s.chunks[i], &created->upload_urls[i]);
      if (!st) return Code(st.error());
    }
    return id;
  };
  const auto held = [&] { return store.HeldBytes(ctx_, mailbox_).value(); };
  const auto disk = [&] { return StoreDiskBytes(dir_.path() / "data", postgres_); };
  ASSERT_EQ(send(1).size(), 32u);  // the tables and their indexes made
  const int64_t held_before = held(), disk_before = disk();
  // Sixteen 17-byte transfers and two of two chunks, one of them full (256 KiB).
  std::vector<std::string> sent;
  for (int i = 0; i < 16; ++i) sent.push_back(send(1));
  sent.push_back(send(relaycrypto::kMinMultiChunkBytes + 1));
  const int64_t held_large = held();
  sent.push_back(send(relaycrypto::kMinMultiChunkBytes + 1));
  const int64_t large = held() - held_large;
  for (const std::string& id : sent) ASSERT_EQ(id.size(), 32u) << id;
  const int64_t counted = held() - held_before, taken = disk() - disk_before;
  EXPECT_GE(counted, taken);

  // Acknowledged, their chunks are freed and counted no more; their records are, until swept.
  for (const std::string& id : sent) {
    ASSERT_TRUE(owner_client_->AckTransfer(ctx_, owner_.get(), mailbox_, id));
  }
  const int64_t records = held() - held_before;
  EXPECT_LT(records, counted - 2 * int64_t{relaycrypto::kMinMultiChunkBytes});
  for (const std::string& id : sent) {
    const TransferRecord t = store.GetTransfer(ctx_, mailbox_, id, Marks::kNone).value();
    EXPECT_TRUE(store.ChunkSize(ctx_, t.row, 0).error().Is(kErrNotFound)) << id;
    EXPECT_TRUE(store.PutChunk(ctx_, t.row, 0, "late").error().Is(kErrNotFound)) << id;
  }

  // Room for two large transfers at a time: taken as they come, a sender sends them on and on.
  const int64_t room = held() + 2 * large + large / 2;
  const uint16_t port = service_->control_port();
  service_->Stop();
  service_.reset();
  StartRelay(port, room);
  for (int i = 0; i < 4; ++i) {
    const std::string id = send(relaycrypto::kMinMultiChunkBytes + 1);
    ASSERT_EQ(id.size(), 32u) << i << ": " << id;
    ASSERT_TRUE(owner_client_->AckTransfer(ctx_, owner_.get(), mailbox_, id));
  }
  ASSERT_EQ(send(relaycrypto::kMinMultiChunkBytes + 1).size(), 32u);
  ASSERT_EQ(send(relaycrypto::kMinMultiChunkBytes + 1).size(), 32u);
  EXPECT_EQ(send(relaycrypto::kMinMultiChunkBytes + 1), "resource_exhausted");
}

// A sender that sent a chunk over its session as well, not told it arrived, puts and commits it
// here after the receiver acknowledged the transfer: it is answered as delivered (the receiver
// holds it) and nothing is stored, whether the ack came before the put or while its body came.
TEST_P(RelayTest, APutToATransferTheReceiverAcknowledgedIsAnsweredAsDelivered) {
  std::atomic<bool> ack_in_put{false};
  std::string acked_in_put;
  service_->Stop();
  service_.reset();
  StartRelay(0, 0, 0, {}, [&](testing::HookedStore& store) {
    store.before_chunk_put = [&] {
      if (!ack_in_put.exchange(false)) return;
      auto owner = NewClient();
      EXPECT_TRUE(owner->AckTransfer(ctx_, owner_.get(), mailbox_, acked_in_put));
    };
  });
  Store& store = service_->relay().store();
  struct Case {
    std::string name;
    size_t plaintext;  // over a chunk: the put's body is streamed to the store
    bool ack_during_put;
  };
  const Case cases[] = {
      {"small, acked before", 40, false},
      {"large, acked before", 3 << 20, false},
      {"small, acked during the put", 40, true},
      {"large, acked during the put", 3 << 20, true},
  };
  uint8_t id_byte = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(c.plaintext, 'k'),
                    id_byte++);
    const std::string& id = s.envelope.transfer_id;
    auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    const int64_t last = static_cast<int64_t>(s.chunks.size()) - 1;
    for (int64_t i = 0; i < last; ++i) {
      ASSERT_TRUE(sender_client_->UploadChunk(ctx_, mailbox_, token_, id, i,
                                              s.chunks[static_cast<size_t>(i)],
                                              &created->upload_urls[static_cast<size_t>(i)]));
    }
    if (c.ack_during_put) {
      acked_in_put = id;
      ack_in_put = true;
    } else {
      ASSERT_TRUE(owner_client_->AckTransfer(ctx_, owner_.get(), mailbox_, id));
    }
    const int64_t held = store.HeldBytes(ctx_, mailbox_).value();
    const base::Status put = sender_client_->PutChunk(
        ctx_, mailbox_, token_, id, last, s.chunks[static_cast<size_t>(last)],
        &created->upload_urls[static_cast<size_t>(last)]);
    EXPECT_TRUE(put) << put.error().message();
    EXPECT_FALSE(ack_in_put) << "the put never reached the store";
    const base::Status commit = sender_client_->CommitChunk(ctx_, mailbox_, token_, id, last);
    EXPECT_TRUE(commit) << commit.error().message();
    const TransferRecord t = store.GetTransfer(ctx_, mailbox_, id, Marks::kNone).value();
    EXPECT_TRUE(t.acked);
    EXPECT_TRUE(store.ChunkSize(ctx_, t.row, last).error().Is(kErrNotFound));
    if (!c.ack_during_put) EXPECT_EQ(store.HeldBytes(ctx_, mailbox_).value(), held);
  }

  // A transfer that is gone, not acknowledged, still refuses a put.
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(40, 'g'), id_byte);
  auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_TRUE(
      sender_client_->DeleteTransferAsSender(ctx_, mailbox_, token_, s.envelope.transfer_id));
  const base::Status put = sender_client_->PutChunk(ctx_, mailbox_, token_, s.envelope.transfer_id,
                                                    0, s.chunks[0], &created->upload_urls[0]);
  ASSERT_FALSE(put);
  EXPECT_EQ(Code(put.error()), "not_found");
}

TEST_P(RelayTest, AStoragePutThatBreaksOffLeavesNoFile) {
  if (GetParam() == "postgres") GTEST_SKIP() << "PostgreSQL keeps chunk bytes in the database";
  Sealed s = Seal(*sender_, *owner_, service_->origin(), relaycrypto::Bytes(3 << 20, 'b'), 15);
  auto created = sender_client_->CreateTransfer(ctx_, mailbox_, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const relayclient::ChunkUploadGrant& grant = created->upload_urls[1];
  const std::string storage = "http://127.0.0.1:" + std::to_string(service_->storage_port());
  ASSERT_TRUE(grant.url.starts_with(storage)) << grant.url;
  const std::string target = grant.url.substr(storage.size());  // /o/<row>/<index>?...
  const std::string row = target.substr(3, target.find('/', 3) - 3);
  const std::filesystem::path folder = dir_.path() / "data" / "chunks" / row;
  const relaycrypto::Bytes& chunk = s.chunks[1];
  const std::string head = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(chunk.size()) + "\r\n\r\n";
  const std::string half(reinterpret_cast<const char*>(chunk.data()), chunk.size() / 2);
  {
    platform::TcpConn broken = DialRaw(service_->storage_port());
    WriteAll(broken, head + half);
    // Its bytes are on their way to a file of their own beside the chunk's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (FilesIn(folder).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    ASSERT_EQ(FilesIn(folder).size(), 1u);
    // Sent again meanwhile, the chunk supersedes the upload still open.
    const std::string again =
        AskOnce(service_->storage_port(),
                head + std::string(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
    EXPECT_TRUE(again.starts_with("HTTP/1.1 201 ")) << again;
  }
  // The broken one's file is gone with its connection; the chunk sent again stays.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (service_->storage_server().ActiveConnections() > 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"1"});
  ASSERT_TRUE(sender_client_->UploadChunk(ctx_, mailbox_, token_, s.envelope.transfer_id, 1, chunk,
                                          &grant));
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"1"});
}

TEST(HttpServerLimitsTest, SlowReadersNeitherHoldTheirPlacesNorLockOutOthers) {
  constexpr size_t kBig = 16 << 20;  // past what the socket buffers of a loopback pair hold
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request& req) {
    httpd::Response r;
    r.status = 200;
    if (req.target == "/big") r.body.assign(kBig, 'b');
    return r;
  };
  handlers.max_connections = 4;
  handlers.response_write_limit_ms = 100;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  // Readers on another address that ask for a large answer and never read it.
  std::vector<platform::TcpConn> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(DialFrom("127.0.0.2", server->port()));
    WriteAll(slow.back(), "GET /big HTTP/1.1\r\nHost: a\r\n\r\n");
  }
  // An honest client keeps being served meanwhile. While every place is held by a handler still
  // making its answer it may be asked to come back, never shut out.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Eventually([&] {
      const std::string answer = AskOnce(server->port(), kSmallRequest);
      if (answer.find("200 OK") != std::string::npos) return true;
      EXPECT_NE(answer.find("Retry-After"), std::string::npos) << answer;
      return false;
    })) << i;
  }
  // Each answer that was begun is cut off at the write limit: none arrives whole.
  WaitConnectionsAtMost(*server, 0);
  for (auto& c : slow) EXPECT_LT(ReadToEnd(c).size(), kBig);
  server->Stop();
}

// Connections that open and send nothing: once there is no room, the one waiting longest for a
// request is closed to serve a newcomer, and one source cannot take every place.
TEST(HttpServerLimitsTest, AnIdleFloodMakesRoomForANewClient) {
  struct Case {
    const char* name;
    size_t max_connections;
    const char* flood_from;
  } cases[] = {
      {"all places taken from the client's own address", 4, "127.0.0.1"},
      {"all places taken from another source", 6, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerHandlers handlers;
    handlers.http = [](const base::Context&, const httpd::Request&) {
      httpd::Response r;
      r.status = 204;
      return r;
    };
    handlers.max_connections = c.max_connections;
    auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
    std::vector<platform::TcpConn> flood;
    for (int i = 0; i < 8; ++i) flood.push_back(DialFrom(c.flood_from, server->port()));
    EXPECT_NE(AskOnce(server->port(), kSmallRequest, "127.0.0.1").find("204"), std::string::npos);
    // The first of the flood was the one closed.
    EXPECT_EQ(ReadToEnd(flood[0]), "");
    server->Stop();
  }
}

TEST(HttpServerLimitsTest, BodiesWaitForAdmissionAndShareABudget) {
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request& req) {
    httpd::Response r;
    r.status = 200;
    r.body = std::to_string(req.body.size());
    return r;
  };
  handlers.admit = [](const base::Context&,
                      const httpd::Request& req) -> std::optional<httpd::Response> {
    EXPECT_TRUE(req.body.empty());
    if (req.HeaderValue("X-Key") == "ok") return std::nullopt;
    return httpd::ErrorResponse(401, "unauthenticated");
  };
  handlers.max_inflight_body_bytes = 1 << 20;
  // The first body waits for the test, which it must not be closed for (as one stalled would be
  // to make room).
  handlers.stall_limit_ms = 600000;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  const auto head = [](std::string_view key, size_t length) {
    return "POST /x HTTP/1.1\r\nHost: a\r\nX-Key: " + std::string(key) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // Refused on its headers, long before a body would be there; nothing of it is held.
  std::vector<platform::TcpConn> strangers;
  for (int i = 0; i < 8; ++i) {
    strangers.push_back(DialRaw(server->port()));
    WriteAll(strangers.back(), head("bad", 5 << 20) + "part of a body");
  }
  for (auto& c : strangers) EXPECT_NE(ReadToEnd(c).find("401"), std::string::npos);
  EXPECT_EQ(server->InflightBodyBytes(), 0u);
  // An admitted body holds its share until its answer; one more past the budget is 503.
  platform::TcpConn first = DialRaw(server->port());
  WriteAll(first, head("ok", 768 << 10) + "start");
  while (server->InflightBodyBytes() == 0) std::this_thread::yield();
  EXPECT_EQ(server->InflightBodyBytes(), size_t{768} << 10);
  const std::string busy = AskOnce(server->port(), head("ok", 512 << 10));
  EXPECT_NE(busy.find("503"), std::string::npos) << busy;
  WriteAll(first, std::string((768 << 10) - 5, 'x'));
  uint8_t buf[4096];
  std::string answer;
  while (answer.find(std::to_string(768 << 10)) == std::string::npos) {
    auto n = first.Read(base::Context::Background(), buf);
    ASSERT_TRUE(n.has_value()) << answer;
    answer.append(reinterpret_cast<const char*>(buf), *n);
  }
  EXPECT_NE(answer.find("200 OK"), std::string::npos);
  while (server->InflightBodyBytes() != 0) std::this_thread::yield();
  platform::TcpConn second = DialRaw(server->port());
  WriteAll(second, head("ok", 512 << 10) + std::string(512 << 10, 'y'));
  const std::string second_answer = [&] {
    std::string a;
    while (a.find(std::to_string(512 << 10)) == std::string::npos) {
      auto n = second.Read(base::Context::Background(), buf);
      if (!n) break;
      a.append(reinterpret_cast<const char*>(buf), *n);
    }
    return a;
  }();
  EXPECT_NE(second_answer.find("200 OK"), std::string::npos);
  server->Stop();
}

// Takes a streamed body; a piece with an 'X' in it is refused.
class CountingSink final : public BodySink {
 public:
  explicit CountingSink(std::atomic<int>* started) : started_(started) {}
  std::optional<httpd::Response> Write(std::span<const uint8_t> piece) override {
    if (got_ == 0) ++*started_;
    got_ += piece.size();
    if (std::find(piece.begin(), piece.end(), 'X') != piece.end()) {
      return httpd::ErrorResponse(422, "refused piece");
    }
    return std::nullopt;
  }
  httpd::Response Finish(const base::Context&) override {
    httpd::Response r;
    r.status = 200;
    r.body = "streamed " + std::to_string(got_);
    return r;
  }

 private:
  std::atomic<int>* started_;
  size_t got_ = 0;
};

// Keeps the size of every piece it takes.
class PieceSizes final : public BodySink {
 public:
  explicit PieceSizes(std::vector<size_t>* sizes) : sizes_(sizes) {}
  std::optional<httpd::Response> Write(std::span<const uint8_t> piece) override {
    sizes_->push_back(piece.size());
    return std::nullopt;
  }
  httpd::Response Finish(const base::Context&) override {
    httpd::Response r;
    r.status = 200;
    r.body = "pieces";
    return r;
  }

 private:
  std::vector<size_t>* sizes_;
};

// Streamed bodies, together larger than the budget, are served at once through their buffers;
// each ends where its length says, so the next request on the connection is read as one; a sink's
// refusal is answered and closes the connection; the handler's own refusal reads no body.
TEST(HttpServerLimitsTest, StreamedBodiesHoldOnlyTheirBufferAndKeepTheirFraming) {
  std::atomic<int> started{0};
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request& req) {
    httpd::Response r;
    r.status = 200;
    r.body = "whole " + std::to_string(req.body.size());
    return r;
  };
  handlers.stream_body = [&](const base::Context&, const httpd::Request& req,
                             uint64_t) -> std::optional<BodyTarget> {
    if (req.target == "/whole") return std::nullopt;
    if (req.target == "/refused") return httpd::ErrorResponse(409, "not here");
    return std::make_unique<CountingSink>(&started);
  };
  handlers.max_inflight_body_bytes = 1 << 20;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  const auto head = [](std::string_view target, size_t length) {
    return "PUT " + std::string(target) +
           " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  constexpr size_t kBody = 1 << 20;
  constexpr int kConns = 4;
  std::vector<platform::TcpConn> conns;
  for (int i = 0; i < kConns; ++i) {
    conns.push_back(DialRaw(server->port()));
    WriteAll(conns.back(), head("/stream", kBody) + std::string(1000, 's'));
  }
  while (started.load() < kConns) std::this_thread::yield();
  EXPECT_LT(server->InflightBodyBytes(), size_t{1} << 20);
  for (auto& c : conns) {
    WriteAll(c, std::string(kBody - 1000, 's') + head("/whole", 3) + "abc");
    const std::string answers = ReadUntil(c, "whole 3");
    EXPECT_NE(answers.find("streamed " + std::to_string(kBody)), std::string::npos) << answers;
    EXPECT_LT(answers.find("streamed"), answers.find("whole 3")) << answers;
  }
  while (server->InflightBodyBytes() != 0) std::this_thread::yield();
  struct Case {
    const char* name;
    std::string request;
    const char* answer;
  } cases[] = {
      {"a refused piece", head("/stream", 10) + "abcdeXghij", "422"},
      {"refused on its headers", head("/refused", 10) + "abcdefghij", "409"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(AskOnce(server->port(), c.request).find(c.answer), std::string::npos);
  }
  server->Stop();
}

// A body that comes in small sends still reaches its sink in whole pieces: every piece but the
// bytes read with the header and the body's last is kStreamPieceBytes long.
TEST(HttpServerLimitsTest, AStreamedBodyComesToItsSinkInWholePieces) {
  std::vector<size_t> sizes;  // written by the one connection's thread, read after its answer
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return httpd::Response{}; };
  handlers.stream_body = [&](const base::Context&, const httpd::Request&,
                             uint64_t) -> std::optional<BodyTarget> {
    return std::make_unique<PieceSizes>(&sizes);
  };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  constexpr size_t kBody = 5 * kStreamPieceBytes + 1234;
  platform::TcpConn c = DialRaw(server->port());
  WriteAll(c, "PUT /s HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kBody) +
                  "\r\n\r\n" + std::string(100, 'h'));
  for (size_t sent = 100; sent < kBody; sent += 1000) {
    WriteAll(c, std::string(std::min<size_t>(1000, kBody - sent), 'b'));
  }
  EXPECT_NE(ReadUntil(c, "pieces").find("200"), std::string::npos);
  ASSERT_GE(sizes.size(), 2u);
  size_t total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    total += sizes[i];
    if (i > 0 && i + 1 < sizes.size()) EXPECT_EQ(sizes[i], kStreamPieceBytes) << i;
  }
  EXPECT_EQ(total, kBody);
  EXPECT_LE(sizes.size(), 7u);
  server->Stop();
}

// An answer whose body comes from a file is sent from it whole, in pieces, with a length that
// frames the next answer on the connection; a file that ends before its length cuts the answer
// short and closes the connection; requests the hook leaves, and those with a body, go to http.
TEST(HttpServerLimitsTest, AnswersFromAFileKeepTheirFramingAndAShortFileClosesTheConnection) {
  TempDir dir;
  std::string bytes(3 * 64 * 1024 + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const std::string path = (dir.path() / "body").string();
  ASSERT_TRUE(base::AtomicReplace(path, bytes));
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request& req) {
    httpd::Response r;
    r.body = "http " + req.target;
    return r;
  };
  handlers.reply = [&](const base::Context&, const httpd::Request& req) -> std::optional<Reply> {
    if (req.target == "/whole") {
      httpd::Response r;
      r.status = 202;
      r.body = "whole";
      return r;
    }
    if (req.target != "/file" && req.target != "/short") return std::nullopt;
    FileAnswer a;
    a.head.content_type = "application/octet-stream";
    a.body = std::make_unique<base::File>(base::File::Open(path, base::OpenMode::kRead).value());
    a.length = req.target == "/file" ? bytes.size() : bytes.size() + 1000;
    return a;
  };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  const auto get = [](std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: a\r\n\r\n";
  };
  {
    platform::TcpConn c = DialRaw(server->port());
    WriteAll(c, get("/file") + get("/whole") + get("/other") +
                    "PUT /file HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab" + get("/file"));
    const std::string answers = ReadUntil(c, "http /file");
    const size_t body = answers.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answers.substr(0, 200);
    EXPECT_NE(answers.substr(0, body).find("Content-Length: " + std::to_string(bytes.size())),
              std::string::npos);
    EXPECT_EQ(answers.substr(body + 4, bytes.size()), bytes);
    const std::string rest = answers.substr(body + 4 + bytes.size());
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 202")) << rest.substr(0, 200);
    EXPECT_NE(rest.find("whole"), std::string::npos);
    EXPECT_LT(rest.find("whole"), rest.find("http /other"));
    EXPECT_LT(rest.find("http /other"), rest.find("http /file"));
    // The connection goes on after the PUT: the last GET is answered from the file again.
    std::string last = rest.substr(rest.find("http /file") + 10);
    uint8_t buf[4096];
    while (last.find("\r\n\r\n") == std::string::npos ||
           last.size() < last.find("\r\n\r\n") + 4 + bytes.size()) {
      auto n = c.Read(base::Context::Background(), buf);
      if (!n) break;
      last.append(reinterpret_cast<const char*>(buf), *n);
    }
    const size_t last_body = last.find("\r\n\r\n");
    ASSERT_NE(last_body, std::string::npos) << last.substr(0, 200);
    EXPECT_TRUE(last.starts_with("HTTP/1.1 200")) << last.substr(0, 200);
    EXPECT_EQ(last.substr(last_body + 4), bytes);
  }
  const std::string cut = AskOnce(server->port(), get("/short"));
  const size_t body = cut.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << cut.substr(0, 200);
  EXPECT_NE(cut.substr(0, body).find("Content-Length: " + std::to_string(bytes.size() + 1000)),
            std::string::npos);
  EXPECT_EQ(cut.substr(body + 4), bytes);
  server->Stop();
}

TEST(HttpServerLimitsTest, MalformedRequestsAreAnswered400) {
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) {
    httpd::Response r;
    r.status = 204;
    return r;
  };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  for (std::string_view bad : {
           std::string_view("NOT HTTP AT ALL\r\n\r\n"),
           std::string_view("GET /x HTTP/1.1\r\nHost: a\r\nno colon here\r\n\r\n"),
           std::string_view("GET /x HTTP/1.1\r\nContent-Length: twelve\r\n\r\n"),
           std::string_view("GET /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
       }) {
    EXPECT_NE(AskOnce(server->port(), bad).find("400 Bad Request"), std::string::npos) << bad;
  }
  server->Stop();
}

// A HEAD is answered with the headers its GET would have, Content-Length included, and no body:
// the next answer on the connection starts where the client looks for it. The same holds for a
// refusal on the headers alone and for an answer sent from a file.
TEST(HttpServerLimitsTest, AHeadIsAnsweredWithoutItsBody) {
  TempDir dir;
  const std::string path = (dir.path() / "body").string();
  const std::string from_file = "bytes of the file";
  ASSERT_TRUE(base::AtomicReplace(path, from_file));
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request& req) {
    httpd::Response r;
    r.body = "answer to " + req.target;
    return r;
  };
  handlers.admit = [](const base::Context&,
                      const httpd::Request& req) -> std::optional<httpd::Response> {
    if (req.target != "/refused") return std::nullopt;
    return httpd::ErrorResponse(403, "refused on its headers");
  };
  handlers.reply = [&](const base::Context&, const httpd::Request& req) -> std::optional<Reply> {
    if (req.target != "/file") return std::nullopt;
    FileAnswer a;
    a.body = std::make_unique<base::File>(base::File::Open(path, base::OpenMode::kRead).value());
    a.length = from_file.size();
    return a;
  };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  struct Case {
    std::string target;
    std::string length;  // the Content-Length its GET is answered with
    bool closes;
  };
  for (const Case& c : {Case{"/a", "12", false}, Case{"/refused", "", true},
                        Case{"/file", std::to_string(from_file.size()), false}}) {
    platform::TcpConn conn = DialRaw(server->port());
    WriteAll(conn, "HEAD " + c.target +
                       " HTTP/1.1\r\nHost: a\r\n\r\n"
                       "GET /next HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    const std::string answers = ReadToEnd(conn);
    const size_t end = answers.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.target << ": " << answers;
    if (!c.length.empty()) {
      EXPECT_NE(answers.substr(0, end).find("Content-Length: " + c.length), std::string::npos)
          << c.target << ": " << answers;
    }
    const std::string rest = answers.substr(end + 4);
    if (c.closes) {
      EXPECT_EQ(rest, "") << c.target;
    } else {
      EXPECT_TRUE(rest.starts_with("HTTP/1.1 200")) << c.target << ": " << rest;
      EXPECT_TRUE(rest.ends_with("answer to /next")) << c.target << ": " << rest;
    }
  }
  server->Stop();
}

TEST(HttpServerLimitsTest, ObsoleteLineFoldingIsAnswered400AndBlanksInsideAValueAreKept) {
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request& req) {
    httpd::Response r;
    r.status = 200;
    r.body = "[" + req.HeaderValue("X-A") + "]";
    return r;
  };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  for (std::string_view folded : {
           std::string_view("GET /x HTTP/1.1\r\nX-A: one\r\n two\r\nConnection: close\r\n\r\n"),
           std::string_view("GET /x HTTP/1.1\r\nX-A:\r\n\ttwo\r\nConnection: close\r\n\r\n"),
           std::string_view("POST /x HTTP/1.1\r\nConnection: close\r\nContent-Length:\r\n 2\r\n"
                            "\r\nok"),
       }) {
    const std::string out = AskOnce(server->port(), folded);
    EXPECT_NE(out.find("400 Bad Request"), std::string::npos) << folded << out;
    EXPECT_NE(out.find("malformed request"), std::string::npos) << out;
    EXPECT_NE(AskOnce(server->port(), kSmallRequest).find("200 OK"), std::string::npos) << folded;
  }
  for (std::string_view value : {"one two", "one\ttwo"}) {
    const std::string out =
        AskOnce(server->port(),
                "GET /x HTTP/1.1\r\nX-A: " + std::string(value) + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(out.find("200 OK"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("[" + std::string(value) + "]")) << out;
  }
  server->Stop();
}

TEST(SilentRelayTest, HeartbeatDetectsSilence) {
  // A relay that accepts the stream and then never writes a byte.
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return httpd::Response{}; };
  handlers.upgrade = [](const base::Context&, const httpd::Request&) {
    StreamDecision d;
    d.run = [](WebSocket& ws) {
      while (ws.Read().has_value()) {
      }
    };
    return d;
  };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  relayclient::Config cfg;
  cfg.base_url = "http://127.0.0.1:" + std::to_string(server->port());
  cfg.access_key = "k";
  cfg.heartbeat_interval_ms = 20;
  cfg.heartbeat_timeout_ms = 60;
  auto client = relayclient::Client::New(cfg).value();
  auto owner = Device(6);
  auto st = client->SubscribeEvents(base::Context::Background(), owner.get(), "m", "", {});
  ASSERT_FALSE(st.has_value());
  const relayclient::Error* re = relayclient::AsRelayError(st.error());
  ASSERT_NE(re, nullptr) << st.error().message();
  EXPECT_EQ(re->code, "unavailable");
  EXPECT_EQ(re->diagnostic, "timeout");
  server->Stop();
}

TEST(SilentRelayTest, HeartbeatPingsAreAnsweredAndCancelClosesWith1000) {
  // A stand-in that answers every "ping" text message with "pong" and notes what it read.
  std::mutex mu;
  std::condition_variable cv;
  int pings = 0;            // GUARDED_BY(mu)
  std::string other;        // GUARDED_BY(mu): any message that is not "ping"
  uint16_t close_code = 0;  // GUARDED_BY(mu)
  bool ended = false;       // GUARDED_BY(mu)
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return httpd::Response{}; };
  handlers.upgrade = [&](const base::Context&, const httpd::Request&) {
    StreamDecision d;
    d.run = [&](WebSocket& ws) {
      for (;;) {
        auto msg = ws.Read();
        std::lock_guard lock(mu);
        if (!msg) {
          close_code = ws.peer_close_code();
          ended = true;
          cv.notify_all();
          return;
        }
        if (*msg == "ping") {
          ++pings;
          (void)ws.WriteText("pong");
        } else {
          other += *msg;
        }
        cv.notify_all();
      }
    };
    return d;
  };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  relayclient::Config cfg;
  cfg.base_url = "http://127.0.0.1:" + std::to_string(server->port());
  cfg.access_key = "k";
  cfg.heartbeat_interval_ms = 5;
  cfg.heartbeat_timeout_ms = 30000;
  auto client = relayclient::Client::New(cfg).value();
  auto owner = Device(7);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Status result;
  std::thread t([&] { result = client->SubscribeEvents(ctx, owner.get(), "m", "", {}); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return pings >= 5 || ended; });
    EXPECT_GE(pings, 5);
  }
  cancel();
  t.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(base::kCanceled)) << result.error().message();
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended; });
    EXPECT_EQ(close_code, 1000);
    EXPECT_EQ(other, "");
  }
  server->Stop();
}

}  // namespace
}  // namespace zuvi::relay

namespace zuvi::relay {
namespace {

using relayclient::testing::MakeTestCertificates;

// A relay on https with the test authority's certificate in dir.
std::unique_ptr<Service> StartTlsRelay(const TempDir& dir, base::Clock& clock) {
  Options o;
  o.data_dir = dir.path() / "data";
  o.clock = &clock;
  o.tls_cert = (dir.path() / "server.pem").string();
  o.tls_key = (dir.path() / "server.key").string();
  return Service::Start(o).value();
}

TEST(TlsRelayTest, HttpsWithATestAuthority) {
  TempDir dir;
  ASSERT_TRUE(MakeTestCertificates(dir.path()));
  base::ManualClock clock(kNow);
  auto service = StartTlsRelay(dir, clock);
  ASSERT_TRUE(service->origin().starts_with("https://127.0.0.1:"));
  ASSERT_TRUE(service->relay().store().AddKey(base::Context::Background(),
                                              relaycrypto::TokenHash("k1"), 0));
  auto owner = Device(1), sender = Device(2);
  const std::string mailbox =
      relaycrypto::DeriveMailboxID(service->origin(), owner->Public()).value();
  const auto ctx = base::Context::Background();
  relayclient::Config cfg;
  cfg.base_url = service->origin();
  cfg.access_key = "k1";
  cfg.clock = &clock;
  // Without the authority the certificate is refused.
  auto untrusting = relayclient::Client::New(cfg).value();
  auto refused = untrusting->ListTransfers(ctx, owner.get(), mailbox);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(relayclient::AsRelayError(refused.error())->diagnostic, "tls");

  cfg.ca_file = (dir.path() / "ca.pem").string();
  auto client = relayclient::Client::New(cfg).value();
  const std::string token = relaycrypto::NewDeliveryToken().value();
  ASSERT_TRUE(client->RegisterSender(ctx, owner.get(), mailbox, relaycrypto::TokenHash(token), 0));
  // The event stream runs over wss: refused without the authority, delivering with it.
  EXPECT_EQ(relayclient::AsRelayError(
                untrusting->SubscribeEvents(ctx, owner.get(), mailbox, "", nullptr).error())
                ->diagnostic,
            "tls");
  auto [sub_ctx, sub_cancel] = base::WithCancel(ctx);
  Subscription sub;
  sub.Start(*client, sub_ctx, owner.get(), mailbox, "");
  ASSERT_TRUE(sub.WaitReady());
  // A multi-chunk transfer: the chunks travel to the storage origin over https too.
  relaycrypto::Bytes plain(2097153, 'p');
  Sealed s = Seal(*sender, *owner, service->origin(), plain, 12);
  auto created = client->CreateTransfer(ctx, mailbox, token, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    ASSERT_TRUE(client->UploadChunk(ctx, mailbox, token, s.envelope.transfer_id,
                                    static_cast<int64_t>(i), s.chunks[i], nullptr));
  }
  auto list = client->ListTransfers(ctx, owner.get(), mailbox).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].available_bitmap, "Bw");
  ASSERT_TRUE(sub.WaitEvents(1));
  {
    std::lock_guard lock(sub.mu);
    EXPECT_EQ(sub.events[0].event, "transfer_announced");
    EXPECT_EQ(sub.events[0].transfer_id, s.envelope.transfer_id);
  }
  sub_cancel();
  auto ended = sub.Join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(ended.error().Is(base::kCanceled)) << ended.error().message();
  // The relay saw the close with status 1000 through TLS too.
  auto [wait_ctx, wait_cancel] = base::WithTimeout(ctx, 20000);
  EXPECT_TRUE(service->relay().WaitStats(
      wait_ctx, [](const Relay::Stats& st) { return st.normal_stream_closes == 1; }));
  wait_cancel();
  service->Stop();
}

// Each new client opens connections of its own, and its event stream a TLS context of its own:
// the authorities' bundle is read once for all of them, and again only once the file changed.
TEST(TlsRelayTest, AnAuthorityBundleIsReadOnceUntilItChanges) {
  TempDir dir;
  ASSERT_TRUE(MakeTestCertificates(dir.path()));
  base::ManualClock clock(kNow);
  auto service = StartTlsRelay(dir, clock);
  ASSERT_TRUE(service->relay().store().AddKey(base::Context::Background(),
                                              relaycrypto::TokenHash("k1"), 0));
  auto owner = Device(1);
  const std::string mailbox =
      relaycrypto::DeriveMailboxID(service->origin(), owner->Public()).value();
  const auto ctx = base::Context::Background();
  relayclient::Config cfg;
  cfg.base_url = service->origin();
  cfg.access_key = "k1";
  cfg.clock = &clock;
  // The authority under a name no other test's client trusts.
  const std::filesystem::path ca = dir.path() / "only-here.pem";
  std::filesystem::copy_file(dir.path() / "ca.pem", ca);
  cfg.ca_file = ca.string();
  const auto connect = [&] {
    auto client = relayclient::Client::New(cfg).value();
    const std::string token = relaycrypto::NewDeliveryToken().value();
    return client->RegisterSender(ctx, owner.get(), mailbox, relaycrypto::TokenHash(token), 0);
  };
  const int64_t before = relayclient::TrustBundleReads();
  ASSERT_TRUE(connect());
  EXPECT_EQ(relayclient::TrustBundleReads(), before + 1);
  ASSERT_TRUE(connect());
  {
    auto client = relayclient::Client::New(cfg).value();
    auto [sub_ctx, sub_cancel] = base::WithCancel(ctx);
    Subscription sub;
    sub.Start(*client, sub_ctx, owner.get(), mailbox, "");
    ASSERT_TRUE(sub.WaitReady());
    sub_cancel();
    (void)sub.Join();
  }
  EXPECT_EQ(relayclient::TrustBundleReads(), before + 1);
  // A bundle replaced (by a rename, as package managers do) is read again.
  std::filesystem::copy_file(dir.path() / "ca.pem", dir.path() / "next.pem");
  std::filesystem::rename(dir.path() / "next.pem", ca);
  ASSERT_TRUE(connect());
  EXPECT_EQ(relayclient::TrustBundleReads(), before + 2);
  service->Stop();
}

// Keeps the text attributes of debug records.
class StepLogger final : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel, std::string_view, std::span<const base::LogAttr> attrs) override {
    std::map<std::string, std::string> a;
    for (const base::LogAttr& attr : attrs) {
      if (const auto* v = std::get_if<std::string_view>(&attr.value)) {
        a[std::string(attr.key)] = std::string(*v);
      }
    }
    std::lock_guard lock(mu);
    records.push_back(std::move(a));
  }
  std::mutex mu;
  std::vector<std::map<std::string, std::string>> records;
};

// With debug logging a create's attempt is timed from curl's own measurements of the exchange.
TEST(CreateTimingRelayTest, CurlsTimesGiveTheAttemptsPhases) {
  TempDir dir;
  base::ManualClock clock(kNow);
  Options o;
  o.data_dir = dir.path() / "data";
  o.clock = &clock;
  auto service = Service::Start(o).value();
  const auto ctx = base::Context::Background();
  ASSERT_TRUE(service->relay().store().AddKey(ctx, relaycrypto::TokenHash("k1"), 0));
  auto owner = Device(1), sender = Device(2);
  const std::string mailbox =
      relaycrypto::DeriveMailboxID(service->origin(), owner->Public()).value();
  StepLogger logger;
  relayclient::Config cfg;
  cfg.base_url = service->origin();
  cfg.access_key = "k1";
  cfg.clock = &clock;  // stands still: only the phases curl measured have a length
  cfg.logger = &logger;
  auto client = relayclient::Client::New(cfg).value();
  // The owner registers the sender through a client of its own, so that the create is the
  // sender's first request and opens the connection (a client keeps its connections).
  relayclient::Config owner_cfg = cfg;
  owner_cfg.logger = nullptr;
  auto owner_client = relayclient::Client::New(owner_cfg).value();
  const std::string token = relaycrypto::NewDeliveryToken().value();
  ASSERT_TRUE(
      owner_client->RegisterSender(ctx, owner.get(), mailbox, relaycrypto::TokenHash(token), 0));
  Sealed s = Seal(*sender, *owner, service->origin(), relaycrypto::Bytes(70000, 'd'), 14);
  ASSERT_TRUE(client->CreateTransferDirect(ctx, mailbox, token, s.envelope, s.chunks[0]));
  std::lock_guard lock(logger.mu);
  std::vector<std::map<std::string, std::string>> attempts;
  for (const auto& r : logger.records) {
    auto it = r.find("relay_step");
    if (it != r.end() && it->second == "transfer_create_http") attempts.push_back(r);
  }
  ASSERT_EQ(attempts.size(), 1u);
  const auto& a = attempts[0];
  EXPECT_EQ(a.at("http_attempt"), "1");
  EXPECT_EQ(a.at("http_status"), "201");
  EXPECT_EQ(a.at("connection_count"), "1");
  EXPECT_EQ(a.at("connection_reused"), "false");
  for (const char* key :
       {"duration_us", "get_conn_us", "tcp_us", "request_write_us", "response_wait_us"}) {
    EXPECT_TRUE(a.contains(key)) << key;
  }
  EXPECT_FALSE(a.contains("tls_us"));  // plain http
  service->Stop();
}

// A relay whose origin carries a path serves its routes below that path: signatures, mailbox IDs,
// presigned uploads and the event stream all work under it, and the same routes at the root are
// not the relay's.
TEST(PathOriginRelayTest, RoutesLiveBelowTheOriginsPath) {
  TempDir dir;
  base::ManualClock clock(kNow);
  Options o;
  o.data_dir = dir.path() / "data";
  o.clock = &clock;
  // The port is only known once bound: take one, then serve on it with the path origin.
  uint16_t port = 0;
  {
    auto probe = Service::Start(o).value();
    port = probe->control_port();
    probe->Stop();
  }
  o.listen = "127.0.0.1:" + std::to_string(port);
  o.origin = "http://127.0.0.1:" + std::to_string(port) + "/edge/relay/";
  auto service = Service::Start(o).value();
  ASSERT_EQ(service->origin(), "http://127.0.0.1:" + std::to_string(port) + "/edge/relay");
  const auto ctx = base::Context::Background();
  ASSERT_TRUE(service->relay().store().AddKey(ctx, relaycrypto::TokenHash("k1"), 0));
  auto owner = Device(1), sender = Device(2);
  const std::string mailbox =
      relaycrypto::DeriveMailboxID(service->origin(), owner->Public()).value();
  relayclient::Config cfg;
  cfg.base_url = service->origin();
  cfg.access_key = "k1";
  cfg.clock = &clock;
  auto client = relayclient::Client::New(cfg).value();
  const std::string token = relaycrypto::NewDeliveryToken().value();
  ASSERT_TRUE(client->RegisterSender(ctx, owner.get(), mailbox, relaycrypto::TokenHash(token), 0));

  auto [sub_ctx, sub_cancel] = base::WithCancel(ctx);
  Subscription sub;
  sub.Start(*client, sub_ctx, owner.get(), mailbox, "");
  ASSERT_TRUE(sub.WaitReady());
  relaycrypto::Bytes plain(2097153, 'q');
  Sealed s = Seal(*sender, *owner, service->origin(), plain, 13);
  auto created = client->CreateTransfer(ctx, mailbox, token, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    ASSERT_TRUE(client->UploadChunk(ctx, mailbox, token, s.envelope.transfer_id,
                                    static_cast<int64_t>(i), s.chunks[i], nullptr));
  }
  ASSERT_TRUE(sub.WaitEvents(1));
  {
    std::lock_guard lock(sub.mu);
    EXPECT_EQ(sub.events[0].event, "transfer_announced");
  }
  auto list = client->ListTransfers(ctx, owner.get(), mailbox);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].transfer_id, s.envelope.transfer_id);
  EXPECT_TRUE(client->AckTransfer(ctx, owner.get(), mailbox, s.envelope.transfer_id));
  sub_cancel();
  EXPECT_TRUE(sub.Join().error().Is(base::kCanceled));

  // The root and a sibling of the path are not the relay's API.
  auto raw = relayclient::NewCurlTransport();
  for (const std::string prefix : {"", "/edge", "/edge/relayx"}) {
    relayclient::HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + prefix + "/v1/relay/mailboxes/" +
              mailbox + "/transfers";
    req.headers = {{"X-Zuvi-Relay-Key", "k1"}};
    auto resp = raw->RoundTrip(ctx, req);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ(resp->status, 404) << prefix;
  }
  service->Stop();
}

}  // namespace
}  // namespace zuvi::relay
