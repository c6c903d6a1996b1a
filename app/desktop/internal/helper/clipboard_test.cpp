// The clipboard bridge client against a scripted service on a Unix socket.
#include "app/desktop/internal/helper/clipboard.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/helper/fakes_test_util.h"
#include "internal/localapi/test_server.h"

namespace zuvi::helper {
namespace {

using api::testing::JsonReply;
using api::testing::RecordedRequest;
using api::testing::ScriptedReply;
using api::testing::ScriptedServer;

using testing::Within;

// A service whose apply answers apply_body.
ScriptedServer::Handler Service(std::string apply_body) {
  return [apply_body](const RecordedRequest& r) -> ScriptedReply {
    if (r.target == "/v1/desktop/clipboard/enable") return JsonReply(200, "{}");
    if (r.target == "/v1/desktop/clipboard/apply") return JsonReply(200, apply_body);
    if (r.target == "/v1/desktop/clipboard/match") return JsonReply(200, "true");
    return JsonReply(404, "{\"error\":\"not found\",\"reason\":\"not_found\"}");
  };
}

TEST(DaemonClipboardTest, FailureCodesBecomeThePanelsErrors) {
  struct Case {
    std::string failure;
    const base::ErrorKind* kind;
  } cases[] = {
      {"focus", &kErrTargetFocusChanged},
      {"input", &kErrInputUnavailable},
      {"plain", &kErrNoPlainText},
      {"clipboard", &kErrClipboardChanged},
      {"protected", &kErrSecureInput},
      {"permission", &kErrPermissionRequired},
      {"unsupported", &kErrUnsupportedSession},
      {"target", &kErrTargetUnavailable},
      {"something-new", &kErrTargetUnavailable},
  };
  for (const Case& c : cases) {
    ScriptedServer srv(Service("{\"mark\":\"m-1\",\"failure\":\"" + c.failure + "\"}"));
    DaemonClipboard clip{api::Client(srv.socket_path())};
    auto [mark, err] = clip.Apply(Within(5'000), "h1", false);
    EXPECT_EQ(mark, "m-1") << c.failure;
    ASSERT_FALSE(err) << c.failure;
    EXPECT_TRUE(err.error().Is(*c.kind)) << c.failure << ": " << err.error().message();
  }
}

TEST(DaemonClipboardTest, ApplyEnablesTheBridgeFirstAndSendsLocalOnlyOnlyWhenAsked) {
  ScriptedServer srv(Service("{\"mark\":\"m-2\"}"));
  DaemonClipboard clip{api::Client(srv.socket_path())};
  auto [mark, err] = clip.Apply(Within(5'000), "h1", true);
  ASSERT_TRUE(err) << err.error().message();
  EXPECT_EQ(mark, "m-2");
  auto [mark2, err2] = clip.ApplyLocalOnly(Within(5'000), "h2", false);
  ASSERT_TRUE(err2);
  std::vector<RecordedRequest> reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/v1/desktop/clipboard/enable");
  EXPECT_EQ(reqs[1].body, "{\"id\":\"h1\",\"plain\":true}");
  EXPECT_EQ(reqs[2].target, "/v1/desktop/clipboard/enable");
  EXPECT_EQ(reqs[3].body, "{\"id\":\"h2\",\"plain\":false,\"local_only\":true}");
}

TEST(DaemonClipboardTest, AServiceThatIsNotRunningMeansTheClipboardChanged) {
  std::string socket;
  {
    ScriptedServer srv(Service("{}"));
    socket = srv.socket_path();
  }
  DaemonClipboard clip{api::Client(socket)};
  auto [mark, err] = clip.Apply(Within(5'000), "h1", false);
  EXPECT_EQ(mark, "");
  EXPECT_TRUE(!err && err.error().Is(kErrClipboardChanged));
  EXPECT_FALSE(clip.Matches("m"));
}

TEST(DaemonClipboardTest, AnUnsupportedBridgeWithoutAFallbackSendsNoApply) {
  ScriptedServer srv([](const RecordedRequest&) {
    return JsonReply(409, "{\"error\":\"no clipboard\",\"reason\":\"clipboard_unsupported\"}");
  });
  DaemonClipboard clip{api::Client(srv.socket_path())};
  auto [mark, err] = clip.Apply(Within(5'000), "h1", false);
  EXPECT_TRUE(!err && err.error().Is(kErrClipboardChanged));
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(DaemonClipboardTest, ApplyRequestErrorsPassThrough) {
  ScriptedServer srv([](const RecordedRequest& r) {
    if (r.target == "/v1/desktop/clipboard/enable") return JsonReply(200, "{}");
    return JsonReply(404, "{\"error\":\"history item not found\",\"reason\":\"not_found\"}");
  });
  DaemonClipboard clip{api::Client(srv.socket_path())};
  auto [mark, err] = clip.Apply(Within(5'000), "gone", false);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "history item not found");
  EXPECT_EQ(api::ReasonOf(err), "not_found");
}

TEST(DaemonClipboardTest, Matches) {
  ScriptedServer srv(Service("{}"));
  DaemonClipboard clip{api::Client(srv.socket_path())};
  EXPECT_TRUE(clip.Matches(""));
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].body, "\"\"");
  EXPECT_FALSE(clip.Matches("local:abc"));  // no fallback: no request either
  EXPECT_EQ(srv.requests().size(), 1u);
  srv.set_handler([](const RecordedRequest&) { return JsonReply(200, "false"); });
  EXPECT_FALSE(clip.Matches("m"));
}

}  // namespace
}  // namespace zuvi::helper
