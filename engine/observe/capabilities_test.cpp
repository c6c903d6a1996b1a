#include "engine/observe/capabilities.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/engine.h"
#include "engine/engine_test_util.h"

namespace zuvi::engine {
namespace {

using testing::FixtureEngine;
using testing::TempDir;

std::string Text(const base::Status& st) { return st ? "ok" : ErrorOf(st.error()).Text(); }

TEST(NormalizeHostTest, TrimsLowersSortsAndChecks) {
  struct Case {
    std::string name;
    HostCapabilities in;
    std::string want;  // "ok" or the error
  };
  const auto host = [](std::vector<std::string> read, std::vector<std::string> write,
                       std::string observe = "", std::string apply = "") {
    HostCapabilities h;
    h.read_formats = std::move(read);
    h.write_formats = std::move(write);
    h.observe = std::move(observe);
    h.apply = std::move(apply);
    return h;
  };
  const Case cases[] = {
      {"fine", host({" TEXT/Plain ", "text/plain", "image/png"}, {}), "ok"},
      {"no slash", host({"textplain"}, {}), "invalid_argument: invalid MIME type in ReadFormats"},
      {"blank", host({}, {"  "}), "invalid_argument: invalid MIME type in WriteFormats"},
      {"inner space", host({}, {"text/ plain"}),
       "invalid_argument: invalid MIME type in WriteFormats"},
      {"too long", host({"a/" + std::string(126, 'b')}, {}),
       "invalid_argument: invalid MIME type in ReadFormats"},
      {"longest", host({"a/" + std::string(125, 'b')}, {}), "ok"},
      {"observe word", host({}, {}, "maybe"), "invalid_argument: unknown observe ability"},
      {"apply word", host({}, {}, "available", "Available"),
       "invalid_argument: unknown apply ability"},
  };
  for (const Case& c : cases) {
    auto got = NormalizeHost(c.in);
    EXPECT_EQ(got ? "ok" : ErrorOf(got.error()).Text(), c.want) << c.name;
  }
  auto fine = NormalizeHost(cases[0].in);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->read_formats, (std::vector<std::string>{"image/png", "text/plain"}));
  EXPECT_EQ(fine->observe, "unsupported");
  EXPECT_EQ(fine->apply, "unsupported");
}

class CapabilitiesTest : public ::testing::Test {
 protected:
  // An engine with the given backends and settings changes, started unless told otherwise.
  void Make(std::vector<std::string> backends, const std::function<void(Settings&)>& change,
            bool start = true) {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.extra_backends = std::move(backends);
    o.settings = DefaultSettings();
    if (change) change(o.settings);
    o.host_capabilities.read_formats = {"text/plain", "image/png", "application/pdf"};
    o.host_capabilities.write_formats = {"application/pdf", "text/plain", "image/png"};
    o.host_capabilities.read_files = true;
    o.host_capabilities.write_files = true;
    o.host_capabilities.observe = "available";
    o.host_capabilities.apply = "permission_required";
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), start));
  }
  void TearDown() override { engine_.Close(ctx_); }

  base::ManualClock clock_{1'700'000'000'000};
  TempDir dir_;
  base::Context ctx_ = base::Context::Background();
  FixtureEngine engine_;
};

TEST_F(CapabilitiesTest, EffectiveFollowsLifecycleSettingsAndBackendPolicies) {
  const BackendSyncPolicy no_images{true, false, true, 0};
  struct Case {
    std::string name;
    std::vector<std::string> backends;
    std::function<void(Settings&)> change;
    bool start;
    std::vector<std::string> restrictions;
    std::vector<std::string> write;  // effective write formats
    bool files;                      // effective write_files
    std::string observe;             // effective observe ability
  };
  const Case cases[] = {
      {"running without backends",
       {},
       nullptr,
       true,
       {},
       {"image/png", "text/plain"},
       true,
       "available"},
      {"not started", {}, nullptr, false, {"not_running"}, {}, false, "unavailable"},
      {"sync disabled",
       {},
       [](Settings& s) { s.sync.enabled = false; },
       true,
       {"sync_disabled"},
       {},
       false,
       "unavailable"},
      {"no backend ignores files switch",
       {},
       [](Settings& s) { s.sync.files = false; },
       true,
       {},
       {"image/png", "text/plain"},
       true,
       "available"},
      {"backend without files",
       {"b1"},
       [](Settings& s) { s.sync.files = false; },
       true,
       {"files_disabled"},
       {"image/png", "text/plain"},
       false,
       "available"},
      {"one backend against images",
       {"b1"},
       [&](Settings& s) { s.backend_policies["b1"] = no_images; },
       true,
       {"images_disabled"},
       {"text/plain"},
       true,
       "available"},
      {"another backend takes images",
       {"b1", "b2"},
       [&](Settings& s) { s.backend_policies["b1"] = no_images; },
       true,
       {},
       {"image/png", "text/plain"},
       true,
       "available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.backends, c.change, c.start);
    auto caps = engine_->GetCapabilities(ctx_);
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->restrictions, c.restrictions);
    EXPECT_EQ(caps->effective.write_formats, c.write);
    EXPECT_EQ(caps->effective.write_files, c.files);
    EXPECT_EQ(caps->effective.observe, c.observe);
    EXPECT_EQ(caps->effective.apply, "permission_required");  // only "available" is lowered
    EXPECT_EQ(caps->host.write_formats,
              (std::vector<std::string>{"application/pdf", "image/png", "text/plain"}));
    EXPECT_EQ(caps->core_formats.size(), 9u);
    auto state = engine_->GetState(ctx_);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->capabilities, *caps);
    ASSERT_TRUE(engine_->Close(ctx_));
    engine_.reset();
    std::filesystem::remove_all(dir_.Sub("profile"));
  }
}

TEST_F(CapabilitiesTest, UpdateHostCapabilitiesStoresNormalisedAndAlwaysPublishes) {
  Make({}, nullptr);
  auto sub = engine_->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  HostCapabilities h;
  h.read_formats = {"Text/Plain"};
  h.apply = "available";
  ASSERT_EQ(Text(engine_->UpdateHostCapabilities(ctx_, h)), "ok");
  ASSERT_EQ(Text(engine_->UpdateHostCapabilities(ctx_, h)), "ok");  // the same again
  h.read_formats = {"bad"};
  EXPECT_EQ(Text(engine_->UpdateHostCapabilities(ctx_, h)),
            "invalid_argument: invalid MIME type in ReadFormats");
  auto caps = engine_->GetCapabilities(ctx_);
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->host.read_formats, std::vector<std::string>{"text/plain"});
  EXPECT_EQ(caps->host.observe, "unsupported");
  for (int i = 0; i < 2; ++i) {
    auto ev = (*sub)->Next(ctx_);
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)->kind, "capabilities");
  }
  auto state = engine_->GetState(ctx_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->revision, (*sub)->Snapshot().revision + 2);  // the refusal published nothing
}

TEST_F(CapabilitiesTest, CreationRefusesBadHostCapabilities) {
  Options o;
  o.data_dir = dir_.Sub("profile");
  o.clock = &clock_;
  o.host_capabilities.apply = "sometimes";
  auto e = Engine::New(ctx_, std::move(o));
  ASSERT_FALSE(e);
  EXPECT_EQ(ErrorOf(e.error()).Text(), "invalid_argument: unknown apply ability");
}

}  // namespace
}  // namespace zuvi::engine
