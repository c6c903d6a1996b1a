#include "plugin/rpc/lan_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/rpc/messages_lan.h"

namespace zuvi::plugin::rpc {
namespace {

class LanHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.AddHandlers(router_);
    host_.SetHandler(
        [this](const std::string& peer, const std::string& session, const std::string& control) {
          got_.push_back({peer, session, control});
        });
  }
  Reply Notice(const std::string& method, const std::string& params) {
    Call call;
    call.id = 1;
    call.method = method;
    base::Result<base::json::Value> v = base::json::Parse(params);
    EXPECT_TRUE(v) << params;
    if (v) call.params = *v;
    return router_.Handle(base::Context::Background(), call);
  }
  Reply Session(const std::string& peer, const std::string& session, bool supported, uint64_t seq) {
    return Notice(std::string(kMethodLanSession),
                  R"({"peer_id":")" + peer + R"(","session_id":")" + session + R"(","supported":)" +
                      (supported ? "true" : "false") + R"(,"sequence":")" + std::to_string(seq) +
                      R"("})");
  }
  Reply Control(const std::string& peer, const std::string& session) {
    return Notice(std::string(kMethodLanReceived), R"({"peer_id":")" + peer +
                                                       R"(","session_id":")" + session +
                                                       R"(","control":"{\"t\":\"x\"}"})");
  }

  LanHost host_;
  Router router_;
  std::vector<std::vector<std::string>> got_;
};

TEST_F(LanHostTest, TheNewestNoticeNamesTheSessionAndEndsTheOneBefore) {
  EXPECT_EQ(host_.Session("p"), std::make_pair(std::string(), false));
  ASSERT_TRUE(Session("p", "out-1", true, 2));
  EXPECT_EQ(host_.Session("p"), std::make_pair(std::string("out-1"), true));
  base::Context first = host_.SessionDone("p", "out-1");
  EXPECT_FALSE(first.Done());
  EXPECT_TRUE(host_.SessionDone("p", "in-2").Done()) << "not the current session";

  // A late notice (older sequence) changes nothing.
  ASSERT_TRUE(Session("p", "in-2", false, 1));
  EXPECT_EQ(host_.Session("p").first, "out-1");
  EXPECT_FALSE(first.Done());

  // Control messages reach the handler only from the current session.
  ASSERT_TRUE(Control("p", "out-1"));
  EXPECT_FALSE(Control("p", "in-2"));
  EXPECT_FALSE(Control("q", "out-1"));
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_EQ(got_[0], (std::vector<std::string>{"p", "out-1", R"({"t":"x"})"}));

  // Another session takes over: the first one's context ends.
  ASSERT_TRUE(Session("p", "in-2", false, 3));
  EXPECT_TRUE(first.Done());
  EXPECT_EQ(host_.Session("p"), std::make_pair(std::string("in-2"), false));
  base::Context second = host_.SessionDone("p", "in-2");

  // No session at all, then an older notice cannot bring one back.
  ASSERT_TRUE(Session("p", "", false, 4));
  EXPECT_TRUE(second.Done());
  ASSERT_TRUE(Session("p", "out-5", true, 4));
  EXPECT_EQ(host_.Session("p").first, "");
}

TEST_F(LanHostTest, TheProcessEndEndsEverySession) {
  ASSERT_TRUE(Session("p", "out-1", true, 1));
  ASSERT_TRUE(Session("q", "in-1", true, 2));
  base::Context p = host_.SessionDone("p", "out-1");
  base::Context q = host_.SessionDone("q", "in-1");
  host_.ProcessEnded();
  EXPECT_TRUE(p.Done());
  EXPECT_TRUE(q.Done());
  EXPECT_EQ(host_.Session("p").first, "");
  // The next process counts its notices from 1 again.
  ASSERT_TRUE(Session("p", "out-7", true, 1));
  EXPECT_EQ(host_.Session("p").first, "out-7");
  // Without a handler (the engine let go of the bridge) nothing is delivered.
  host_.SetHandler(nullptr);
  EXPECT_FALSE(Control("p", "out-7"));
  EXPECT_TRUE(got_.empty());
}

TEST_F(LanHostTest, MalformedMessagesAreRefused) {
  const std::string cases[] = {
      R"({"peer_id":"","session_id":"s","supported":true,"sequence":"1"})",
      R"({"peer_id":"p","session_id":"s","supported":true,"sequence":"0"})",
      R"({"peer_id":"p","session_id":"","supported":true,"sequence":"1"})",
      R"({"peer_id":"p","session_id":"a b","supported":true,"sequence":"1"})",
  };
  for (const std::string& c : cases) EXPECT_FALSE(Notice(std::string(kMethodLanSession), c)) << c;
  ASSERT_TRUE(Session("p", "s", true, 1));
  const std::string controls[] = {"", "[1]", "x", std::string(kMaxLanControlBytes + 1, '{')};
  for (const std::string& c : controls) {
    EXPECT_FALSE(Validate(LanControlMsg{"p", "s", c})) << c.size();
  }
  EXPECT_FALSE(host_.Send(base::Context::Background(), nullptr, "p", "s", "{}", 1000))
      << "no process";
  EXPECT_TRUE(got_.empty());
}

}  // namespace
}  // namespace zuvi::plugin::rpc
