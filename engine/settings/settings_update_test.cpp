#include "engine/settings/settings_update.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/engine_test_util.h"

namespace zuvi::engine {
namespace {

using testing::FixtureEngine;
using testing::TempDir;

class SettingsUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.extra_backends = {"b1"};
    o.resources.max_stored_bytes = 2 * kGiB;
    o.settings = DefaultSettings();
    o.settings.limits.max_total_bytes = kGiB;
    o.settings.storage.max_bytes = kGiB;
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o)));
    auto sub = engine_->SubscribeEvents(ctx_);
    ASSERT_TRUE(sub);
    sub_ = *sub;
  }
  void TearDown() override { engine_.Close(ctx_); }
  SettingsState Current() {
    auto s = engine_->GetState(ctx_);
    EXPECT_TRUE(s);
    return s ? s->settings : SettingsState{};
  }
  uint64_t Revision() {
    auto s = engine_->GetState(ctx_);
    return s ? s->revision : 0;
  }

  base::ManualClock clock_{1'700'000'000'000};
  TempDir dir_;
  base::Context ctx_ = base::Context::Background();
  FixtureEngine engine_;
  std::shared_ptr<Subscription> sub_;
};

TEST_F(SettingsUpdateTest, RefusalsChangeNothing) {
  const SettingsState start = Current();
  const uint64_t rev = Revision();
  struct Case {
    std::string name;
    uint64_t expected;
    std::function<void(Settings&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"stale revision", start.revision - 1, [](Settings& s) { s.device_name = "x"; },
       "conflict: the settings changed; read them again"},
      {"unknown backend", start.revision,
       [](Settings& s) { s.backend_policies["nope"] = DefaultBackendPolicy(); },
       "invalid_argument: backend_policies: unknown sync backend"},
      {"above the resource policy", start.revision,
       [](Settings& s) { s.limits.max_total_bytes = 3 * kGiB; },
       "invalid_argument: limits.max_total_bytes exceeds the resource policy"},
  };
  for (const Case& c : cases) {
    Settings v = start.value;
    c.change(v);
    auto got = engine_->UpdateSettings(ctx_, {c.expected, v});
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(ErrorOf(got.error()).Text(), c.want) << c.name;
  }
  EXPECT_EQ(Current(), start);
  EXPECT_EQ(Revision(), rev);
}

TEST_F(SettingsUpdateTest, EqualValueKeepsTheRevisionAndPublishesNothing) {
  const SettingsState start = Current();
  const uint64_t rev = Revision();
  auto got = engine_->UpdateSettings(ctx_, {start.revision, start.value});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, start);
  EXPECT_EQ(Revision(), rev);
}

TEST_F(SettingsUpdateTest, ChangeNormalisesRaisesTheRevisionAndPublishes) {
  const SettingsState start = Current();
  Settings v = start.value;
  v.device_name = "  desk  ";
  v.rendezvous_url = "https://meet.example//";
  v.history.excluded_tags = {"b", "a", "b"};
  v.storage.max_bytes = 0;
  v.backend_policies.clear();  // completed again
  auto got = engine_->UpdateSettings(ctx_, {start.revision, v});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->revision, start.revision + 1);
  EXPECT_EQ(got->value.device_name, "desk");
  EXPECT_EQ(got->value.rendezvous_url, "https://meet.example");
  EXPECT_EQ(got->value.history.excluded_tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got->value.storage.max_bytes, 4 * kGiB);
  EXPECT_EQ(got->value.backend_policies.count("b1"), 1u);
  EXPECT_EQ(engine_->core().budget->Limit(), 4 * kGiB);
  EXPECT_EQ(Current(), *got);
  auto state = engine_->GetState(ctx_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->self.name, "desk");
  EXPECT_EQ((*sub_->Next(ctx_))->kind, "settings");
  EXPECT_EQ((*sub_->Next(ctx_))->kind, "capabilities");
}

TEST_F(SettingsUpdateTest, AccessKeyChangeCountsButIsNeverShown) {
  const SettingsState start = Current();
  Settings v = start.value;
  v.sync.relay.access_key = "secret";
  v.sync.relay.has_access_key = false;
  auto got = engine_->UpdateSettings(ctx_, {start.revision, v});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->revision, start.revision + 1);
  EXPECT_TRUE(got->value.sync.relay.has_access_key);
  EXPECT_EQ(got->value.sync.relay.access_key, "");
}

}  // namespace
}  // namespace zuvi::engine
