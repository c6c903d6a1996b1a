#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "internal/observability/controller.h"
#include "internal/observability/generation.h"
#include "internal/observability/handler.h"
#include "internal/observability/otlp/otlp.pb.h"
#include "internal/observability/export_logs.h"
#include "internal/observability/private_transport.h"
#include "internal/observability/test_collector.h"
#include "internal/observability/test_util.h"

namespace zuvi::observability {
namespace {

using testing::Collector;
using testing::Received;
using testing::TempDir;

std::vector<std::pair<std::string, std::string>> Attrs(
    const google::protobuf::RepeatedPtrField<otlp::KeyValue>& kvs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const otlp::KeyValue& kv : kvs) out.emplace_back(kv.key(), kv.value().string_value());
  return out;
}

otlp::ExportLogsServiceRequest DecodeLogs(const Received& r) {
  otlp::ExportLogsServiceRequest req;
  EXPECT_TRUE(req.ParseFromString(r.body));
  return req;
}

class ExportTest : public ::testing::Test {
 protected:
  std::unique_ptr<Controller> Make(std::string endpoint, std::string token = "secret",
                                   std::string version = "1.2.3") {
    Options o;
    o.dir = dir_.path();
    o.config = Default();
    o.config.telemetry.endpoint = std::move(endpoint);
    o.clock = &clock_;
    o.service_name = "vazez";
    o.version = std::move(version);
    o.token = [token](const base::Context&) -> base::Result<std::string> { return token; };
    auto c = Controller::NewLocal(o);
    Config cfg = o.config;
    cfg.telemetry.metrics.enabled = false;
    cfg.telemetry.traces.enabled = false;
    c->Apply(cfg);
    return c;
  }
  void CloseNow(Controller& c) { c.Close(base::Context::Background(clock_)); }

  TempDir dir_;
  base::ManualClock clock_{1'800'000'000'000};
  Collector collector_;
};

TEST_F(ExportTest, RemoteLogsReachTheCollector) {
  auto c = Make(collector_.Base());
  TelemetryState t = c->Telemetry();
  ASSERT_EQ(t.logs.state, "active");
  EXPECT_TRUE(t.credential_configured);
  EXPECT_TRUE(c->Levels().remote_logs_enabled);
  c->Logger().Warn("pipeline.failed", {{"stage", "process"}, {"code", "timeout"},
                                       {"path", "/home/u/secret.txt"}});
  c->Logger().Info("engine.started");  // below the remote level "warn"
  c->Logger().Error("sync.relay_send", {{"result", "failed"}});  // relay records stay local
  CloseNow(*c);
  std::vector<Received> got = collector_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/logs");
  EXPECT_EQ(got[0].headers["content-type"], "application/x-protobuf");
  EXPECT_EQ(got[0].headers["authorization"], "Bearer secret");
  otlp::ExportLogsServiceRequest req = DecodeLogs(got[0]);
  ASSERT_EQ(req.resource_logs_size(), 1);
  const otlp::ResourceLogs& rl = req.resource_logs(0);
  std::vector<std::pair<std::string, std::string>> resource = {{"service.name", "vazez"},
                                                               {"service.version", "1.2.3"},
                                                               {"os.type", "linux"},
                                                               {"host.arch", "amd64"}};
#if !defined(__x86_64__)
  resource[3].second = Attrs(rl.resource().attributes())[3].second;
#endif
  EXPECT_EQ(Attrs(rl.resource().attributes()), resource);
  ASSERT_EQ(rl.scope_logs_size(), 1);
  EXPECT_EQ(rl.scope_logs(0).scope().name(), "zuvi.observability");
  EXPECT_EQ(rl.scope_logs(0).scope().version(), "1");
  ASSERT_EQ(rl.scope_logs(0).log_records_size(), 1);
  const otlp::LogRecord& r = rl.scope_logs(0).log_records(0);
  EXPECT_EQ(r.body().string_value(), "pipeline.failed");
  EXPECT_EQ(r.severity_number(), otlp::SEVERITY_NUMBER_WARN);
  EXPECT_EQ(r.severity_text(), "WARN");
  EXPECT_EQ(r.time_unix_nano(), 1'800'000'000'000ull * 1'000'000);
  // Attributes outside the allow-list never leave the process.
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(Attrs(r.attributes()), (std::vector<Pair>{{"code", "timeout"}, {"stage", "process"}}));
  EXPECT_EQ(c->Telemetry().logs.state, "active");
}

TEST_F(ExportTest, TheIngestionBasePathKeepsItsPrefix) {
  auto c = Make(collector_.Base("/i/"), "phc_project");
  ASSERT_EQ(c->Telemetry().logs.state, "active");
  c->Logger().Error("host.failed");
  CloseNow(*c);
  auto got = collector_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/i/v1/logs");
}

TEST_F(ExportTest, CreationChecksTheCredential) {
  struct Case {
    std::string path, token, code;
  } cases[] = {
      {"/i", "secret", "not_configured"},       // the ingestion endpoint takes project keys only
      {"/i/", "", "not_configured"},            // and no credential at all is refused there
      {"", "line\nbreak", "initialization_failed"},
      {"/i", "phc_key\r", "initialization_failed"},
  };
  for (const Case& k : cases) {
    auto c = Make(collector_.Base(k.path), k.token);
    TelemetryState t = c->Telemetry();
    EXPECT_EQ(t.logs.state, "degraded") << k.path << " " << k.token;
    EXPECT_EQ(t.logs.last_error_code, k.code) << k.path << " " << k.token;
    EXPECT_FALSE(t.credential_configured);
  }
  // The same key on another endpoint is accepted as a plain bearer credential.
  auto c = Make(collector_.Base(), "");
  EXPECT_EQ(c->Telemetry().logs.state, "active");
  EXPECT_FALSE(c->Telemetry().credential_configured);
}

TEST_F(ExportTest, FailedExportsAreCountedWithTheirCode) {
  struct Case {
    int status;
    bool hang;  // the collector never answers: the request runs into its time limit
    std::string code;
    size_t column;
  } cases[] = {{429, false, "rate_limited", 3},
               {500, false, "unavailable", 5},
               {401, false, "unauthorized", 4},
               {200, true, "timeout", 2}};
  for (const Case& k : cases) {
    collector_.Answer(k.status, k.hang);
    auto c = Make(collector_.Base());
    c->Logger().Warn("pipeline.failed");
    c->Logger().Warn("pipeline.failed");
    CloseNow(*c);
    TelemetryState t = c->Telemetry();
    EXPECT_EQ(t.logs.state, "degraded") << k.status;
    EXPECT_EQ(t.logs.last_error_code, k.code) << k.status;
    EXPECT_EQ(t.logs.export_failures, 1u);
    EXPECT_EQ(c->Failures(Signal::kRemoteLogs, k.column), 1u) << k.status;
    EXPECT_EQ(c->Dropped(Signal::kRemoteLogs, DropReason::kSinkFailed), 2u) << k.status;
  }
  collector_.Release();
  // Nothing is retried: one request per export.
  EXPECT_EQ(collector_.received().size(), 4u);
}

TEST_F(ExportTest, TheTickExportsAndAStuckCollectorCannotHoldClose) {
  collector_.Answer(200, /*hang=*/true);
  auto c = Make(collector_.Base());
  c->Logger().Warn("pipeline.failed");
  clock_.Advance(5000);  // the log interval: the batch goes out and the collector holds it
  collector_.WaitFor(1);
  // While the task waits on the collector the queue fills: the 1025th record is dropped.
  for (size_t i = 0; i < kRemoteQueueRecords + 1; ++i) c->Logger().Warn("pipeline.failed");
  EXPECT_EQ(c->Dropped(Signal::kRemoteLogs, DropReason::kQueueFull), 1u);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    CloseNow(*c);
    closed = true;
  });
  // Close waits for the flush within its 2 s budget of the injected clock, then gives up.
  while (clock_.PendingTimers() == 0) std::this_thread::yield();
  EXPECT_FALSE(closed.load());
  clock_.Advance(2000);
  closer.join();
  EXPECT_TRUE(closed.load());
  // The held batch and the queued records are discarded, not reported as a sink failure.
  EXPECT_EQ(c->Dropped(Signal::kRemoteLogs, DropReason::kDisabledDiscard), kRemoteQueueRecords + 1);
  EXPECT_EQ(c->Dropped(Signal::kRemoteLogs, DropReason::kSinkFailed), 0u);
}

TEST_F(ExportTest, ExportsShareOneConnectionClosedAfterThirtyIdleSeconds) {
  collector_.KeepConnections();
  auto c = Make(collector_.Base());
  for (size_t n = 1; n <= 2; ++n) {
    c->Logger().Warn("pipeline.failed");
    clock_.Advance(5000);  // the log interval
    collector_.WaitFor(n);
    // The export has ended once its connection's idle close and the next tick are armed.
    ASSERT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() >= 2; }));
  }
  EXPECT_EQ(collector_.connections(), 1);
  clock_.Advance(30'000);
  EXPECT_TRUE(collector_.WaitClosedByClient(1));
  CloseNow(*c);
  EXPECT_EQ(collector_.connections(), 1);  // nothing was left to send
}

TEST_F(ExportTest, SwitchingRemoteLogsOffDiscardsWhatIsQueued) {
  collector_.Answer(200, /*hang=*/true);
  auto c = Make(collector_.Base());
  c->Logger().Warn("pipeline.failed");
  clock_.Advance(5000);
  collector_.WaitFor(1);
  c->Logger().Warn("pipeline.failed");
  c->Logger().Warn("pipeline.failed");
  Config off = Default();
  off.telemetry.endpoint = collector_.Base();
  off.telemetry.logs.enabled = false;
  off.telemetry.metrics.enabled = false;
  off.telemetry.traces.enabled = false;
  c->Apply(off);  // stops without flushing; the held request is cancelled
  EXPECT_EQ(c->Telemetry().logs.state, "disabled");
  EXPECT_FALSE(c->Levels().remote_logs_enabled);
  EXPECT_EQ(c->Dropped(Signal::kRemoteLogs, DropReason::kDisabledDiscard), 3u);
}

TEST(PrivateTransportTest, BatchesCarryOnlyTheGenerationsResource) {
  const Attributes resource = {{"service.name", "vazez"}, {"service.version", "dev"}};
  otlp::ExportLogsServiceRequest logs;
  otlp::ResourceLogs* rl = logs.add_resource_logs();
  rl->set_schema_url("https://schema.example/1");
  otlp::KeyValue* extra = rl->mutable_resource()->add_attributes();
  extra->set_key("host.name");
  extra->mutable_value()->set_string_value("alices-laptop");
  otlp::ScopeLogs* sl = rl->add_scope_logs();
  sl->set_schema_url("https://schema.example/2");
  sl->mutable_scope()->set_name("zuvi.observability");
  sl->mutable_scope()->set_version("1");
  otlp::KeyValue* scope_attr = sl->mutable_scope()->add_attributes();
  scope_attr->set_key("user");
  scope_attr->mutable_value()->set_string_value("alice");
  sl->mutable_scope()->set_dropped_attributes_count(3);
  sl->add_log_records()->mutable_body()->set_string_value("engine.started");
  std::string bytes = logs.SerializeAsString();

  for (std::string_view path : {"/v1/logs", "/i/v1/logs"}) {
    auto out = RewriteDiagnosticBatch(path, bytes, resource);
    ASSERT_TRUE(out && out->has_value()) << path;
    otlp::ExportLogsServiceRequest back;
    ASSERT_TRUE(back.ParseFromString(**out));
    const otlp::ResourceLogs& r = back.resource_logs(0);
    EXPECT_EQ(Attrs(r.resource().attributes()), resource);
    EXPECT_TRUE(r.schema_url().empty());
    EXPECT_TRUE(r.scope_logs(0).schema_url().empty());
    EXPECT_EQ(r.scope_logs(0).scope().name(), "zuvi.observability");
    EXPECT_EQ(r.scope_logs(0).scope().version(), "1");
    EXPECT_EQ(r.scope_logs(0).scope().attributes_size(), 0);
    EXPECT_EQ(r.scope_logs(0).scope().dropped_attributes_count(), 0u);
    EXPECT_EQ(r.scope_logs(0).log_records(0).body().string_value(), "engine.started");
  }

  otlp::ExportTraceServiceRequest traces;
  otlp::ScopeSpans* ss = traces.add_resource_spans()->add_scope_spans();
  ss->mutable_scope()->set_name("zuvi.observability");
  *ss->mutable_scope()->add_attributes() = *scope_attr;
  ss->add_spans()->set_name("zuvi.apply");
  auto out = RewriteDiagnosticBatch("/v1/traces", traces.SerializeAsString(), resource);
  ASSERT_TRUE(out && out->has_value());
  otlp::ExportTraceServiceRequest back;
  ASSERT_TRUE(back.ParseFromString(**out));
  EXPECT_EQ(Attrs(back.resource_spans(0).resource().attributes()), resource);
  EXPECT_EQ(back.resource_spans(0).scope_spans(0).scope().attributes_size(), 0);
  EXPECT_EQ(back.resource_spans(0).scope_spans(0).spans(0).name(), "zuvi.apply");

  // Other paths pass byte for byte; what does not decode is refused.
  for (std::string_view path : {"/v1/metrics", "/x/v1/logs", "/i/v1/metrics"}) {
    auto same = RewriteDiagnosticBatch(path, "not protobuf", resource);
    ASSERT_TRUE(same) << path;
    EXPECT_FALSE(same->has_value()) << path;
  }
  auto bad = RewriteDiagnosticBatch("/v1/logs", std::string("\xff\xff\xff", 3), resource);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid diagnostic batch");
  auto big = RewriteDiagnosticBatch("/v1/traces", std::string(kMaxDiagnosticBatchBytes + 1, 0),
                                    resource);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "invalid diagnostic batch");
}

TEST(PrivateTransportTest, TheLastStatusIsRemembered) {
  Collector collector;
  collector.Answer(401);
  PrivateTransport wire(rendezvous::NewCurlHttpClient(3000), {});
  auto resp = wire.Post(base::Context::Background(), collector.Base("/v1/metrics"), "x", {});
  ASSERT_TRUE(resp);
  EXPECT_EQ(wire.last_status(), 401);
  // A connection that fails before any answer leaves 0.
  int port = 0;
  {
    Collector gone;
    port = std::stoi(gone.Base().substr(gone.Base().rfind(':') + 1));
  }
  auto failed = wire.Post(base::Context::Background(),
                          "http://127.0.0.1:" + std::to_string(port) + "/v1/metrics", "x", {});
  EXPECT_FALSE(failed);
  EXPECT_EQ(wire.last_status(), 0);
}

TEST(GenerationTest, ResourceAndEndpointRules) {
  EXPECT_EQ(ExportResource("zuvi-mobile", "2.0.1+b7")[0].second, "zuvi-mobile");
  EXPECT_EQ(ExportResource("zuvi-mobile", "2.0.1+b7")[1].second, "2.0.1+b7");
  EXPECT_EQ(ExportResource("vazez-cli", "1.0")[0].second, "vazez");
  EXPECT_EQ(ExportResource("vazez", std::string(64, 'a'))[1].second, std::string(64, 'a'));
  EXPECT_EQ(ExportResource("vazez", std::string(65, 'a'))[1].second, "dev");
  EXPECT_EQ(ExportResource("vazez", "1.0 beta")[1].second, "dev");
  EXPECT_EQ(ExportResource("vazez", "")[1].second, "dev");

  struct Case {
    std::string endpoint;
    bool ingestion;
  } cases[] = {{"https://a.example/i", true},   {"https://a.example/i/", true},
               {"https://a.example/i//", true}, {"https://a.example:8443/i/", true},
               {"https://a.example/", false},   {"https://a.example", false},
               {"https://a.example/ix", false}, {"https://a.example/i/v1", false},
               {"/i", false}};
  for (const Case& k : cases) EXPECT_EQ(AnalyticsIngestion(k.endpoint), k.ingestion) << k.endpoint;
}

}  // namespace
}  // namespace zuvi::observability
