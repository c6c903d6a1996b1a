#include "internal/luaplugin/luaplugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "internal/luaplugin/plugin_test_util.h"

namespace zuvi::luaplugin {
namespace {

using Strings = std::vector<std::string>;

class LuaPluginTest : public ::testing::Test {
 protected:
  // A plugin of DemoScript(caps_src, body) declaring caps, initialised with cfg. Its time stands
  // still, so a loaded machine never trips the per-call time limit; the step budget still ends
  // runaway calls.
  std::unique_ptr<Plugin> Loaded(const Strings& caps, const std::string& caps_src,
                                 const std::string& body, const plugin::Config& cfg = {}) {
    Spec spec = DemoSpec(caps, DemoScript(caps_src, body));
    spec.clock = &clock;
    auto p = New(spec);
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return nullptr;
    auto st = (*p)->Init(ctx, host, cfg);
    EXPECT_TRUE(st) << st.error().message();
    return std::move(*p);
  }

  base::Status Process(Plugin& p) {
    auto* proc = dynamic_cast<plugin::Processor*>(&p);
    if (proc == nullptr) return base::Err("not a processor");
    return proc->Process(ctx, pc);
  }
  base::Status Run(Plugin& p) {
    auto* actor = dynamic_cast<plugin::Actor*>(&p);
    if (actor == nullptr) return base::Err("not an actor");
    return actor->Run(ctx, ac);
  }
  base::Status OnEvent(Plugin& p, const plugin::Event& ev = {"item.deleted", "i1", 5}) {
    auto* obs = dynamic_cast<plugin::Observer*>(&p);
    if (obs == nullptr) return base::Err("not an observer");
    return obs->OnEvent(ctx, ev);
  }

  base::ManualClock clock;  // outlives every plugin a test loads
  base::Context ctx = base::Context::Background();
  RecordingHost host;
  FakeProcessContext pc;
  FakeActionContext ac;
};

std::string Text(const base::Status& st) { return st ? "ok" : st.error().message(); }
template <typename T>
std::string Text(const base::Result<T>& r) {
  return r ? "ok" : r.error().message();
}

TEST_F(LuaPluginTest, OffersExactlyTheDeclaredRoles) {
  struct Case {
    Strings caps;
    bool processor, actor, observer;
  } cases[] = {
      {{"processor"}, true, false, false},
      {{"action"}, false, true, false},
      {{"observer"}, false, false, true},
      {{"processor", "action"}, true, true, false},
      {{"observer", "processor"}, true, false, true},
      {{"action", "observer"}, false, true, true},
      {{"enricher", "observer", "action", "processor"}, true, true, true},
  };
  for (const Case& c : cases) {
    std::string caps_src;
    for (const std::string& cap : c.caps) caps_src += "'" + cap + "',";
    auto p = New(DemoSpec(c.caps, DemoScript(caps_src, "")));
    ASSERT_TRUE(p) << p.error().message();
    plugin::Plugin* base = p->get();
    EXPECT_EQ(dynamic_cast<plugin::Processor*>(base) != nullptr, c.processor) << caps_src;
    EXPECT_EQ(dynamic_cast<plugin::Actor*>(base) != nullptr, c.actor) << caps_src;
    EXPECT_EQ(dynamic_cast<plugin::Observer*>(base) != nullptr, c.observer) << caps_src;
    EXPECT_EQ(dynamic_cast<plugin::Enricher*>(base), nullptr);
    EXPECT_TRUE((*p)->LuaPlugin());
    // Capabilities are reported as declared, other strings included.
    EXPECT_EQ((*p)->Spec().capabilities, c.caps);
  }
}

TEST_F(LuaPluginTest, LoadFailures) {
  const std::string decl = "{id='demo', version='1.0', api_version=1, capabilities={'action'}";
  struct Case {
    std::string source;
    std::string want;
    const base::ErrorKind* kind;
  } cases[] = {
      {"return {", "lua plugin: callback failed", &kErrCallbackFailed},
      {"error('boom')", "lua plugin: callback failed", &kErrCallbackFailed},
      {"return 5", "lua plugin: callback failed: script must return the plugin table",
       &kErrCallbackFailed},
      {"return", "lua plugin: callback failed: script must return the plugin table",
       &kErrCallbackFailed},
      {"return {id='demo', version='2.0', api_version=1, capabilities={'action'}}",
       "lua plugin: callback failed: plugin table does not match its declaration",
       &kErrCallbackFailed},
      {"return " + decl + ", actions={{id='a', accepts={'text'}, icon=false}}}",
       "lua plugin: callback failed: bad action icon", &kErrCallbackFailed},
      {"while true do end", "lua plugin: resource exhausted", &kErrResourceExhausted},
      {"local s = string.rep('x', 2^19) for i = 1, 100 do local t = s .. i end",
       "lua plugin: resource exhausted", &kErrResourceExhausted},
      {"return " + std::string(129, '(') + "1" + std::string(129, ')'),
       "lua plugin: resource exhausted", &kErrResourceExhausted},
      {"--" + std::string(256 * 1024, 'x'), "lua plugin: resource exhausted",
       &kErrResourceExhausted},
  };
  for (const Case& c : cases) {
    auto p = New(DemoSpec({"action"}, c.source));
    ASSERT_FALSE(p) << c.source.substr(0, 60);
    EXPECT_EQ(p.error().message(), c.want) << c.source.substr(0, 60);
    EXPECT_TRUE(p.error().Is(*c.kind)) << c.source.substr(0, 60);
  }
}

TEST_F(LuaPluginTest, NeedsARole) {
  auto p = New(DemoSpec({"enricher"}, DemoScript("'enricher'", "")));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "lua plugin: needs processor, action or observer");
  EXPECT_FALSE(p.error().Is(kErrCallbackFailed));
}

TEST_F(LuaPluginTest, ReportsTheDeclarationWithTheScriptsActions) {
  Spec spec = DemoSpec({"action", "processor"},
                       DemoScript("'processor', 'action'",
                                  "P.processor_stage = 'annotate'\n"
                                  "P.actions = {{id='up', title='Upper', accepts={'text'}}}"));
  auto p = New(spec);
  ASSERT_TRUE(p) << p.error().message();
  plugin::Spec got = (*p)->Spec();
  EXPECT_EQ(got.id, "demo");
  EXPECT_EQ(got.version, "1.0");
  EXPECT_EQ(got.api_version, 1);
  EXPECT_EQ(got.capabilities, (Strings{"action", "processor"}));
  EXPECT_EQ(got.processor_stage, "");  // as declared, not defaulted
  ASSERT_EQ(got.actions.size(), 1u);
  EXPECT_EQ(got.actions[0].id, "up");
  EXPECT_EQ(got.actions[0].title, "Upper");
  EXPECT_EQ(got.settings_sha256, "");
  EXPECT_FALSE(got.enricher.has_value());

  // Not declaring "action", bad entries are never read.
  auto q = New(DemoSpec({"observer"}, DemoScript("'observer'", "P.actions = {1, 2}")));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_TRUE((*q)->Spec().actions.empty());
}

TEST_F(LuaPluginTest, LifecycleWithoutScriptFunctions) {
  auto p = New(DemoSpec({"observer"},
                        "return {id='demo', version='1.0', api_version=1, "
                        "capabilities={'observer'}}"));
  ASSERT_TRUE(p);
  EXPECT_EQ(Text((*p)->Init(ctx, host, {})), "ok");
  EXPECT_EQ(Text((*p)->Start(ctx)), "ok");
  EXPECT_EQ(Text(OnEvent(**p)), "ok");
  EXPECT_EQ(Text((*p)->Close(ctx)), "ok");
  EXPECT_EQ(Text(OnEvent(**p)), "lua plugin: unavailable until reloaded");
}

TEST_F(LuaPluginTest, LifecycleCallsTheScript) {
  auto p = Loaded({"observer"}, "'observer'",
                  "function P.start() note('start') end\n"
                  "function P.close() note('close') end\n"
                  "function P.on_event(e) note('event ' .. e.kind) end");
  ASSERT_TRUE(p);
  EXPECT_EQ(Text((*p).Start(ctx)), "ok");
  EXPECT_EQ(Text(OnEvent(*p)), "ok");
  EXPECT_EQ(Text(p->Close(ctx)), "ok");
  EXPECT_EQ(Text(p->Close(ctx)), "ok");  // the second close calls nothing
  EXPECT_EQ(host.messages, (Strings{"start", "event item.deleted", "close"}));
  EXPECT_EQ(Text(p->Start(ctx)), "lua plugin: unavailable until reloaded");
}

TEST_F(LuaPluginTest, CloseOfAPluginNeverStartedCallsNoClose) {
  auto p = Loaded({"observer"}, "'observer'", "function P.close() note('close') end");
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(p->Close(ctx)), "ok");
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(LuaPluginTest, FailingInitMakesThePluginDead) {
  auto p = New(DemoSpec({"observer"}, DemoScript("'observer'",
                                                 "function P.init(h) H = h; error('no') end\n"
                                                 "function P.close() note('close') end")));
  ASSERT_TRUE(p);
  auto st = (*p)->Init(ctx, host, {});
  EXPECT_EQ(Text(st), "lua plugin: callback failed");
  EXPECT_TRUE(st.error().Is(kErrCallbackFailed));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Text((*p)->Start(ctx)), "lua plugin: unavailable until reloaded");
    EXPECT_EQ(Text(OnEvent(**p)), "lua plugin: unavailable until reloaded");
    EXPECT_EQ(Text((*p)->Init(ctx, host, {})), "lua plugin: unavailable until reloaded");
  }
  EXPECT_EQ(Text((*p)->Close(ctx)), "ok");
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(LuaPluginTest, ConfigurationReachesInit) {
  auto list = base::json::Parse(R"([1, null, 3])");
  auto nested = base::json::Parse(R"({"on": true, "name": "x", "ratio": 0.5})");
  ASSERT_TRUE(list && nested);
  auto p = Loaded({"observer"}, "'observer'",
                  "function P.on_event() note(#CFG.list .. ' ' .. CFG.list[2] .. ' ' .. "
                  "tostring(CFG.opts.on) .. ' ' .. CFG.opts.name .. ' ' .. CFG.opts.ratio) end",
                  {{"list", *list}, {"opts", *nested}});
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(OnEvent(*p)), "ok");
  EXPECT_EQ(host.messages, (Strings{"2 3 true x 0.5"}));
}

TEST_F(LuaPluginTest, UnconvertibleConfigurationIsRefusedWithoutCallingTheScript) {
  auto p = New(
      DemoSpec({"observer"}, DemoScript("'observer'", "function P.init(h) h:notify('init') end")));
  ASSERT_TRUE(p);
  auto huge = base::json::Parse("18446744073709551615");
  auto deep = base::json::Parse(std::string(17, '[') + std::string(17, ']'));
  ASSERT_TRUE(huge && deep);
  for (const plugin::Config& cfg : {plugin::Config{{"n", *huge}}, plugin::Config{{"d", *deep}}}) {
    auto st = (*p)->Init(ctx, host, cfg);
    EXPECT_EQ(Text(st), "plugin: invalid config");
    EXPECT_TRUE(st.error().Is(plugin::kErrInvalidConfig));
  }
  EXPECT_TRUE(host.messages.empty());
  // The plugin is not dead.
  EXPECT_EQ(Text((*p)->Init(ctx, host, {})), "ok");
  EXPECT_EQ(host.messages, (Strings{"init"}));
}

TEST_F(LuaPluginTest, HostNotify) {
  auto p = Loaded({"observer"}, "'observer'",
                  "function P.on_event(e) H:notify(string.rep('a', e.at_ms)) end\n"
                  "function P.start() H:notify(42) H.notify(nil, 'plain') end");
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(p->Start(ctx)), "ok");
  EXPECT_EQ(Text(OnEvent(*p, {"k", "i", 512})), "ok");
  EXPECT_EQ(Text(OnEvent(*p, {"k", "i", 513})), "ok");
  ASSERT_EQ(host.messages.size(), 3u);
  EXPECT_EQ(host.messages[0], "42");
  EXPECT_EQ(host.messages[1], "plain");
  EXPECT_EQ(host.messages[2], std::string(512, 'a'));
}

TEST_F(LuaPluginTest, ProcessorContext) {
  pc.item.id = "i1";
  pc.item.text = "hello";
  pc.policy.tags = {"a"};
  pc.policy.expire_after = std::chrono::microseconds(1900);
  auto p = Loaded({"processor"}, "'processor'",
                  "function P.process(c)\n"
                  "  c:add_tag('b'); c:add_tag(7); c:remove_tag('a')\n"
                  "  c:set_persist(true); c:set_sync(false); c:set_expire(1.5)\n"
                  "  local ok, err = pcall(c.set_expire, c, 0)\n"
                  "  note(c.event .. ' ' .. c.item.id .. ' ' .. c.item.text .. ' ' .. "
                  "    #c.policy.tags .. c.policy.tags[1] .. ' ' .. c.policy.expire_ms .. ' ' .. "
                  "    tostring(ok) .. ' ' .. err)\n"
                  "end");
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(Process(*p)), "ok");
  EXPECT_EQ(pc.calls, (Strings{"add_tag b", "add_tag 7", "remove_tag a", "set_persist true",
                               "set_sync false", "set_expire 1ms"}));
  // The policy table is the snapshot taken before the script ran.
  EXPECT_EQ(host.messages,
            (Strings{"clipboard.captured i1 hello 1a 1 false =demo:8: context call failed"}));
}

TEST_F(LuaPluginTest, ContextFunctionFailures) {
  struct Case {
    std::string call;
    std::string want;
    Strings engine_calls;
  } cases[] = {
      {"c:set_persist('yes')", "lua plugin: callback failed", {}},
      {"c:add_tag({})", "lua plugin: callback failed", {}},
      {"c:add_tag('')", "lua plugin: callback failed", {}},
      {"c:set_expire(-5)", "lua plugin: callback failed", {}},
      // Counts whose nanoseconds overflow never reach the engine.
      {"c:set_expire(2^62)", "lua plugin: callback failed", {}},
      {"c:set_expire(-2^62)", "lua plugin: callback failed", {}},
      {"c:set_expire(1/0)", "lua plugin: callback failed", {}},
      {"c:set_expire(9223372036854)", "ok", {"set_expire 9223372036854ms"}},
      {"c:set_expire(9223372036855)", "lua plugin: callback failed", {}},
  };
  for (const Case& c : cases) {
    pc.calls.clear();
    auto p = Loaded({"processor"}, "'processor'", "function P.process(c) " + c.call + " end");
    ASSERT_TRUE(p);
    EXPECT_EQ(Text(Process(*p)), c.want) << c.call;
    EXPECT_EQ(pc.calls, c.engine_calls) << c.call;
  }
}

TEST_F(LuaPluginTest, KeptContextFunctionsFindTheirCallEnded) {
  auto p = Loaded({"processor", "action"}, "'processor', 'action'",
                  "P.actions = {{id='a1', accepts={'text'}}}\n"
                  "function P.process(c) if KEPT then KEPT:add_tag('late') end KEPT = c end\n"
                  "function P.run_action(c)\n"
                  "  if KA then\n"
                  "    KA:notify('kept notify')\n"
                  "    local ok, err = pcall(KA.set_text, KA, 'late')\n"
                  "    note(tostring(ok) .. ' ' .. err)\n"
                  "  end\n"
                  "  KA = c\n"
                  "end");
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(Run(*p)), "ok");
  EXPECT_EQ(Text(Run(*p)), "ok");
  EXPECT_TRUE(ac.calls.empty());
  EXPECT_EQ(host.messages, (Strings{"kept notify", "false =demo:10: context call failed"}));

  EXPECT_EQ(Text(Process(*p)), "ok");
  FakeProcessContext second;
  auto* proc = dynamic_cast<plugin::Processor*>(p.get());
  EXPECT_EQ(Text(proc->Process(ctx, second)), "lua plugin: callback failed");
  EXPECT_TRUE(pc.calls.empty());
  EXPECT_TRUE(second.calls.empty());
}

TEST_F(LuaPluginTest, ActionContext) {
  ac.item.text = "some text";
  struct Case {
    std::string body;
    std::string want;
    Strings engine_calls;
    Strings notes;
  } cases[] = {
      {"c:set_text(c.item.text:upper())", "ok", {"set_text SOME TEXT"}, {}},
      {"c:open_url('https://example.test/')", "ok", {"open_url https://example.test/"}, {}},
      {"c:set_notice(c.action)", "ok", {"set_notice a1"}, {}},
      {"c:set_text('x'); c:set_text('y')", "lua plugin: callback failed", {"set_text x"}, {}},
      {"c:set_text('x'); local ok = pcall(c.set_notice, c, 'y'); c:notify(tostring(ok))",
       "ok",
       {"set_text x"},
       {"false"}},
      {"c:notify(string.rep('n', 512)); c:notify(string.rep('n', 513))",
       "ok",
       {},
       {std::string(512, 'n')}},
      {"c:set_text(nil)", "lua plugin: callback failed", {}, {}},
      // A helper that keeps one result of gsub hands on that one value only.
      {"local function dashed(s) return (s:gsub('%s+', '-')) end\n"
       "local parts = {}; table.insert(parts, dashed(c.item.text))\n"
       "c:set_text(parts[1] .. select('#', dashed(c.item.text)))",
       "ok",
       {"set_text some-text1"},
       {}},
  };
  for (const Case& c : cases) {
    ac.calls.clear();
    host.messages.clear();
    auto p = Loaded({"action"}, "'action'",
                    "P.actions = {{id='a1', accepts={'text'}}}\n"
                    "function P.run_action(c) " +
                        c.body + " end");
    ASSERT_TRUE(p);
    EXPECT_EQ(Text(Run(*p)), c.want) << c.body;
    EXPECT_EQ(ac.calls, c.engine_calls) << c.body;
    EXPECT_EQ(host.messages, c.notes) << c.body;
  }
}

TEST_F(LuaPluginTest, ActionNotifyWithoutAHostDoesNothing) {
  auto p = New(DemoSpec({"action"}, DemoScript("'action'",
                                               "P.actions = {{id='a1', accepts={'text'}}}\n"
                                               "function P.run_action(c) c:notify('hi') end")));
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(Run(**p)), "ok");
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(LuaPluginTest, EventTable) {
  auto p = Loaded({"observer"}, "'observer'",
                  "function P.on_event(e)\n"
                  "  local keys = {}\n"
                  "  for k, v in pairs(e) do keys[#keys + 1] = k .. '=' .. tostring(v) end\n"
                  "  note(table.concat(keys, ' ') .. ' ' .. tostring(e.at_ms == 2^53))\n"
                  "end");
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(OnEvent(*p, {"item.deleted", "i7", int64_t{1} << 53})), "ok");
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].substr(0, 32), "kind=item.deleted item_id=i7 at_");
  EXPECT_TRUE(host.messages[0].ends_with(" true"));
}

TEST_F(LuaPluginTest, OneScriptServesEveryRole) {
  pc.item.text = "abc";
  ac.item.text = "abc";
  auto p = Loaded({"processor", "action", "observer"}, "'observer', 'action', 'processor'",
                  "P.actions = {{id='a1', title='Upper', accepts={'text'}}}\n"
                  "function P.process(c) c:add_tag('len' .. #c.item.text) end\n"
                  "function P.run_action(c) c:set_text(c.item.text:upper()) end\n"
                  "function P.on_event(e) note(e.kind .. ' ' .. e.item_id) end");
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(Process(*p)), "ok");
  EXPECT_EQ(Text(Run(*p)), "ok");
  EXPECT_EQ(Text(OnEvent(*p)), "ok");
  EXPECT_EQ(pc.calls, (Strings{"add_tag len3"}));
  EXPECT_EQ(ac.calls, (Strings{"set_text ABC"}));
  EXPECT_EQ(host.messages, (Strings{"item.deleted i1"}));
}

TEST_F(LuaPluginTest, CallsFromManyThreadsAreSerialised) {
  auto p = Loaded({"observer"}, "'observer'",
                  "local n = 0\n"
                  "function P.on_event() local m = n; for i = 1, 50 do end; n = m + 1 end\n"
                  "function P.close() note(tostring(n)) end");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Start(ctx));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) EXPECT_TRUE(OnEvent(*p));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(p->Close(ctx));
  EXPECT_EQ(host.messages, (Strings{"400"}));
}

TEST_F(LuaPluginTest, AFailingRoleCallMakesEveryRoleUnavailable) {
  auto p = Loaded({"processor", "action", "observer"}, "'processor', 'action', 'observer'",
                  "P.actions = {{id='a1', accepts={'text'}}}\n"
                  "function P.on_event() error('bad') end\n"
                  "function P.process() note('process') end");
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(Process(*p)), "ok");
  EXPECT_EQ(Text(OnEvent(*p)), "lua plugin: callback failed");
  const std::string unavailable = "lua plugin: unavailable until reloaded";
  EXPECT_EQ(Text(Process(*p)), unavailable);
  EXPECT_EQ(Text(Run(*p)), unavailable);
  EXPECT_EQ(Text(OnEvent(*p)), unavailable);
  EXPECT_EQ(Text(p->Start(ctx)), unavailable);
  EXPECT_EQ(host.messages, (Strings{"process"}));
  EXPECT_TRUE(pc.calls.empty());
}

TEST_F(LuaPluginTest, HostileCallsEndAndLeaveThePluginReloadable) {
  struct Case {
    std::string body;
    const base::ErrorKind* kind;
  } cases[] = {
      {"while true do end", &kErrResourceExhausted},
      {"while true do pcall(error, 'x') end", &kErrResourceExhausted},
      {"local t = {} for i = 1, 2^30 do t[i] = i end", &kErrResourceExhausted},
      {"local s = string.rep('x', 2^19) local t = {} for i = 1, 100 do t[i] = s .. i end",
       &kErrResourceExhausted},
      {"string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')", &kErrResourceExhausted},
      // Deep recursion ends on the call stack's size: a script error, not a budget.
      {"local function f() return f() + 1 end f()", &kErrCallbackFailed},
  };
  for (const Case& c : cases) {
    auto p = Loaded({"observer"}, "'observer'",
                    "function P.on_event() " + c.body +
                        " end\n"
                        "function P.start() note('start') end");
    ASSERT_TRUE(p);
    auto st = OnEvent(*p);
    ASSERT_FALSE(st) << c.body;
    EXPECT_TRUE(st.error().Is(*c.kind)) << c.body << ": " << st.error().message();
    EXPECT_EQ(Text(p->Start(ctx)), "lua plugin: unavailable until reloaded");
    EXPECT_EQ(Text(p->Reload(ctx, "", {})), "ok") << c.body;
    EXPECT_EQ(Text(p->Start(ctx)), "ok");
  }
}

// CPU time of the calling thread, which runs a plugin's call: unlike wall time it does not grow
// when the machine is busy with other work.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST_F(LuaPluginTest, HostileCallsEndWithinTheTimeLimit) {
  // Each call's time limit is 200 ms; the margin covers the sanitizers, not a runaway. The call's
  // own CPU time is measured, so a loaded machine does not stretch it.
  constexpr auto kBound = std::chrono::milliseconds(200 + 1800);
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      // A long needle nearly matching at every position of a long subject.
      {"local s = string.rep('a', 2^19) local n = string.rep('a', 2^18) .. 'b' "
       "for i = 1, 3 do s:find(n, 1, true) end",
       "ok"},
      {"local s = string.rep('a', 2^20) local n = string.rep('a', 2^19) .. 'b' "
       "for i = 1, 100 do s:find(n, 1, true) end",
       "lua plugin: resource exhausted"},
      {"local s = string.rep(' ', 2^16) .. '1' while true do tonumber(s) end",
       "lua plugin: resource exhausted"},
  };
  for (const Case& c : cases) {
    // The plugin's time stands still, so what ends a call is always its budget.
    base::ManualClock clock;
    Spec spec = DemoSpec({"observer"},
                         DemoScript("'observer'", "function P.on_event() " + c.body + " end"));
    spec.clock = &clock;
    auto p = New(spec);
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_TRUE((*p)->Init(ctx, host, {}));
    const std::chrono::nanoseconds start = ThreadCpuTime();
    EXPECT_EQ(Text(OnEvent(**p)), c.want) << c.body;
    EXPECT_LT(ThreadCpuTime() - start, kBound) << c.body;
  }
}

TEST_F(LuaPluginTest, MemoryKeptAcrossCallsEndsOnTheSettingsLimit) {
  const std::string keeper =
      "function P.on_event() T = T or {} T[#T + 1] = string.rep('x', 2^20 - 8) .. #T end";
  struct Case {
    int64_t limit;
    int most_calls;                               // the call that fails comes no later than this
  } cases[] = {{int64_t{8} << 20, 10}, {0, 70}};  // 0: the default, 64 MiB
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Spec spec = DemoSpec({"observer"}, DemoScript("'observer'", keeper));
    spec.memory_limit = c.limit;
    base::ManualClock clock;
    spec.clock = &clock;
    auto p = New(spec);
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_TRUE((*p)->Init(ctx, host, {}));
    int calls = 0;
    base::Status st;
    while (calls < 100 && st) {
      ++calls;
      st = OnEvent(**p);
    }
    ASSERT_FALSE(st) << "still ok after " << calls << " calls";
    EXPECT_LE(calls, c.most_calls);
    EXPECT_GT(calls, c.most_calls / 2);
    EXPECT_TRUE(st.error().Is(kErrResourceExhausted));
    EXPECT_EQ(Text(st), "lua plugin: resource exhausted: memory limit exceeded");
    // A failing plugin: unavailable until reloaded, and a reload starts it afresh.
    EXPECT_EQ(Text(OnEvent(**p)), "lua plugin: unavailable until reloaded");
    EXPECT_EQ(Text((*p)->Reload(ctx, "", {})), "ok");
    EXPECT_EQ(Text(OnEvent(**p)), "ok");
  }
}

TEST_F(LuaPluginTest, CancelledContextEndsTheCall) {
  auto p = Loaded({"observer"}, "'observer'", "function P.on_event() while true do end end");
  ASSERT_TRUE(p);
  auto [cctx, cancel] = base::WithCancel(ctx);
  cancel();
  auto* obs = dynamic_cast<plugin::Observer*>(p.get());
  auto st = obs->OnEvent(cctx, {});
  EXPECT_EQ(Text(st), "lua plugin: resource exhausted");
}

}  // namespace
}  // namespace zuvi::luaplugin
