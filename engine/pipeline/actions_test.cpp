#include <gtest/gtest.h>

#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

plugin::ActionSpec ActionOf(std::string id, std::string effect, Strings accepts = {"text"},
                            int64_t timeout_ms = 0) {
  plugin::ActionSpec a;
  a.id = std::move(id);
  a.title = a.id;
  a.accepts = std::move(accepts);
  a.effect = std::move(effect);
  a.timeout_ms = timeout_ms;
  return a;
}

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe = Pipeline::New({});
    PipelineServices s;
    s.instance_id = "inst";
    s.load_history = [this](std::string_view id) -> base::Result<std::shared_ptr<ContentObj>> {
      if (id != "h1") return Fail(codes::kNotFound, "no such history item");
      ++refs;
      return source;
    };
    s.unref = [this](ContentObj&) { --refs; };
    s.import_text = [](const base::Context&, std::string text)
        -> base::Result<std::shared_ptr<ContentObj>> { return TextContent(text); };
    pipe->Attach(std::move(s));
  }
  void TearDown() override { EXPECT_EQ(refs, 0); }

  base::Result<ActionOutput> Run(plugin::ActionSpec spec, FakeActor::Fn fn) {
    const std::string id = spec.id;
    auto actor = std::make_shared<FakeActor>(ActorSpec("p.act", {std::move(spec)}), std::move(fn));
    EXPECT_TRUE(pipe->Register({}, actor));
    return pipe->RunAction(base::Context::Background(), ActionRun{"p.act", id, false, "h1"});
  }

  std::shared_ptr<Pipeline> pipe;
  std::shared_ptr<ContentObj> source = TextContent("hello");
  int refs = 0;
};

std::string Outcome(const base::Result<ActionOutput>& r) {
  return r ? std::string() : TextOf(r.error());
}

TEST_F(ActionTest, CommitText) {
  auto r = Run(ActionOf("upper", ""), [](auto&, plugin::ActionContext& ac) {
    return ac.SetText(ac.Item().text + "!");
  });
  ASSERT_TRUE(r) << Outcome(r);
  ASSERT_TRUE(r->content);
  EXPECT_EQ(DescribeItem("", *r->content, {}).text, "hello!");
}

TEST_F(ActionTest, OutcomePrecedence) {
  struct Case {
    std::string name;
    plugin::ActionSpec spec;
    FakeActor::Fn fn;
    std::string want;
  } cases[] = {
      {"wrong result for open_url", ActionOf("u", "open_url"),
       [](auto&, plugin::ActionContext& ac) -> base::Status {
         (void)ac.SetText("x");
         return ac.OpenURL("https://example.com");
       },
       "invalid_argument: this action does not return text"},
      {"two texts", ActionOf("t", "commit_text"),
       [](auto&, plugin::ActionContext& ac) -> base::Status {
         ZUVI_RETURN_IF_ERROR(ac.SetText("a"));
         (void)ac.SetText("b");
         return {};
       },
       "invalid_argument: the action already produced a result"},
      {"result then rejection", ActionOf("r", "commit_text"),
       [](auto&, plugin::ActionContext& ac) -> base::Status {
         (void)ac.SetText("a");
         return base::Err(plugin::kErrInvalidArgument);
       },
       "invalid_argument: the action rejected the input"},
      {"result then failure", ActionOf("f", "commit_text"),
       [](auto&, plugin::ActionContext& ac) -> base::Status {
         (void)ac.SetText("a");
         return base::Err("broken");
       },
       "internal: the action failed"},
      {"panic", ActionOf("p", "commit_text"),
       [](auto&, plugin::ActionContext&) -> base::Status { throw std::runtime_error("x"); },
       "internal: the action failed"},
      {"no result", ActionOf("n", "notify"), [](auto&, auto&) { return base::Status{}; },
       "invalid_argument: the action produced no valid notice"},
      {"empty text", ActionOf("e", "commit_text"),
       [](auto&, plugin::ActionContext& ac) { return ac.SetText(""); },
       "invalid_argument: the result must be non-empty UTF-8 text"},
      {"not accepted", ActionOf("i", "commit_text", {"image"}),
       [](auto&, auto&) { return base::Status{}; },
       "unsupported: this action does not accept this item"},
      {"overruns", ActionOf("slow", "commit_text", {"text"}, 50),
       [](const base::Context& ctx, plugin::ActionContext& ac) -> base::Status {
         (void)ac.SetText("early");
         while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
         return {};
       },
       "timeout: the action took too long"},
      {"notice", ActionOf("ok", "notify"),
       [](auto&, plugin::ActionContext& ac) { return ac.SetNotice("done"); }, ""},
  };
  for (Case& c : cases) {
    pipe = Pipeline::New({});
    SetUp();
    EXPECT_EQ(Outcome(Run(c.spec, c.fn)), c.want) << c.name;
  }
}

TEST_F(ActionTest, ExportFileCountsHiddenParts) {
  source = MakeContent({Rep("image/png", "p"), Rep("image/tiff", "t"), Rep("text/plain", "x")});
  size_t seen = 0;
  auto r = Run(ActionOf("exp", "export_file", {"image"}),
               [&](auto&, plugin::ActionContext& ac) -> base::Status {
                 seen = ac.Item().formats.size();
                 plugin::ExportFileSpec spec;
                 spec.part_index = 1;
                 spec.suggested_name = "note.txt";
                 spec.mime = "text/plain";
                 return ac.ExportFile(spec);
               });
  ASSERT_TRUE(r) << Outcome(r);
  EXPECT_EQ(seen, 2u);
  ASSERT_TRUE(r->effect && r->effect->export_file);
  EXPECT_EQ(r->effect->export_file->part_index, 2);
  EXPECT_EQ(r->effect->export_file->history_id, "h1");
}

TEST_F(ActionTest, UnknownActionAndSource) {
  EXPECT_EQ(Outcome(pipe->RunAction(base::Context::Background(), ActionRun{"p.x", "a", false, "h1"})),
            "not_found: no such action");
  auto actor = std::make_shared<FakeActor>(ActorSpec("p.act", {ActionOf("a", "")}),
                                           [](auto&, auto&) { return base::Status{}; });
  ASSERT_TRUE(pipe->Register({}, actor));
  EXPECT_EQ(
      Outcome(pipe->RunAction(base::Context::Background(), ActionRun{"p.act", "a", false, "h9"})),
      "not_found: no such history item");
}

}  // namespace
}  // namespace zuvi::engine::pipeline
