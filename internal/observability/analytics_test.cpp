#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"
#include "internal/observability/analytics_events.h"
#include "internal/observability/analytics_identity.h"
#include "internal/observability/controller.h"
#include "internal/observability/crash_output.h"
#include "internal/observability/test_collector.h"
#include "internal/observability/test_util.h"

namespace zuvi::observability {
namespace {

using base::json::Value;
using testing::Collector;
using testing::Received;
using testing::TempDir;

const Value* Get(const Value& v, std::string_view key) {
  for (const Value::Member& m : v.members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::string Text(const Value& v, std::string_view key) {
  const Value* m = Get(v, key);
  return m != nullptr && m->kind() == Value::Kind::kString ? m->string_value() : "<none>";
}

std::set<std::string> Keys(const Value& object) {
  std::set<std::string> out;
  for (const Value::Member& m : object.members()) out.insert(m.key);
  return out;
}

// Every event of every batch the collector received, in order.
std::vector<Value> Events(const std::vector<Received>& got) {
  std::vector<Value> out;
  for (const Received& r : got) {
    auto doc = base::json::Parse(r.body);
    EXPECT_TRUE(doc.has_value()) << r.body;
    if (!doc) continue;
    const Value* batch = Get(*doc, "batch");
    if (batch == nullptr) continue;
    for (const Value& e : batch->items()) out.push_back(e);
  }
  return out;
}

std::vector<Value> Named(const std::vector<Value>& events, std::string_view name) {
  std::vector<Value> out;
  for (const Value& e : events) {
    if (Text(e, "event") == name) out.push_back(e);
  }
  return out;
}

ProductEvent Event(std::string name, std::string result = "", std::string code = "",
                   std::string content_kind = "") {
  ProductEvent e;
  e.name = std::move(name);
  e.result = std::move(result);
  e.code = std::move(code);
  e.content_kind = std::move(content_kind);
  return e;
}

// Longer than any step a test takes on the clock, so that no flush starts while one moves it.
constexpr int64_t kInterval = 7LL * 24 * 3600 * 1000;

class AnalyticsTest : public ::testing::Test {
 protected:
  Config WithAnalytics(bool on) {
    Config cfg = Default();
    cfg.telemetry.endpoint = endpoint_;
    cfg.telemetry.logs.enabled = false;
    cfg.telemetry.metrics.enabled = false;
    cfg.telemetry.traces.enabled = false;
    cfg.telemetry.analytics.enabled = on;
    return cfg;
  }
  std::unique_ptr<Controller> Make(std::string key = "phc_project") {
    Options o;
    o.dir = dir_.path();
    o.config = WithAnalytics(true);
    o.clock = &clock_;
    o.service_name = "vazez";
    o.version = version_;
    o.token = [key](const base::Context&) -> base::Result<std::string> { return key; };
    o.analytics_interval_ms = kInterval;
    auto c = Controller::NewLocal(o);
    c->Apply(WithAnalytics(true));
    return c;
  }
  // Lets the daily worker finish, then closes (which sends what the capture client holds).
  void CloseNow(Controller& c) {
    c.SettleAnalytics();
    c.Close(base::Context::Background(clock_));
  }
  std::string Identity() {
    auto id = base::ReadFile(dir_.Sub("analytics-id"), 100);
    return id ? *id : "";
  }

  TempDir dir_;
  base::ManualClock clock_{1'800'000'000'000};
  Collector collector_;
  std::string endpoint_ = collector_.Base("/i/");
  std::string version_ = "1.2.3+build.7";
};

TEST_F(AnalyticsTest, AProductEventCarriesExactlyItsProperties) {
  auto c = Make();
  c->StartProduct("desktop");
  EXPECT_EQ(c->Telemetry().analytics.state, "active");
  ProductEvent e = Event("history_applied", "succeeded", "", "text");
  e.product = "desktop";
  c->ProductEvent(base::Context::Background(), e);
  CloseNow(*c);

  std::vector<Received> got = collector_.received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].path, "/batch/");  // the origin of the endpoint, not its "/i/" path
  EXPECT_EQ(got[0].headers["content-type"], "application/json");
  auto doc = base::json::Parse(got[0].body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(Text(*doc, "api_key"), "phc_project");

  std::vector<Value> events = Events(got);
  std::vector<Value> applied = Named(events, "history_applied");
  ASSERT_EQ(applied.size(), 1u);
  const Value& ev = applied[0];
  EXPECT_EQ(Keys(ev),
            (std::set<std::string>{"uuid", "timestamp", "distinct_id", "event", "properties"}));
  EXPECT_EQ(Text(ev, "distinct_id"), Identity());
  EXPECT_EQ(Identity().size(), 32u);
  const Value& props = *Get(ev, "properties");
  EXPECT_EQ(Keys(props), (std::set<std::string>{"schema_version", "product", "product_version",
                                                "os", "arch", "$process_person_profile",
                                                "$geoip_disable", "result", "content_kind"}));
  EXPECT_EQ(Text(props, "product"), "desktop");
  EXPECT_EQ(Text(props, "product_version"), "1.2.3+build.7");
  EXPECT_EQ(Text(props, "content_kind"), "text");
  EXPECT_FALSE(Get(props, "$process_person_profile")->bool_value());
  EXPECT_TRUE(Get(props, "$geoip_disable")->bool_value());

  // app_started once, and the day's activity once.
  EXPECT_EQ(Named(events, "app_started").size(), 1u);
  EXPECT_EQ(Named(events, "daily_active").size(), 1u);
  EXPECT_EQ(c->Telemetry().analytics.pending_records, 0);
}

TEST_F(AnalyticsTest, EventsOutsideTheVocabularyAreDroppedAndFailuresGetACode) {
  auto c = Make();
  c->EnableProduct("cli");
  struct Case {
    ProductEvent event;
    bool sent;
    std::string code;  // of the sent event
  } cases[] = {
      {Event("action_completed", "failed"), true, "internal"},
      {Event("action_completed", "failed", "no such code"), true, "internal"},
      {Event("pairing_completed", "failed", "timeout"), true, "timeout"},
      {Event("manual_send_completed", "succeeded", "no such code"), false, ""},
      {Event("clip_copied", "succeeded"), false, ""},
      {Event("history_applied", "succeeded", "", "Text"), false, ""},
      {Event("history_applied", "Succeeded"), false, ""},
  };
  uint64_t invalid = 0;
  for (const Case& k : cases) {
    c->ProductEvent(base::Context::Background(), k.event);
    if (!k.sent) ++invalid;
  }
  EXPECT_EQ(c->Dropped(Signal::kAnalytics, DropReason::kInvalidRecord), invalid);
  CloseNow(*c);
  std::vector<Value> events = Events(collector_.received());
  std::vector<std::string> codes;
  for (const Value& e : events) {
    std::string name = Text(e, "event");
    if (name == "daily_active") continue;
    codes.push_back(name + ":" + Text(*Get(e, "properties"), "code"));
  }
  EXPECT_EQ(codes,
            (std::vector<std::string>{"action_completed:internal", "action_completed:internal",
                                      "pairing_completed:timeout"}));
}

TEST_F(AnalyticsTest, ProductStartsOnceAndBeforeItAnalyticsOnlyWaits) {
  auto c = Make();
  EXPECT_EQ(c->Telemetry().analytics.state, "starting");
  EXPECT_FALSE(c->Telemetry().credential_configured);
  EXPECT_FALSE(base::Lstat(dir_.Sub("analytics-id")).has_value());
  c->StartProduct("tablet");  // not a product word: "cli"
  c->StartProduct("desktop");
  EXPECT_EQ(c->Telemetry().analytics.state, "active");
  // The running analytics generation holds the project key even with every other signal off.
  EXPECT_TRUE(c->Telemetry().credential_configured);
  CloseNow(*c);
  std::vector<Value> started = Named(Events(collector_.received()), "app_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(Text(*Get(started[0], "properties"), "product"), "cli");
}

TEST_F(AnalyticsTest, EnableProductSendsNothingByItself) {
  auto c = Make();
  c->EnableProduct("desktop");
  EXPECT_EQ(c->Telemetry().analytics.state, "active");
  CloseNow(*c);
  EXPECT_TRUE(collector_.received().empty());
}

TEST_F(AnalyticsTest, AKeyThatIsNotTheServicesLeavesAnalyticsNotConfigured) {
  for (std::string key : {"abc_project", "phc_project\n", "phc_pro ject", "phc", ""}) {
    auto c = Make(key);
    c->EnableProduct("desktop");
    TelemetryState t = c->Telemetry();
    EXPECT_EQ(t.analytics.state, "degraded") << key;
    EXPECT_EQ(t.analytics.last_error_code, "not_configured") << key;
    CloseNow(*c);
  }
  EXPECT_TRUE(collector_.received().empty());
}

TEST_F(AnalyticsTest, AnUnusableIdentityFileLeavesAnalyticsUnavailable) {
  ASSERT_TRUE(base::AtomicReplace(dir_.Sub("analytics-id"), "not an identity").has_value());
  auto c = Make();
  c->EnableProduct("desktop");
  EXPECT_EQ(c->Telemetry().analytics.last_error_code, "identity_unavailable");
  // Switching analytics off and on again discards the file and starts with a new identity.
  c->Apply(WithAnalytics(false));
  EXPECT_EQ(c->Telemetry().analytics.state, "disabled");
  c->Apply(WithAnalytics(true));
  EXPECT_EQ(c->Telemetry().analytics.state, "active");
  EXPECT_EQ(Identity().size(), 32u);
  CloseNow(*c);
}

TEST_F(AnalyticsTest, AnErrorAnswerDegradesTheSignalAndCountsTheBatch) {
  collector_.Answer(503);
  auto c = Make();
  c->StartProduct("desktop");
  c->ProductEvent(base::Context::Background(), Event("history_applied", "succeeded"));
  CloseNow(*c);
  // app_started, history_applied and daily_active went out in one batch, once.
  ASSERT_EQ(collector_.received().size(), 1u);
  TelemetryState t = c->Telemetry();
  EXPECT_EQ(t.analytics.state, "degraded");
  EXPECT_EQ(t.analytics.last_error_code, "unavailable");
  EXPECT_EQ(t.analytics.export_failures, 1u);
  EXPECT_EQ(c->Dropped(Signal::kAnalytics, DropReason::kSinkFailed), 3u);
}

TEST_F(AnalyticsTest, TheFlushIntervalSendsWhatIsQueued) {
  auto c = Make();
  c->StartProduct("desktop");
  clock_.Advance(kInterval);
  std::vector<Value> events = Events(collector_.WaitFor(1));
  EXPECT_EQ(Named(events, "app_started").size(), 1u);
  CloseNow(*c);
}

TEST_F(AnalyticsTest, BatchesShareOneConnectionClosedAfterThirtyIdleSeconds) {
  collector_.KeepConnections();
  auto c = Make();
  c->EnableProduct("desktop");
  // 128 events and the day's "daily_active": two full batches leave at once, one event stays.
  for (int i = 0; i < 128; ++i) {
    c->ProductEvent(base::Context::Background(), Event("history_applied", "succeeded"));
  }
  c->SettleAnalytics();
  collector_.WaitFor(2);
  ASSERT_TRUE(
      testing::Eventually([&] { return c->Telemetry().analytics.pending_records == 1; }));
  EXPECT_EQ(collector_.connections(), 1);
  clock_.Advance(30'000);
  EXPECT_TRUE(collector_.WaitClosedByClient(1));
  CloseNow(*c);
  EXPECT_EQ(Events(collector_.received()).size(), 129u);
  EXPECT_EQ(collector_.connections(), 2);
}

TEST_F(AnalyticsTest, AStuckCollectorCannotHoldClose) {
  collector_.Answer(200, /*hang=*/true);
  auto c = Make();
  c->StartProduct("desktop");
  c->SettleAnalytics();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    c->Close(base::Context::Background(clock_));
    closed = true;
  });
  collector_.WaitFor(1);  // the final send is held by the collector
  EXPECT_FALSE(closed.load());
  clock_.Advance(2000);  // Close's budget
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(c->Dropped(Signal::kAnalytics, DropReason::kSinkFailed) +
                c->Dropped(Signal::kAnalytics, DropReason::kDisabledDiscard),
            1u);
  collector_.Release();
}

TEST_F(AnalyticsTest, SwitchingOffCancelsWhatIsInFlightAndDiscardsTheRest) {
  collector_.Answer(200, /*hang=*/true);
  auto c = Make();
  c->StartProduct("desktop");
  clock_.Advance(kInterval);
  collector_.WaitFor(1);  // app_started is held by the collector
  c->ProductEvent(base::Context::Background(), Event("history_applied", "succeeded"));
  c->SettleAnalytics();
  c->Apply(WithAnalytics(false));
  EXPECT_EQ(c->Telemetry().analytics.state, "disabled");
  EXPECT_EQ(c->Dropped(Signal::kAnalytics, DropReason::kDisabledDiscard), 3u);
  EXPECT_EQ(c->Dropped(Signal::kAnalytics, DropReason::kSinkFailed), 0u);
  EXPECT_EQ(c->Telemetry().analytics.export_failures, 0u);
  collector_.Release();
  c->Close(base::Context::Background(clock_));
  EXPECT_EQ(collector_.received().size(), 1u);
}

TEST_F(AnalyticsTest, DailyEventsGoOutOncePerUtcDay) {
  auto c = Make();
  c->EnableProduct("desktop");
  ProductEvent remote = Event("remote_content_applied", "succeeded", "", "text");
  for (int i = 0; i < 3; ++i) {
    c->ProductEvent(base::Context::Background(), Event("history_applied", "succeeded"));
    c->ProductEvent(base::Context::Background(), remote);
    c->SettleAnalytics();
  }
  std::string day1 = UtcDay(clock_.Now());
  auto marker = base::ReadFile(dir_.Sub("analytics-active-day"), 256);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(*marker, "{\"identity\":\"" + Identity() + "\",\"day\":\"" + day1 + "\"}\n");
  clock_.Advance(24LL * 3600 * 1000);
  c->ProductEvent(base::Context::Background(), remote);
  CloseNow(*c);
  std::vector<Value> events = Events(collector_.received());
  EXPECT_EQ(Named(events, "history_applied").size(), 3u);
  EXPECT_EQ(Named(events, "daily_active").size(), 2u);
  EXPECT_EQ(Named(events, "remote_content_applied").size(), 2u);
}

TEST_F(AnalyticsTest, TheIdentityOutlivesARestartAndTheDayStaysMarked) {
  {
    auto c = Make();
    c->EnableProduct("desktop");
    c->ProductEvent(base::Context::Background(), Event("history_applied", "succeeded"));
    CloseNow(*c);
  }
  std::string first = Identity();
  {
    auto c = Make();
    c->EnableProduct("desktop");
    c->ProductEvent(base::Context::Background(), Event("history_applied", "succeeded"));
    CloseNow(*c);
  }
  EXPECT_EQ(Identity(), first);
  std::vector<Value> events = Events(collector_.received());
  EXPECT_EQ(Named(events, "daily_active").size(), 1u);
  for (const Value& e : events) EXPECT_EQ(Text(e, "distinct_id"), first);
}

TEST_F(AnalyticsTest, SwitchingAnalyticsOffDiscardsIdentityMarkersAndCrashReports) {
  auto c = Make();
  c->EnableProduct("desktop");
  c->ProductEvent(base::Context::Background(), Event("history_applied", "succeeded"));
  c->SettleAnalytics();
  std::string first = Identity();
  ASSERT_TRUE(base::Lstat(dir_.Sub("analytics-active-day")).has_value());
  ExceptionReport pending;
  pending.type = "runtime.Panic";
  pending.process_role = "gui";
  ASSERT_TRUE(WritePendingException(dir_.path(), pending).has_value());

  c->Apply(WithAnalytics(false));
  EXPECT_EQ(c->Telemetry().analytics.state, "disabled");
  EXPECT_FALSE(base::Lstat(dir_.Sub("analytics-id")).has_value());
  EXPECT_FALSE(base::Lstat(dir_.Sub("analytics-active-day")).has_value());
  for (const std::string& name : testing::Names(dir_.Sub("logs"))) {
    EXPECT_FALSE(name.starts_with("crash-pending-")) << name;
  }
  c->Apply(WithAnalytics(true));
  EXPECT_EQ(c->Telemetry().analytics.state, "active");
  EXPECT_EQ(Identity().size(), 32u);
  EXPECT_NE(Identity(), first);
  CloseNow(*c);
  EXPECT_TRUE(Named(Events(collector_.received()), "$exception").empty());
}

ExceptionReport UserFileReport() {
  ExceptionReport r;
  r.type = "runtime.Panic";
  r.value = "open /home/alice/Private/taxes.pdf: permission denied";
  r.handled = true;
  r.frames = {{"zuvi::clip::Parse(std::string const&)",
               "/home/alice/src/zuvi/internal/clip/parse.cpp", 120, 7, "", false, "cpp", "cpp"},
              {"main", "/home/alice/Private/tool.c", 3, 0, "", false, "native", "c"}};
  return r;
}

TEST_F(AnalyticsTest, AnExceptionReportLeavesSanitisedAndRateLimited) {
  auto c = Make();
  c->EnableProduct("desktop");
  ASSERT_TRUE(c->RecordException(UserFileReport()).has_value());
  ASSERT_TRUE(c->RecordException(UserFileReport()).has_value());  // within the cooldown
  EXPECT_EQ(c->Dropped(Signal::kAnalytics, DropReason::kQueueFull), 1u);
  CloseNow(*c);
  EXPECT_EQ(c->RecordException(UserFileReport()).error().message(), "unavailable");

  std::vector<Value> ex = Named(Events(collector_.received()), "$exception");
  ASSERT_EQ(ex.size(), 1u);
  const Value& props = *Get(ex[0], "properties");
  EXPECT_EQ(Text(props, "distinct_id"), Identity());
  EXPECT_EQ(Text(props, "process_role"), "vazez");
  EXPECT_EQ(Text(props, "product"), "desktop");
  const Value& item = Get(props, "$exception_list")->items()[0];
  EXPECT_EQ(Text(item, "type"), "runtime.Panic");
  EXPECT_EQ(Text(item, "value"), "redacted");
  std::vector<std::string> files;
  for (const Value& f : Get(*Get(item, "stacktrace"), "frames")->items()) {
    files.push_back(Text(f, "filename") + "|" + Text(f, "platform"));
    EXPECT_EQ(Get(f, "instruction_addr"), nullptr);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"zuvi/internal/clip/parse.cpp|cpp", "tool.c|custom"}));
  EXPECT_EQ(ex[0].ToJson().find("alice"), std::string::npos);
}

TEST_F(AnalyticsTest, WithoutAnalyticsAnExceptionIsAcceptedAndNotSent) {
  auto c = Make();
  EXPECT_TRUE(c->RecordException(UserFileReport()).has_value());
  c->RecoverAndReport("desktop", "gui", std::make_exception_ptr(std::runtime_error("boom")));
  CloseNow(*c);
  EXPECT_TRUE(collector_.received().empty());
}

TEST_F(AnalyticsTest, PendingCrashReportsAreUploadedWhenAnalyticsStarts) {
  ExceptionReport pending;
  pending.type = "runtime.Panic";
  pending.value = "timeout";
  pending.process_role = "quick_panel";
  ASSERT_TRUE(WritePendingException(dir_.path(), pending).has_value());
  auto c = Make();
  c->EnableProduct("cli");
  CloseNow(*c);
  std::vector<Value> ex = Named(Events(collector_.received()), "$exception");
  ASSERT_EQ(ex.size(), 1u);
  const Value& props = *Get(ex[0], "properties");
  EXPECT_EQ(Text(props, "process_role"), "quick_panel");
  EXPECT_EQ(Text(props, "product"), "desktop");
  EXPECT_EQ(Text(Get(props, "$exception_list")->items()[0], "value"), "timeout");
  for (const std::string& name : testing::Names(dir_.Sub("logs"))) {
    EXPECT_FALSE(name.starts_with("crash-pending-")) << name;
  }
}

TEST(AnalyticsHostTest, BatchesGoToTheOriginOfTheEndpoint) {
  EXPECT_EQ(AnalyticsHost("https://ingest.example:8443/i/"), "https://ingest.example:8443");
  EXPECT_EQ(AnalyticsHost("https://ingest.example"), "https://ingest.example");
  EXPECT_EQ(AnalyticsHost("ingest.example/i"), "");
  EXPECT_EQ(AnalyticsHost("https://user:pw@ingest.example/i"), "");
  std::string host = "https://ingest.example:8443";
  EXPECT_TRUE(AnalyticsDestination(host + "/batch/", host));
  for (std::string url : std::vector<std::string>{
           host + "/batch", host + "/batch/?x=1", host + "/i/batch/",
           "https://ingest.example/batch/", "http://ingest.example:8443/batch/"}) {
    EXPECT_FALSE(AnalyticsDestination(url, host)) << url;
  }
}

// A batch as a capture client might write it, with one event.
std::string Batch(const std::string& event) {
  return "{\"api_key\":\"phc_k\",\"extra\":1,\"batch\":[" + event + "]}";
}

const std::string kIdentity = "0123456789abcdef0123456789abcdef";

Value RewrittenEvent(const std::string& event) {
  auto out = RewriteAnalyticsBatch(Batch(event), kIdentity);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
  if (!out) return Value();
  auto doc = base::json::Parse(*out);
  EXPECT_EQ(Keys(*doc), (std::set<std::string>{"api_key", "batch"}));
  return Get(*doc, "batch")->items()[0];
}

TEST(AnalyticsBatchTest, OnlyAllowedPropertiesReachTheWire) {
  Value e = RewrittenEvent(
      "{\"type\":\"capture\",\"uuid\":\"u\",\"timestamp\":\"t\",\"distinct_id\":\"d\","
      "\"event\":\"history_applied\",\"$set\":{\"email\":\"a@b\"},\"properties\":{"
      "\"schema_version\":1,\"product\":\"desktop\",\"backend\":\"p2p\",\"code\":\"timeout\","
      "\"$ip\":\"10.0.0.1\",\"path\":\"/home/alice/x\",\"device_name\":\"Alice's laptop\","
      "\"$process_person_profile\":true,\"$lib\":\"x\"}}");
  EXPECT_EQ(Keys(e),
            (std::set<std::string>{"uuid", "timestamp", "distinct_id", "event", "properties"}));
  const Value& props = *Get(e, "properties");
  EXPECT_EQ(Keys(props), (std::set<std::string>{"schema_version", "product", "backend", "code",
                                                "$process_person_profile", "$geoip_disable"}));
  EXPECT_FALSE(Get(props, "$process_person_profile")->bool_value());
}

TEST(AnalyticsBatchTest, BadBatchesFailWhole) {
  std::string ok = "{\"event\":\"app_started\",\"properties\":{}}";
  std::string many;
  for (int i = 0; i < 65; ++i) many += (i ? "," : "") + ok;
  std::string big =
      "{\"event\":\"app_started\",\"properties\":{\"product\":\"" + std::string(2100, 'x') + "\"}}";
  std::string five_items = "{\"event\":\"$exception\",\"properties\":{\"$exception_list\":[" +
                           std::string("{},{},{},{},{}") + "]}}";
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"not json", "invalid analytics batch"},
      {"{\"api_key\":\"k\",\"batch\":[" + many + "]}", "invalid analytics batch"},
      {Batch("{\"properties\":{}}"), "invalid analytics batch"},
      {Batch("{\"event\":\"app_started\",\"properties\":[]}"), "invalid analytics batch"},
      {Batch(big), "oversize analytics event"},
      {Batch("{\"event\":\"$exception\"}"), "missing exception properties"},
      {Batch("{\"event\":\"$exception\",\"properties\":{}}"), "missing exception_list"},
      {Batch(five_items), "invalid exception_list"},
      {Batch("{\"event\":\"$exception\",\"properties\":{\"$exception_list\":[]}}"),
       "invalid exception_list"},
      {Batch("{\"event\":\"$exception\",\"properties\":{\"$exception_list\":[{\"type\":3}]}}"),
       "invalid exception_list"},
      {std::string(kMaxBatchBodyBytes + 1, ' '), "invalid analytics batch"},
  };
  for (const Case& k : cases) {
    auto out = RewriteAnalyticsBatch(k.body, kIdentity);
    ASSERT_FALSE(out.has_value()) << k.body.substr(0, 80);
    EXPECT_EQ(out.error().message(), k.error) << k.body.substr(0, 80);
  }
  EXPECT_TRUE(RewriteAnalyticsBatch("{\"api_key\":\"k\",\"batch\":[" + ok + "]}", kIdentity));
}

TEST(AnalyticsBatchTest, ExceptionEventsAreRebuiltAroundTheIdentity) {
  std::string frames;
  for (int i = 0; i < 40; ++i) {
    frames += std::string(i ? "," : "") + "{\"filename\":\"C:\\\\Users\\\\bob\\\\src\\\\net\\\\f" +
              std::to_string(i) + ".c\",\"function\":\"f\\t" + std::to_string(i) +
              "\",\"lineno\":" + std::to_string(i) +
              ",\"platform\":\"native\",\"lang\":\"c\",\"instruction_addr\":\"0x1\","
              "\"image_addr\":\"0x2\",\"vars\":{\"password\":\"x\"}}";
  }
  Value e = RewrittenEvent(
      "{\"type\":\"capture\",\"uuid\":\"u\",\"event\":\"$exception\",\"distinct_id\":\"other\","
      "\"$set\":{\"email\":\"a@b\"},\"properties\":{\"distinct_id\":\"other\",\"os\":\"linux\","
      "\"$exception_fingerprint\":\"has blank\",\"$ip\":\"10.0.0.1\",\"$exception_list\":[{"
      "\"type\":\"runtime.Panic\",\"value\":\"open /home/bob/a.txt failed\",\"module\":\"m\","
      "\"mechanism\":{\"handled\":true,\"synthetic\":false},\"stacktrace\":{\"type\":\"raw\","
      "\"frames\":[" +
      frames + "]}}]}}");
  EXPECT_EQ(Keys(e), (std::set<std::string>{"event", "distinct_id", "properties", "type", "uuid"}));
  EXPECT_EQ(Text(e, "distinct_id"), kIdentity);
  const Value& props = *Get(e, "properties");
  EXPECT_EQ(Keys(props), (std::set<std::string>{"distinct_id", "$process_person_profile",
                                                "$geoip_disable", "os", "$exception_list"}));
  EXPECT_EQ(Text(props, "distinct_id"), kIdentity);
  const Value& item = Get(props, "$exception_list")->items()[0];
  EXPECT_EQ(Keys(item), (std::set<std::string>{"type", "value", "mechanism", "stacktrace"}));
  EXPECT_EQ(Text(item, "value"), "redacted");
  auto kept = Get(*Get(item, "stacktrace"), "frames")->items();
  ASSERT_EQ(kept.size(), 32u);
  const Value& last = kept[31];
  EXPECT_EQ(Text(last, "filename"), "src/net/f39.c");
  EXPECT_EQ(Text(last, "function"), "f39");
  EXPECT_EQ(Text(last, "platform"), "custom");
  EXPECT_EQ(Get(last, "lang"), nullptr);
  EXPECT_EQ(Keys(last), (std::set<std::string>{"filename", "lineno", "function", "in_app",
                                               "synthetic", "platform"}));

  Value kept_fp = RewrittenEvent(
      "{\"event\":\"$exception\",\"properties\":{\"$exception_fingerprint\":\"a1:b/c\","
      "\"$exception_list\":[{\"type\":\"x y\"}]}}");
  const Value& p2 = *Get(kept_fp, "properties");
  EXPECT_EQ(Text(p2, "$exception_fingerprint"), "a1:b/c");
  EXPECT_EQ(Text(Get(p2, "$exception_list")->items()[0], "type"), "UnknownException");
}

}  // namespace
}  // namespace zuvi::observability
