// The send source handed to the plugin: authorisation re-checked when the plugin asks, parts
// opened once with the grant, and progress checked and forwarded.
#include "engine/peer/send_source.h"

#include <gtest/gtest.h>

#include "engine/peer/peer_test_util.h"
#include "engine/sync/send_set.h"
#include "engine/sync/sync_test_util.h"

namespace zuvi::engine::peer {
namespace {

namespace rpc = plugin::rpc;
using sync::testing::MakeContent;
using sync::testing::TestPart;
using testing::PeerEngine;

// Records the progress forwarded to the host.
class ProgressHost final : public sync::BackendHost {
 public:
  base::Status Register(const std::vector<sync::TargetKey>&) override { return {}; }
  void Report(const sync::TargetKey&, std::string_view, const base::Error*) override {}
  void ReportReceipt(const sync::TargetKey&, std::string_view, std::string_view,
                     const base::Error*) override {}
  void ReportProgress(const sync::TargetKey&, std::string_view stage, int64_t bytes, int64_t total,
                      int64_t part, int64_t parts) override {
    stages.push_back(std::string(stage) + ":" + std::to_string(bytes) + "/" +
                     std::to_string(total) + "@" + std::to_string(part) + "/" +
                     std::to_string(parts));
  }
  void ReportRoute(const sync::TargetKey&, std::string_view) override {}
  std::vector<std::string> stages;
};

class SendSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e_.Open(ctx_, clock_, dir_.Sub("e")));
    e_.Trust("peer-x");
    s_ = e_.Connect("peer-x", "conn-1");
    ASSERT_TRUE(e_.backend->Push(ctx_));
  }
  void TearDown() override { e_.Close(ctx_); }

  // A view of content with parts, sent by hand or automatically.
  sync::BackendView View(const std::vector<TestPart>& parts, bool manual = false) {
    sync::BackendView v;
    v.set.c = MakeContent(parts);
    for (const PartRec& p : v.set.c->parts) v.set.parts.push_back(&p);
    v.set.total = v.set.c->total;
    v.set.hash = "h";
    v.manual = manual;
    v.id = "op-1";
    return v;
  }
  std::unique_ptr<PeerSendSource> Source(const sync::BackendView& v) {
    return std::make_unique<PeerSendSource>(*e_.backend, v, s_.conn, s_.token, host_,
                                            sync::TargetKey{"builtin.p2p", "device", "peer-x"});
  }
  rpc::Authorize Ask() { return rpc::Authorize{"d-1", std::string(64, 'c'), s_.conn, s_.token}; }
  std::string CodeOf(const base::Error& e) { return std::string(rpc::CodeOf(e)); }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  PeerEngine e_;
  PeerSession s_;
  std::shared_ptr<ProgressHost> host_ = std::make_shared<ProgressHost>();
};

TEST_F(SendSourceTest, AGrantOpensEachPartOnceAndForwardsProgress) {
  sync::BackendView v = View({{.data = "hello"}, {.mime = "text/html", .data = "<b>x</b>"}});
  auto src = Source(v);
  auto g = src->Authorize(ctx_, Ask());
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->grant_id.size(), 64u);
  EXPECT_EQ(g->state_revision.value, e_.backend->StateRevision());
  EXPECT_TRUE(src->Authorized());

  auto second = src->Authorize(ctx_, Ask());
  ASSERT_FALSE(second);
  EXPECT_EQ(CodeOf(second.error()), "conflict");

  auto r = src->OpenPart(ctx_, g->grant_id, 0);
  ASSERT_TRUE(r);
  auto text = base::ReadAll(**r, 100);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hello");
  for (int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{2}}) {
    auto again = src->OpenPart(ctx_, g->grant_id, bad);
    ASSERT_FALSE(again) << bad;
    EXPECT_EQ(CodeOf(again.error()), "permission_denied");
  }
  EXPECT_FALSE(src->OpenPart(ctx_, std::string(64, 'f'), 1));

  const uint64_t total = 13;
  struct Step {
    std::string stage;
    uint64_t bytes;
    uint64_t total;
    std::string code;
  };
  const Step steps[] = {
      {"sending", 5, total, ""},
      {"sending", 4, total, "conflict"},
      {"sending", 5, 12, "invalid_argument"},
      {"awaiting_receipt", 12, total, "invalid_argument"},
      {"awaiting_receipt", 13, total, ""},
      {"sending", 13, total, "conflict"},
  };
  for (const Step& s : steps) {
    base::Status st = src->ReportProgress(
        ctx_, rpc::SendProgress{g->grant_id, s.stage, s.bytes, s.total, std::nullopt});
    EXPECT_EQ(st ? "" : CodeOf(st.error()), s.code) << s.stage << " " << s.bytes;
  }
  EXPECT_EQ(host_->stages, (std::vector<std::string>{":5/13@0/2", "local_written:13/13@0/2"}));
  src->Close();
  EXPECT_FALSE(src->OpenPart(ctx_, g->grant_id, 1));
  EXPECT_TRUE(src->Authorized());
}

TEST_F(SendSourceTest, TheSessionMustStillBeTheCurrentOne) {
  sync::BackendView v = View({{.data = "hello"}});
  rpc::Authorize wrong = Ask();
  wrong.session_token = std::string(64, '0');
  auto r = Source(v)->Authorize(ctx_, wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "permission_denied");

  // A new authorisation of the binding gives the peer a new trust revision.
  auto b = e_.db().InstanceBinding("peer-x", "builtin.p2p");
  ASSERT_TRUE(e_.db().SetBindingSync(b->ID, b->Revision, true));
  r = Source(v)->Authorize(ctx_, Ask());
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "permission_denied");
}

TEST_F(SendSourceTest, SettingsAndBindingAreCheckedAtAuthorisation) {
  struct Case {
    std::string name;
    std::vector<TestPart> parts;
    std::function<void(Settings&)> settings;
    store::BindingPolicy directions;
    std::string code;
  };
  const int64_t mib = 1 << 20;
  const std::string bi = "bidirectional";
  const Case cases[] = {
      {"text allowed", {{.data = "hi"}}, nullptr, {bi, bi, bi}, ""},
      {"bmp counts as text",
       {{.mime = "image/bmp", .data = "bm"}},
       nullptr,
       {"receive_only", bi, bi},
       "sync_disabled"},
      {"png needs images",
       {{.mime = "image/png", .data = "png"}},
       nullptr,
       {"receive_only", bi, bi},
       ""},
      {"over the total",
       {{.kind = "file", .mime = "text/plain", .size = 150 * mib}},
       [](Settings& s) {
         s.limits.max_file_bytes = 0;
         s.limits.max_total_bytes = 100 * mib;
       },
       {bi, bi, bi},
       "limit_exceeded"},
      {"files over the cross-network limit",
       {{.kind = "file", .mime = "text/plain", .size = 6 * mib},
        {.kind = "file", .mime = "text/plain", .size = 6 * mib}},
       [](Settings& s) { s.sync.cross_network_file_max_bytes = 10 * mib; },
       {bi, bi, bi},
       "limit_exceeded"},
      {"sync paused",
       {{.data = "hi"}},
       [](Settings& s) { s.sync.enabled = false; },
       {bi, bi, bi},
       "sync_disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(e_.UpdateSettings(ctx_, [&](Settings& s) {
      s.sync.enabled = true;
      s.sync.files = true;
      s.sync.cross_network_file_max_bytes = 100 << 20;
      s.limits.max_file_bytes = int64_t{1} << 32;
      s.limits.max_total_bytes = int64_t{1} << 32;
      if (c.settings) c.settings(s);
    }));
    auto b = e_.db().InstanceBinding("peer-x", "builtin.p2p");
    ASSERT_TRUE(e_.db().SetBindingPolicy(b->ID, b->Revision, c.directions));
    sync::BackendView v = View(c.parts);
    auto r = Source(v)->Authorize(ctx_, Ask());
    EXPECT_EQ(r ? "" : CodeOf(r.error()), c.code);
  }
}

TEST_F(SendSourceTest, ABindingWithSyncOffRefuses) {
  auto b = e_.db().InstanceBinding("peer-x", "builtin.p2p");
  ASSERT_TRUE(e_.db().SetBindingSync(b->ID, b->Revision, false));
  // The switch raised the trust revision; the session follows it.
  s_ = e_.Connect("peer-x", "conn-2");
  sync::BackendView v = View({{.data = "hello"}});
  auto r = Source(v)->Authorize(ctx_, Ask());
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "sync_disabled");
}

}  // namespace
}  // namespace zuvi::engine::peer
