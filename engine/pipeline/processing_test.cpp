#include "engine/pipeline/processing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/pipeline/test_util.h"
#include "internal/luaplugin/luaplugin.h"

namespace zuvi::engine::pipeline {
namespace {

using std::chrono::milliseconds;

ProcessingContext NewContext() {
  return ProcessingContext(std::string(kCapturedEvent), std::make_shared<const Item>(), Policy{});
}

TEST(ProcessingContextTest, TagRules) {
  ProcessingContext pc = NewContext();
  EXPECT_TRUE(pc.AddTag(std::string(64, 'a')));
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(pc.AddTag("t" + std::to_string(100 + i)));
  EXPECT_TRUE(pc.AddTag("t100"));  // present: accepted with 32 tags
  auto over = pc.AddTag("extra");
  ASSERT_FALSE(over);
  EXPECT_EQ(TextOf(over.error()), "limit_exceeded: too many tags");
  // The first refusal is every later change's answer.
  auto again = pc.SetPersist(false);
  ASSERT_FALSE(again);
  EXPECT_EQ(TextOf(again.error()), "limit_exceeded: too many tags");
  EXPECT_TRUE(pc.Policy().persist);
}

TEST(ProcessingContextTest, RefusalsTable) {
  struct Case {
    std::string name;
    std::function<base::Status(ProcessingContext&)> op;
    std::string want;  // "" for success
  } cases[] = {
      {"65-byte tag", [](auto& c) { return c.AddTag(std::string(65, 'a')); },
       "invalid_argument: invalid tag"},
      {"empty tag", [](auto& c) { return c.AddTag(""); }, "invalid_argument: invalid tag"},
      {"bad utf8 tag", [](auto& c) { return c.RemoveTag("\xff"); },
       "invalid_argument: invalid tag"},
      {"remove absent", [](auto& c) { return c.RemoveTag("none"); }, ""},
      {"expire 1ms", [](auto& c) { return c.SetExpire(milliseconds(1)); }, ""},
      {"expire 1.5ms", [](auto& c) { return c.SetExpire(std::chrono::microseconds(1500)); },
       "invalid_argument: expiry must be positive whole milliseconds"},
      {"expire 0", [](auto& c) { return c.SetExpire(milliseconds(0)); },
       "invalid_argument: expiry must be positive whole milliseconds"},
      {"expire negative", [](auto& c) { return c.SetExpire(milliseconds(-5)); },
       "invalid_argument: expiry must be positive whole milliseconds"},
  };
  for (const Case& c : cases) {
    ProcessingContext pc = NewContext();
    base::Status st = c.op(pc);
    EXPECT_EQ(st ? std::string() : TextOf(st.error()), c.want) << c.name;
  }
}

// With the content as its text's source, every call reads the text from it (the item holds
// none); once the context has ended, a late call sees the item without it.
TEST(ProcessingContextTest, TextComesFromTheContentUntilTheEnd) {
  auto content = MakeContent({Rep("text/plain", "from the content")});
  auto item = std::make_shared<const Item>(DescribeItem("i", *content, {}, 0));
  ASSERT_EQ(item->text, "");
  ProcessingContext pc(std::string(kCapturedEvent), item, Policy{}, content.get());
  EXPECT_EQ(pc.Item().text, "from the content");
  EXPECT_EQ(pc.Item().type, "text");
  (void)pc.End();
  content.reset();
  EXPECT_EQ(pc.Item().text, "");
  EXPECT_EQ(pc.Item().type, "text");
}

TEST(ProcessingContextTest, EndedContextRefusesAndKeepsFirstReason) {
  ProcessingContext pc = NewContext();
  ASSERT_TRUE(pc.AddTag("b"));
  ASSERT_TRUE(pc.AddTag("a"));
  pc.SetAuditReason("");
  pc.SetAuditReason("first");
  pc.SetAuditReason("second");
  ProcessingContext::Final fin = pc.End();
  EXPECT_EQ(fin.policy.tags, (Strings{"a", "b"}));
  EXPECT_EQ(fin.audit_reason, "first");
  auto late = pc.SetSync(false);
  ASSERT_FALSE(late);
  EXPECT_EQ(TextOf(late.error()), "resource_expired: the processing context has ended");
  pc.SetAuditReason("late");
  EXPECT_EQ(pc.End().audit_reason, "first");
  EXPECT_TRUE(pc.Policy().sync);  // reads still answer
}

class StageTest : public ::testing::Test {
 protected:
  std::shared_ptr<Processor> Add(std::string id, std::string stage, FakeProcessor::Fn fn,
                                 bool block_sync = false,
                                 Strings events = {std::string(kCapturedEvent),
                                                   std::string(kReceivedEvent)}) {
    auto p = std::make_shared<Processor>();
    p->id = id;
    p->stage = stage;
    p->events = std::move(events);
    p->block_sync = block_sync;
    p->plugin = std::make_shared<FakeProcessor>(id, stage, std::move(fn));
    procs.push_back(p);
    return p;
  }
  base::Result<StageResult> Run(std::string_view event = kCapturedEvent,
                                base::Context ctx = base::Context::Background()) {
    Item item;
    item.type = "text";
    item.text = "hello";
    return RunProcessors(ctx, event, item, true, procs, tasks, nullptr);
  }

  std::vector<std::shared_ptr<Processor>> procs;
  Tasks tasks;
};

TEST_F(StageTest, NoProcessorGivesDefaults) {
  auto r = Run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->policy, (Policy{true, true, {}, 0}));
  EXPECT_FALSE(r->blocked);
  EXPECT_TRUE(r->records.empty());
}

TEST_F(StageTest, EventsSubscription) {
  Strings calls;
  Add("a.recv", "annotate",
      [&](auto&, auto&) {
        calls.push_back("recv");
        return base::Status{};
      },
      false, {std::string(kReceivedEvent)});
  ASSERT_TRUE(Run(kCapturedEvent));
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(Run(kReceivedEvent));
  EXPECT_EQ(calls, Strings{"recv"});
}

TEST_F(StageTest, ChangesTakenOverAndRecorded) {
  Add("a.one", "annotate", [](auto&, plugin::ProcessContext& pc) -> base::Status {
    ZUVI_RETURN_IF_ERROR(pc.AddTag("code"));
    ZUVI_RETURN_IF_ERROR(pc.SetSync(false));
    ZUVI_RETURN_IF_ERROR(pc.SetExpire(std::chrono::milliseconds(90'500)));
    dynamic_cast<builtinsecurity::AuditReasonSetter&>(pc).SetAuditReason("why");
    return {};
  });
  auto r = Run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->policy.tags, Strings{"code"});
  EXPECT_FALSE(r->policy.sync);
  EXPECT_FALSE(r->blocked);
  ASSERT_EQ(r->records.size(), 1u);
  const ProcessorRecord& rec = r->records[0];
  EXPECT_TRUE(rec.sync_before);
  EXPECT_FALSE(rec.sync_after);
  EXPECT_EQ(rec.expire_seconds, 90);
  EXPECT_EQ(rec.reason_code, "why");
  EXPECT_FALSE(rec.err);
}

TEST_F(StageTest, GuardFirstAndFailuresByPolicy) {
  Strings order;
  const auto note = [&](std::string name, base::Status result) {
    return [&order, name, result](auto&, plugin::ProcessContext& pc) {
      order.push_back(name);
      (void)pc.AddTag(name);
      return result;
    };
  };
  Add("a.fails", "annotate", note("fails", base::Err("boom")), true);
  Add("a.throws", "annotate", [&](auto&, auto&) -> base::Status {
    order.push_back("throws");
    throw std::runtime_error("x");
  });
  Add("a.refused", "annotate", [&](auto&, plugin::ProcessContext& pc) -> base::Status {
    order.push_back("refused");
    (void)pc.AddTag("ok");
    (void)pc.AddTag(std::string(65, 'x'));  // refused and ignored
    return {};
  });
  Add("g.guard", "guard", note("guard", {}));
  SortByStage(procs);
  auto r = Run();
  ASSERT_TRUE(r);
  EXPECT_EQ(order, (Strings{"guard", "fails", "throws", "refused"}));
  EXPECT_EQ(r->policy.tags, Strings{"guard"});  // failed processors' changes are discarded
  EXPECT_TRUE(r->blocked);
  EXPECT_FALSE(r->policy.sync);
  ASSERT_EQ(r->records.size(), 4u);
  EXPECT_FALSE(r->records[0].err);
  EXPECT_EQ(r->records[1].err->message(), "boom");
  EXPECT_FALSE(r->records[1].sync_after);
  EXPECT_EQ(r->records[2].err->message(), "processor failed");
  ASSERT_TRUE(r->records[3].err);
  EXPECT_EQ(TextOf(*r->records[3].err), "invalid_argument: invalid tag");
  EXPECT_EQ(r->records[3].expire_seconds, 0);
}

TEST_F(StageTest, LateProcessorIsCutOffAndItsChangesDiscarded) {
  // Shared: the cut-off processor goes on running after the stage, and after this test, returns.
  auto release = std::make_shared<std::atomic<bool>>(false);
  Add(
      "a.slow", "annotate",
      [release](const base::Context&, plugin::ProcessContext& pc) {
        while (!release->load()) std::this_thread::sleep_for(milliseconds(5));
        (void)pc.AddTag("late");
        return base::Status{};
      },
      true);
  Add("a.next", "annotate", [](auto&, plugin::ProcessContext& pc) { return pc.AddTag("next"); });
  auto r = Run();
  *release = true;
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 2u);
  EXPECT_TRUE(r->records[0].timed_out);
  EXPECT_EQ(CodeOf(*r->records[0].err), "timeout");
  EXPECT_EQ(r->policy.tags, Strings{"next"});
  EXPECT_FALSE(r->policy.sync);  // block_sync
}

TEST_F(StageTest, BusySlotIsMissedWithoutACall) {
  std::atomic<int> calls{0};
  base::Event entered;
  // Shared: the cut-off processor goes on running after the stage, and after this test, returns.
  auto release = std::make_shared<std::atomic<bool>>(false);
  Add("a.busy", "annotate", [&calls, &entered, release](auto&, auto&) {
    ++calls;
    entered.Set();
    while (!release->load()) std::this_thread::sleep_for(milliseconds(5));
    return base::Status{};
  });
  std::thread first([&] { (void)Run(); });
  ASSERT_TRUE(entered.Wait(base::Context::Background()));
  auto r = Run();
  *release = true;
  first.join();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0].duration_ms, kProcessorLimitMs);
  EXPECT_TRUE(r->records[0].timed_out);
  EXPECT_FALSE(r->records[0].err);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(StageTest, CallerCancelledFailsTheStage) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Add("a.cancels", "annotate", [c = cancel](auto&, auto&) {
    c();
    return base::Status{};
  });
  auto r = Run(kCapturedEvent, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(TextOf(r.error()), "cancelled: the operation was cancelled");
}

TEST_F(StageTest, LuaProcessorLoopingForeverDoesNotHoldTheItem) {
  luaplugin::Spec spec;
  spec.id = "lua.loop";
  spec.version = "1";
  spec.api_version = 1;
  spec.capabilities = {"processor"};
  spec.source =
      "local P = {id='lua.loop', version='1', api_version=1, capabilities={'processor'}}\n"
      "function P.process(c) c:add_tag('x') while true do end end\n"
      "return P\n";
  auto lua = luaplugin::New(spec);
  ASSERT_TRUE(lua) << lua.error().message();
  struct NoHost : plugin::Host {
    void Notify(const base::Context&, std::string_view) override {}
  } host;
  ASSERT_TRUE((*lua)->Init(base::Context::Background(), host, {}));
  ASSERT_TRUE((*lua)->Start(base::Context::Background()));
  auto p = std::make_shared<Processor>();
  p->id = "lua.loop";
  p->events = {std::string(kCapturedEvent)};
  p->plugin = std::shared_ptr<plugin::Processor>(dynamic_cast<plugin::Processor*>(lua->release()));
  procs.push_back(p);
  Add("a.after", "annotate", [](auto&, plugin::ProcessContext& pc) { return pc.AddTag("after"); });
  auto r = Run();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 2u);
  EXPECT_TRUE(r->records[0].err);  // stopped by its budget or its deadline, whichever comes first
  EXPECT_LE(r->records[0].duration_ms, kProcessorLimitMs + 100);
  EXPECT_EQ(r->policy.tags, Strings{"after"});
  tasks.Wait();
}

}  // namespace
}  // namespace zuvi::engine::pipeline
