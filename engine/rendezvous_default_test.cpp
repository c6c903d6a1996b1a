#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "internal/rendezvous/client.h"

namespace zuvi::engine {
namespace {

using testing::OpenEngine;
using testing::TempDir;

class RendezvousDefaultTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> Make(std::shared_ptr<const rendezvous::Client> override_client) {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.rendezvous = std::move(override_client);
    std::unique_ptr<Engine> e;
    EXPECT_TRUE(OpenEngine(ctx_, std::move(o), e));
    return e;
  }

  TempDir dir_;
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
};

TEST_F(RendezvousDefaultTest, TheDefaultClientServesTheBuiltInOrigin) {
  auto engine = Make(nullptr);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->core().rv_default);
  EXPECT_EQ(engine->core().rv_default->url(), kDefaultRendezvousOrigin);
  EXPECT_FALSE(kDefaultRendezvousOrigin.ends_with('/'));
  EXPECT_TRUE(rendezvous::AcceptableBaseURL(kDefaultRendezvousOrigin));
  EXPECT_TRUE(engine->Close(ctx_));
}

TEST_F(RendezvousDefaultTest, TheInternalOverrideReplacesTheDefault) {
  auto client =
      rendezvous::Client::New("https://pair.example.com/", rendezvous::NewCurlHttpClient(1000));
  ASSERT_TRUE(client);
  auto shared = std::make_shared<const rendezvous::Client>(std::move(*client));
  auto engine = Make(shared);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->core().rv_default, shared);
  EXPECT_TRUE(engine->Close(ctx_));
}

}  // namespace
}  // namespace zuvi::engine
