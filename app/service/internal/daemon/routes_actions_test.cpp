// Running plugin actions over the socket: the produced text becomes a new history item (and is
// applied to the clipboard when asked), an effect is handed back for the desktop to perform, and
// unknown keys, unknown items, refused inputs and failing actions are errors of the call.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/io.h"
#include "engine/plugins/instance.h"
#include "internal/localapi/errors.h"
#include "plugin/plugin.h"

namespace zuvi::daemon {
namespace {

// "test.actions": "upper" commits the item's text in capitals, "open" asks to open the text as a
// URL, "fail" refuses every run, "images" accepts only images.
class ActionsPlugin final : public plugin::Actor {
 public:
  base::Status Init(const base::Context&, plugin::Host&, const plugin::Config&) override {
    return {};
  }
  base::Status Start(const base::Context&) override { return {}; }
  base::Status Close(const base::Context&) override { return {}; }
  plugin::Spec Spec() const override {
    plugin::Spec s;
    s.id = "test.actions";
    s.version = "1.2.0";
    s.api_version = 1;
    s.capabilities = {"action"};
    const auto action = [](std::string id, std::string effect, std::string accepts,
                           std::string post) {
      plugin::ActionSpec a;
      a.id = id;
      a.title = "Do " + id;
      a.effect = std::move(effect);
      a.accepts = {std::move(accepts)};
      a.placements = {"quick_panel"};
      a.post_actions = {std::move(post)};
      return a;
    };
    s.actions = {action("upper", "", "text", "copy"), action("open", "open_url", "text", "none"),
                 action("fail", "", "text", "none"), action("images", "", "image", "none")};
    return s;
  }
  base::Status Run(const base::Context&, plugin::ActionContext& ac) override {
    const std::string text = ac.Item().text;
    if (ac.Action() == "upper") {
      std::string up = text;
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return ac.SetText(up);
    }
    if (ac.Action() == "open") return ac.OpenURL(text);
    return base::Err("the action broke");
  }
};

class ActionRoutesTest : public testing::ServiceTest {
 protected:
  std::vector<engine::plugins::PluginInstance> MakePlugins() override {
    engine::plugins::PluginInstance inst;
    inst.plugin = std::make_shared<ActionsPlugin>();
    return {std::move(inst)};
  }

  std::string Copy(std::string_view text) {
    return StoreText(text);
  }

  // The text/plain representation of a stored item.
  std::string TextOf(const std::string& history_id) {
    auto item = svc_->engine().GetItem(ctx_, history_id);
    EXPECT_TRUE(item) << item.error().message();
    auto lease = svc_->engine().RetainHistoryContent(ctx_, history_id);
    EXPECT_TRUE(lease) << lease.error().message();
    if (!item || !lease) return "";
    std::string out;
    for (const engine::PartDescriptor& p : lease->content.parts) {
      if (!p.mime.starts_with("text/plain")) continue;
      auto r = svc_->engine().ReadContent(ctx_, lease->lease_id, p.id);
      EXPECT_TRUE(r) << r.error().message();
      if (r) out = base::ReadAll(**r, 1 << 20).value_or("");
    }
    (void)svc_->engine().ReleaseContent(ctx_, lease->lease_id);
    return out;
  }
};

TEST_F(ActionRoutesTest, TheProducedTextIsCommittedAsANewItem) {
  const std::string source = Copy("hello there");
  api::ActionInput in;
  in.request_id = "run-1";
  auto out = client_.ExecuteAction(ctx_, source, "test.actions/upper", in);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->submission.phase, "committed");
  EXPECT_EQ(out->submission.request_id, "run-1");
  ASSERT_FALSE(out->item.id.empty());
  EXPECT_NE(out->item.id, source);
  EXPECT_EQ(out->item.id, out->submission.history_id);
  EXPECT_EQ(out->item.origin, "action");
  EXPECT_EQ(TextOf(out->item.id), "HELLO THERE");
  EXPECT_FALSE(out->effect.has_value());
  EXPECT_FALSE(out->applied);  // not asked to

  // The same request ID is the same attempt: no second item.
  auto again = client_.ExecuteAction(ctx_, source, "test.actions/upper", in);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->item.id, out->item.id);

  // Without a body the call is an attempt of its own, answered with the item.
  auto item = client_.RunAction(ctx_, source, "test.actions/upper");
  ASSERT_TRUE(item.ok()) << item.error().message();
  EXPECT_FALSE(item->id.empty());
  EXPECT_NE(item->id, out->item.id);
}

TEST_F(ActionRoutesTest, AnEffectIsHandedBackWithoutANewItem) {
  const std::string source = Copy("https://example.org/page");
  api::ActionInput in;
  in.request_id = "run-open";
  auto out = client_.ExecuteAction(ctx_, source, "test.actions/open", in);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->item.id.empty());
  ASSERT_TRUE(out->effect.has_value());
  EXPECT_NE(out->effect->ToJson().find("\"open_url\""), std::string::npos) << out->effect->ToJson();
  ASSERT_TRUE(out->host_open.has_value());
  EXPECT_EQ(out->host_open->target, "uri");
  EXPECT_EQ(out->host_open->value, "https://example.org/page");
}

TEST_F(ActionRoutesTest, AFailedApplyIsPartOfTheAnswer) {
  // This service has no clipboard: the action succeeds, the apply does not.
  const std::string source = Copy("apply me");
  api::ActionInput in;
  in.request_id = "run-apply";
  in.apply = true;
  auto out = client_.ExecuteAction(ctx_, source, "test.actions/upper", in);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_FALSE(out->item.id.empty());
  EXPECT_FALSE(out->applied);
  ASSERT_TRUE(out->apply_error.has_value());
  EXPECT_EQ(out->apply_error->code, "unsupported");
}

TEST_F(ActionRoutesTest, RefusedRunsAreErrorsOfTheCall) {
  const std::string source = Copy("some text");
  struct Case {
    std::string name;
    std::string target;
    std::string body;
    int status;
    std::string reason;
  };
  const std::string item = "/v1/history/" + source + "/actions/";
  const std::vector<Case> cases = {
      {"unknown action", item + "test.actions/nope", R"({"request_id":"a"})", 404, "not_found"},
      {"unknown plugin", item + "test.other/upper", R"({"request_id":"b"})", 404, "not_found"},
      {"key without a plugin", item + "upper", R"({"request_id":"c"})", 404, "not_found"},
      {"unknown item", "/v1/history/0123456789abcdef/actions/test.actions/upper",
       R"({"request_id":"d"})", 404, "not_found"},
      {"input it does not accept", item + "test.actions/images", R"({"request_id":"e"})", 501,
       "unsupported"},
      {"failing action", item + "test.actions/fail", R"({"request_id":"f"})", 0, ""},
      {"bad JSON", item + "test.actions/upper", R"({"request_id":)", 400, "invalid_argument"},
      {"engine-reserved request ID", item + "test.actions/upper", R"({"request_id":"obs:1"})", 400,
       "invalid_argument"},
  };
  for (const Case& c : cases) {
    base::Status st = client_.DoWithStatus(ctx_, "POST", c.target, c.body, nullptr, 200);
    ASSERT_FALSE(st) << c.name;
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << c.name << ": " << st.error().message();
    const int status = e->status;
    if (c.status != 0) {
      EXPECT_EQ(status, c.status) << c.name << ": " << st.error().message();
      EXPECT_EQ(api::ReasonOf(st), c.reason) << c.name << ": " << st.error().message();
    } else {
      EXPECT_GE(status, 400) << c.name;
    }
  }
}

}  // namespace
}  // namespace zuvi::daemon
