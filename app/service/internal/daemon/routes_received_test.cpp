// Received content over the socket: the held list, dismissing, and the part stream's refusals.
// This service holds no received items until a sync backend delivers one.
#include <gtest/gtest.h>

#include <string>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/io.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

using ReceivedRoutesTest = testing::ServiceTest;

TEST_F(ReceivedRoutesTest, NothingHeldIsListedAndDismissingItSucceeds) {
  auto held = client_.Received(ctx_);
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_TRUE(held->empty());
  EXPECT_TRUE(client_.DismissReceived(ctx_, "gone/already"));
}

TEST_F(ReceivedRoutesTest, ContentOfAnItemNotHeldIsNotFound) {
  base::StringWriter w;
  base::Status st = client_.CopyReceivedContent(ctx_, "no-such-receipt", 0, w);
  ASSERT_FALSE(st);
  EXPECT_EQ(api::ReasonOf(st), "not_found");
  EXPECT_EQ(w.str(), "");
  EXPECT_EQ(api::ReasonOf(client_.DoWithStatus(ctx_, "GET", "/v1/received/r1/content", std::nullopt,
                                               nullptr, 200)),
            "invalid_argument");
}

}  // namespace
}  // namespace zuvi::daemon
