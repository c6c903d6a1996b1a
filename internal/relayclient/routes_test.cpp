#include <gtest/gtest.h>

#include "internal/identity/identity.h"
#include "internal/relayclient/client.h"
#include "internal/relayclient/test_util.h"

namespace zuvi::relayclient {
namespace {

using testing::Answer;
using testing::Code;
using testing::Diag;
using testing::FakeTransport;

constexpr int64_t kNow = 1'700'000'000'000;

relaycrypto::Envelope Env() {
  relaycrypto::Envelope e;
  e.v = 1;
  e.transfer_id = "00112233445566778899aabbccddeeff";
  e.sender_id = "s";
  e.recipient_id = "r";
  e.total_chunks = 1;
  e.chunk_hashes = {"h"};
  return e;
}

std::string CreateBody(std::string_view mode,
                       std::string_view id = "00112233445566778899aabbccddeeff") {
  return "{\"transfer_id\":\"" + std::string(id) +
         "\",\"expires_at_ms\":1,\"max_chunk_bytes\":9,"
         "\"upload_mode\":\"" +
         std::string(mode) + "\"}";
}

// Control answers from a handler keyed by what the request is; storage answers likewise.
class RoutesTest : public ::testing::Test {
 protected:
  RoutesTest() : clock_(kNow) {
    Config cfg;
    cfg.base_url = "https://relay.example.com";
    cfg.access_key = "key";
    cfg.http = http_;
    cfg.storage_transport = storage_;
    cfg.clock = &clock_;
    cfg.resolver = [](const base::Context&, std::string_view) {
      return base::Result<std::vector<platform::IpAddress>>(
          std::vector<platform::IpAddress>{platform::ParseIp("203.0.113.7").value()});
    };
    cfg.getenv = [](std::string_view) { return std::optional<std::string>(); };
    client_ = Client::New(std::move(cfg)).value();
    signer_ = relaycrypto::IdentitySigner(
        identity::Identity::FromSeed(std::vector<uint8_t>(32, 8)).value());
  }

  // Learns the capabilities of a relay that advertises both modes.
  void LearnBoth() {
    http_->set_handler([](const HttpRequest&) {
      return base::Result<HttpResponse>(Answer(204, "",
                                               {{"X-Zuvi-Relay-Inline-Max-Bytes", "65536"},
                                                {"X-Zuvi-Relay-Direct-Max-Bytes", "2097168"}}));
    });
    ASSERT_TRUE(client_->CommitChunk(ctx_, "m", "t", "x", 0));
  }

  base::Context ctx_ = base::Context::Background();
  base::ManualClock clock_;
  std::shared_ptr<FakeTransport> http_ = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeTransport> storage_ = std::make_shared<FakeTransport>();
  std::unique_ptr<Client> client_;
  std::shared_ptr<const relaycrypto::Signer> signer_;
};

TEST_F(RoutesTest, RegisterSenderBody) {
  ASSERT_TRUE(client_->RegisterSender(ctx_, signer_.get(), "m", "hash", 0));
  ASSERT_TRUE(client_->RegisterSender(ctx_, signer_.get(), "m", "hash", 77));
  auto reqs = http_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].url, "https://relay.example.com/v1/relay/mailboxes/m/senders/hash");
  EXPECT_FALSE(reqs[0].body.has_value());
  EXPECT_FALSE(HeaderValue(reqs[0].headers, "Content-Type").has_value());
  EXPECT_EQ(reqs[1].body.value(), "{\"max_bytes\":77}");
  EXPECT_EQ(HeaderValue(reqs[1].headers, "Content-Type").value(), "application/json");
  EXPECT_TRUE(HeaderValue(reqs[1].headers, "X-Zuvi-Sig").has_value());
}

TEST_F(RoutesTest, SuccessStatusesPerRoute) {
  struct Case {
    const char* name;
    std::function<base::Status()> call;
    int status;
    std::string code;  // empty: success
  };
  const auto s = signer_.get();
  const Case cases[] = {
      {"revoke 404", [&] { return client_->RevokeSender(ctx_, s, "m", "k"); }, 404, ""},
      {"revoke 410", [&] { return client_->RevokeSender(ctx_, s, "m", "k"); }, 410, "not_found"},
      {"ack 404", [&] { return client_->AckTransfer(ctx_, s, "m", "t"); }, 404, ""},
      {"ack 409", [&] { return client_->AckTransfer(ctx_, s, "m", "t"); }, 409, "conflict"},
      {"owner delete 204", [&] { return client_->DeleteTransferAsOwner(ctx_, s, "m", "t"); }, 204,
       ""},
      {"sender delete 404", [&] { return client_->DeleteTransferAsSender(ctx_, "m", "k", "t"); },
       404, ""},
      {"cancel 404", [&] { return client_->CancelReservedTransfer(ctx_, "m", "k", "t"); }, 404,
       "not_found"},
      {"cancel 200", [&] { return client_->CancelReservedTransfer(ctx_, "m", "k", "t"); }, 200,
       "unavailable"},
      {"cancel 204 no echo", [&] { return client_->CancelReservedTransfer(ctx_, "m", "k", "t"); },
       204, "invalid_response"},
      {"commit 413", [&] { return client_->CommitChunk(ctx_, "m", "k", "t", 1); }, 413,
       "limit_exceeded"},
      {"register 401", [&] { return client_->RegisterSender(ctx_, s, "m", "k", 0); }, 401,
       "permission_denied"},
  };
  for (const Case& c : cases) {
    http_->set_handler(
        [&](const HttpRequest&) { return base::Result<HttpResponse>(Answer(c.status)); });
    auto st = c.call();
    if (c.code.empty()) {
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(Code(st.error()), c.code) << c.name;
    }
  }
  http_->set_handler([](const HttpRequest& r) {
    EXPECT_EQ(HeaderValue(r.headers, "X-Zuvi-Relay-Reservation-Cancel").value_or(""), "1");
    return base::Result<HttpResponse>(Answer(202, "", {{"X-Zuvi-Relay-Reservation-Cancel", "1"}}));
  });
  EXPECT_TRUE(client_->CancelReservedTransfer(ctx_, "m", "k", "t"));
}

TEST_F(RoutesTest, CreateModesAndFallBacks) {
  struct Case {
    const char* name;
    bool direct;
    int status;  // answer to the single-frame create
    std::string body;
    Headers headers;
    std::string code;  // empty: the presigned fall-back succeeds
    bool disables;     // the capability is disabled afterwards
  };
  const Case cases[] = {
      {"inline 415", false, 415, "", {}, "", true},
      {"inline 415 with header",
       false,
       415,
       "",
       {{"X-Zuvi-Relay-Inline-Max-Bytes", "65536"}},
       "unavailable",
       false},
      {"inline 400 invalid_json", false, 400, " {\"error\":\"invalid_json\"} ", {}, "", true},
      {"inline 400 other", false, 400, "{\"error\":\"nope\"}", {}, "invalid_argument", false},
      {"inline 400 empty", false, 400, "", {}, "invalid_argument", false},
      {"direct busy", true, 429, "{\"error\":\"upload_busy\"}", {}, "", false},
      {"direct 429", true, 429, "{}", {}, "resource_exhausted", false},
      {"direct 415", true, 415, "", {}, "", false},  // the fall-back's answer enables it again
  };
  const std::vector<uint8_t> chunk(100, 1);
  for (const Case& c : cases) {
    LearnBoth();
    http_->set_handler([&](const HttpRequest& r) -> base::Result<HttpResponse> {
      const std::string type = HeaderValue(r.headers, "Content-Type").value_or("");
      if (type == "application/json") {
        // The fall-back's answer keeps direct advertised; inline only for direct cases.
        Headers caps = {{"X-Zuvi-Relay-Direct-Max-Bytes", "2097168"}};
        if (c.direct) caps.emplace_back("X-Zuvi-Relay-Inline-Max-Bytes", "65536");
        return Answer(201, CreateBody("presigned"), caps);
      }
      return Answer(c.status, c.body, c.headers);
    });
    auto got = c.direct ? client_->CreateTransferDirect(ctx_, "m", "t", Env(), chunk)
                        : client_->CreateTransferInline(ctx_, "m", "t", Env(), chunk);
    if (c.code.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->upload_mode, "presigned") << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(Code(got.error()), c.code) << c.name;
    }
    const auto cap = c.direct ? client_->DirectMaxBytes() : client_->InlineMaxBytes();
    EXPECT_EQ(cap.first == 0, c.disables) << c.name;
  }
}

TEST_F(RoutesTest, CreateGoesPresignedWithoutTrying) {
  const std::vector<uint8_t> small(10, 1), big(65537, 1);
  http_->set_handler([](const HttpRequest& r) {
    EXPECT_EQ(HeaderValue(r.headers, "Content-Type").value_or(""), "application/json");
    EXPECT_EQ(HeaderValue(r.headers, "Authorization").value_or(""), "Bearer tok");
    return base::Result<HttpResponse>(Answer(201, CreateBody("presigned")));
  });
  // Direct not learned yet; inline too large.
  EXPECT_TRUE(client_->CreateTransferDirect(ctx_, "m", "tok", Env(), small));
  EXPECT_TRUE(client_->CreateTransferInline(ctx_, "m", "tok", Env(), big));
  EXPECT_EQ(http_->count(), 2u);
  // A presigned create must be answered as presigned; a reservation with its own ID.
  http_->set_handler([](const HttpRequest& r) {
    const bool reserved = r.url.ends_with("/reserved-transfers");
    return base::Result<HttpResponse>(
        Answer(201, reserved ? CreateBody("presigned", "ffff2233445566778899aabbccddeeff")
                             : CreateBody("inline")));
  });
  auto inline_answer = client_->CreateTransfer(ctx_, "m", "tok", Env());
  EXPECT_EQ(Diag(inline_answer.error()), "invalid_response");
  auto other_id = client_->CreateReservedTransfer(ctx_, "m", "tok", Env());
  EXPECT_EQ(Diag(other_id.error()), "invalid_response");
}

TEST_F(RoutesTest, GrantMarginsAndRegrant) {
  struct Case {
    int64_t expires_in;  // relative to now; 0: none given
    bool supplied_used;
  };
  const Case cases[] = {{9000, false}, {11000, true}, {0, true}};
  for (const Case& c : cases) {
    size_t grants = 0;
    http_->set_handler([&](const HttpRequest& r) -> base::Result<HttpResponse> {
      if (r.url.ends_with("/upload-url")) {
        ++grants;
        return Answer(200, "{\"index\":99,\"method\":\"put\",\"url\":\"https://s.example/fresh\"}");
      }
      return Answer(204);
    });
    storage_->set_handler(
        [](const HttpRequest&) { return base::Result<HttpResponse>(Answer(200)); });
    ChunkUploadGrant g;
    g.url = "https://s.example/supplied";
    g.expires_at_ms = c.expires_in == 0 ? 0 : kNow + c.expires_in;
    ASSERT_TRUE(client_->UploadChunk(ctx_, "m", "t", "x", 2, std::vector<uint8_t>(5, 1), &g));
    EXPECT_EQ(grants, c.supplied_used ? 0u : 1u) << c.expires_in;
    EXPECT_EQ(storage_->requests().back().url,
              c.supplied_used ? "https://s.example/supplied" : "https://s.example/fresh");
  }
  // Storage refuses a supplied grant: one fresh grant and one more put.
  size_t grants = 0;
  http_->set_handler([&](const HttpRequest&) {
    ++grants;
    return base::Result<HttpResponse>(Answer(200, "{\"url\":\"https://s.example/fresh\"}"));
  });
  size_t puts = 0;
  storage_->set_handler([&](const HttpRequest& r) {
    ++puts;
    return base::Result<HttpResponse>(Answer(r.url.ends_with("fresh") ? 201 : 403));
  });
  ChunkUploadGrant g;
  g.url = "https://s.example/supplied";
  EXPECT_TRUE(client_->PutChunk(ctx_, "m", "t", "x", 1, std::vector<uint8_t>(5, 1), &g));
  EXPECT_EQ(grants, 1u);
  EXPECT_EQ(puts, 2u);
  // A fresh grant refused by storage fails at once.
  storage_->set_handler([](const HttpRequest&) { return base::Result<HttpResponse>(Answer(403)); });
  auto st = client_->PutChunk(ctx_, "m", "t", "x", 1, std::vector<uint8_t>(5, 1), nullptr);
  EXPECT_EQ(Code(st.error()), "permission_denied");
  // A POST grant is refused without contacting storage; an empty URL likewise.
  const size_t before = storage_->count();
  ChunkUploadGrant post;
  post.method = "POST";
  post.url = "https://s.example/x";
  EXPECT_EQ(
      Code(client_->PutChunk(ctx_, "m", "t", "x", 1, std::vector<uint8_t>(1, 1), &post).error()),
      "invalid_storage_url");
  http_->set_handler(
      [](const HttpRequest&) { return base::Result<HttpResponse>(Answer(200, "{\"url\":\"\"}")); });
  EXPECT_EQ(Code(client_->RequestChunkUploadURL(ctx_, "m", "t", "x", 1).error()),
            "invalid_storage_url");
  EXPECT_EQ(storage_->count(), before);
}

// A chunk's put sends the caller's bytes where they are: its megabytes are not copied into the
// request first.
TEST_F(RoutesTest, AChunkPutSendsTheCallersBytesWithoutACopy) {
  const std::vector<uint8_t> chunk(4096, 7);
  const uint8_t* sent = nullptr;
  std::optional<std::string> owned;
  storage_->set_handler([&](const HttpRequest& r) {
    sent = r.body_view ? r.body_view->data() : nullptr;
    owned = r.body;
    return base::Result<HttpResponse>(Answer(201));
  });
  ChunkUploadGrant g;
  g.url = "https://s.example/put";
  ASSERT_TRUE(client_->PutChunk(ctx_, "m", "t", "x", 1, chunk, &g));
  EXPECT_EQ(sent, chunk.data());
  EXPECT_FALSE(owned.has_value());
  // What the transport recorded is its own copy.
  EXPECT_EQ(storage_->requests().back().body, std::string(chunk.size(), '\x07'));
}

TEST_F(RoutesTest, DownloadBounds) {
  http_->set_handler([](const HttpRequest& r) {
    EXPECT_LE(r.max_response_bytes, 4194321u);
    return base::Result<HttpResponse>(Answer(200, std::string(4194320, 'x'),
                                             {{"Content-Type", "Application/Octet-Stream; x=1"}}));
  });
  auto ok = client_->DownloadChunk(ctx_, signer_.get(), "m", "t", 0, 0);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 4194320u);
  http_->set_handler([](const HttpRequest& r) {
    HttpResponse resp = Answer(200, std::string(r.max_response_bytes - 1, 'x'),
                               {{"Content-Type", "application/octet-stream"}});
    resp.truncated = true;  // the relay had more than the client reads
    return base::Result<HttpResponse>(resp);
  });
  EXPECT_EQ(Code(client_->DownloadChunk(ctx_, signer_.get(), "m", "t", 0, 0).error()),
            "limit_exceeded");

  // A JSON download larger than the maximum is refused before storage is asked.
  http_->set_handler([](const HttpRequest&) {
    return base::Result<HttpResponse>(
        Answer(200, "{\"method\":\"GET\",\"url\":\"https://s.example/o\",\"size\":50}",
               {{"Content-Type", "application/json"}}));
  });
  EXPECT_EQ(Code(client_->DownloadChunk(ctx_, signer_.get(), "m", "t", 0, 49).error()),
            "limit_exceeded");
  EXPECT_EQ(storage_->count(), 0u);
  storage_->set_handler([](const HttpRequest&) {
    return base::Result<HttpResponse>(Answer(200, std::string(50, 'y')));
  });
  EXPECT_EQ(client_->DownloadChunk(ctx_, signer_.get(), "m", "t", 0, 50).value().size(), 50u);

  // Granted downloads: exact size, unexpired.
  PresignedDownload g;
  g.method = "get";
  g.url = "https://s.example/o";
  g.expires_at_ms = kNow + 1;
  g.size = 51;
  EXPECT_EQ(Diag(client_->DownloadGrantedChunk(ctx_, g, 100).error()), "invalid_response");
  g.size = 50;
  EXPECT_TRUE(client_->DownloadGrantedChunk(ctx_, g, 100).has_value());
  EXPECT_EQ(Code(client_->DownloadGrantedChunk(ctx_, g, 49).error()), "limit_exceeded");
  g.expires_at_ms = kNow;
  EXPECT_EQ(Code(client_->DownloadGrantedChunk(ctx_, g, 100).error()), "invalid_storage_url");
}

// Every control and storage request is given the time its bytes need on a slow link, by the
// client's pace, instead of a fixed time; a create may not outlast its transfer.
TEST_F(RoutesTest, RequestsTakeTheTimeTheirBytesNeedWithinTheTransfersLife) {
  Config cfg;
  cfg.base_url = "https://relay.example.com";
  cfg.http = http_;
  cfg.storage_transport = storage_;
  cfg.clock = &clock_;
  cfg.pace = RequestPace{7'000, 2'048, 9'000};
  cfg.resolver = [](const base::Context&, std::string_view) {
    return base::Result<std::vector<platform::IpAddress>>(
        std::vector<platform::IpAddress>{platform::ParseIp("203.0.113.7").value()});
  };
  cfg.getenv = [](std::string_view) { return std::optional<std::string>(); };
  auto client = Client::New(std::move(cfg)).value();
  http_->set_handler([](const HttpRequest& r) -> base::Result<HttpResponse> {
    const Headers caps = {{"X-Zuvi-Relay-Direct-Max-Bytes", "2097168"}};
    if (r.url.ends_with("/transfers") && r.method == "POST") {
      const bool direct = HeaderValue(r.headers, "Content-Type").value_or("").ends_with("-v1");
      return Answer(201, CreateBody(direct ? "direct" : "presigned"), caps);
    }
    if (r.url.ends_with("/transfers")) return Answer(200, "{\"transfers\":[]}", caps);
    if (r.url.ends_with("/upload-url")) {
      return Answer(200, "{\"url\":\"https://s.example/put\"}", caps);
    }
    if (r.method == "GET") {
      return Answer(200, "{\"method\":\"GET\",\"url\":\"https://s.example/o\",\"size\":5}",
                    {{"Content-Type", "application/json"}});
    }
    return Answer(204, "", caps);
  });
  storage_->set_handler([](const HttpRequest& r) {
    return base::Result<HttpResponse>(Answer(200, r.method == "GET" ? "12345" : ""));
  });
  relaycrypto::Envelope env = Env();
  env.expires_ms = kNow + 600'000;
  const std::vector<uint8_t> chunk(5, 1);
  const auto s = signer_.get();
  ASSERT_TRUE(client->RegisterSender(ctx_, s, "m", "k", 0));
  ASSERT_TRUE(client->ListTransfers(ctx_, s, "m"));
  ASSERT_TRUE(client->DownloadChunk(ctx_, s, "m", "t", 0, 0));
  ASSERT_TRUE(client->CreateTransfer(ctx_, "m", "tok", env));
  ASSERT_TRUE(client->CreateTransferDirect(ctx_, "m", "tok", env, chunk));
  ASSERT_TRUE(client->CreateTransferAgain(ctx_, "m", "tok", env, false));
  ASSERT_TRUE(client->UploadChunk(ctx_, "m", "tok", "t", 1, chunk, nullptr));
  ASSERT_TRUE(client->AckTransfer(ctx_, s, "m", "t"));
  std::vector<HttpRequest> all = http_->requests();
  const std::vector<HttpRequest> stored = storage_->requests();
  ASSERT_EQ(stored.size(), 2u);
  all.insert(all.end(), stored.begin(), stored.end());
  for (const HttpRequest& r : all) {
    SCOPED_TRACE(r.method + " " + r.url);
    ASSERT_TRUE(r.pace.has_value());
    EXPECT_EQ(r.pace->base_ms, 7'000);
    EXPECT_EQ(r.pace->floor_bytes_per_s, 2'048);
    EXPECT_EQ(r.pace->stall_ms, 9'000);
    const bool create = r.method == "POST" && r.url.ends_with("/transfers");
    EXPECT_EQ(r.timeout_ms, create ? 600'000 : 0);
  }
}

// A refusal carries the wait the relay asked for, whichever route met it, storage included.
TEST_F(RoutesTest, RefusalsCarryTheWaitTheRelayAskedFor) {
  http_->set_handler([](const HttpRequest&) {
    return base::Result<HttpResponse>(Answer(503, "", {{"Retry-After", "3"}}));
  });
  storage_->set_handler([](const HttpRequest&) {
    return base::Result<HttpResponse>(Answer(429, "", {{"Retry-After", "2"}}));
  });
  const auto wait = [](const auto& r) {
    const Error* re = r ? nullptr : AsRelayError(r.error());
    return re == nullptr ? -1 : re->retry_after_ms;
  };
  const auto s = signer_.get();
  EXPECT_EQ(wait(client_->CreateTransfer(ctx_, "m", "tok", Env())), 3'000);
  EXPECT_EQ(wait(client_->CommitChunk(ctx_, "m", "tok", "t", 0)), 3'000);
  EXPECT_EQ(wait(client_->AckTransfer(ctx_, s, "m", "t")), 3'000);
  EXPECT_EQ(wait(client_->ListTransfers(ctx_, s, "m")), 3'000);
  ChunkUploadGrant g;
  g.url = "https://s.example/put";
  const auto put = client_->PutChunk(ctx_, "m", "tok", "t", 0, std::vector<uint8_t>(3, 1), &g);
  EXPECT_EQ(Code(put.error()), "resource_exhausted");
  EXPECT_EQ(wait(put), 2'000);
}

// Asked again with the envelope alone, the relay answers with the transfer it holds in whatever
// mode it was made; the item's bytes are not sent.
TEST_F(RoutesTest, CreateAgainTakesTheTransferTheRelayHolds) {
  struct Case {
    const char* name;
    bool reserved;
    int status;
    std::string body;
    std::string mode;  // empty: refused with code
    std::string code;
  } cases[] = {
      {"stored direct", false, 200, CreateBody("direct"), "direct", ""},
      {"stored inline", false, 200, CreateBody("inline"), "inline", ""},
      {"not stored: now presigned", false, 201, CreateBody("presigned"), "presigned", ""},
      {"another envelope", false, 409, "{\"error\":\"transfer_exists\"}", "", "conflict"},
      {"reserved", true, 200, CreateBody("presigned"), "presigned", ""},
      {"reserved under another ID", true, 200,
       CreateBody("presigned", "ffff2233445566778899aabbccddeeff"), "", "unavailable"},
      {"an unknown mode", false, 200, CreateBody("sideways"), "", "unavailable"},
  };
  const relaycrypto::Envelope env = Env();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http_->set_handler([&](const HttpRequest& r) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_TRUE(r.url.ends_with(c.reserved ? "/m/reserved-transfers" : "/m/transfers"));
      EXPECT_EQ(HeaderValue(r.headers, "Content-Type").value_or(""), "application/json");
      EXPECT_EQ(r.body.value_or(""), relaycrypto::EncodeEnvelope(env));
      return base::Result<HttpResponse>(Answer(c.status, c.body));
    });
    auto got = client_->CreateTransferAgain(ctx_, "m", "tok", env, c.reserved);
    if (!c.mode.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->upload_mode, c.mode);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(Code(got.error()), c.code);
    }
  }
}

TEST_F(RoutesTest, ListingLargerThanTheCapFails) {
  http_->set_handler([](const HttpRequest& r) {
    EXPECT_EQ(r.max_response_bytes, kMaxListBytes);
    HttpResponse resp = Answer(200, std::string(kMaxListBytes, ' '));
    resp.truncated = true;
    return base::Result<HttpResponse>(resp);
  });
  EXPECT_EQ(Code(client_->ListTransfers(ctx_, signer_.get(), "m").error()), "unavailable");
}

}  // namespace
}  // namespace zuvi::relayclient
