// Timing of transfer creates: the phases an attempt derives from its transport's trace, and the
// records a create writes with a debug logger (and does not trace without one).
#include "internal/relayclient/timing.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/relayclient/client.h"
#include "internal/relayclient/test_util.h"

namespace zuvi::relayclient::timing_tests {
namespace {

using testing::Answer;
using testing::FakeTransport;

using Attrs = std::map<std::string, std::string>;

Attrs AsMap(const TimingAttrs& a) {
  Attrs out;
  for (const auto& [k, v] : a.items()) out[k] = v;
  return out;
}

constexpr int64_t kUs = 1000;  // nanoseconds

TEST(AttemptTraceTest, PhasesFromTheTransportsSteps) {
  ExchangeTrace fresh_tls;
  fresh_tls.connected = true;
  fresh_tls.lookup_done_us = 100;
  fresh_tls.connect_done_us = 300;
  fresh_tls.tls_done_us = 800;
  fresh_tls.obtained_us = 800;
  fresh_tls.written_us = 900;
  fresh_tls.first_byte_us = 1500;
  ExchangeTrace reused = fresh_tls;
  reused.reused = true;
  reused.lookup_done_us = reused.connect_done_us = reused.tls_done_us = -1;
  reused.obtained_us = 10;
  reused.written_us = 60;
  reused.first_byte_us = 400;
  const ExchangeTrace refused;  // the connect failed: nothing was obtained

  struct Case {
    std::string name;
    std::vector<ExchangeTrace> hops;
    int status;
    Attrs want;  // every attribute, exactly
  };
  const std::vector<Case> cases = {
      {"a new TLS connection",
       {fresh_tls},
       201,
       {{"relay_step", "transfer_create_http"},
        {"result", "succeeded"},
        {"http_attempt", "1"},
        {"duration_us", "2000"},
        {"http_status", "201"},
        {"connection_count", "1"},
        {"connection_reused", "false"},
        {"before_get_conn_us", "50"},
        {"get_conn_us", "800"},
        {"dns_us", "100"},
        {"tcp_us", "200"},
        {"tls_us", "500"},
        {"request_write_us", "100"},
        {"response_wait_us", "600"},
        {"response_headers_us", "450"}}},
      {"a kept connection",
       {reused},
       201,
       {{"relay_step", "transfer_create_http"},
        {"result", "succeeded"},
        {"http_attempt", "1"},
        {"duration_us", "2000"},
        {"http_status", "201"},
        {"connection_count", "1"},
        {"connection_reused", "true"},
        {"before_get_conn_us", "50"},
        {"get_conn_us", "10"},
        {"request_write_us", "50"},
        {"response_wait_us", "340"},
        {"response_headers_us", "1550"}}},
      {"a redirect: two connections, no phases",
       {fresh_tls, reused},
       201,
       {{"relay_step", "transfer_create_http"},
        {"result", "succeeded"},
        {"http_attempt", "1"},
        {"duration_us", "2000"},
        {"http_status", "201"},
        {"connection_count", "2"}}},
      {"no connection",
       {refused},
       0,
       {{"relay_step", "transfer_create_http"},
        {"result", "failed"},
        {"http_attempt", "1"},
        {"duration_us", "2000"},
        {"connection_count", "1"},
        {"before_get_conn_us", "50"}}},
  };
  for (const Case& c : cases) {
    AttemptTrace trace(0);
    for (const ExchangeTrace& hop : c.hops) trace.AddHop(50 * kUs, hop);
    const Attrs got = AsMap(
        trace.Attributes("1", c.status == 0 ? "failed" : "succeeded", 2000 * kUs, c.status, ""));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(AttemptTraceTest, AttributesKeepTheirOrder) {
  ExchangeTrace t;
  t.connected = true;
  t.connect_done_us = 5;
  t.obtained_us = 5;
  AttemptTrace trace(0);
  trace.AddHop(0, t);
  const TimingAttrs attrs = trace.Attributes("2", "failed", 10 * kUs, 503, "ab");
  std::vector<std::string> keys;
  for (const auto& [k, v] : attrs.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"relay_step", "result", "http_attempt", "duration_us",
                                            "http_status", "relay_ray", "connection_count",
                                            "connection_reused", "before_get_conn_us",
                                            "get_conn_us", "tcp_us"}));
}

class RecordingLogger final : public base::Logger {
 public:
  explicit RecordingLogger(base::LogLevel min) : min_(min) {}
  bool Enabled(base::LogLevel level) const override { return level >= min_; }
  void Log(base::LogLevel, std::string_view message,
           std::span<const base::LogAttr> attrs) override {
    Attrs a;
    for (const base::LogAttr& attr : attrs) {
      if (const auto* s = std::get_if<std::string_view>(&attr.value)) {
        a[std::string(attr.key)] = std::string(*s);
      } else if (const auto* n = std::get_if<int64_t>(&attr.value)) {
        a[std::string(attr.key)] = std::to_string(*n);
      }
    }
    std::lock_guard lock(mu_);
    records_.emplace_back(std::string(message), std::move(a));
  }
  // The records of one relay step.
  std::vector<Attrs> Step(std::string_view step) {
    std::lock_guard lock(mu_);
    std::vector<Attrs> out;
    for (const auto& [m, a] : records_) {
      auto it = a.find("relay_step");
      if (m == "sync.relay_send" && it != a.end() && it->second == step) out.push_back(a);
    }
    return out;
  }

 private:
  const base::LogLevel min_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Attrs>> records_;
};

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

const std::string kPresigned =
    "{\"transfer_id\":\"00112233445566778899aabbccddeeff\",\"expires_at_ms\":1,"
    "\"max_chunk_bytes\":9,\"upload_mode\":\"presigned\"}";

class CreateTimingTest : public ::testing::Test {
 protected:
  std::unique_ptr<Client> NewClient(base::Logger* logger, bool retry_after_401) {
    Config cfg;
    cfg.base_url = "https://relay.example.com";
    cfg.access_key_provider = [this] {
      std::lock_guard lock(mu_);
      return std::pair<std::string, bool>(key_, true);
    };
    if (retry_after_401) {
      cfg.on_auth_failure = [this](const base::Context&, std::string_view) {
        clock_.Advance(2);
        std::lock_guard lock(mu_);
        key_ = "fresh";
        return true;
      };
    }
    cfg.http = http_;
    cfg.clock = &clock_;
    cfg.logger = logger;
    return Client::New(std::move(cfg)).value();
  }

  // Each exchange takes 3 ms of the client's clock; the trace is a fresh plain connection.
  void Answer401ThenCreate() {
    http_->set_handler([this](const HttpRequest& req) {
      clock_.Advance(3);
      if (req.trace != nullptr) {
        req.trace->connected = true;
        req.trace->lookup_done_us = 100;
        req.trace->connect_done_us = 300;
        req.trace->obtained_us = 300;
        req.trace->written_us = 400;
        req.trace->first_byte_us = 900;
      }
      auto key = HeaderValue(req.headers, "X-Zuvi-Relay-Key");
      if (key != "fresh") return base::Result<HttpResponse>(Answer(401));
      return base::Result<HttpResponse>(Answer(201, kPresigned));
    });
  }

  base::ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<FakeTransport> http_ = std::make_shared<FakeTransport>();
  std::mutex mu_;
  std::string key_ = "stale";
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(CreateTimingTest, ADebugLoggerGetsEveryAttemptAndTheCreatesPhases) {
  RecordingLogger logger(base::LogLevel::kDebug);
  auto client = NewClient(&logger, true);
  Answer401ThenCreate();
  const CreatePreparation prep{.queue_us = 11, .checks_us = 22, .open_us = 33, .encrypt_us = 44};
  ASSERT_TRUE(client->CreateTransfer(ctx_, "mb", "tok", Env(), &prep));

  const std::vector<Attrs> attempts = logger.Step("transfer_create_http");
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].at("http_attempt"), "1");
  EXPECT_EQ(attempts[0].at("result"), "failed");
  EXPECT_EQ(attempts[0].at("http_status"), "401");
  EXPECT_EQ(attempts[1].at("http_attempt"), "2");
  EXPECT_EQ(attempts[1].at("result"), "succeeded");
  EXPECT_EQ(attempts[1].at("http_status"), "201");
  for (const Attrs& a : attempts) {
    EXPECT_EQ(a.at("duration_us"), "3000");
    EXPECT_EQ(a.at("connection_count"), "1");
    EXPECT_EQ(a.at("connection_reused"), "false");
    EXPECT_EQ(a.at("dns_us"), "100");
    EXPECT_EQ(a.at("tcp_us"), "200");
    EXPECT_EQ(a.at("request_write_us"), "100");
    EXPECT_EQ(a.at("response_wait_us"), "500");
    EXPECT_EQ(a.at("response_headers_us"), "2100");
    EXPECT_EQ(a.count("tls_us"), 0u);
    EXPECT_EQ(a.count("relay_ray"), 0u);  // not the official relay
  }

  const std::vector<Attrs> creates = logger.Step("transfer_create");
  ASSERT_EQ(creates.size(), 1u);
  const Attrs& c = creates[0];
  EXPECT_EQ(c.at("result"), "succeeded");
  EXPECT_EQ(c.at("queue_us"), "11");
  EXPECT_EQ(c.at("prepare_checks_us"), "22");
  EXPECT_EQ(c.at("prepare_open_us"), "33");
  EXPECT_EQ(c.at("prepare_encrypt_us"), "44");
  EXPECT_EQ(c.at("request_build_us"), "0");
  EXPECT_EQ(c.at("auth_refresh_us"), "2000");
  EXPECT_EQ(c.at("request_http_us"), "8000");  // both attempts and the refresh between
  EXPECT_EQ(c.at("response_decode_us"), "0");
  EXPECT_EQ(c.at("duration_us"), "8000");
}

TEST_F(CreateTimingTest, WithoutDebugLoggingNothingIsTraced) {
  for (bool has_logger : {false, true}) {
    RecordingLogger logger(base::LogLevel::kInfo);
    auto client = NewClient(has_logger ? &logger : nullptr, true);
    key_ = "stale";
    Answer401ThenCreate();
    ASSERT_TRUE(client->CreateTransfer(ctx_, "mb", "tok", Env(), nullptr));
    for (const HttpRequest& req : http_->requests()) EXPECT_EQ(req.trace, nullptr);
    EXPECT_TRUE(logger.Step("transfer_create_http").empty());
  }
}

// The official relay's edge request ID: 16 hex digits before the first '-', lower-cased.
TEST_F(CreateTimingTest, TheOfficialRelaysRayIsRecorded) {
  struct Case {
    std::string header;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"8F1A2B3C4D5E6F70-AMS", "8f1a2b3c4d5e6f70"},
      {"8f1a2b3c4d5e6f70", "8f1a2b3c4d5e6f70"},
      {"8f1a2b3c4d5e6f7-AMS", ""},
      {"8f1a2b3c4d5e6fzz-AMS", ""},
  };
  for (const Case& c : cases) {
    RecordingLogger logger(base::LogLevel::kDebug);
    Config cfg;
    cfg.access_key = "k";
    cfg.http = http_;
    cfg.clock = &clock_;
    cfg.logger = &logger;
    auto official = Client::New(std::move(cfg)).value();
    http_->set_handler([&](const HttpRequest&) {
      return base::Result<HttpResponse>(Answer(201, kPresigned, {{"CF-Ray", c.header}}));
    });
    ASSERT_TRUE(official->CreateTransfer(ctx_, "mb", "tok", Env(), nullptr));
    const std::vector<Attrs> creates = logger.Step("transfer_create");
    ASSERT_EQ(creates.size(), 1u);
    const auto it = creates[0].find("relay_ray");
    EXPECT_EQ(it == creates[0].end() ? "" : it->second, c.want) << c.header;
  }
}

}  // namespace
}  // namespace zuvi::relayclient::timing_tests
