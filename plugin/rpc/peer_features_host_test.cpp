#include "plugin/rpc/peer_features_host.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::plugin::rpc {
namespace {

Reply Notice(Router& router, const std::string& params) {
  Call call;
  call.id = 1;
  call.method = std::string(kMethodPeerFeatures);
  base::Result<base::json::Value> v = base::json::Parse(params);
  EXPECT_TRUE(v) << params;
  if (v) call.params = *v;
  return router.Handle(base::Context::Background(), call);
}

std::string Features(const std::string& peer, bool large, bool originals, bool v2, uint64_t seq) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return R"({"peer_id":")" + peer + R"(","large_files":)" + flag(large) + R"(,"original_images":)" +
         flag(originals) + R"(,"original_images_v2":)" + flag(v2) + R"(,"sequence":")" +
         std::to_string(seq) + R"("})";
}

TEST(PeerFeaturesHostTest, TheNewestNoticeOfAPeerAnswersUntilTheProcessEnds) {
  PeerFeaturesHost host;
  Router router;
  host.AddHandlers(router);
  EXPECT_FALSE(host.LargeFiles("p") || host.OriginalImages("p") || host.OriginalImagesV2("p"));

  ASSERT_TRUE(Notice(router, Features("p", true, true, true, 2)));
  EXPECT_TRUE(host.LargeFiles("p") && host.OriginalImages("p") && host.OriginalImagesV2("p"));
  EXPECT_FALSE(host.LargeFiles("q")) << "another peer announced nothing";

  // A late notice (older sequence) changes nothing; a newer one replaces all three flags.
  ASSERT_TRUE(Notice(router, Features("p", false, false, false, 1)));
  EXPECT_TRUE(host.LargeFiles("p"));
  ASSERT_TRUE(Notice(router, Features("p", false, true, false, 3)));
  EXPECT_FALSE(host.LargeFiles("p"));
  EXPECT_TRUE(host.OriginalImages("p"));
  EXPECT_FALSE(host.OriginalImagesV2("p"));

  host.ProcessEnded();
  EXPECT_FALSE(host.OriginalImages("p"));
}

TEST(PeerFeaturesHostTest, MalformedNoticesAreRefused) {
  PeerFeaturesHost host;
  Router router;
  host.AddHandlers(router);
  const std::string cases[] = {
      Features("", true, true, false, 1),
      Features("p", true, true, false, 0),
      Features("a b", true, true, false, 1),
      Features("p", true, false, true, 1),  // the second version without the first
      R"({"peer_id":"p","large_files":"yes","sequence":"1"})",
  };
  for (const std::string& c : cases) EXPECT_FALSE(Notice(router, c)) << c;
  EXPECT_FALSE(host.LargeFiles("p") || host.OriginalImages("p"));
}

}  // namespace
}  // namespace zuvi::plugin::rpc
