#include "plugin/rpc/capability_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "plugin/rpc/message_test_util.h"
#include "plugin/rpc/test_pipes.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Outcome;

using testing::RawOf;

// A nested call from the plugin side, under the request it serves.
template <typename R = Empty>
CallResult Nested(const base::Context& ctx, const Call& call, std::string_view method,
                  base::json::Raw params, R* result = nullptr) {
  CallOptions o;
  o.method = std::string(method);
  o.parent = call.id;
  o.params = std::move(params);
  R sink;
  return call.conn->Call(ctx, result != nullptr ? result : &sink, std::move(o));
}

plugin::Item TextItem(std::string text) {
  plugin::Item it;
  it.id = "item-1";
  it.type = "text";
  it.text = std::move(text);
  it.origin.kind = "local_system";
  return it;
}

class FakeProcess final : public plugin::ProcessContext {
 public:
  std::vector<std::string> ops;
  plugin::Policy policy;
  std::string Event() const override { return "clipboard.captured"; }
  plugin::Item Item() const override { return TextItem("hello"); }
  plugin::Policy Policy() const override { return policy; }
  base::Status AddTag(std::string_view t) override { return Op("add " + std::string(t)); }
  base::Status RemoveTag(std::string_view t) override { return Op("remove " + std::string(t)); }
  base::Status SetPersist(bool p) override { return Op(p ? "persist" : "no persist"); }
  base::Status SetSync(bool s) override { return Op(s ? "sync" : "no sync"); }
  base::Status SetExpire(std::chrono::nanoseconds d) override {
    return Op("expire " + std::to_string(d.count() / 1000000));
  }

 private:
  base::Status Op(std::string op) {
    ops.push_back(std::move(op));
    return {};
  }
};

class FakeSource : public plugin::ActionSource {
 public:
  std::vector<std::pair<plugin::ActionPart, std::string>> parts;
  std::vector<plugin::ActionPart> Parts() const override {
    std::vector<plugin::ActionPart> out;
    for (const auto& [p, data] : parts) out.push_back(p);
    return out;
  }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, int64_t index) override {
    const std::string& data = parts.at(static_cast<size_t>(index)).second;
    return plugin::PartReader(std::make_unique<base::BytesReader>(std::string_view(data)));
  }
};

class FakeAction final : public plugin::ActionContext {
 public:
  std::vector<std::string> ops;
  FakeSource* source = nullptr;
  std::string Action() const override { return "upper"; }
  plugin::Item Item() const override { return TextItem("abc"); }
  base::Status SetText(std::string text) override { return Op("text " + text); }
  base::Status OpenURL(std::string_view url) override { return Op("url " + std::string(url)); }
  base::Status SetNotice(std::string_view n) override { return Op("notice " + std::string(n)); }
  base::Status ExportFile(const plugin::ExportFileSpec& x) override {
    return Op("export " + x.suggested_name);
  }
  plugin::ActionSource* Source() override { return source; }

 private:
  base::Status Op(std::string op) {
    ops.push_back(std::move(op));
    return {};
  }
};

class FakeEnrich final : public plugin::EnrichContext {
 public:
  std::optional<plugin::EnrichmentResult> result;
  std::vector<plugin::ActionPart> Parts() const override { return {}; }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, int64_t) override {
    return base::Err(MakeError(kCodeUnavailable));
  }
  std::string Trigger() const override { return "on_commit"; }
  plugin::Item Item() const override { return TextItem(""); }
  base::Status SetResult(plugin::EnrichmentResult r) override {
    result = std::move(r);
    return {};
  }
};

class CapabilityHostTest : public ::testing::Test {
 protected:
  void Start(Handler plugin_handler) {
    CapabilityHostOptions opts;
    opts.on_notice = [this](std::string_view m) { notices_.push_back(std::string(m)); };
    opts.clock = &clock_;
    caps_ = std::make_unique<CapabilityHost>(std::move(opts));
    caps_->AddHandlers(router_);
    auto [h, p] = testing::StreamPair();
    Options ho;
    ho.role = Role::kHost;
    ho.handler = router_.AsHandler();
    Options po;
    po.role = Role::kPlugin;
    po.handler = std::move(plugin_handler);
    host_ = Conn::New(h, std::move(ho));
    plugin_ = Conn::New(p, std::move(po));
  }
  void TearDown() override {
    if (host_) (void)host_->Close();
    if (plugin_) (void)plugin_->Close();
  }

  base::Context bg_ = base::Context::Background();
  base::ManualClock clock_;
  Router router_;
  std::unique_ptr<CapabilityHost> caps_;
  std::shared_ptr<Conn> host_;
  std::shared_ptr<Conn> plugin_;
  std::vector<std::string> notices_;
};

TEST_F(CapabilityHostTest, ProcessAppliesThePatchInOrder) {
  struct Case {
    const char* name;
    std::string patch;  // %G is replaced by the request's generation
    std::string want;
    std::vector<std::string> ops;
  };
  const std::vector<Case> cases = {
      {"tags replaced",
       R"({"generation":"%G","persist":false,"tags":["b","c","d"]})",
       "",
       {"remove a", "add d", "no persist"}},
      {"empty tags clear",
       R"({"generation":"%G","tags":[]})",
       "",
       {"remove a", "remove b", "remove c"}},
      {"no keys no change", R"({"generation":"%G"})", "", {}},
      {"expiry", R"({"generation":"%G","expire_after_ms":"1500"})", "", {"expire 1500"}},
      {"generation behind", R"({"generation":"0","persist":true})", "invalid_state", {}},
      {"tag twice", R"({"generation":"%G","tags":["x","x"]})", "invalid_argument", {}},
  };
  std::string text_seen;
  std::string answer;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    Process p;
    EXPECT_TRUE(DecodeValue(call.params, p));
    EXPECT_TRUE(Validate(p)) << call.params.ToJson();
    base::Result<RecvStream> rs = call.conn->Expect(ctx, call.id, *p.item.text, 1024);
    if (!rs) return base::Err(rs.error());
    text_seen = *base::ReadAll(*rs, 1024);
    std::string out = answer;
    if (size_t at = out.find("%G"); at != std::string::npos) {
      out.replace(at, 2, std::to_string(p.generation.value));
    }
    return base::json::Raw{out};
  });
  for (const Case& c : cases) {
    FakeProcess pc;
    pc.policy.tags = {"a", "b", "c"};
    answer = c.patch;
    EXPECT_EQ(Outcome(caps_->Process(bg_, *host_, pc, 5000)), c.want) << c.name;
    EXPECT_EQ(pc.ops, c.ops) << c.name;
    EXPECT_EQ(text_seen, "hello") << c.name;
  }
  EXPECT_EQ(caps_->NextGeneration(), cases.size() + 1);
  EXPECT_EQ(host_->OpenStreams(), 0u);
}

TEST_F(CapabilityHostTest, ItemCallsWaitForTheOneInFlight) {
  base::Event first_in;
  base::Event release;
  std::atomic<int> seen{0};
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    ++seen;
    first_in.Set();
    EXPECT_TRUE(release.Wait(ctx));
    Process p;
    EXPECT_TRUE(DecodeValue(call.params, p));
    Patch patch;
    patch.generation = p.generation;
    return ReplyWith(patch);
  });
  FakeProcess first;
  base::Status first_result;
  std::thread t([&] { first_result = caps_->Process(bg_, *host_, first, 5000); });
  ASSERT_TRUE(first_in.Wait(bg_));
  // While the first call is served, a second one waits for its turn until its own deadline.
  auto [ctx, cancel] = base::WithTimeout(bg_, 50);
  FakeProcess second;
  EXPECT_EQ(Outcome(caps_->Process(ctx, *host_, second, 5000)), "timeout");
  EXPECT_EQ(seen.load(), 1);
  release.Set();
  t.join();
  EXPECT_TRUE(first_result);
}

// The plugin's side of a commit_text run: opens the "action_text" stream, sends text, names it.
Reply CommitText(const base::Context& ctx, const Call& call, const std::string& text,
                 uint64_t named_size) {
  ActionRun run;
  if (!DecodeValue(call.params, run)) return base::Err(MakeError(kCodeInvalidArgument));
  base::Result<SendStream> s = call.conn->NewSend(ctx, call.id, "action_text", text.size());
  if (!s) return base::Err(s.error());
  CallResult opened = Nested(ctx, call, "stream.open", RawOf(s->desc()));
  if (!opened.status) return base::Err(opened.status.error());
  EXPECT_TRUE(s->Write(base::AsBytes(text)).second);
  EXPECT_TRUE(s->Close());
  ActionResult result;
  result.generation = run.generation;
  result.text = StreamDesc{s->desc().stream_id, named_size, "action_text"};
  return ReplyWith(result);
}

TEST_F(CapabilityHostTest, RunActionAcceptsOnlyWhatTheEffectAllows) {
  struct Case {
    const char* name;
    std::string effect;
    std::function<Reply(const base::Context&, const Call&)> plugin;
    std::string want;
    std::vector<std::string> ops;
  };
  auto result = [](auto change) {
    return [change](const base::Context&, const Call& call) -> Reply {
      ActionRun run;
      EXPECT_TRUE(DecodeValue(call.params, run));
      ActionResult r;
      r.generation = run.generation;
      change(r);
      return ReplyWith(r);
    };
  };
  const std::vector<Case> cases = {
      {"commit text",
       "",
       [](const base::Context& ctx, const Call& call) { return CommitText(ctx, call, "ABC", 3); },
       "",
       {"text ABC"}},
      {"commit text of another size",
       "",
       [](const base::Context& ctx, const Call& call) { return CommitText(ctx, call, "ABC", 4); },
       "invalid_state",
       {}},
      {"commit text without a stream", "", result([](ActionResult&) {}), "invalid_state", {}},
      {"notify",
       "notify",
       result([](ActionResult& r) {
         r.effect = "notify";
         r.notice = "done";
       }),
       "",
       {"notice done"}},
      {"notify with url",
       "notify",
       result([](ActionResult& r) {
         r.effect = "notify";
         r.notice = "done";
         r.url = "https://example.org/";
       }),
       "invalid_state",
       {}},
      {"open url",
       "open_url",
       result([](ActionResult& r) {
         r.effect = "open_url";
         r.url = "https://example.org/";
       }),
       "",
       {"url https://example.org/"}},
      {"effect differs",
       "open_url",
       result([](ActionResult& r) {
         r.effect = "notify";
         r.notice = "x";
       }),
       "invalid_state",
       {}},
      {"export",
       "export_file",
       result([](ActionResult& r) {
         r.effect = "export_file";
         r.export_file = ActionExportFile{0, "a.png", "image/png"};
       }),
       "",
       {"export a.png"}},
  };
  const std::function<Reply(const base::Context&, const Call&)>* current = nullptr;
  Start([&](const base::Context& ctx, const Call& call) { return (*current)(ctx, call); });
  for (const Case& c : cases) {
    current = &c.plugin;
    FakeAction ac;
    EXPECT_EQ(Outcome(caps_->RunAction(bg_, *host_, ac, c.effect, 5000)), c.want) << c.name;
    EXPECT_EQ(ac.ops, c.ops) << c.name;
    EXPECT_EQ(caps_->ActiveCalls(), 0u) << c.name;
  }
}

TEST_F(CapabilityHostTest, NestedStreamAndPartMethodsKeepTheirRules) {
  FakeSource source;
  source.parts = {{{"text/plain", false, "", 0}, ""}};
  for (int i = 0; i < 5; ++i) {
    source.parts.push_back({{"application/octet-stream", true, "f", 200000},
                            std::string(200000, static_cast<char>('a' + i))});
  }
  std::vector<std::string> got;
  std::string part1;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    ActionRun run;
    EXPECT_TRUE(DecodeValue(call.params, run));
    Empty none;
    auto code = [&](std::string_view method, base::json::Raw params, auto* out) {
      got.push_back(std::string(method) + " " +
                    Outcome(Nested(ctx, call, method, params, out).status));
    };
    StreamDesc d;
    code("action.open_part", RawOf(OpenActionPart{0}), &d);
    EXPECT_EQ(d, (StreamDesc{0, 0, "action_part"}));
    code("action.open_part", RawOf(OpenActionPart{0}), &d);
    code("action.open_part", RawOf(OpenActionPart{6}), &d);
    // Four parts in flight (nobody reads them yet), then a fifth.
    std::vector<StreamDesc> open(4);
    for (int i = 0; i < 4; ++i) code("action.open_part", RawOf(OpenActionPart{i + 1}), &open[i]);
    code("action.open_part", RawOf(OpenActionPart{5}), &d);
    base::Result<RecvStream> rs = call.conn->Expect(ctx, call.id, open[0], 200000);
    EXPECT_TRUE(rs);
    part1 = *base::ReadAll(*rs, 200000);
    code("action.close_part", RawOf(OpenActionPart{2}), &none);
    code("action.close_part", RawOf(OpenActionPart{5}), &none);
    code("enrich.open_part", RawOf(OpenActionPart{1}), &d);
    code("stream.open", RawOf(StreamDesc{2, 10, "enrich_asset"}), &none);
    code("stream.open", RawOf(StreamDesc{2, 10, "sync_part"}), &none);
    base::Result<SendStream> text1 = call.conn->NewSend(ctx, call.id, "action_text", 10);
    base::Result<SendStream> text2 = call.conn->NewSend(ctx, call.id, "action_text", 10);
    code("stream.open", RawOf(text1->desc()), &none);
    code("stream.open", RawOf(text2->desc()), &none);
    code("host.notify", base::json::Raw{R"({"message":"hi","extra":1})"}, &none);
    ActionResult r;
    r.generation = run.generation;
    r.effect = "notify";
    r.notice = "ok";
    return ReplyWith(r);
  });
  FakeAction ac;
  ac.source = &source;
  // The run declares notify, but an action_text stream was opened: the result is refused.
  EXPECT_EQ(Outcome(caps_->RunAction(bg_, *host_, ac, "notify", 5000)), "invalid_state");
  EXPECT_EQ(part1, source.parts[1].second);
  const std::vector<std::string> want = {
      "action.open_part ",
      "action.open_part invalid_argument",
      "action.open_part invalid_argument",
      "action.open_part ",
      "action.open_part ",
      "action.open_part ",
      "action.open_part ",
      "action.open_part resource_exhausted",
      "action.close_part ",
      "action.close_part invalid_argument",
      "enrich.open_part permission_denied",
      "stream.open permission_denied",
      "stream.open permission_denied",
      "stream.open ",
      "stream.open conflict",
      "host.notify invalid_argument",
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(caps_->ActiveCalls(), 0u);
  EXPECT_TRUE(host_->Err()) << "the connection survives";
}

TEST_F(CapabilityHostTest, NoticesAreRateLimitedAndMustBeNested) {
  std::vector<std::string> codes;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    for (int i = 0; i < 6; ++i) {
      codes.push_back(
          Outcome(Nested(ctx, call, "host.notify", RawOf(Notify{"n" + std::to_string(i)})).status));
    }
    clock_.Advance(1000);
    codes.push_back(Outcome(Nested(ctx, call, "host.notify", RawOf(Notify{"later"})).status));
    return ReplyWith(Empty{});
  });
  ASSERT_TRUE(caps_->OnEvent(bg_, *host_, plugin::Event{"app.started", "", 5}, 5000));
  EXPECT_EQ(codes, std::vector<std::string>(7, ""));
  EXPECT_EQ(notices_, (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4", "later"}));
  // Sent as a top-level request, a notice is refused.
  CallOptions o;
  o.method = "host.notify";
  o.params = RawOf(Notify{"x"});
  EXPECT_EQ(Outcome(plugin_->Call(bg_, nullptr, std::move(o)).status), "invalid_argument");
}

TEST_F(CapabilityHostTest, EnrichCollectsAssetsAndEnforcesStreamLimits) {
  std::vector<std::string> got;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    Enrich e;
    EXPECT_TRUE(DecodeValue(call.params, e));
    EXPECT_FALSE(e.item.text.has_value()) << "empty text sends no stream";
    auto open = [&](uint64_t size) {
      return Outcome(
          Nested(ctx, call, "stream.open", RawOf(StreamDesc{U64{0}, size, "enrich_asset"})).status);
    };
    got.push_back(open(262145));
    base::Result<SendStream> s = call.conn->NewSend(ctx, call.id, "enrich_asset", 3);
    EXPECT_TRUE(s);
    got.push_back(Outcome(Nested(ctx, call, "stream.open", RawOf(s->desc())).status));
    got.push_back(Outcome(Nested(ctx, call, "stream.open", RawOf(s->desc())).status));
    EXPECT_TRUE(s->Write(base::AsBytes(std::string_view("PNG"))).second);
    EXPECT_TRUE(s->Close());
    EnrichResult r;
    r.generation = e.generation;
    r.status = "ok";
    r.add_tags = {"pic"};
    EnrichAnnotation a;
    a.type = "thumb.v1";
    a.payload = base::json::Raw{R"({"w":1})"};
    a.assets = {EnrichAssetDesc{"thumb", "image/png", s->desc()}};
    r.annotations = {a};
    return ReplyWith(r);
  });
  FakeEnrich ec;
  ASSERT_TRUE(caps_->Enrich(bg_, *host_, ec, 5000));
  EXPECT_EQ(got, (std::vector<std::string>{"limit_exceeded", "", "conflict"}));
  ASSERT_TRUE(ec.result.has_value());
  ASSERT_EQ(ec.result->annotations.size(), 1u);
  ASSERT_EQ(ec.result->annotations[0].assets.size(), 1u);
  EXPECT_EQ(std::string(ec.result->annotations[0].assets[0].data.begin(),
                        ec.result->annotations[0].assets[0].data.end()),
            "PNG");
  EXPECT_EQ(ec.result->annotations[0].payload_json, R"({"w":1})");
}

TEST_F(CapabilityHostTest, The65thAssetStreamOfOneEnrichmentIsRefused) {
  std::vector<std::string> outcomes;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    // Each asset is sent completely before the next opens, so the connection's stream limit is
    // never the one that refuses.
    for (int i = 0; i < 65; ++i) {
      base::Result<SendStream> s = call.conn->NewSend(ctx, call.id, "enrich_asset", 1);
      if (!s) return base::Err(s.error());
      std::string got = Outcome(Nested(ctx, call, "stream.open", RawOf(s->desc())).status);
      if (got.empty()) {
        EXPECT_TRUE(s->Write(base::AsBytes(std::string_view("x"))).second);
        EXPECT_TRUE(s->Close());
      }
      if (outcomes.empty() || outcomes.back() != got) outcomes.push_back(got);
    }
    return base::Err(MakeError(kCodeUnavailable));
  });
  FakeEnrich ec;
  EXPECT_EQ(Outcome(caps_->Enrich(bg_, *host_, ec, 5000)), "unavailable");
  EXPECT_EQ(outcomes, (std::vector<std::string>{"", "limit_exceeded"}));
}

}  // namespace
}  // namespace zuvi::plugin::rpc
