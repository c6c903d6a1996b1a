#include "app/desktop/internal/notifications/notifications.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/sync.h"
#include "internal/localapi/test_server.h"
#include "platform/desktop_notify.h"

namespace zuvi::notifications {
namespace {

using api::testing::ChunkedReply;
using api::testing::JsonReply;
using api::testing::RecordedRequest;
using api::testing::ScriptedReply;
using api::testing::ScriptedServer;

class RecordingDeliverer : public Deliverer {
 public:
  bool Supported() override { return supported; }
  base::Status Deliver(const base::Context&, const Message& m) override {
    std::lock_guard lock(mu);
    delivered.push_back(m);
    cv.notify_all();
    if (fail) return base::Err("server gone");
    return {};
  }
  std::vector<Message> WaitFor(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return delivered.size() >= n; });
    return delivered;
  }
  bool supported = true;
  bool fail = false;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Message> delivered;
};

struct Fixture {
  std::shared_ptr<RecordingDeliverer> d = std::make_shared<RecordingDeliverer>();
  base::ManualClock clock;
  config::Desktop desktop;
  std::vector<std::string> routes;
  std::vector<std::string> errors;
  std::unique_ptr<Service> svc;
  Fixture() {
    Options o;
    o.deliverer = d;
    o.config = [this] { return desktop; };
    o.on_navigate = [this](const std::string& r) { routes.push_back(r); };
    o.on_error = [this](const base::Error& e) { errors.push_back(e.message()); };
    o.clock = &clock;
    svc = std::make_unique<Service>(std::move(o));
  }
};

base::Context Ctx() { return base::Context::Background(); }

TEST(NotificationsTest, TheSameRequestWithinTheCooldownIsDeliveredOnce) {
  Fixture f;
  Message m = BuildPendingMessage("en", "p7", "Laptop", "");
  EXPECT_TRUE(f.svc->Notify(Ctx(), m).first);
  EXPECT_FALSE(f.svc->Notify(Ctx(), m).first);
  f.clock.Advance(4'999);
  EXPECT_FALSE(f.svc->Notify(Ctx(), m).first);
  f.clock.Advance(1);
  EXPECT_TRUE(f.svc->Notify(Ctx(), m).first);
  // A message without an ID has no cooldown.
  Message plain;
  plain.title = "t";
  EXPECT_TRUE(f.svc->Notify(Ctx(), plain).first);
  EXPECT_TRUE(f.svc->Notify(Ctx(), plain).first);
  EXPECT_EQ(f.d->delivered.size(), 4u);
}

TEST(NotificationsTest, SettingsDecideWhatIsDelivered) {
  struct Case {
    std::optional<bool> enabled, pairing;
    bool pairing_delivered, other_delivered;
  } cases[] = {
      {std::nullopt, std::nullopt, true, true},
      {false, std::nullopt, false, false},
      {false, true, false, false},
      {true, false, false, true},
      {std::nullopt, false, false, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.desktop.notifications.enabled = c.enabled;
    f.desktop.notifications.device_pairing = c.pairing;
    EXPECT_EQ(f.svc->Notify(Ctx(), BuildPendingMessage("", "p", "n", "")).first,
              c.pairing_delivered);
    Message other;
    other.id = "x";
    EXPECT_EQ(f.svc->Notify(Ctx(), other).first, c.other_delivered);
    // The test notification goes out whatever the settings say.
    EXPECT_TRUE(f.svc->SendTest(Ctx()));
  }
}

TEST(NotificationsTest, TheTestNotification) {
  Fixture f;
  f.desktop.language = "en";
  ASSERT_TRUE(f.svc->SendTest(Ctx()));
  ASSERT_EQ(f.d->delivered.size(), 1u);
  const Message& m = f.d->delivered[0];
  ASSERT_EQ(m.id.size(), 5u + 26u);
  EXPECT_EQ(m.id.substr(0, 5), "test:");
  EXPECT_EQ(m.id.substr(5).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"),
            std::string::npos);
  EXPECT_EQ(m.group, "system-test");
  EXPECT_EQ(m.route, "settings:notifications");
  EXPECT_FALSE(m.title.empty());
  f.svc->HandleClick(m.id);
  EXPECT_EQ(f.routes, (std::vector<std::string>{"settings:notifications"}));
}

TEST(NotificationsTest, AnUnsupportedDelivererAndAFailingOne) {
  Fixture f;
  f.d->supported = false;
  auto [delivered, err] = f.svc->Notify(Ctx(), BuildPendingMessage("", "p", "n", ""));
  EXPECT_FALSE(delivered);
  EXPECT_TRUE(err);
  base::Status st = f.svc->SendTest(Ctx());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unsupported operation");

  f.d->supported = true;
  f.d->fail = true;
  auto [sent, failed] = f.svc->Notify(Ctx(), BuildPendingMessage("", "q", "n", ""));
  EXPECT_FALSE(sent);
  EXPECT_FALSE(failed);
  EXPECT_EQ(f.errors, (std::vector<std::string>{"server gone"}));
  // A failed delivery starts the cooldown too.
  f.d->fail = false;
  EXPECT_FALSE(f.svc->Notify(Ctx(), BuildPendingMessage("", "q", "n", "")).first);
}

TEST(NotificationsTest, ClickRoutesAlsoInAProcessThatSentNothing) {
  Service svc(Options{});
  struct Case {
    std::string id, route;
  } cases[] = {{"pending:id:abc", "devices:abc"},
               {"pending:peer:Laptop", "devices"},
               {"pending:", "devices"},
               {"test:anything", "settings:notifications"},
               {"unknown", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(svc.ResolveRoute(c.id), c.route) << c.id;
}

TEST(NotificationsTest, TheRouteTableStaysBounded) {
  Fixture f;
  Message first;
  first.id = "x0";
  first.route = "devices";
  ASSERT_TRUE(f.svc->Notify(Ctx(), first).first);
  EXPECT_EQ(f.svc->ResolveRoute("x0"), "devices");
  for (size_t i = 1; i <= kMaxTableEntries; ++i) {
    Message m;
    m.id = "x" + std::to_string(i);
    m.route = "devices";
    ASSERT_TRUE(f.svc->Notify(Ctx(), m).first);
  }
  EXPECT_EQ(f.svc->ResolveRoute("x0"), "");
  EXPECT_EQ(f.svc->ResolveRoute("x128"), "devices");
}

TEST(NotificationsTest, PendingMessages) {
  Message by_id = BuildPendingMessage("en", "p1", "Laptop", "code");
  EXPECT_EQ(by_id.id, "pending:id:p1");
  EXPECT_EQ(by_id.route, "devices:p1");
  EXPECT_EQ(by_id.category, "device_pairing");
  EXPECT_EQ(by_id.group, "device-pairing");
  EXPECT_EQ(by_id.title, "New device");
  EXPECT_EQ(
      by_id.body,
      "Laptop entered this device's pairing code. Open zuvi, verify fingerprints and approve.");
  Message by_name = BuildPendingMessage("", "", "Laptop", "");
  EXPECT_EQ(by_name.id, "pending:peer:Laptop");
  EXPECT_EQ(by_name.route, "devices");
}

std::string PendingStatus(const std::vector<std::pair<std::string, std::string>>& pending) {
  std::string out = "{\"id\":\"me\",\"name\":\"Me\",\"peers\":[],\"pending\":[";
  for (size_t i = 0; i < pending.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"id\":\"" + pending[i].first + "\",\"name\":\"" + pending[i].second + "\"}";
  }
  return out + "]}";
}

ScriptedReply Events(const std::vector<std::string>& lines) {
  std::vector<std::string> chunks;
  for (const std::string& l : lines) chunks.push_back("data: " + l + "\n");
  ScriptedReply r = ChunkedReply(200, chunks, {}, "Content-Type: text/event-stream\r\n");
  r.close = true;
  return r;
}

// Watches the scripted service until n messages were delivered.
std::vector<Message> WatchUntil(Fixture& f, ScriptedServer& srv, size_t n,
                                std::vector<PendingSummary>* summaries) {
  api::Client client(srv.socket_path());
  auto [ctx, cancel] = base::WithCancel(Ctx());
  std::mutex mu;
  std::thread t([&] {
    f.svc->Watch(ctx, &client, [&](const PendingSummary& s) {
      std::lock_guard lock(mu);
      summaries->push_back(s);
    });
  });
  std::vector<Message> got = f.d->WaitFor(n);
  cancel();
  t.join();
  return got;
}

TEST(NotificationsWatchTest, APendingEventShowsTheRequestOfTheMatchingDevice) {
  Fixture f;
  f.desktop.language = "en";
  ScriptedServer srv([](const RecordedRequest& r) -> ScriptedReply {
    if (r.target == "/v1/status") {
      return JsonReply(200, PendingStatus({{"p1", "Phone"}, {"p2", "Laptop"}}));
    }
    return Events({"{\"kind\":\"history\"}", "{\"kind\":\"pending\",\"peer\":\"Laptop\"}"});
  });
  std::vector<PendingSummary> summaries;
  std::vector<Message> got = WatchUntil(f, srv, 1, &summaries);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].id, "pending:id:p2");
  EXPECT_EQ(got[0].body, "Laptop requests clipboard sync. Open zuvi to approve or reject.");
  ASSERT_FALSE(summaries.empty());
  EXPECT_EQ(summaries[0], (PendingSummary{2, "p1", "Phone"}));
  // The summary is reported only when it changes.
  for (size_t i = 1; i < summaries.size(); ++i) EXPECT_NE(summaries[i], summaries[i - 1]);
}

TEST(NotificationsWatchTest, WithoutAMatchTheRequestIsKeyedByTheDeviceName) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pending;
    bool status_fails;
    std::string id;
  } cases[] = {
      {{{"p1", "Phone"}, {"p2", "Tablet"}}, false, "pending:peer:Laptop"},
      {{{"p9", "Renamed"}}, false, "pending:id:p9"},  // the only one pending
      {{}, true, "pending:peer:Laptop"},
  };
  for (const Case& c : cases) {
    Fixture f;
    ScriptedServer srv([&c](const RecordedRequest& r) -> ScriptedReply {
      if (r.target == "/v1/status") {
        if (c.status_fails) return JsonReply(500, "{\"error\":\"busy\"}");
        return JsonReply(200, PendingStatus(c.pending));
      }
      return Events({"{\"kind\":\"pending\",\"peer\":\"Laptop\",\"info\":\"code\"}"});
    });
    std::vector<PendingSummary> summaries;
    std::vector<Message> got = WatchUntil(f, srv, 1, &summaries);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].id, c.id);
    EXPECT_EQ(got[0].route, c.id == "pending:id:p9" ? "devices:p9" : "devices");
    if (c.status_fails) {
      EXPECT_TRUE(summaries.empty());
    }
  }
}

// A plugin's notice on the stream (the guard blocking a copied key) becomes a notification in the
// interface language.
TEST(NotificationsWatchTest, APluginsNoticeIsShownInTheInterfaceLanguage) {
  struct Case {
    std::string language;
    std::optional<bool> enabled;
    std::string title;
    std::string body;
  } cases[] = {
      {"en", std::nullopt, "Sensitive content guard", "Sensitive content detected: private key"},
      {"de", true, "Schutz sensibler Inhalte", "Sensibler Inhalt erkannt: privater Schlüssel"},
      {"zh-CN", std::nullopt, "敏感内容拦截", "检测到敏感内容：私钥"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.desktop.language = c.language;
    f.desktop.notifications.enabled = c.enabled;
    ScriptedServer srv([](const RecordedRequest& r) -> ScriptedReply {
      if (r.target == "/v1/status") return JsonReply(200, PendingStatus({}));
      return Events(
          {"{\"kind\":\"plugin.notice\",\"peer\":\"builtin.security\","
           "\"info\":\"检测到敏感内容：私钥\"}",
           "{\"kind\":\"plugin.notice\",\"peer\":\"acme.demo\",\"info\":\"done\"}"});
    });
    std::vector<PendingSummary> summaries;
    std::vector<Message> got = WatchUntil(f, srv, 2, &summaries);
    ASSERT_EQ(got.size(), 2u) << c.language;
    EXPECT_EQ(got[0].id, "plugin:builtin.security");
    EXPECT_EQ(got[0].category, "plugin_notice");
    EXPECT_EQ(got[0].title, c.title);
    EXPECT_EQ(got[0].body, c.body);
    // Another plugin's text, unknown to the catalogue, is shown as it came, under its ID.
    EXPECT_EQ(got[1].title, "acme.demo");
    EXPECT_EQ(got[1].body, "done");
  }
}

TEST(NotificationsTest, APlatformNotifierDeliversAndItsClicksNavigate) {
  auto notifier = std::make_shared<platform::FakeNotifier>();
  std::vector<std::string> routes;
  Options o;
  o.deliverer = PlatformDeliverer(notifier);
  o.on_navigate = [&](const std::string& r) { routes.push_back(r); };
  Service svc(std::move(o));
  notifier->OnActivated([&](const std::string& id) { svc.HandleClick(id); });
  ASSERT_TRUE(svc.Notify(Ctx(), BuildPendingMessage("", "p3", "Laptop", "")).first);
  ASSERT_EQ(notifier->Shown().size(), 1u);
  EXPECT_EQ(notifier->Shown()[0].group, "device-pairing");
  notifier->Activate("pending:id:p3");
  EXPECT_EQ(routes, (std::vector<std::string>{"devices:p3"}));
  notifier->supported = false;
  EXPECT_FALSE(svc.Notify(Ctx(), BuildPendingMessage("", "p4", "Laptop", "")).first);
}

}  // namespace
}  // namespace zuvi::notifications
