// The action cue over the socket: a stored item that matches an action's cue rules becomes the
// current cue, keep-alive extends it on the service's clock, dismissal and expiry end it, and a
// trigger runs the chosen action and ends it; each change is announced on /v1/events.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/clock.h"
#include "base/fs.h"
#include "engine/plugins/instance.h"
#include "internal/localapi/errors.h"
#include "plugin/plugin.h"

namespace zuvi::daemon {
namespace {

constexpr int64_t kDurationMs = 4000;

// "test.cue": "upper" commits the text in capitals and is offered for any text with a letter;
// "open" opens the text as a URL and is offered first for links.
class CuePlugin final : public plugin::Actor {
 public:
  base::Status Init(const base::Context&, plugin::Host&, const plugin::Config&) override {
    return {};
  }
  base::Status Start(const base::Context&) override { return {}; }
  base::Status Close(const base::Context&) override { return {}; }
  plugin::Spec Spec() const override {
    plugin::Spec s;
    s.id = "test.cue";
    s.version = "1.0.0";
    s.api_version = 1;
    s.capabilities = {"action"};
    const auto action = [](std::string id, std::string icon, std::string effect, std::string post,
                           int64_t priority, std::string regex) {
      plugin::ActionSpec a;
      a.id = id;
      a.title = "Do " + id;
      a.icon = icon;
      a.effect = std::move(effect);
      a.accepts = {"text"};
      a.placements = {"cue"};
      a.post_actions = {std::move(post)};
      plugin::ActionCueMatch m;
      m.regex = std::move(regex);
      a.cue = plugin::ActionCueSpec{{"explicit", "local_system"}, priority, m};
      return a;
    };
    s.actions = {action("upper", "text", "", "copy", 10, "[a-z]"),
                 action("open", "link", "open_url", "none", 20, "^https://")};
    return s;
  }
  base::Status Run(const base::Context&, plugin::ActionContext& ac) override {
    std::string text = ac.Item().text;
    if (ac.Action() == "open") return ac.OpenURL(text);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ac.SetText(text);
  }
};

// The events of one /v1/events stream, read on a thread of their own.
class EventLog {
 public:
  EventLog(const api::Client& client, const base::Context& parent) {
    auto [ctx, cancel] = base::WithCancel(parent);
    cancel_ = cancel;
    reader_ = std::thread([this, &client, ctx = ctx] {
      (void)client.Events(ctx, [this](const api::Event& e) {
        std::lock_guard lock(mu_);
        seen_.push_back(e);
        cv_.notify_all();
      });
    });
  }
  ~EventLog() {
    cancel_();
    reader_.join();
  }
  // Waits until an event of kind with this info has arrived (any info when info is empty).
  bool WaitFor(std::string_view kind, std::string_view info) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return Has(kind, info); });
  }
  bool Seen(std::string_view kind, std::string_view info) {
    std::lock_guard lock(mu_);
    return Has(kind, info);
  }

 private:
  bool Has(std::string_view kind, std::string_view info) const {
    for (const api::Event& e : seen_) {
      if (e.kind == kind && (info.empty() || e.info == info)) return true;
    }
    return false;
  }

  base::CancelFunc cancel_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<api::Event> seen_;  // guarded by mu_
};

class CueRoutesTest : public testing::ServiceTest {
 protected:
  void PrepareProfile(const std::string& state_dir) override {
    ASSERT_TRUE(base::MkdirAll(state_dir, 0700));
    ASSERT_TRUE(base::AtomicReplace(state_dir + "/config.toml",
                                    "[desktop.cue]\nallow_local_copy = true\nduration_ms = " +
                                        std::to_string(kDurationMs) + "\n"));
  }
  std::vector<engine::plugins::PluginInstance> MakePlugins() override {
    engine::plugins::PluginInstance inst;
    inst.plugin = std::make_shared<CuePlugin>();
    return {std::move(inst)};
  }
  base::Clock* CueClock() override { return &clock_; }

  std::string Copy(std::string_view text, bool suppress_cue = false) {
    api::SubmitInput in;
    in.request_id = "req-" + std::to_string(++copies_);
    in.suppress_cue = suppress_cue;
    return CommitLocal(in, {{"text/plain", std::string(text)}});
  }

  // The current cue as the client reads it.
  std::optional<api::CueSlot> Current() {
    auto r = client_.Cue(ctx_);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.value;
  }

  // The stream is open once an item stored after subscribing shows on it.
  void OpenStream(EventLog& log) {
    for (int i = 0; i < 200; ++i) {
      if (log.WaitFor("history", Copy("0" + std::to_string(i)))) return;
    }
    FAIL() << "the event stream did not open";
  }

  base::ManualClock clock_;
  int copies_ = 0;
};

std::vector<std::string> Keys(const api::CueSlot& slot) {
  std::vector<std::string> out;
  for (const api::CueActionItem& a : slot.actions) out.push_back(a.key);
  return out;
}

TEST_F(CueRoutesTest, AStoredItemMatchingCueRulesBecomesTheCurrentCue) {
  EXPECT_FALSE(Current().has_value());

  const int64_t now = clock_.Now();
  const std::string link = Copy("https://example.org/page");
  std::optional<api::CueSlot> slot = Current();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->history_id, link);
  EXPECT_EQ(slot->expires_at_ms, now + kDurationMs);
  EXPECT_EQ(slot->cue_id.size(), 32u);
  EXPECT_EQ(Keys(*slot), (std::vector<std::string>{"test.cue/open", "test.cue/upper"}));
  EXPECT_EQ(slot->actions[0].title, "Do open");
  EXPECT_EQ(slot->actions[0].icon, "link");
  EXPECT_EQ(slot->actions[0].plugin_id, "test.cue");

  // A submission that asks for no cue leaves the current one alone.
  (void)Copy("quiet words", true);
  EXPECT_EQ(Current()->cue_id, slot->cue_id);

  // A later item takes its place.
  const std::string words = Copy("plain words");
  std::optional<api::CueSlot> next = Current();
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->cue_id, slot->cue_id);
  EXPECT_EQ(next->history_id, words);
  EXPECT_EQ(Keys(*next), std::vector<std::string>{"test.cue/upper"});

  // One that nothing is offered for ends it.
  (void)Copy("12345");
  EXPECT_FALSE(Current().has_value());
}

TEST_F(CueRoutesTest, KeepAliveDismissalAndExpiryAreAnnounced) {
  EventLog log(client_, ctx_);
  OpenStream(log);

  (void)Copy("hover over me");
  std::optional<api::CueSlot> slot = Current();
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(log.WaitFor("cue.updated", slot->cue_id));

  // Kept alive near its end, it lasts the duration again from then.
  clock_.Advance(kDurationMs - 1000);
  auto kept = client_.KeepAliveCue(ctx_, slot->cue_id);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ((*kept)->expires_at_ms, clock_.Now() + kDurationMs);
  clock_.Advance(1000);
  EXPECT_TRUE(Current().has_value());

  clock_.Advance(kDurationMs);
  EXPECT_FALSE(Current().has_value());
  EXPECT_TRUE(log.WaitFor("cue.cleared", slot->cue_id));
  // A cue that ended answers a keep-alive without a slot.
  kept = client_.KeepAliveCue(ctx_, slot->cue_id);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_FALSE(kept->has_value());

  (void)Copy("dismiss me");
  std::optional<api::CueSlot> second = Current();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(log.WaitFor("cue.updated", second->cue_id));
  ASSERT_TRUE(client_.DismissCue(ctx_, second->cue_id)) << second->cue_id;
  EXPECT_FALSE(Current().has_value());
  EXPECT_TRUE(log.WaitFor("cue.cleared", second->cue_id));
}

TEST_F(CueRoutesTest, ATriggerRunsTheActionAndEndsTheCue) {
  EventLog log(client_, ctx_);
  OpenStream(log);

  // No action named: the cue's best one. Its "copy" post-action applies the result, which this
  // service without a clipboard cannot do.
  const std::string source = Copy("hello there");
  std::optional<api::CueSlot> slot = Current();
  ASSERT_TRUE(slot.has_value());
  auto out = client_.TriggerCue(ctx_, slot->cue_id, "", "cue-0123456789abcdef01234567");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->triggered);
  ASSERT_TRUE(out->result.has_value());
  EXPECT_EQ(out->result->submission.request_id, "cue-0123456789abcdef01234567");
  EXPECT_EQ(out->result->item.origin, "action");
  EXPECT_NE(out->result->item.id, source);
  EXPECT_FALSE(out->result->applied);
  ASSERT_TRUE(out->result->apply_error.has_value());
  EXPECT_EQ(out->result->apply_error->code, "unsupported");
  EXPECT_TRUE(log.WaitFor("cue.cleared", slot->cue_id));
  // The action's own item raises no cue.
  EXPECT_FALSE(Current().has_value());

  // The current cue by an empty ID, with a named action: the effect comes back to the desktop.
  (void)Copy("https://example.org/x");
  out = client_.TriggerCue(ctx_, "", "test.cue/open", "cue-trigger-1");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->triggered);
  ASSERT_TRUE(out->result.has_value());
  ASSERT_TRUE(out->result->host_open.has_value());
  EXPECT_EQ(out->result->host_open->target, "uri");
  EXPECT_EQ(out->result->host_open->value, "https://example.org/x");
  EXPECT_TRUE(out->result->item.id.empty());

  // Nothing current: nothing runs.
  out = client_.TriggerCue(ctx_, "", "", "helper-cue-1");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_FALSE(out->triggered);
  EXPECT_FALSE(out->result.has_value());
}

TEST_F(CueRoutesTest, RefusedCallsAnswerTheirErrorAndKeepTheCue) {
  (void)Copy("first words");
  const std::string replaced = Current()->cue_id;
  (void)Copy("second words");
  const std::string live = Current()->cue_id;

  struct Case {
    std::string name;
    std::string target;
    std::string body;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"bad JSON", "/v1/cue/trigger", R"({"cue_id":)", 400, "invalid_argument"},
      {"wrong field type", "/v1/cue/trigger", R"({"cue_id":7})", 400, "invalid_argument"},
      {"unknown cue", "/v1/cue/trigger", R"({"cue_id":"nope","request_id":"r1"})", 404,
       "not_found"},
      {"replaced cue", "/v1/cue/trigger", R"({"cue_id":")" + replaced + R"(","request_id":"r2"})",
       404, "not_found"},
      {"unknown action", "/v1/cue/trigger",
       R"({"cue_id":")" + live + R"(","action_key":"test.cue/nope","request_id":"r3"})", 404,
       "not_found"},
      {"engine-reserved request ID", "/v1/cue/trigger", R"({"request_id":"obs:1"})", 400,
       "invalid_argument"},
      {"dismiss an unknown cue", "/v1/cue/nope/dismiss", "", 404, "not_found"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> body;
    if (!c.body.empty()) body = c.body;
    base::Status st = client_.DoWithStatus(ctx_, "POST", c.target, body, nullptr, 200);
    ASSERT_FALSE(st) << c.name;
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << c.name << ": " << st.error().message();
    EXPECT_EQ(e->status, c.status) << c.name << ": " << st.error().message();
    EXPECT_EQ(e->reason, c.reason) << c.name << ": " << st.error().message();
    EXPECT_EQ(Current()->cue_id, live) << c.name;
  }

  // Once expired, the cue is told apart from one that never was.
  clock_.Advance(kDurationMs);
  for (const std::string& target :
       {std::string("/v1/cue/trigger"), "/v1/cue/" + live + "/dismiss"}) {
    const std::string body = R"({"cue_id":")" + live + R"(","request_id":"r9"})";
    base::Status st = client_.DoWithStatus(ctx_, "POST", target, body, nullptr, 200);
    ASSERT_FALSE(st) << target;
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << target << ": " << st.error().message();
    EXPECT_EQ(e->status, 410) << target;
    EXPECT_EQ(e->reason, "expired") << target;
  }
}

}  // namespace
}  // namespace zuvi::daemon
