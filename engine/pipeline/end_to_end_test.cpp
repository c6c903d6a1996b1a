// The pipeline wired into a full-mode engine: a text committed through the engine passes a Lua
// processor, is stored with the tag it set, and a Lua action runs on the stored item, its text
// stored as a new item.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/pipeline/pipeline.h"
#include "engine/submit/submissions.h"
#include "internal/luaplugin/luaplugin.h"

namespace zuvi::engine::pipeline {
namespace {

std::shared_ptr<plugin::Plugin> Lua(std::string id, std::vector<std::string> caps,
                                    std::string body) {
  luaplugin::Spec spec;
  spec.id = id;
  spec.version = "1";
  spec.api_version = 1;
  spec.capabilities = caps;
  std::string list;
  for (const std::string& c : caps) list += (list.empty() ? "'" : ", '") + c + "'";
  spec.source = "local P = {id='" + id + "', version='1', api_version=1, capabilities={" + list +
                "}}\n" + body + "\nreturn P\n";
  auto p = luaplugin::New(spec);
  EXPECT_TRUE(p) << (p ? "" : p.error().message());
  return p ? std::shared_ptr<plugin::Plugin>(std::move(*p)) : nullptr;
}

TEST(PipelineEngineTest, LuaProcessorTagsAndLuaActionRuns) {
  testing::TempDir dir;
  base::ManualClock clock;
  const base::Context ctx = base::Context::Background();
  auto pipe = Pipeline::New({});
  ASSERT_TRUE(pipe->Load(ctx, {},
                         Lua("lua.tagger", {"processor"},
                             "function P.process(c)\n"
                             "  if c.item.text:find('hello') then c:add_tag('greeting') end\n"
                             "end")));
  ASSERT_TRUE(pipe->Load(ctx, {},
                         Lua("lua.shout", {"action"},
                             "P.actions = {{id='shout', accepts={'text'}}}\n"
                             "function P.run_action(c) c:set_text(c.item.text:upper()) end")));

  engine::Options o;
  o.data_dir = dir.Sub("profile");
  o.clock = &clock;
  o.neighbours.pipeline = pipe->AsContentPipeline();
  o.neighbours.plugins = pipe->AsPluginHost();
  o.neighbours.enrichment = pipe->AsEnrichmentScheduler();
  testing::FixtureEngine engine;
  ASSERT_TRUE(engine.Open(ctx, std::move(o), true));

  CommitRequest req;
  req.request_id = "r1";
  req.lease_id = testing::ImportTextLease(*engine, ctx, "hello world");
  SubmissionResult res;
  base::Status st = engine->CommitContent(ctx, req, &res);
  ASSERT_TRUE(st) << st.error().message();
  auto item = engine->GetItem(ctx, res.history_id);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->tags, std::vector<std::string>{"greeting"});

  auto run = std::make_shared<ActionRun>(ActionRun{"lua.shout", "shout", false, res.history_id});
  ActionResult out;
  st = engine->core().submissions->SubmitAction(ctx, run, "a1", false, &out);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_FALSE(out.submission.history_id.empty());
  auto shouted = engine->GetItem(ctx, out.submission.history_id);
  ASSERT_TRUE(shouted) << shouted.error().message();
  EXPECT_EQ(shouted->origin.kind, "action");
  EXPECT_EQ(shouted->origin.plugin_id, "lua.shout");
  engine.Close(ctx);
}

}  // namespace
}  // namespace zuvi::engine::pipeline
