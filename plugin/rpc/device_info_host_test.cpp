#include "plugin/rpc/device_info_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/rpc/error.h"

namespace zuvi::plugin::rpc {
namespace {

Reply AskInfo(Router& router, std::string_view method, const std::string& params) {
  Call call;
  call.id = 1;
  call.method = std::string(method);
  base::Result<base::json::Value> v = base::json::Parse(params);
  EXPECT_TRUE(v) << params;
  if (v) call.params = *v;
  return router.Handle(base::Context::Background(), call);
}

std::string InfoReport(const std::string& conn, const std::string& token, const std::string& kind,
                   const std::string& os) {
  return R"({"connection_id":")" + conn + R"(","session_token":")" + token + R"(","kind":")" +
         kind + R"(","os":")" + os + R"("})";
}

struct InfoReported {
  std::string conn, token;
  DeviceInfo info;
};

TEST(DeviceInfoHostTest, AnswersThisDeviceAndHandsReportsOnOnceTheEngineListens) {
  DeviceInfoHost host;
  Router router;
  host.AddHandlers(router);
  const std::string token(64, 'a');

  // Before the engine installed its callbacks there is nobody to answer or to tell.
  Reply r = AskInfo(router, kMethodLocalDeviceInfo, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), kCodeUnsupported);
  r = AskInfo(router, kMethodPeerDeviceInfo, InfoReport("in-1", token, "phone", "ios"));
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), kCodeUnsupported);

  std::vector<InfoReported> got;
  host.SetCallbacks([] { return DeviceInfo{"computer", "linux"}; },
                    [&](std::string_view conn, std::string_view tok, const DeviceInfo& info) {
                      got.push_back({std::string(conn), std::string(tok), info});
                    });
  r = AskInfo(router, kMethodLocalDeviceInfo, "{}");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, R"({"kind":"computer","os":"linux"})");

  // Words outside the vocabulary pass unchanged: the engine reads them as "unknown".
  ASSERT_TRUE(AskInfo(router, kMethodPeerDeviceInfo, InfoReport("in-1", token, "phone", "ios")));
  ASSERT_TRUE(AskInfo(router, kMethodPeerDeviceInfo, InfoReport("out-2", token, "toaster", "")));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].conn, "in-1");
  EXPECT_EQ(got[0].token, token);
  EXPECT_EQ(got[0].info, (DeviceInfo{"phone", "ios"}));
  EXPECT_EQ(got[1].info, (DeviceInfo{"toaster", ""}));
}

TEST(DeviceInfoHostTest, MalformedReportsAreRefusedAndReachNobody) {
  DeviceInfoHost host;
  Router router;
  host.AddHandlers(router);
  int reports = 0;
  host.SetCallbacks([] { return DeviceInfo{"computer", "linux"}; },
                    [&](std::string_view, std::string_view, const DeviceInfo&) { ++reports; });
  const std::string token(64, 'a');
  const std::string cases[] = {
      InfoReport("", token, "phone", "ios"),                          // no connection
      InfoReport("in 1", token, "phone", "ios"),                      // not a connection ID
      InfoReport("in-1", std::string(63, 'a'), "phone", "ios"),       // short token
      InfoReport("in-1", std::string(64, 'A'), "phone", "ios"),       // not lowercase hex
      InfoReport("in-1", token, std::string(33, 'p'), "ios"),         // kind too long
      InfoReport("in-1", token, "phone", std::string(33, 'i')),       // OS too long
      R"({"connection_id":"in-1","session_token":")" + token +
          R"(","kind":"phone","os":"ios","model":"x"})",
  };
  for (const std::string& params : cases) {
    Reply r = AskInfo(router, kMethodPeerDeviceInfo, params);
    ASSERT_FALSE(r) << params;
    EXPECT_EQ(CodeOf(r.error()), kCodeInvalidArgument) << params;
  }
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace zuvi::plugin::rpc
