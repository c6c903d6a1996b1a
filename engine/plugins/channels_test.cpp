// External channels end to end inside a running engine: a fake channel backend plugin pairs with
// remote groups, leaves them, receives content on them and is offered processed items; the
// engine's channel operations record, change and remove the channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "engine/audit_test_util.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/plugins/host.h"
#include "engine/plugins/test_util.h"
#include "engine/sync/sync_service.h"

namespace zuvi::engine::plugins {
namespace {

using testing::Strings;

constexpr std::string_view kBackend = "zuvi.group";

using testing::Bytes;

template <typename T>
std::string CodeAndMessage(const base::Result<T>& r) {
  if (r) return "ok";
  const Error e = ErrorOf(r.error());
  return e.code + " " + e.message;
}

plugin::Spec ChannelSpec(bool remote_revocation) {
  plugin::Spec s = testing::SpecOf(std::string(kBackend), {"sync_backend"});
  s.external_channels = true;
  s.remote_revocation = remote_revocation;
  return s;
}

class ChannelsTest : public ::testing::Test {
 protected:
  // Opens and starts an engine whose only backend is the channel plugin (or `other`).
  void Open(bool remote_revocation, std::shared_ptr<plugin::Plugin> other = nullptr) {
    plugin_ = std::make_shared<testing::ChannelPlugin>(ChannelSpec(remote_revocation));
    PluginInstance inst;
    inst.plugin = other ? other : plugin_;
    inst.config["k"] = base::json::Value::Number("1");
    HostOptions ho;
    ho.pipeline = pipeline::Pipeline::New({});
    ho.plugins = {inst};
    sync::SyncParts parts = sync::NewSync();
    ho.sync = parts.service;
    auto host = Host::New(std::move(ho));
    ASSERT_TRUE(host) << host.error().message();
    host_ = *host;
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    host_->Wire(o);
    parts.service->SetBackendSource(host_);
    o.neighbours.dispatch = std::move(parts.dispatch);
    o.neighbours.received = std::move(parts.received);
    auto audit = std::make_unique<engine::testing::RecordingAudit>();
    audit_ = audit.get();
    o.neighbours.audit = std::move(audit);
    o.settings = DefaultSettings();
    o.settings.sync.enabled = true;
    auto made = Engine::New(ctx_, std::move(o));
    ASSERT_TRUE(made) << made.error().message();
    engine_ = std::move(*made);
    ASSERT_TRUE(engine_->Start(ctx_));
    auto sub = engine_->SubscribeEvents(ctx_);
    ASSERT_TRUE(sub);
    sub_ = *sub;
  }
  void TearDown() override {
    if (sub_) sub_->Close();
    if (engine_) {
      EXPECT_TRUE(engine_->Close(ctx_));
    }
  }

  Channel Add(std::string_view context, std::string_view name = "Shared") {
    auto ch = engine_->AddChannel(
        ctx_, AddChannelRequest{std::string(kBackend), Bytes(context), std::string(name)});
    EXPECT_TRUE(ch) << CodeAndMessage(ch);
    return ch.value_or(Channel{});
  }
  // The channel objects of the change events published since the last call.
  Strings ChannelEvents() {
    auto [done, cancel] = base::WithCancel(ctx_);
    cancel();
    Strings out;
    for (;;) {
      auto ev = sub_->Next(done);
      if (!ev) return out;
      for (const ObjectRef& o : (*ev)->objects) {
        if (o.type == "channel") out.push_back((*ev)->kind + " " + o.id);
      }
    }
  }
  Strings ChannelAudit() {
    Strings out;
    for (const std::string& line : audit_->calls("RecordSystem")) {
      if (line.find(" channel.") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_;
  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<testing::ChannelPlugin> plugin_;
  std::shared_ptr<Host> host_;
  engine::testing::RecordingAudit* audit_ = nullptr;
  std::unique_ptr<Engine> engine_;
  std::shared_ptr<Subscription> sub_;
};

TEST_F(ChannelsTest, RegisteringTheSameGroupTwiceGivesOneChannel) {
  Open(false);
  const Channel first = Add("group-1", "Reported");
  const Channel again = Add("group-1", "Reported");
  EXPECT_EQ(first, again);
  ASSERT_EQ(first.id.size(), 33u);
  EXPECT_EQ(first.id.substr(0, 17), engine_->InstanceID() + "-");
  EXPECT_TRUE(std::all_of(first.id.begin() + 17, first.id.end(),
                          [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  EXPECT_EQ(first.backend_id, kBackend);
  EXPECT_EQ(first.target_kind, "group");
  EXPECT_TRUE(first.enabled);
  EXPECT_TRUE(first.auto_apply);
  EXPECT_FALSE(first.remote_revocation);
  EXPECT_EQ(first.revision, 1);
  EXPECT_EQ(DisplayName(first), "Reported");
  // The audit trail records the addition once; the change event comes both times.
  EXPECT_EQ(ChannelAudit(), (Strings{"RecordSystem channel.added  actor=" + first.id}));
  EXPECT_EQ(ChannelEvents(), (Strings{"devices " + first.id, "devices " + first.id}));

  // Channels are listed by creation time, then ID: the second one is created a moment later.
  clock_.Advance(1);
  const Channel second = Add("group-2");
  auto listed = engine_->ListChannels(ctx_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<Channel>{first, second}));
  auto got = engine_->GetChannel(ctx_, second.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, second);
  EXPECT_EQ(CodeAndMessage(engine_->GetChannel(ctx_, "nope")), "not_found no such channel");
  auto peers = engine_->ListPeers(ctx_);
  ASSERT_TRUE(peers);
  EXPECT_EQ(*peers, (std::vector<Peer>{{"channel", std::nullopt, first},
                                       {"channel", std::nullopt, second}}));
  // The record's JSON never carries the remote context.
  auto json = base::json::Marshal(first);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find("group-1"), std::string::npos);
  EXPECT_NE(json->find("\"target_kind\":\"group\""), std::string::npos);
}

TEST_F(ChannelsTest, RegistrationRefusals) {
  Open(false);
  struct Case {
    std::string backend;
    std::vector<uint8_t> context;
    std::string name;
    std::string want;
  };
  const std::string invalid = "invalid_argument invalid remote context or name";
  const Case cases[] = {
      {"zuvi.other", Bytes("g"), "", "not_found no such external-channel backend"},
      {std::string(kBackend), std::vector<uint8_t>(257, 'x'), "", invalid},
      {std::string(kBackend), {}, "", invalid},
      {std::string(kBackend), Bytes("g"), "two\nlines", invalid},
      {std::string(kBackend), std::vector<uint8_t>(256, 'x'), "", "ok"},
  };
  for (const Case& c : cases) {
    auto ch = engine_->AddChannel(ctx_, AddChannelRequest{c.backend, c.context, c.name});
    EXPECT_EQ(CodeAndMessage(ch), c.want) << c.backend << " " << c.context.size() << " " << c.name;
  }
}

TEST_F(ChannelsTest, ARemovedDefaultChannelStaysRemovedUntilAddedExplicitly) {
  Open(false);
  const AddChannelRequest req{std::string(kBackend), Bytes("default"), "Default"};
  ASSERT_TRUE(engine_->EnsureDefaultChannel(ctx_, req));
  auto listed = engine_->ListChannels(ctx_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const Channel ch = (*listed)[0];
  ASSERT_TRUE(engine_->RemoveChannel(ctx_, RemoveChannelRequest{ch.id, ch.revision}));
  // Without remote revocation the plugin is not asked to leave.
  EXPECT_TRUE(plugin_->TakeCalls().empty());
  ChannelEvents();

  ASSERT_TRUE(engine_->EnsureDefaultChannel(ctx_, req));
  listed = engine_->ListChannels(ctx_);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(ChannelEvents().empty());

  auto added = engine_->AddChannel(ctx_, req);
  ASSERT_TRUE(added);
  EXPECT_NE(added->id, ch.id);
  EXPECT_EQ(ChannelAudit(), (Strings{"RecordSystem channel.added  actor=" + ch.id,
                                     "RecordSystem channel.removed  actor=" + ch.id,
                                     "RecordSystem channel.added  actor=" + added->id}));
}

TEST_F(ChannelsTest, ChangesHoldOnlyAtTheCurrentRevision) {
  Open(false);
  Channel ch = Add("group-1", "Reported");
  ChannelEvents();

  auto renamed = engine_->RenameChannel(ctx_, RenameChannelRequest{ch.id, 1, "Mine"});
  ASSERT_TRUE(renamed) << CodeAndMessage(renamed);
  EXPECT_EQ(renamed->revision, 2);
  EXPECT_EQ(DisplayName(*renamed), "Mine");
  auto off = engine_->SetChannelEnabled(ctx_, SetChannelEnabledRequest{ch.id, 2, false});
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  auto manual = engine_->SetChannelAutoApply(ctx_, SetChannelAutoApplyRequest{ch.id, 3, false});
  ASSERT_TRUE(manual);
  EXPECT_FALSE(manual->auto_apply);
  auto on = engine_->SetChannelEnabled(ctx_, SetChannelEnabledRequest{ch.id, 4, true});
  ASSERT_TRUE(on);
  auto cleared = engine_->RenameChannel(ctx_, RenameChannelRequest{ch.id, 5, ""});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(DisplayName(*cleared), "Reported");
  EXPECT_EQ(cleared->revision, 6);
  const std::string a = "  actor=" + ch.id;
  EXPECT_EQ(
      ChannelAudit(),
      (Strings{"RecordSystem channel.added" + a, "RecordSystem channel.updated" + a,
               "RecordSystem channel.disabled" + a, "RecordSystem channel.auto_apply_disabled" + a,
               "RecordSystem channel.enabled" + a, "RecordSystem channel.updated" + a}));
  EXPECT_EQ(ChannelEvents().size(), 5u);

  const std::string stale = "conflict the channel changed; reload it";
  const std::string args = "invalid_argument ID and a non-zero ExpectedRevision are required";
  struct Case {
    std::string name;
    base::Result<Channel> got;
    std::string want;
  };
  const Case cases[] = {
      {"stale rename", engine_->RenameChannel(ctx_, {ch.id, 5, "x"}), stale},
      {"stale enable", engine_->SetChannelEnabled(ctx_, {ch.id, 1, false}), stale},
      {"stale auto-apply", engine_->SetChannelAutoApply(ctx_, {ch.id, 7, true}), stale},
      {"zero revision", engine_->SetChannelEnabled(ctx_, {ch.id, 0, false}), args},
      {"no ID", engine_->SetChannelAutoApply(ctx_, {"", 6, true}), args},
      {"unknown", engine_->RenameChannel(ctx_, {"nope", 6, "x"}), "not_found no such channel"},
      {"long name", engine_->RenameChannel(ctx_, {ch.id, 6, std::string(65, 'n')}),
       "invalid_argument name: at most 64 characters, one line"},
      {"two lines", engine_->RenameChannel(ctx_, {ch.id, 6, "a\nb"}),
       "invalid_argument name: at most 64 characters, one line"},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeAndMessage(c.got), c.want) << c.name;
  auto now = engine_->GetChannel(ctx_, ch.id);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->revision, 6);
  EXPECT_TRUE(ChannelEvents().empty());
}

TEST_F(ChannelsTest, PairingChecksTheCodeAndMapsThePluginsRefusals) {
  Open(false);
  // Refused before the plugin is called.
  for (std::string code : {"12345", "1234567", "12a456", "\uff11\uff12\uff13\uff14\uff15\uff16"}) {
    auto ch = engine_->PairChannel(ctx_, PairChannelRequest{std::string(kBackend), code});
    EXPECT_EQ(CodeAndMessage(ch), "invalid_argument channel pairing requires six ASCII digits")
        << code;
  }
  EXPECT_EQ(CodeAndMessage(engine_->PairChannel(ctx_, {"zuvi.other", "123456"})),
            "not_found no such external-channel backend");
  EXPECT_TRUE(plugin_->TakeCalls().empty());

  auto paired = engine_->PairChannel(ctx_, PairChannelRequest{std::string(kBackend), "123456"});
  ASSERT_TRUE(paired) << CodeAndMessage(paired);
  EXPECT_EQ(paired->reported_name, "Team 123456");
  EXPECT_TRUE(paired->enabled);
  // Pairing with the same group again gives the same channel.
  auto again = engine_->PairChannel(ctx_, PairChannelRequest{std::string(kBackend), "123456"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, paired->id);
  // An empty code reaches the plugin; the name it reports for it ("Team ", with a trailing
  // space) is not a valid name, so nothing is recorded.
  EXPECT_EQ(CodeAndMessage(engine_->PairChannel(ctx_, {std::string(kBackend), ""})),
            "invalid_argument invalid remote context or name");
  EXPECT_EQ(plugin_->TakeCalls(), (Strings{"pair 123456", "pair 123456", "pair "}));
  auto listed = engine_->ListChannels(ctx_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  const std::pair<std::string_view, std::string> refusals[] = {
      {"conflict", "conflict the backend already has a pairing or pairing is in progress"},
      {"unsupported", "unsupported this backend does not support channel pairing"},
      {"invalid_state", "invalid_state the backend has no pairing to resume"},
      {"invalid_argument", "invalid_argument the provider rejected channel pairing"},
      {"timeout", "unavailable channel pairing could not complete"},
  };
  for (const auto& [plugin_code, want] : refusals) {
    plugin_->FailPairing(std::string(plugin_code));
    EXPECT_EQ(CodeAndMessage(engine_->PairChannel(ctx_, {std::string(kBackend), "000000"})), want);
  }
  plugin_->FailPairing("");

  // A context that ended during the call gives its own error.
  auto [ended, cancel] = base::WithCancel(ctx_);
  cancel();
  auto cancelled = engine_->PairChannel(ended, {std::string(kBackend), "000000"});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(ErrorOf(cancelled.error()).code, codes::kCancelled);
}

TEST_F(ChannelsTest, ABackendWithoutPairingRefusesIt) {
  auto plain = std::make_shared<testing::ReceivingBackendPlugin>(ChannelSpec(false), nullptr);
  Open(false, plain);
  EXPECT_EQ(CodeAndMessage(engine_->PairChannel(ctx_, {std::string(kBackend), "123456"})),
            "unsupported this backend does not support channel pairing");
}

TEST_F(ChannelsTest, RemovalLeavesTheRemoteGroupFirst) {
  Open(true);
  const Channel ch = Add("group-1");
  EXPECT_TRUE(ch.remote_revocation);
  ChannelEvents();

  // A stale revision is refused before anything is disabled or left.
  EXPECT_EQ(CodeAndMessage(engine_->RemoveChannel(ctx_, {ch.id, 2})),
            "conflict the channel changed; reload it");
  EXPECT_TRUE(plugin_->TakeCalls().empty());

  // A failed departure keeps the channel, disabled, marked "remove_failed".
  plugin_->FailLeaving(true);
  base::Status failed = engine_->RemoveChannel(ctx_, {ch.id, ch.revision});
  ASSERT_FALSE(failed);
  EXPECT_EQ(ErrorOf(failed.error()).code, codes::kUnavailable);
  EXPECT_EQ(ErrorOf(failed.error()).message, "the backend could not leave the remote group");
  EXPECT_TRUE(ErrorOf(failed.error()).retryable);
  EXPECT_EQ(plugin_->TakeCalls(), (Strings{"leave " + ch.id}));
  auto kept = engine_->GetChannel(ctx_, ch.id);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->enabled);
  EXPECT_EQ(kept->last_error, "remove_failed");
  EXPECT_EQ(kept->revision, 2);
  EXPECT_EQ(ChannelEvents(), (Strings{"devices " + ch.id, "devices " + ch.id}));

  // Removed later: already disabled, so only the departure and the removal.
  plugin_->FailLeaving(false);
  ASSERT_TRUE(engine_->RemoveChannel(ctx_, {ch.id, kept->revision}));
  EXPECT_EQ(plugin_->TakeCalls(), (Strings{"leave " + ch.id}));
  EXPECT_EQ(CodeAndMessage(engine_->GetChannel(ctx_, ch.id)), "not_found no such channel");
  const std::string a = "  actor=" + ch.id;
  EXPECT_EQ(ChannelAudit(),
            (Strings{"RecordSystem channel.added" + a, "RecordSystem channel.disabled" + a,
                     "RecordSystem channel.removed" + a}));
  EXPECT_EQ(CodeAndMessage(engine_->RemoveChannel(ctx_, {ch.id, 3})).substr(0, 9), "not_found");
}

TEST_F(ChannelsTest, ContentArrivesOnlyOnEnabledChannels) {
  Open(false);
  const Channel ch = Add("group-1");
  ASSERT_NE(plugin_->receiver, nullptr);
  auto* resolver = dynamic_cast<plugin::ChannelResolver*>(plugin_->receiver);
  ASSERT_NE(resolver, nullptr);
  EXPECT_EQ(resolver->ResolveChannel(ctx_, Bytes("group-1")).value_or("error"), ch.id);

  const auto received = [](std::string transfer, std::string text) {
    plugin::Received r;
    r.transfer = std::move(transfer);
    r.view = "v1";
    r.parts.push_back(plugin::ReceivedPart{"text/plain", Bytes(text)});
    return r;
  };
  ASSERT_TRUE(plugin_->receiver->Receive(ctx_, ch.id, received("t1", "from the group")));
  auto held = engine_->ListReceived(ctx_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].channel_id, ch.id);
  EXPECT_TRUE((*held)[0].auto_apply);
  ASSERT_FALSE((*held)[0].history_id.empty());
  auto item = engine_->GetItem(ctx_, (*held)[0].history_id);
  ASSERT_TRUE(item) << item.error().message();

  auto off = engine_->SetChannelEnabled(ctx_, {ch.id, ch.revision, false});
  ASSERT_TRUE(off);
  EXPECT_EQ(resolver->ResolveChannel(ctx_, Bytes("group-1")).value_or("error"), "");
  base::Status refused = plugin_->receiver->Receive(ctx_, ch.id, received("t2", "not now"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(ErrorOf(refused.error()).message, "the content was declined");
  held = engine_->ListReceived(ctx_);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 1u);

  // Enabled again without auto-apply: the content is held for the user to apply.
  auto manual = engine_->SetChannelAutoApply(ctx_, {ch.id, off->revision, false});
  ASSERT_TRUE(manual);
  ASSERT_TRUE(engine_->SetChannelEnabled(ctx_, {ch.id, manual->revision, true}));
  ASSERT_TRUE(plugin_->receiver->Receive(ctx_, ch.id, received("t3", "later")));
  held = engine_->ListReceived(ctx_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ(std::count_if(held->begin(), held->end(),
                          [](const ReceivedContent& rc) { return rc.auto_apply; }),
            1);
}

TEST_F(ChannelsTest, ChannelQuestionsAreAnsweredOnlyWhileSyncRuns) {
  Open(false);
  const Channel ch = Add("group-1");
  auto* resolver = dynamic_cast<plugin::ChannelResolver*>(plugin_->receiver);
  auto* authorizer = dynamic_cast<plugin::ChannelAuthorizer*>(plugin_->receiver);
  ASSERT_NE(resolver, nullptr);
  ASSERT_NE(authorizer, nullptr);
  EXPECT_EQ(authorizer->AuthorizeChannel(ctx_, ch.id, "").value_or(false), true);
  EXPECT_EQ(authorizer->AuthorizeChannel(ctx_, ch.id, "image/png").value_or(false), true);
  ASSERT_TRUE(engine_->Stop(ctx_));
  EXPECT_EQ(authorizer->AuthorizeChannel(ctx_, ch.id, "").value_or(true), false);
  EXPECT_EQ(resolver->ResolveChannel(ctx_, Bytes("group-1")).value_or("error"), "");
}

TEST_F(ChannelsTest, ItemsAreOfferedToEnabledChannelsOnly) {
  Open(false);
  const Channel on = Add("group-1");
  const Channel off = Add("group-2");
  const Channel also_on = Add("group-3");
  ASSERT_TRUE(engine_->SetChannelEnabled(ctx_, {off.id, off.revision, false}));

  CommitRequest req;
  req.request_id = "send-1";
  req.lease_id = engine::testing::ImportTextLease(*engine_, ctx_, "to the groups");
  SubmissionResult res;
  ASSERT_TRUE(engine_->CommitContent(ctx_, req, &res));
  EXPECT_EQ(res.sync_disposition, "queued");
  // The enabled channels, in stored order.
  auto listed = engine_->ListChannels(ctx_);
  ASSERT_TRUE(listed);
  Strings enabled;
  for (const Channel& c : *listed) {
    if (c.enabled) enabled.push_back(c.id);
  }
  EXPECT_EQ(enabled.size(), 2u);
  {
    std::lock_guard lock(plugin_->mu);
    EXPECT_EQ(plugin_->offered, (std::vector<Strings>{enabled}));
  }
  auto op = engine_->GetOperation(ctx_, res.operation_id);
  ASSERT_TRUE(op) << op.error().message();
  Strings targets;
  for (const auto& t : op->targets) targets.push_back(t.target_kind + " " + t.target_id);
  std::sort(targets.begin(), targets.end());
  Strings want = {"group " + on.id, "group " + also_on.id};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(targets, want);
}

}  // namespace
}  // namespace zuvi::engine::plugins
