// The service's cue on a manual clock: which matches make a cue, how long it lives, what ends it,
// and the events each change announces.
#include "app/service/internal/daemon/cue_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

using engine::pipeline::CueAction;
using engine::pipeline::CueMatch;

class CueStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = config::Default();
    cues_ = CueState::New(
        clock_,
        [this] {
          std::lock_guard lock(mu_);
          return cfg_;
        },
        [this](const api::Event& e) {
          std::lock_guard lock(mu_);
          events_.push_back(e.kind + " " + e.info);
          EXPECT_EQ(e.time, clock_.Now());
        });
  }

  void Configure(const std::function<void(config::Config&)>& edit) {
    std::lock_guard lock(mu_);
    edit(cfg_);
  }

  // The events announced since the last call, as "kind info".
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

  static CueMatch Match(std::string history_id, std::string origin,
                        std::vector<std::string> plugins) {
    CueMatch m;
    m.history_id = std::move(history_id);
    m.origin_kind = std::move(origin);
    m.item_type = "text";
    for (const std::string& p : plugins) {
      m.actions.push_back(CueAction{p + "/go", p, "Go " + p, "", 0});
    }
    return m;
  }

  // Offers a synced item's match and returns the cue it made.
  api::CueSlot Offered(std::string history_id, std::vector<std::string> plugins = {"p.a"}) {
    cues_->Offer(Match(std::move(history_id), "remote_device", std::move(plugins)));
    std::optional<api::CueSlot> slot = cues_->Current();
    EXPECT_TRUE(slot.has_value());
    return slot.value_or(api::CueSlot{});
  }

  base::ManualClock clock_;
  std::mutex mu_;
  config::Config cfg_;               // guarded by mu_
  std::vector<std::string> events_;  // guarded by mu_
  std::shared_ptr<CueState> cues_;
};

std::vector<std::string> Keys(const std::optional<api::CueSlot>& slot) {
  std::vector<std::string> out;
  if (slot) {
    for (const api::CueActionItem& a : slot->actions) out.push_back(a.key);
  }
  return out;
}

TEST_F(CueStateTest, LocalCopiesOfferOnlyThePluginsAllowedToRaiseTheCue) {
  Configure([](config::Config& c) {
    c.plugins.instances["p.allowed"].cue_allow_local_copy = true;
    c.plugins.instances["p.denied"].cue_allow_local_copy = false;
  });
  struct Case {
    std::string name;
    std::string origin;
    std::optional<bool> allow_local_copy;  // desktop.cue.allow_local_copy
    std::vector<std::string> offered;      // plugins of the cue's actions, in match order
  };
  const std::vector<Case> cases = {
      {"synced from a device", "remote_device", std::nullopt, {"p.plain", "p.allowed", "p.denied"}},
      {"from an external channel", "external", false, {"p.plain", "p.allowed", "p.denied"}},
      {"copied here, default", "local_system", std::nullopt, {"p.allowed"}},
      {"submitted here, default", "explicit", std::nullopt, {"p.allowed"}},
      {"copied here, allowed", "local_system", true, {"p.plain", "p.allowed"}},
  };
  for (const Case& c : cases) {
    Configure([&](config::Config& cfg) { cfg.desktop.cue.allow_local_copy = c.allow_local_copy; });
    cues_->Offer(Match("h-" + c.name, c.origin, {"p.plain", "p.allowed", "p.denied"}));
    std::optional<api::CueSlot> slot = cues_->Current();
    ASSERT_TRUE(slot.has_value()) << c.name;
    EXPECT_EQ(slot->history_id, "h-" + c.name);
    std::vector<std::string> want;
    for (const std::string& p : c.offered) want.push_back(p + "/go");
    EXPECT_EQ(Keys(slot), want) << c.name;
    EXPECT_EQ(slot->actions.front().title, "Go " + c.offered.front()) << c.name;
  }
}

TEST_F(CueStateTest, ACueLastsTheConfiguredDurationAndThenClears) {
  struct Case {
    int64_t configured;
    int64_t lasts;
  };
  for (const Case& c : {Case{8000, 8000}, Case{1999, 5000}, Case{15001, 5000}}) {
    Configure([&](config::Config& cfg) { cfg.desktop.cue.duration_ms = c.configured; });
    const int64_t start = clock_.Now();
    const api::CueSlot slot = Offered("h1");
    EXPECT_EQ(slot.expires_at_ms, start + c.lasts);
    EXPECT_EQ(Events(), std::vector<std::string>{"cue.updated " + slot.cue_id});

    clock_.Advance(c.lasts - 1);
    EXPECT_TRUE(cues_->Current().has_value());
    EXPECT_TRUE(Events().empty());
    clock_.Advance(1);
    EXPECT_FALSE(cues_->Current().has_value()) << c.configured;
    EXPECT_EQ(Events(), std::vector<std::string>{"cue.cleared " + slot.cue_id});
    // An expired cue is told apart from one that never was.
    EXPECT_TRUE(cues_->Dismiss(slot.cue_id).error().message().starts_with("expired:"));
    EXPECT_FALSE(cues_->KeepAlive(slot.cue_id).has_value());
    EXPECT_TRUE(Events().empty());
  }
}

TEST_F(CueStateTest, KeepAliveExtendsFromNowAndNeverShortens) {
  Configure([](config::Config& c) { c.desktop.cue.duration_ms = 4000; });
  const api::CueSlot slot = Offered("h1");
  (void)Events();
  const int64_t start = clock_.Now();

  // Right away the cue already lasts as long as a keep-alive would make it.
  std::optional<api::CueSlot> kept = cues_->KeepAlive(slot.cue_id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->expires_at_ms, start + 4000);

  clock_.Advance(3000);
  kept = cues_->KeepAlive(slot.cue_id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->expires_at_ms, start + 7000);
  EXPECT_EQ(cues_->Current()->expires_at_ms, start + 7000);

  // The first expiry passes without ending it.
  clock_.Advance(1500);
  EXPECT_TRUE(cues_->Current().has_value());
  EXPECT_TRUE(Events().empty());
  clock_.Advance(2500);
  EXPECT_FALSE(cues_->Current().has_value());
  EXPECT_EQ(Events(), std::vector<std::string>{"cue.cleared " + slot.cue_id});

  EXPECT_FALSE(cues_->KeepAlive("another").has_value());
}

TEST_F(CueStateTest, ANewItemReplacesTheCueOrEndsIt) {
  const api::CueSlot first = Offered("h1");
  const api::CueSlot second = Offered("h2");
  EXPECT_NE(first.cue_id, second.cue_id);
  EXPECT_EQ(cues_->Current()->history_id, "h2");
  // The replaced cue is gone: only the new one is announced.
  EXPECT_EQ(Events(), (std::vector<std::string>{"cue.updated " + first.cue_id,
                                                "cue.updated " + second.cue_id}));
  EXPECT_TRUE(cues_->Dismiss(first.cue_id).error().message().starts_with("not_found:"));
  EXPECT_FALSE(cues_->KeepAlive(first.cue_id).has_value());

  // An item for which nothing is offered ends the current cue.
  cues_->Offer(Match("h3", "remote_device", {}));
  EXPECT_FALSE(cues_->Current().has_value());
  EXPECT_EQ(Events(), std::vector<std::string>{"cue.cleared " + second.cue_id});
  cues_->Offer(Match("h4", "local_system", {"p.a"}));  // local copies are not allowed by default
  EXPECT_FALSE(cues_->Current().has_value());
  EXPECT_TRUE(Events().empty());

  // The old cue's timer does not end the new one.
  (void)Offered("h5");
  clock_.Advance(3000);
  const api::CueSlot fourth = Offered("h6");
  (void)Events();
  clock_.Advance(2500);
  EXPECT_EQ(cues_->Current()->cue_id, fourth.cue_id);
  EXPECT_TRUE(Events().empty());
}

TEST_F(CueStateTest, DisabledCuesAreNotKept) {
  Configure([](config::Config& c) { c.desktop.cue.enabled = false; });
  EXPECT_FALSE(cues_->Enabled());
  cues_->Offer(Match("h1", "remote_device", {"p.a"}));
  EXPECT_FALSE(cues_->Current().has_value());
  EXPECT_TRUE(Events().empty());
  Configure([](config::Config& c) { c.desktop.cue.enabled.reset(); });
  EXPECT_TRUE(cues_->Enabled());
}

TEST_F(CueStateTest, DismissEndsTheCueOnce) {
  const api::CueSlot slot = Offered("h1");
  (void)Events();
  EXPECT_TRUE(cues_->Dismiss(slot.cue_id));
  EXPECT_FALSE(cues_->Current().has_value());
  EXPECT_EQ(Events(), std::vector<std::string>{"cue.cleared " + slot.cue_id});
  EXPECT_TRUE(cues_->Dismiss(slot.cue_id).error().message().starts_with("not_found:"));
  // Its timer announces nothing more.
  clock_.Advance(60'000);
  EXPECT_TRUE(Events().empty());
}

TEST_F(CueStateTest, TakeChoosesTheActionAndEndsTheCue) {
  struct Case {
    std::string name;
    bool by_id;  // name the cue, else leave the ID empty
    std::string action_key;
    std::string chosen;  // empty: refused with error, the cue stays
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an action the cue does not offer", true, "p.c/go", "",
       "not_found: the cue offers no such action"},
      {"the current cue's best action", false, "", "p.a/go", ""},
      {"a named action of the named cue", true, "p.b/go", "p.b/go", ""},
  };
  for (const Case& c : cases) {
    const api::CueSlot slot = Offered("h-" + c.name, {"p.a", "p.b"});
    (void)Events();
    auto taken = cues_->Take(c.by_id ? slot.cue_id : "", c.action_key);
    if (c.chosen.empty()) {
      ASSERT_FALSE(taken) << c.name;
      EXPECT_EQ(taken.error().message(), c.error);
      EXPECT_EQ(cues_->Current()->cue_id, slot.cue_id) << c.name;
      EXPECT_TRUE(Events().empty());
      continue;
    }
    ASSERT_TRUE(taken) << c.name << ": " << taken.error().message();
    ASSERT_TRUE(taken->has_value()) << c.name;
    EXPECT_EQ((*taken)->slot.cue_id, slot.cue_id);
    EXPECT_EQ((*taken)->slot.history_id, "h-" + c.name);
    EXPECT_EQ((*taken)->action.key, c.chosen);
    EXPECT_FALSE(cues_->Current().has_value()) << c.name;
    EXPECT_EQ(Events(), std::vector<std::string>{"cue.cleared " + slot.cue_id});
  }

  // With no cue, an unnamed trigger has nothing to run; a named one names no cue.
  auto none = cues_->Take("", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(cues_->Take("nope", "").error().message(), "not_found: no such cue");

  const api::CueSlot slot = Offered("h-late");
  clock_.Advance(60'000);
  EXPECT_EQ(cues_->Take(slot.cue_id, "").error().message(), "expired: the cue has expired");
  EXPECT_FALSE(cues_->Take("", "")->has_value());
}

TEST_F(CueStateTest, ATimerOutlivingTheStateDoesNothing) {
  (void)Offered("h1");
  cues_.reset();
  clock_.Advance(60'000);
  EXPECT_EQ(Events().size(), 1u);  // the update only
}

}  // namespace
}  // namespace zuvi::daemon
