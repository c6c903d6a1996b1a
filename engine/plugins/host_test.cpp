// The plugin host inside a full-mode engine: loading, ordering, rollback, sync-backend bindings,
// restarts and Lua reloads.
#include "engine/plugins/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/core.h"
#include "engine/core/dir_lock.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/plugins/lua_instances.h"
#include "engine/plugins/test_util.h"
#include "engine/submit/submissions.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"

namespace zuvi::engine::plugins {
namespace {

using testing::Journal;
using testing::LuaSpec;
using testing::SpecOf;
using testing::Strings;

std::string Message(const base::Status& st) { return st ? "" : ErrorOf(st.error()).message; }
template <typename T>
std::string Message(const base::Result<T>& r) {
  return r ? "" : ErrorOf(r.error()).message;
}

std::shared_ptr<testing::ProcessorPlugin> Processor(std::string id, std::string stage, Journal* j) {
  plugin::Spec s = SpecOf(std::move(id), {"processor"});
  s.processor_stage = std::move(stage);
  return std::make_shared<testing::ProcessorPlugin>(s, j);
}

PluginInstance Inst(std::shared_ptr<plugin::Plugin> p) {
  PluginInstance i;
  i.plugin = std::move(p);
  return i;
}

// An external process instance declaring id with capabilities, whose executable path is absent.
PluginInstance AbsentProcess(const std::string& path, std::string id,
                             std::vector<std::string> capabilities) {
  PluginInstance inst;
  inst.process = PluginProcess{};
  inst.process->path = path;
  inst.process->sha256 = std::string(64, '0');
  inst.process->spec = SpecOf(std::move(id), std::move(capabilities));
  return inst;
}

class HostTest : public ::testing::Test {
 protected:
  // Builds the host and the engine over it; the engine's creation error, if any.
  base::Status Open(HostOptions ho, std::function<void(Options&)> edit = nullptr) {
    ho.pipeline = pipe_;
    auto host = Host::New(std::move(ho));
    if (!host) return base::Err(host.error());
    host_ = *host;
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    host_->Wire(o);
    if (edit) edit(o);
    auto made = Engine::New(ctx_, std::move(o));
    if (!made) return base::Err(made.error());
    engine_ = std::move(*made);
    return {};
  }
  void Close() {
    if (engine_) {
      EXPECT_TRUE(engine_->Close(ctx_));
    }
    engine_.reset();
  }
  void TearDown() override { Close(); }

  engine::testing::TempDir dir_;
  base::ManualClock clock_;
  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<pipeline::Pipeline> pipe_ = pipeline::Pipeline::New({});
  std::shared_ptr<Host> host_;
  std::unique_ptr<Engine> engine_;
  Journal journal_;
};

TEST_F(HostTest, EmptyListLoadsNothing) {
  ASSERT_TRUE(Open({}));
  EXPECT_TRUE(host_->Plugins().empty());
  EXPECT_TRUE(host_->Backends().empty());
  EXPECT_TRUE(pipe_->processors().empty());
}

TEST_F(HostTest, OrderGuardFirstAndReverseClose) {
  HostOptions ho;
  ho.plugins = {Inst(Processor("zuvi.a", "annotate", &journal_)),
                Inst(Processor("zuvi.b", "guard", &journal_)),
                Inst(Processor("zuvi.c", "", &journal_)),
                Inst(Processor("zuvi.d", "guard", &journal_))};
  ho.plugin_order = {"zuvi.b"};
  ASSERT_TRUE(Open(std::move(ho)));
  EXPECT_EQ(journal_.Take(),
            (Strings{"init zuvi.a", "start zuvi.a", "init zuvi.c", "start zuvi.c", "init zuvi.d",
                     "start zuvi.d", "init zuvi.b", "start zuvi.b"}));
  Strings stages;
  for (const auto& p : pipe_->processors()) stages.push_back(p->id);
  EXPECT_EQ(stages, (Strings{"zuvi.d", "zuvi.b", "zuvi.a", "zuvi.c"}));
  Close();
  EXPECT_EQ(journal_.Take(),
            (Strings{"close zuvi.b", "close zuvi.d", "close zuvi.c", "close zuvi.a"}));
}

TEST_F(HostTest, FailedStartRollsBackWhatWasInitialized) {
  auto bad_start = Processor("zuvi.b", "", &journal_);
  bad_start->fail_start = true;
  HostOptions ho;
  ho.plugins = {Inst(Processor("zuvi.a", "", &journal_)), Inst(bad_start),
                Inst(Processor("zuvi.c", "", &journal_))};
  base::Status st = Open(std::move(ho));
  ASSERT_FALSE(st);
  EXPECT_EQ(Message(st), "plugin \"zuvi.b\": Start failed");
  EXPECT_EQ(journal_.Take(), (Strings{"init zuvi.a", "start zuvi.a", "init zuvi.b", "start zuvi.b",
                                      "close zuvi.b", "close zuvi.a"}));
  EXPECT_TRUE(pipe_->processors().empty());
}

// A built-in plugin's failed start names its cause, which another plugin's keeps to itself.
TEST_F(HostTest, ABuiltinPluginsFailedStartNamesItsCause) {
  auto bad_start = Processor("zuvi.b", "", &journal_);
  bad_start->fail_start = true;
  PluginInstance inst = Inst(bad_start);
  inst.builtin = true;
  HostOptions ho;
  ho.plugins = {inst};
  base::Status st = Open(std::move(ho));
  ASSERT_FALSE(st);
  EXPECT_EQ(Message(st), "plugin \"zuvi.b\": Start failed: start refused");
}

TEST_F(HostTest, FailedInitIsNotClosed) {
  auto bad_init = Processor("zuvi.b", "", &journal_);
  bad_init->fail_init = true;
  HostOptions ho;
  ho.plugins = {Inst(Processor("zuvi.a", "", &journal_)), Inst(bad_init)};
  base::Status st = Open(std::move(ho));
  EXPECT_EQ(Message(st), "plugin \"zuvi.b\": Init failed");
  EXPECT_EQ(journal_.Take(),
            (Strings{"init zuvi.a", "start zuvi.a", "init zuvi.b", "close zuvi.a"}));
}

// Instances marked so that fail to start are set aside with the failure, and the engine starts
// with the others: an in-process plugin whose Init or Start fails, a channel backend whose Start
// fails (its directory is given back), and a process plugin whose executable
// is missing.
TEST_F(HostTest, InstancesThatFailToStartAreSetAsideWhenMarkedSo) {
  const auto aside = [](PluginInstance inst) {
    inst.set_aside_on_failure = true;
    return inst;
  };
  auto bad_init = Processor("zuvi.b", "", &journal_);
  bad_init->fail_init = true;
  auto bad_start = Processor("zuvi.c", "", &journal_);
  bad_start->fail_start = true;
  plugin::Spec backend_spec = SpecOf("zuvi.cloud", {"sync_backend"});
  backend_spec.external_channels = true;
  auto bad_backend = std::make_shared<testing::BackendPlugin>(backend_spec, &journal_);
  bad_backend->fail_start = true;
  PluginInstance missing = AbsentProcess(dir_.Sub("absent-plugin"), "zuvi.gone", {"processor"});
  HostOptions ho;
  ho.plugins = {Inst(Processor("zuvi.a", "", &journal_)), aside(Inst(bad_init)),
                aside(Inst(bad_start)), aside(Inst(bad_backend)), aside(missing)};
  ASSERT_TRUE(Open(std::move(ho)));

  EXPECT_EQ(journal_.Take(),
            (Strings{"init zuvi.a", "start zuvi.a", "init zuvi.b", "init zuvi.c", "start zuvi.c",
                     "close zuvi.c", "init zuvi.cloud", "start zuvi.cloud", "close zuvi.cloud"}));
  Strings processors;
  for (const auto& p : pipe_->processors()) processors.push_back(p->id);
  EXPECT_EQ(processors, Strings{"zuvi.a"});
  EXPECT_EQ(host_->Plugins().size(), 1u);
  EXPECT_EQ(host_->Instances().size(), 1u);
  EXPECT_TRUE(host_->Backends().empty());
  EXPECT_FALSE(engine_->lifecycle().HoldsInstanceLock("zuvi.cloud"));

  const auto set_aside = host_->SetAside();
  Strings ids;
  for (const auto& [id, p] : set_aside) ids.push_back(id);
  EXPECT_EQ(ids, (Strings{"zuvi.b", "zuvi.c", "zuvi.cloud", "zuvi.gone"}));
  EXPECT_EQ(set_aside.at("zuvi.b").error, "Init failed: init refused");
  EXPECT_EQ(set_aside.at("zuvi.c").error, "Start failed: start refused");
  EXPECT_EQ(set_aside.at("zuvi.cloud").error, "Start failed: start refused");
  EXPECT_EQ(set_aside.at("zuvi.b").version, "1");
  EXPECT_EQ(set_aside.at("zuvi.gone").error,
            "Init failed: pluginproc: cannot open the plugin executable");

  // Without the mark the same failure still fails the load.
  Close();
  pipe_ = pipeline::Pipeline::New({});
  HostOptions strict;
  strict.plugins = {Inst(bad_init)};
  EXPECT_EQ(Message(Open(std::move(strict))), "plugin \"zuvi.b\": Init failed");
}

TEST_F(HostTest, InstanceRefusals) {
  const auto with = [&](auto edit) {
    PluginInstance inst = Inst(Processor("zuvi.a", "", &journal_));
    edit(inst);
    return inst;
  };
  const struct {
    std::string name;
    std::vector<PluginInstance> insts;
    std::string message;
  } cases[] = {
      {"nil", {PluginInstance{}}, "nil plugin"},
      {"both",
       {with([](auto& i) { i.process = PluginProcess{}; })},
       "set Plugin or Process, not both"},
      {"on_error", {with([](auto& i) { i.on_error = "retry"; })}, "unknown on_error policy"},
      {"distinct in-process",
       {with([](auto& i) { i.id = "zuvi.other"; })},
       "plugin \"zuvi.other\": distinct instance IDs are only for external sync backend processes"},
      {"twice", {with([](auto&) {}), with([](auto&) {})}, "plugin \"zuvi.a\": listed twice"},
      {"disabled reserves its ID",
       {with([](auto& i) { i.disabled = true; }), with([](auto&) {})},
       "plugin \"zuvi.a\": listed twice"},
      {"disabled is validated",
       {Inst(std::make_shared<testing::BasePlugin>(SpecOf("zuvi.x", {"processor"}), nullptr))},
       "plugin \"zuvi.x\": capability processor does not match the implementation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions ho;
    ho.plugins = c.insts;
    if (c.name == "disabled is validated") ho.plugins[0].disabled = true;
    pipe_ = pipeline::Pipeline::New({});
    base::Status st = Open(std::move(ho));
    EXPECT_EQ(Message(st), c.message);
    EXPECT_EQ(ErrorOf(st.error()).code, codes::kInvalidArgument);
  }
}

TEST_F(HostTest, DisabledInstanceIsNeverStarted) {
  PluginInstance off = Inst(Processor("zuvi.off", "", &journal_));
  off.disabled = true;
  HostOptions ho;
  ho.plugins = {off, Inst(Processor("zuvi.on", "", &journal_))};
  ASSERT_TRUE(Open(std::move(ho)));
  EXPECT_EQ(journal_.Take(), (Strings{"init zuvi.on", "start zuvi.on"}));
  EXPECT_EQ(host_->Instances().count("zuvi.off"), 0u);
  EXPECT_EQ(host_->Instances().count("zuvi.on"), 1u);
}

TEST_F(HostTest, ReservedIDsNeedTheBuiltinMark) {
  HostOptions ho;
  ho.plugins = {Inst(Processor("builtin.classify", "", &journal_))};
  base::Status st = Open(ho);
  EXPECT_EQ(Message(st), "plugin \"builtin.classify\": builtin.classify is reserved");
  ho.plugins[0].builtin = true;
  pipe_ = pipeline::Pipeline::New({});
  EXPECT_TRUE(Open(std::move(ho)));
}

// Only the host's own export plugin gets original-image formats: its cue matches an item whose
// only image is one.
TEST_F(HostTest, OnlyTheBuiltinExportPluginSeesOriginalImages) {
  for (const bool builtin : {true, false}) {
    plugin::Spec s = SpecOf("builtin.export", {"action"});
    s.actions[0].accepts = {"image"};
    s.actions[0].placements = {"cue"};
    s.actions[0].post_actions = {"none"};
    s.actions[0].effect = "export_file";
    plugin::ActionCueSpec cue;
    cue.origins = {"explicit"};
    cue.match = plugin::ActionCueMatch{};
    cue.match->mime = {"image/tiff"};
    s.actions[0].cue = cue;
    HostOptions ho;
    ho.plugins = {Inst(std::make_shared<testing::ActionPlugin>(s, &journal_))};
    ho.plugins[0].builtin = builtin;
    pipe_ = pipeline::Pipeline::New({});
    ASSERT_TRUE(Open(std::move(ho)));
    const pipeline::CueMatchInput tiff{"explicit", "image", {}, "", 10, {"image/tiff"}};
    EXPECT_EQ(pipe_->MatchCueActions(tiff).size(), builtin ? 1u : 0u) << builtin;
    Close();
  }
}

// ---- sync backends ----

std::shared_ptr<testing::BackendPlugin> Backend(std::string id, Journal* j, bool channels = true) {
  plugin::Spec s = SpecOf(std::move(id), {"sync_backend"});
  s.external_channels = channels;
  return std::make_shared<testing::BackendPlugin>(s, j);
}

PluginInstance BackendInst(std::shared_ptr<plugin::Plugin> p, std::string_view key, int value) {
  PluginInstance i = Inst(std::move(p));
  i.config[std::string(key)] = base::json::Value::Number(std::to_string(value));
  return i;
}

class HostBackendTest : public HostTest {
 protected:
  // Adds a channel of instance to the engine's store.
  void AddChannel(std::string_view id, std::string_view instance) {
    const std::vector<uint8_t> ctx_bytes = {1, 2, 3};
    auto ch = engine_->core().storage->Db().AddChannel(id, instance, ctx_bytes, "shared");
    ASSERT_TRUE(ch) << ch.error().message();
  }
  Strings ChannelIDs() {
    auto all = engine_->core().storage->Db().Channels();
    EXPECT_TRUE(all);
    Strings ids;
    if (all) {
      for (const auto& c : *all) ids.push_back(c.ID);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(HostBackendTest, BackendsAreBoundAndGetDirectories) {
  HostOptions ho;
  ho.plugins = {BackendInst(Backend("zuvi.cloud", &journal_), "k", 1),
                BackendInst(Backend("zuvi.box", &journal_), "k", 1)};
  ASSERT_TRUE(Open(std::move(ho)));
  auto backends = host_->Backends();
  ASSERT_EQ(backends.size(), 2u);
  EXPECT_EQ(backends[0]->ID(), "zuvi.cloud");
  EXPECT_EQ(backends[0]->Kind(), "object_store");
  EXPECT_TRUE(backends[0]->Describe().external_channels);
  EXPECT_EQ(backends[0]->Describe().implementation_id, "zuvi.cloud");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("profile/plugin-data/zuvi.cloud")));
  EXPECT_TRUE(engine_->lifecycle().HoldsInstanceLock("zuvi.box"));
  // Backends are not registered with the pipeline.
  EXPECT_TRUE(pipe_->processors().empty());
}

// Sync dispatch reaches the host's backends: a committed text is handed to the plugin, whose
// registration and report become the send operation's target, and the status list names it.
TEST_F(HostBackendTest, DispatchReachesPluginBackends) {
  auto plugin = std::make_shared<testing::BackendPlugin>(
      SpecOf("zuvi.box", {"sync_backend"}), &journal_,
      [](const plugin::SyncView& view, plugin::SyncHost& h) -> base::Result<bool> {
        EXPECT_EQ(view.parts.size(), 1u);
        ZUVI_RETURN_IF_ERROR(h.Register(Strings{"repo-1"}));
        h.Report("repo-1", plugin::kSyncSent, std::nullopt);
        return true;
      });
  HostOptions ho;
  ho.plugins = {BackendInst(plugin, "k", 1)};
  ASSERT_TRUE(Open(std::move(ho), [this](Options& o) {
    sync::SyncParts parts = sync::NewSync();
    parts.service->SetBackendSource(host_);
    o.neighbours.dispatch = std::move(parts.dispatch);
    o.neighbours.received = std::move(parts.received);
    o.settings = DefaultSettings();
    o.settings.sync.enabled = true;
  }));
  ASSERT_TRUE(engine_->Start(ctx_));
  auto list = engine_->ListSyncBackends(ctx_);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0],
            (SyncBackendInfo{"zuvi.box", "zuvi.box", "object_store", false, false, "running"}));

  CommitRequest req;
  req.request_id = "send-1";
  req.lease_id = engine::testing::ImportTextLease(*engine_, ctx_, "to the repository");
  SubmissionResult res;
  ASSERT_TRUE(engine_->CommitContent(ctx_, req, &res));
  EXPECT_EQ(res.sync_disposition, "queued");
  ASSERT_FALSE(res.operation_id.empty());
  auto op = engine_->GetOperation(ctx_, res.operation_id);
  ASSERT_TRUE(op) << op.error().message();
  ASSERT_EQ(op->targets.size(), 1u);
  EXPECT_EQ(op->targets[0].backend_id, "zuvi.box");
  EXPECT_EQ(op->targets[0].target_kind, "repository");
  EXPECT_EQ(op->targets[0].target_id, "repo-1");
  EXPECT_EQ(op->targets[0].state, "sent");
  EXPECT_TRUE(op->Done());
  EXPECT_EQ(plugin->submits, 1);
}

// A channel backend is its plugin's receiver: set after Init and before Start, it finds enabled
// channels by their remote context, answers what may travel, and hands received content to
// admission, declining malformed content before it gets there.
TEST_F(HostBackendTest, ChannelBackendIsItsPluginsReceiver) {
  plugin::Spec spec = SpecOf("zuvi.cloud", {"sync_backend"});
  spec.external_channels = true;
  auto plugin = std::make_shared<testing::ReceivingBackendPlugin>(spec, &journal_);
  HostOptions ho;
  ho.plugins = {BackendInst(plugin, "k", 1)};
  sync::SyncParts parts = sync::NewSync();
  ho.sync = parts.service;
  ASSERT_TRUE(Open(std::move(ho), [&](Options& o) {
    parts.service->SetBackendSource(host_);
    o.neighbours.dispatch = std::move(parts.dispatch);
    o.neighbours.received = std::move(parts.received);
    o.settings = DefaultSettings();
    o.settings.sync.enabled = true;
  }));
  EXPECT_EQ(journal_.Take(),
            (Strings{"init zuvi.cloud", "receiver zuvi.cloud", "start zuvi.cloud"}));
  ASSERT_TRUE(engine_->Start(ctx_));
  ASSERT_NE(plugin->receiver, nullptr);
  auto* resolver = dynamic_cast<plugin::ChannelResolver*>(plugin->receiver);
  auto* authorizer = dynamic_cast<plugin::ChannelAuthorizer*>(plugin->receiver);
  ASSERT_NE(resolver, nullptr);
  ASSERT_NE(authorizer, nullptr);

  AddChannel("ch-1", "zuvi.cloud");
  const std::vector<uint8_t> remote = {1, 2, 3};
  const std::vector<uint8_t> unknown = {9};
  EXPECT_EQ(resolver->ResolveChannel(ctx_, remote).value_or("error"), "ch-1");
  EXPECT_EQ(resolver->ResolveChannel(ctx_, unknown).value_or("error"), "");
  EXPECT_EQ(authorizer->AuthorizeChannel(ctx_, "ch-1", "text/plain").value_or(false), true);
  EXPECT_EQ(authorizer->AuthorizeChannel(ctx_, "ch-1", "").value_or(false), true);
  EXPECT_EQ(authorizer->AuthorizeChannel(ctx_, "ch-2", "text/plain").value_or(true), false);

  const auto received = [](size_t parts, std::string data) {
    plugin::Received r;
    r.transfer = "t-" + std::to_string(parts) + data;
    r.view = "v1";
    for (size_t i = 0; i < parts; ++i) {
      r.parts.push_back(plugin::ReceivedPart{"text/plain", {data.begin(), data.end()}});
    }
    return r;
  };
  // Declined before admission: no parts, 17 parts, an empty part, an unknown channel.
  for (auto [channel, r] :
       {std::pair{"ch-1", received(0, "x")}, std::pair{"ch-1", received(17, "x")},
        std::pair{"ch-1", received(1, "")}, std::pair{"ch-2", received(1, "x")}}) {
    base::Status st = plugin->receiver->Receive(ctx_, channel, std::move(r));
    EXPECT_EQ(Message(st), "the content was declined");
  }
  auto none = engine_->ListReceived(ctx_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  base::Status st = plugin->receiver->Receive(ctx_, "ch-1", received(1, "from the group"));
  ASSERT_TRUE(st) << Message(st);
  auto held = engine_->ListReceived(ctx_);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_EQ(held->size(), 1u);
  ASSERT_EQ((*held)[0].content.parts.size(), 1u);
  EXPECT_EQ((*held)[0].content.parts[0].mime, "text/plain");
  EXPECT_EQ((*held)[0].content.total_size, 14);
}

TEST_F(HostBackendTest, ChangedConfigurationDropsOnlyItsInstancesChannels) {
  HostOptions first;
  first.plugins = {BackendInst(Backend("zuvi.cloud", nullptr), "k", 1),
                   BackendInst(Backend("zuvi.box", nullptr), "k", 1)};
  ASSERT_TRUE(Open(first));
  AddChannel("ch-cloud", "zuvi.cloud");
  AddChannel("ch-box", "zuvi.box");
  Close();

  // The same configuration again: nothing is dropped.
  pipe_ = pipeline::Pipeline::New({});
  ASSERT_TRUE(Open(first));
  EXPECT_EQ(ChannelIDs(), (Strings{"ch-box", "ch-cloud"}));
  Close();

  // A load that fails after the changed instance leaves the stored bindings as they were.
  auto failing = Processor("zuvi.late", "", nullptr);
  failing->fail_start = true;
  HostOptions broken;
  broken.plugins = {BackendInst(Backend("zuvi.cloud", nullptr), "k", 2),
                    BackendInst(Backend("zuvi.box", nullptr), "k", 1), Inst(failing)};
  pipe_ = pipeline::Pipeline::New({});
  ASSERT_FALSE(Open(broken));
  pipe_ = pipeline::Pipeline::New({});
  ASSERT_TRUE(Open(first));
  EXPECT_EQ(ChannelIDs(), (Strings{"ch-box", "ch-cloud"}));
  Close();

  HostOptions changed;
  changed.plugins = {BackendInst(Backend("zuvi.cloud", nullptr), "k", 2),
                     BackendInst(Backend("zuvi.box", nullptr), "k", 1)};
  pipe_ = pipeline::Pipeline::New({});
  ASSERT_TRUE(Open(changed));
  EXPECT_EQ(ChannelIDs(), (Strings{"ch-box"}));
}

TEST_F(HostBackendTest, TooManyBackends) {
  HostOptions ho;
  for (int i = 0; i < 3; ++i) {
    ho.plugins.push_back(BackendInst(Backend("zuvi.b" + std::to_string(i), &journal_), "k", i));
  }
  base::Status st = Open(std::move(ho), [](Options& o) { o.resources.max_sync_backends = 2; });
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kLimitExceeded);
  EXPECT_EQ(Message(st), "too many sync backends are enabled");
  EXPECT_EQ(journal_.Take(), (Strings{"init zuvi.b0", "start zuvi.b0", "init zuvi.b1",
                                      "start zuvi.b1", "close zuvi.b1", "close zuvi.b0"}));
}

TEST_F(HostBackendTest, UnsupportedBackendStopsTheLoad) {
  // An external process that is neither a channel backend nor the peer transport.
  PluginInstance store = AbsentProcess(dir_.Sub("absent-plugin"), "zuvi.store", {"sync_backend"});
  HostOptions ho;
  ho.plugins = {Inst(Processor("zuvi.a", "", &journal_)), store,
                Inst(Processor("zuvi.z", "", &journal_))};
  base::Status st = Open(std::move(ho));
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kUnsupported);
  EXPECT_EQ(Message(st), "sync backend plugins are not supported yet");
  EXPECT_EQ(journal_.Take(), (Strings{"init zuvi.a", "start zuvi.a", "close zuvi.a"}));
}

// The loader's own refusals of sync-backend instances, each before its plugin is started.
TEST_F(HostBackendTest, BackendInstanceRefusals) {
  // A built-in backend whose Init fails with a plugin protocol error.
  class RefusingInit final : public testing::BasePlugin, public plugin::SyncBackend {
   public:
    using BasePlugin::BasePlugin;
    base::Status Init(const base::Context&, plugin::Host&, const plugin::Config&) override {
      return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnavailable));
    }
    base::Result<bool> Submit(const base::Context&, const plugin::SyncView&,
                              plugin::SyncHost&) override {
      return false;
    }
  };
  const auto process = [&](std::string id, bool channels) {
    PluginInstance inst;
    inst.id = std::move(id);
    inst.process = PluginProcess{};
    inst.process->path = dir_.Sub("absent-plugin");
    inst.process->sha256 = std::string(64, '0');
    inst.process->spec = SpecOf("zuvi.store", {"sync_backend"});
    inst.process->spec.external_channels = channels;
    return inst;
  };
  PluginInstance with_dir = process("", true);
  with_dir.process->dir = dir_.Sub("own");
  PluginInstance builtin_distinct = process("zuvi.store.two", true);
  builtin_distinct.builtin = true;
  auto revoking = Backend("zuvi.cloud", &journal_);
  plugin::Spec revoking_spec = revoking->Spec();
  revoking_spec.remote_revocation = true;
  PluginInstance builtin_init =
      Inst(std::make_shared<RefusingInit>(SpecOf("zuvi.cloud", {"sync_backend"}), &journal_));
  builtin_init.builtin = true;
  PluginInstance plain_init = builtin_init;
  plain_init.builtin = false;
  const struct {
    std::string name;
    PluginInstance inst;
    std::string_view code;
    std::string message;
  } cases[] = {
      {"process with its own directory", with_dir, codes::kInvalidArgument,
       "plugin \"zuvi.store\": the engine owns a backend's directory"},
      {"built-in distinct instance", builtin_distinct, codes::kInvalidArgument,
       "plugin \"zuvi.store.two\": distinct instance IDs are only for external sync backend "
       "processes"},
      {"built-in prefix", process("builtin.store", true), codes::kInvalidArgument,
       "plugin \"builtin.store\": invalid instance ID"},
      {"ID outside the pattern", process("Zuvi.store", true), codes::kInvalidArgument,
       "plugin \"Zuvi.store\": invalid ID"},
      {"revocation without leaving",
       Inst(std::make_shared<testing::BackendPlugin>(revoking_spec, &journal_)),
       codes::kInvalidArgument, "plugin \"zuvi.cloud\": remote revocation needs LeaveChannel"},
      {"built-in Init error", builtin_init, codes::kInvalidArgument,
       "plugin \"zuvi.cloud\": Init failed: unavailable"},
      {"Init error", plain_init, codes::kInvalidArgument, "plugin \"zuvi.cloud\": Init failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions ho;
    ho.plugins = {c.inst};
    pipe_ = pipeline::Pipeline::New({});
    base::Status st = Open(std::move(ho));
    ASSERT_FALSE(st);
    EXPECT_EQ(ErrorOf(st.error()).code, c.code);
    EXPECT_EQ(Message(st), c.message);
  }
  EXPECT_EQ(journal_.Take(), Strings{});

  // An instance directory locked elsewhere.
  auto held = OpenInstanceDir(dir_.Sub("profile"), "zuvi.cloud");
  ASSERT_TRUE(held);
  HostOptions ho;
  ho.plugins = {Inst(Backend("zuvi.cloud", &journal_))};
  pipe_ = pipeline::Pipeline::New({});
  base::Status st = Open(std::move(ho));
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kInUse);
  EXPECT_EQ(Message(st), "the backend instance is used by another process");
  EXPECT_EQ(journal_.Take(), Strings{});
}

TEST_F(HostBackendTest, BackendClashingWithAnEngineBackend) {
  HostOptions ho;
  ho.plugins = {BackendInst(Backend("zuvi.cloud", &journal_), "k", 1)};
  base::Status st = Open(std::move(ho), [](Options& o) { o.extra_backends = {"zuvi.cloud"}; });
  EXPECT_EQ(Message(st), "plugin \"zuvi.cloud\": a sync backend with this ID already exists");
}

TEST_F(HostBackendTest, BackendAndProcessorIsOnlyABackend) {
  class Both final : public testing::BasePlugin,
                     public plugin::Processor,
                     public plugin::SyncBackend {
   public:
    using BasePlugin::BasePlugin;
    base::Status Process(const base::Context&, plugin::ProcessContext&) override { return {}; }
    base::Result<bool> Submit(const base::Context&, const plugin::SyncView&,
                              plugin::SyncHost&) override {
      return true;
    }
  };
  plugin::Spec s = SpecOf("zuvi.both", {"sync_backend", "processor"});
  HostOptions ho;
  ho.plugins = {Inst(std::make_shared<Both>(s, nullptr))};
  ASSERT_TRUE(Open(std::move(ho)));
  EXPECT_EQ(host_->Backends().size(), 1u);
  EXPECT_TRUE(pipe_->processors().empty());
}

// ---- restarts and Lua ----

TEST_F(HostTest, RestartRefusals) {
  HostOptions ho;
  ho.plugins = {Inst(Processor("zuvi.a", "", nullptr))};
  ho.lua_plugins = {LuaSpec("lua.obs", {"observer"}, "function P.on_event(c, e) end")};
  ASSERT_TRUE(Open(std::move(ho)));
  base::Status st = engine_->RestartPlugin(ctx_, "zuvi.none");
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kNotFound);
  EXPECT_EQ(Message(st), "no such plugin");
  for (std::string_view id : {"zuvi.a", "lua.obs"}) {
    st = engine_->RestartPlugin(ctx_, id);
    EXPECT_EQ(ErrorOf(st.error()).code, codes::kUnsupported);
    EXPECT_EQ(Message(st), "this plugin runs inside the host and cannot be restarted");
  }
}

TEST(LuaInstancesTest, ConstructionRefusals) {
  auto sync = LuaInstances({LuaSpec("lua.sync", {"sync_backend"}, "")});
  ASSERT_FALSE(sync);
  EXPECT_EQ(Message(sync), "plugin \"lua.sync\": Lua cannot be a sync backend");
  auto syntax = LuaInstances({LuaSpec("lua.bad", {"processor"}, "function P.process(c")});
  ASSERT_FALSE(syntax);
  EXPECT_EQ(ErrorOf(syntax.error()).code, codes::kInvalidArgument);
  EXPECT_EQ(Message(syntax), "Lua plugin lua.bad could not be loaded");
  LuaPluginSpec hungry =
      LuaSpec("lua.big", {"processor"},
              "local t = {}\nfor i = 1, 1000000 do t[i] = string.rep('x', 64) .. i end\n"
              "function P.process(c) end");
  hungry.memory_limit = 1 << 20;
  auto big = LuaInstances({hungry});
  ASSERT_FALSE(big);
  EXPECT_EQ(ErrorOf(big.error()).code, codes::kResourceExhausted);
  EXPECT_EQ(Message(big), "Lua plugin lua.big could not be loaded");
}

class LuaReloadTest : public HostTest {
 protected:
  void SetUp() override {
    HostOptions ho;
    LuaPluginSpec d = LuaSpec("lua.tagger", {"processor"},
                              "local n = 0\nlocal tag = 'none'\n"
                              "function P.init(h, cfg) tag = cfg.tag or 'none' end\n"
                              "function P.process(c) n = n + 1; c:add_tag(tag .. n) end");
    d.config["tag"] = base::json::Value::String("a");
    source_ = d.source;
    LuaPluginSpec off = LuaSpec("lua.off", {"observer"}, "function P.on_event(c, e) end");
    off.disabled = true;
    ho.lua_plugins = {d, off};
    ho.plugins = {Inst(Processor("zuvi.native", "", nullptr))};
    ASSERT_TRUE(Open(std::move(ho)));
    ASSERT_TRUE(engine_->Start(ctx_));
  }
  // The tags the processor gives a newly committed text.
  Strings Commit(std::string text) {
    CommitRequest req;
    req.request_id = "r" + std::to_string(++requests_);
    req.lease_id = engine::testing::ImportTextLease(*engine_, ctx_, text);
    SubmissionResult res;
    base::Status st = engine_->CommitContent(ctx_, req, &res);
    EXPECT_TRUE(st) << Message(st);
    auto item = engine_->GetItem(ctx_, res.history_id);
    EXPECT_TRUE(item) << Message(item);
    return item ? item->tags : Strings{};
  }
  // The tagger's script with its processor replaced.
  static std::string Tagger(std::string_view process) {
    return "local P = {id='lua.tagger', version='1', api_version=1, capabilities={'processor'}}\n" +
           std::string(process) + "\nreturn P\n";
  }
  int requests_ = 0;
  std::string source_;
};

TEST_F(LuaReloadTest, ReloadRebuildsStateAndKeepsConfiguration) {
  EXPECT_EQ(Commit("one"), Strings{"a1"});
  EXPECT_EQ(Commit("two"), Strings{"a2"});
  ASSERT_TRUE(engine_->ReloadLuaPlugin(ctx_, "lua.tagger", ""));
  EXPECT_EQ(Commit("three"), Strings{"a1"});
}

TEST_F(LuaReloadTest, BrokenScriptKeepsTheOldOne) {
  EXPECT_EQ(Commit("one"), Strings{"a1"});
  base::Status st = engine_->ReloadLuaPlugin(ctx_, "lua.tagger", "this is not lua");
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kInvalidArgument);
  EXPECT_EQ(Message(st), "the Lua plugin could not be reloaded");
  EXPECT_EQ(Commit("two"), Strings{"a2"});
}

// A reload over its limits keeps the running script; a script that failed serves again once it
// is reloaded.
TEST_F(LuaReloadTest, FailedScriptsAndReloads) {
  EXPECT_EQ(Commit("one"), Strings{"a1"});
  base::Status st = engine_->ReloadLuaPlugin(
      ctx_, "lua.tagger",
      Tagger("local t = {}\nfor i = 1, 10000000 do t[i] = string.rep('x', 64) .. i end\n"
             "function P.process(c) end"));
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kResourceExhausted);
  EXPECT_EQ(Message(st), "the Lua plugin exceeded its limits");
  EXPECT_EQ(Commit("two"), Strings{"a2"});

  ASSERT_TRUE(engine_->ReloadLuaPlugin(ctx_, "lua.tagger",
                                       Tagger("function P.process(c) error('broken') end")));
  EXPECT_EQ(Commit("three"), Strings{});
  EXPECT_EQ(Commit("four"), Strings{});  // unavailable until reloaded
  ASSERT_TRUE(engine_->ReloadLuaPlugin(ctx_, "lua.tagger", source_));
  EXPECT_EQ(Commit("five"), Strings{"a1"});
}

TEST_F(LuaReloadTest, ConfigureNeedsItsCommit) {
  PluginConfig cfg;
  cfg["tag"] = base::json::Value::String("b");
  base::Status st = engine_->ConfigureLuaPlugin(ctx_, "lua.tagger", cfg, nullptr);
  EXPECT_EQ(Message(st), "configuration commit is required");
  st = engine_->ConfigureLuaPlugin(ctx_, "lua.tagger", cfg,
                                   [] { return Fail(codes::kConflict, "config file changed"); });
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kConflict);
  EXPECT_EQ(Message(st), "config file changed");
  EXPECT_EQ(Commit("one"), Strings{"a1"});  // old script state and configuration
  int commits = 0;
  ASSERT_TRUE(engine_->ConfigureLuaPlugin(ctx_, "lua.tagger", cfg, [&]() -> base::Status {
    ++commits;
    return {};
  }));
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(Commit("two"), Strings{"b1"});
}

TEST_F(LuaReloadTest, OnlyRunningLuaPlugins) {
  base::Status st = engine_->ReloadLuaPlugin(ctx_, "zuvi.native", "");
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kUnsupported);
  EXPECT_EQ(Message(st), "this plugin is not a Lua plugin");
  for (std::string_view id : {"lua.none", "lua.off"}) {
    st = engine_->ReloadLuaPlugin(ctx_, id, "");
    EXPECT_EQ(ErrorOf(st.error()).code, codes::kNotFound) << id;
    EXPECT_EQ(Message(st), "no such plugin") << id;
  }
}

}  // namespace
}  // namespace zuvi::engine::plugins
