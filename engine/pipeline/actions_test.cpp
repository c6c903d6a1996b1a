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
    s.import_text = [](const base::Context&,
                       std::string text) -> base::Result<std::shared_ptr<ContentObj>> {
      return TextContent(text);
    };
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
  auto r = Run(ActionOf("upper", ""),
               [](auto&, plugin::ActionContext& ac) { return ac.SetText(ac.Item().text + "!"); });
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

// An ordinary action sees neither the original image's format nor its part, so its part index
// skips it; the export plugin's action sees every part.
TEST_F(ActionTest, ExportFileCountsHiddenParts) {
  for (const bool originals : {false, true}) {
    pipe = Pipeline::New({});
    SetUp();
    source = MakeContent({Rep("image/png", "p"), Rep("image/tiff", "t"), Rep("text/plain", "x")});
    size_t formats = 0;
    Strings parts;
    Instance inst;
    inst.original_images = originals;
    plugin::ActionSpec exp = ActionOf("exp", "export_file", {"image"});
    plugin::ActionCueSpec cue;
    cue.origins = {"explicit"};
    cue.match = plugin::ActionCueMatch{};
    cue.match->mime = {"image/tiff"};
    exp.cue = cue;
    auto actor = std::make_shared<FakeActor>(
        ActorSpec("p.act", {exp}), [&](auto&, plugin::ActionContext& ac) -> base::Status {
          formats = ac.Item().formats.size();
          for (const plugin::ActionPart& p : ac.Source()->Parts()) parts.push_back(p.mime);
          plugin::ExportFileSpec spec;
          spec.part_index = 1;
          spec.suggested_name = "note.txt";
          spec.mime = "text/plain";
          return ac.ExportFile(spec);
        });
    ASSERT_TRUE(pipe->Register(inst, actor));
    // Its cue sees the original image's format too.
    CueMatchInput tiff{"explicit", "image", {}, "", 10, {"image/tiff"}};
    EXPECT_EQ(pipe->MatchCueActions(tiff).size(), originals ? 1u : 0u);
    auto r = pipe->RunAction(base::Context::Background(), ActionRun{"p.act", "exp", false, "h1"});
    ASSERT_TRUE(r) << Outcome(r);
    ASSERT_TRUE(r->effect && r->effect->export_file);
    EXPECT_EQ(r->effect->export_file->history_id, "h1");
    if (originals) {
      EXPECT_EQ(formats, 3u);
      EXPECT_EQ(parts, (Strings{"image/png", "image/tiff", "text/plain"}));
      EXPECT_EQ(r->effect->export_file->part_index, 1);
    } else {
      EXPECT_EQ(formats, 2u);
      EXPECT_EQ(parts, (Strings{"image/png", "text/plain"}));
      EXPECT_EQ(r->effect->export_file->part_index, 2);
    }
  }
}

// The engine's own plain-text action needs no registration and is never listed.
TEST_F(ActionTest, PlainTextActionIsTheHostsOwn) {
  const ActionRun plain{std::string(kPlainTextPluginID), std::string(kPlainTextActionID), true,
                        "h1"};
  auto r = pipe->RunAction(base::Context::Background(), plain);
  ASSERT_TRUE(r) << Outcome(r);
  ASSERT_TRUE(r->content);
  EXPECT_EQ(DescribeItem("", *r->content, {}).text, "hello");
  EXPECT_TRUE(pipe->ListActions().empty());
  EXPECT_FALSE(pipe->HasAction(kPlainTextPluginID, kPlainTextActionID));

  struct Case {
    std::shared_ptr<ContentObj> source;
    ActionRun run;
    std::string want;
  } cases[] = {
      {MakeContent({Rep("image/png", "p")}), plain,
       "unsupported: this action does not accept this item"},
      {MakeContent({Rep("text/html", "<b>x</b>")}), plain,
       "invalid_argument: the result must be non-empty UTF-8 text"},
      {TextContent("hello"), ActionRun{"builtin.text", "other", true, "h1"},
       "not_found: no such action"},
      {TextContent("hello"), ActionRun{"builtin.text", "plain", false, "h1"},
       "not_found: no such action"},
  };
  for (Case& c : cases) {
    source = c.source;
    EXPECT_EQ(Outcome(pipe->RunAction(base::Context::Background(), c.run)), c.want) << c.want;
  }
}

TEST_F(ActionTest, ListActionsInKeyOrderWithCopies) {
  plugin::ActionSpec cued = ActionOf("b", "open_url", {"text", "image"});
  cued.icon = "link";
  cued.placements = {"cue", "quick_panel"};
  plugin::ActionCueSpec cue;
  cue.origins = {"explicit"};
  cue.priority = 5;
  cue.match = plugin::ActionCueMatch{};
  cue.match->mime = {"image/"};
  cued.cue = cue;
  plugin::ActionSpec plain = ActionOf("a", "");
  plain.post_actions = {"copy"};
  auto z = std::make_shared<FakeActor>(ActorSpec("z.act", {ActionOf("a", "notify")}),
                                       [](auto&, auto&) { return base::Status{}; });
  auto p = std::make_shared<FakeActor>(ActorSpec("p.act", {cued, plain}),
                                       [](auto&, auto&) { return base::Status{}; });
  ASSERT_TRUE(pipe->Register({}, z));
  ASSERT_TRUE(pipe->Register({}, p));
  std::vector<ActionInfo> got = pipe->ListActions();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].key, "p.act/a");
  EXPECT_EQ(got[0].effect, "commit_text");
  EXPECT_EQ(got[0].post_actions, Strings{"copy"});
  EXPECT_FALSE(got[0].cue);
  EXPECT_EQ(got[1].key, "p.act/b");
  EXPECT_EQ(got[1].plugin_id, "p.act");
  EXPECT_EQ(got[1].id, "b");
  EXPECT_EQ(got[1].icon, "link");
  EXPECT_EQ(got[1].accepts, (Strings{"text", "image"}));
  EXPECT_EQ(got[1].placements, (Strings{"cue", "quick_panel"}));
  EXPECT_EQ(got[1].post_actions, Strings{"none"});
  ASSERT_TRUE(got[1].cue && got[1].cue->match);
  EXPECT_EQ(got[1].cue->match->mime, Strings{"image/"});
  EXPECT_EQ(got[2].key, "z.act/a");
  EXPECT_TRUE(pipe->HasAction("p.act", "b"));
  EXPECT_FALSE(pipe->HasAction("p.act", "c"));
  // A listed copy changes nothing registered.
  got[1].cue->match->mime.clear();
  EXPECT_EQ(pipe->ListActions()[1].cue->match->mime, Strings{"image/"});
}

TEST_F(ActionTest, UnknownActionAndSource) {
  EXPECT_EQ(
      Outcome(pipe->RunAction(base::Context::Background(), ActionRun{"p.x", "a", false, "h1"})),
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
