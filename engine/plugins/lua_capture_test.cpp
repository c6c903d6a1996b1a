// Lua plugins configured through the host in a full-mode engine, end to end: a text captured from
// the clipboard passes the Lua processor and is stored with the tag it set, and the Lua action and
// the engine's own plain-text action run on the stored item through the engine's calls.
#include <gtest/gtest.h>

#include "base/io.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/plugins/host.h"
#include "engine/plugins/test_util.h"

namespace zuvi::engine::plugins {
namespace {

using testing::LuaSpec;
using testing::Strings;

constexpr int64_t kWaitMs = 10'000;

std::string Text(const base::Error& err) { return ErrorOf(err).Text(); }
std::string Text(const base::Status& st) { return st ? "ok" : Text(st.error()); }

class LuaCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostOptions ho;
    ho.pipeline = pipeline::Pipeline::New({});
    ho.lua_plugins = {
        LuaSpec("lua.tagger", {"processor"},
            "function P.process(c)\n"
            "  if c.item.text:find('hello') then c:add_tag('greeting') end\n"
            "end"),
        LuaSpec("lua.shout", {"action"},
            "P.actions = {{id='shout', title='Shout', accepts={'text'}, placements={'quick_panel'},"
            " post_actions={'copy'}}}\n"
            "function P.run_action(c) c:set_text(c.item.text:upper()) end"),
    };
    auto host = Host::New(std::move(ho));
    ASSERT_TRUE(host) << host.error().message();
    host_ = *host;
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.host_capabilities.apply = "available";
    o.host_capabilities.observe = "available";
    o.host_capabilities.read_formats = {"text/plain"};
    o.host_capabilities.write_formats = {"text/plain"};
    host_->Wire(o);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), /*start=*/true));
    auto sub = engine_->SubscribeEvents(ctx_);
    ASSERT_TRUE(sub) << sub.error().message();
    sub_ = *sub;
    ASSERT_TRUE(Observe(""));  // the epoch's baseline
  }
  void TearDown() override {
    if (sub_) sub_->Close();
    engine_.Close(ctx_);
  }

  // The host's next clipboard observation, of text ("" for an empty clipboard).
  base::Result<ObservationResult> Observe(std::string_view text) {
    Observation o;
    o.epoch = "e1";
    o.sequence = ++seq_;
    o.mode = seq_ == 1 ? "baseline" : "change";
    if (!text.empty()) o.lease_id = engine::testing::ImportTextLease(*engine_, ctx_, text);
    return engine_->ObserveClipboard(ctx_, o);
  }

  // Waits until a "history" event names id.
  void WaitStored(const std::string& id) {
    auto [wait, cancel] = base::WithTimeout(ctx_, kWaitMs);
    for (;;) {
      auto ev = sub_->Next(wait);
      ASSERT_TRUE(ev) << "no history event naming " << id;
      if ((*ev)->kind != event_kinds::kHistory) continue;
      for (const ObjectRef& o : (*ev)->objects) {
        if (o.id == id) {
          cancel();
          return;
        }
      }
    }
  }

  // The stored item's text, as a host retaining it reads it.
  std::string TextOf(const std::string& id) {
    auto h = engine_->RetainHistoryContent(ctx_, id);
    EXPECT_TRUE(h) << (h ? "" : ErrorOf(h.error()).Text());
    if (!h || h->content.parts.empty()) return "";
    std::string text;
    if (auto r = engine_->ReadContent(ctx_, h->lease_id, h->content.parts[0].id)) {
      auto bytes = base::ReadAll(**r, 1 << 20);
      EXPECT_TRUE(bytes);
      if (bytes) text = std::move(*bytes);
      EXPECT_TRUE((*r)->Close());
    } else {
      ADD_FAILURE() << ErrorOf(r.error()).Text();
    }
    EXPECT_TRUE(engine_->ReleaseContent(ctx_, h->lease_id));
    return text;
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<Host> host_;
  engine::testing::FixtureEngine engine_;
  std::shared_ptr<Subscription> sub_;
  uint64_t seq_ = 0;
};

TEST_F(LuaCaptureTest, CapturedTextIsTaggedAndTheActionRunsOnIt) {
  auto captured = Observe("hello world");
  ASSERT_TRUE(captured) << ErrorOf(captured.error()).Text();
  ASSERT_FALSE(captured->history_id.empty());
  WaitStored(captured->history_id);
  auto item = engine_->GetItem(ctx_, captured->history_id);
  ASSERT_TRUE(item) << ErrorOf(item.error()).Text();
  EXPECT_EQ(item->tags, Strings{"greeting"});
  EXPECT_EQ(item->origin.kind, "local_system");

  // Text without the word passes the processor untagged.
  auto other = Observe("good morning");
  ASSERT_TRUE(other) << ErrorOf(other.error()).Text();
  WaitStored(other->history_id);
  auto plain_item = engine_->GetItem(ctx_, other->history_id);
  ASSERT_TRUE(plain_item);
  EXPECT_TRUE(plain_item->tags.empty());

  ActionResult out;
  base::Status st = engine_->RunAction(
      ctx_, RunActionRequest{captured->history_id, "lua.shout/shout", "a1", false}, &out);
  ASSERT_TRUE(st) << Text(st);
  ASSERT_FALSE(out.submission.history_id.empty());
  EXPECT_FALSE(out.effect);
  auto shouted = engine_->GetItem(ctx_, out.submission.history_id);
  ASSERT_TRUE(shouted) << ErrorOf(shouted.error()).Text();
  EXPECT_EQ(shouted->origin.kind, "action");
  EXPECT_EQ(shouted->origin.plugin_id, "lua.shout");
  EXPECT_EQ(TextOf(out.submission.history_id), "HELLO WORLD");

  // The same request again is the same run.
  ActionResult again;
  ASSERT_TRUE(engine_->RunAction(
      ctx_, RunActionRequest{captured->history_id, "lua.shout/shout", "a1", false}, &again));
  EXPECT_EQ(again.submission.history_id, out.submission.history_id);
  st = engine_->RunAction(ctx_, RunActionRequest{other->history_id, "lua.shout/shout", "a1", false},
                          &again);
  EXPECT_EQ(Text(st), "conflict: this RequestID was used for a different request");

  // The engine's own plain-text action copies the stored text into a new item.
  auto copied = engine_->PreparePlainTextHistory(ctx_, "p1", out.submission.history_id);
  ASSERT_TRUE(copied) << ErrorOf(copied.error()).Text();
  EXPECT_NE(*copied, out.submission.history_id);
  EXPECT_EQ(TextOf(*copied), "HELLO WORLD");
  // Its runs are told apart by its key "builtin.text/plain" and the item, as other actions' are.
  auto copied_again = engine_->PreparePlainTextHistory(ctx_, "p1", out.submission.history_id);
  ASSERT_TRUE(copied_again) << ErrorOf(copied_again.error()).Text();
  EXPECT_EQ(*copied_again, *copied);
  const std::string conflict = "conflict: this RequestID was used for a different request";
  EXPECT_EQ(Text(engine_->PreparePlainTextHistory(ctx_, "p1", captured->history_id).error()),
            conflict);
  EXPECT_EQ(Text(engine_->PreparePlainTextHistory(ctx_, "a1", captured->history_id).error()),
            conflict);
  EXPECT_EQ(Text(engine_->RunAction(
                ctx_, RunActionRequest{out.submission.history_id, "lua.shout/shout", "p1", false},
                &again)),
            conflict);
}

TEST_F(LuaCaptureTest, ActionRequestRefusals) {
  auto captured = Observe("hello");
  ASSERT_TRUE(captured) << ErrorOf(captured.error()).Text();
  WaitStored(captured->history_id);
  const std::string id = captured->history_id;
  struct Case {
    RunActionRequest req;
    std::string want;
  } cases[] = {
      {{id, "lua.shout/shout", "", false},
       "invalid_argument: RequestID and HistoryID are required"},
      {{id, "lua.shout/shout", "obs:1", false},
       "invalid_argument: RequestID and HistoryID are required"},
      {{id, "lua.shout/shout", "recv:1", false},
       "invalid_argument: RequestID and HistoryID are required"},
      {{"", "lua.shout/shout", "r1", false},
       "invalid_argument: RequestID and HistoryID are required"},
      {{id, "lua.shout/none", "r2", false}, "not_found: no such action"},
      {{id, "lua.shout", "r3", false}, "not_found: no such action"},
      {{id, "builtin.text/plain", "r4", false}, "not_found: no such action"},
  };
  for (const Case& c : cases) {
    ActionResult out;
    EXPECT_EQ(Text(engine_->RunAction(ctx_, c.req, &out)), c.want) << c.req.request_id;
    EXPECT_TRUE(out.submission.history_id.empty());
  }
  // A refused request leaves its ID free for a valid one.
  ActionResult out;
  EXPECT_EQ(
      Text(engine_->RunAction(ctx_, RunActionRequest{id, "lua.shout/shout", "r2", false}, &out)),
      "ok");

  // A text held in the database lies nowhere on disk.
  EXPECT_EQ(Text(engine_->ResolveHistoryOpenPath(ctx_, id).error()),
            "unavailable: source file or directory is not available on disk");
  EXPECT_EQ(Text(engine_->ResolveHistoryOpenPath(ctx_, "").error()),
            "invalid_argument: HistoryID is required");
  EXPECT_EQ(ErrorOf(engine_->ResolveHistoryOpenPath(ctx_, std::string(32, '0')).error()).code,
            codes::kNotFound);

  EXPECT_EQ(Text(engine_->PreparePlainTextHistory(ctx_, "", id).error()),
            "invalid_argument: RequestID and HistoryID are required");
  EXPECT_EQ(Text(engine_->PreparePlainTextHistory(ctx_, "p1", "").error()),
            "invalid_argument: RequestID and HistoryID are required");
}

}  // namespace
}  // namespace zuvi::engine::plugins
