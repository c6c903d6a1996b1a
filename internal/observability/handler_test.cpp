#include "internal/observability/handler.h"

#include <gtest/gtest.h>

#include "internal/observability/controller.h"
#include "internal/observability/privacy.h"
#include "internal/observability/test_util.h"

namespace zuvi::observability {
namespace {

using base::LogAttr;
using base::LogLevel;
using testing::ReadSegments;
using testing::TempDir;

constexpr int64_t kHandlerNow = 1'800'000'000'000'000'000;

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.dir = dir_.path();
    o.config.logging.level = "debug";
    o.now_nanos = [] { return kHandlerNow; };
    c_ = Controller::NewLocal(std::move(o));
  }
  std::string Lines() {
    EXPECT_TRUE(c_->FlushLocal(base::Context::Background()));
    return ReadSegments(dir_.Sub("logs"));
  }

  TempDir dir_;
  std::unique_ptr<Controller> c_;
};

TEST_F(HandlerTest, OnlyKnownStringAttributesOfAdmittedEventsAreWritten) {
  Handler& h = c_->Logger();
  h.Info("engine.created",
         {{"backend", "p2p"}, {"stage", "commit"}, {"path", "/home/u/secret.txt"}, {"count", 3}});
  h.Info("clipboard.copied", {{"backend", "p2p"}});
  EXPECT_EQ(Lines(),
            "{\"backend\":\"p2p\",\"level\":\"INFO\",\"msg\":\"engine.created\",\"stage\":"
            "\"commit\",\"time\":\"2027-01-15T08:00:00Z\"}\n");
  EXPECT_EQ(c_->DroppedTotal(Signal::kLocalLogs), 0u);
}

TEST_F(HandlerTest, RelayRecordsKeepBlockedAddressesOnlyForBlockedFailures) {
  Handler& h = c_->Logger();
  h.Warn("sync.relay_send",
         {{"relay_code", "address_blocked"}, {"result", "failed"}, {"blocked_ip", "10.0.0.1"}});
  h.Warn("sync.relay_send",
         {{"relay_code", "timeout"}, {"result", "failed"}, {"blocked_ip", "10.0.0.1"}});
  std::string lines = Lines();
  EXPECT_NE(lines.find("\"blocked_ip\":\"10.0.0.1\",\"level\":\"WARN\""), std::string::npos);
  EXPECT_EQ(lines.find("blocked_ip"), lines.rfind("blocked_ip"));
}

TEST_F(HandlerTest, AttachedAttributesKeepTheLastSevenAndGroupsIgnoreLaterOnes) {
  std::vector<LogAttr> attrs = {{"code", "timeout"},      {"stage", "send"},   {"result", "failed"},
                                {"source", "config"},     {"target", "local"}, {"backend", "none"},
                                {"content_kind", "text"}, {"code", "closed"},  {"stage", "apply"}};
  auto with = c_->Logger().WithAttrs(attrs);
  auto grouped = with->WithGroup("g");
  grouped->Info("engine.started", {{"target", "remote"}});
  std::string lines = Lines();
  // The first two attachments are gone; the later "code" and "stage" win over nothing.
  EXPECT_NE(lines.find("\"code\":\"closed\""), std::string::npos);
  EXPECT_NE(lines.find("\"stage\":\"apply\""), std::string::npos);
  EXPECT_NE(lines.find("\"target\":\"local\""), std::string::npos);  // the record's is ignored
}

TEST_F(HandlerTest, LevelsBelowTheLocalLevelAreNotWritten) {
  Options o;
  o.dir = dir_.path();
  o.config.logging.level = "warn";
  auto c = Controller::NewLocal(std::move(o));
  EXPECT_FALSE(c->Logger().Enabled(LogLevel::kInfo));
  EXPECT_TRUE(c->Logger().Enabled(LogLevel::kError));
  c->Close(base::Context::Background());
  EXPECT_FALSE(c->Logger().Enabled(LogLevel::kError));
}

struct FilterCase {
  const char* event;  // "general", "hang", "peer", "send", "receive"
  const char* key;
  const char* value;
  bool kept;
};

bool Filter(const FilterCase& c) {
  std::string_view e = c.event;
  if (e == "general") return SafeAttr(c.key, c.value);
  if (e == "hang") return SafeHangAttr(c.key, c.value);
  if (e == "peer") return SafePeerSendAttr(c.key, c.value);
  return SafeRelayAttr(c.key, c.value, e == "receive");
}

TEST(PrivacyTest, FiltersFollowTheirVocabularies) {
  const FilterCase cases[] = {
      {"general", "code", "restart_required", true},
      {"general", "code", "invalid_argument", true},
      {"general", "code", "disk full at /home", false},
      {"general", "stage", "commit", true},
      {"general", "path", "/tmp", false},
      {"general", "content_kind", "files", true},
      {"hang", "running_tasks", "12", true},
      {"hang", "running_tasks", "0", false},
      {"hang", "running_tasks", "65536", false},
      {"hang", "status_probe", "timeout", true},
      {"peer", "duration_ms", "9223372036854775808", false},
      {"peer", "duration_ms", "9223372036854775807", true},
      {"peer", "reason", "offer_timeout", true},
      {"peer", "result", "failed", false},
      {"send", "tls_us", "1500", true},
      {"receive", "tls_us", "1500", false},
      {"receive", "heartbeat_age_ms", "20", true},
      {"send", "heartbeat_age_ms", "20", false},
      {"send", "relay_ray", "0123456789abcdef", true},
      {"send", "relay_ray", "0123456789abcdeF", false},
      {"send", "relay_ray", "0123456789abcde", false},
      {"send", "http_status", "404", true},
      {"send", "http_status", "099", false},
      {"send", "http_status", "600", false},
      {"send", "blocked_ip", "192.168.1.20", true},
      {"send", "blocked_ip", "192.168.01.20", false},
      {"send", "blocked_ip", "fe80::1%eth0", false},
      {"send", "blocked_ip", "2001:db8::1", true},
      {"send", "blocked_ip", "2001:DB8::1", false},
      {"send", "blocked_ip", "::ffff:10.0.0.1", false},
      {"send", "connection_count", "0", false},
      {"receive", "result", "catch_up", true},
      {"send", "result", "catch_up", false},
      {"receive", "relay_code", "eof", true},
      {"send", "relay_code", "eof", false},
      {"receive", "relay_step", "transfer_cleanup", true},
      {"receive", "relay_step", "object_put", false},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(Filter(c), c.kept) << c.event << " " << c.key << "=" << c.value;
  }
}

}  // namespace
}  // namespace zuvi::observability
