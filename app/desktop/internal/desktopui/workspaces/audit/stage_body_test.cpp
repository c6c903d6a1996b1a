#include "app/desktop/internal/desktopui/workspaces/audit/stage_body.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/fake_service_test_util.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

TEST(AuditStageBody, TonesTriggersAndEmptyMessages) {
  auto target = [](std::string receipt, std::string status) {
    Target t;
    t.ReceiptStage = std::move(receipt);
    t.Status = std::move(status);
    return t;
  };
  EXPECT_EQ(ReceiptTone(target("remote_received", "failed")), 1);
  EXPECT_EQ(ReceiptTone(target("relay_stored", "")), 2);
  EXPECT_EQ(ReceiptTone(target("local_written", "")), 2);
  EXPECT_EQ(ReceiptTone(target("remote_discarded", "")), 3);
  EXPECT_EQ(ReceiptTone(target("", "failed")), 4);
  EXPECT_EQ(ReceiptTone(target("x", "unknown")), 3);
  EXPECT_EQ(ReceiptTone(target("", "sent")), 0);
  for (const char* o : {"ok", "delivered", "remote_received"}) EXPECT_EQ(RouteOutcomeTone(o), 1);
  for (const char* o : {"failed", "timeout", "unknown", "probe_timeout"}) {
    EXPECT_EQ(RouteOutcomeTone(o), 3) << o;
  }
  EXPECT_EQ(RouteOutcomeTone("relay_stored"), 2);

  ViewState v;
  EXPECT_EQ(TriggerLabel(v, "automatic"), "自动分发");
  EXPECT_EQ(TriggerLabel(v, "explicit"), "手动发送");
  EXPECT_EQ(TriggerLabel(v, "retry"), "手动重试");
  EXPECT_EQ(TriggerLabel(v, ""), "发送尝试");
  EXPECT_EQ(TriggerLabel(v, "cron"), "cron");
  EXPECT_EQ(StageEmptyMessage("skipped"), "已跳过该阶段。");
  EXPECT_EQ(StageEmptyMessage(""), "该阶段无本机记录。");
}

TEST(AuditStageBody, TheRouteOfATargetComesFromItsOwnSteps) {
  Attempt a;
  a.AttemptID = "att_1";
  Target t;
  t.TargetID = "dev";
  t.BackendID = "builtin.p2p";
  auto step = [](std::string type, std::string attempt, std::string target, std::string route,
                 std::string path) {
    Step s;
    s.Type = std::move(type);
    s.AttemptID = std::move(attempt);
    s.Meta = StepMeta{};
    s.Meta->TargetID = std::move(target);
    s.Meta->BackendID = "builtin.p2p";
    s.Meta->Route = std::move(route);
    s.Meta->TransportPath = std::move(path);
    return s;
  };
  std::vector<Step> steps = {
      step("sync.target_route", "att_1", "dev", "p2p", "derp"),
      step("sync.target_route", "att_2", "dev", "p2p", "direct"),      // another attempt
      step("sync.target_route", "att_1", "other", "p2p", "direct"),    // another target
      step("sync.target_route", "att_1", "dev", "p2p", "peer_relay"),  // a later route wins
      step("sync.target_route", "att_1", "dev", "relay", ""),          // no path: not counted
      step("sync.target_result", "att_1", "dev", "lan_direct", ""),    // the result ends it
      step("sync.target_route", "att_1", "dev", "p2p", "direct"),
  };
  std::vector<const Step*> ptrs;
  for (const Step& s : steps) ptrs.push_back(&s);
  EXPECT_EQ(TargetRoute(a, t, ptrs), (std::pair<std::string, std::string>{"lan_direct", ""}));
  ptrs.erase(ptrs.begin() + 5);
  EXPECT_EQ(TargetRoute(a, t, ptrs), (std::pair<std::string, std::string>{"p2p", "direct"}));
  EXPECT_EQ(TargetRoute(a, t, {}), (std::pair<std::string, std::string>{}));
}

class AuditLineageTest : public desktopui::testing::LiveFixture {};

TEST_F(AuditLineageTest, AChainOfLinksReturnsToWhereItBegan) {
  Start();
  auto service = std::make_shared<testing::FakeAuditService>();
  auto m = std::make_shared<AuditModel>(service);
  SelectTrace(m->s, "A");
  FollowLineage(v(), m, "parent");
  EXPECT_EQ(m->s.return_trace_id, "A");
  EXPECT_EQ(m->s.selected_id, "parent");
  EXPECT_TRUE(m->s.detail_loading);
  FollowLineage(v(), m, "child");
  EXPECT_EQ(m->s.return_trace_id, "A") << "later links leave the way back alone";
  EXPECT_EQ(m->s.selected_id, "child");
}

// Draws one stage body, or a bare key-value grid, in a headless window.
class AuditStageBodyView : public ::testing::Test {
 protected:
  void SetUp() override {
    host.SetView([this](gui::Ui& ui) {
      Palette p = NewPalette(kit);
      ui.Root().Children([&] {
        ui.Column("stage").Width(gui::Length::Px(500)).Gap(9).Children([&] {
          Draw d{ui, kit, v, p};
          if (!pairs.empty()) {
            KVGrid(d, pairs, compact);
            return;
          }
          std::vector<const Step*> ptrs;
          for (const Step& st : steps) ptrs.push_back(&st);
          StageBody(d, s, detail, stage, state, ptrs, compact, links);
        });
      });
    });
  }
  float Top(std::string_view key) {
    std::optional<gui::Rect> r = host.Bounds(key);
    return r ? r->y : -1;
  }

  base::ManualClock clock{1'700'000'000'000};
  desktopkit::Kit kit = desktopkit::For(false);
  ViewState v;
  WorkspaceState s;
  TraceDetail detail;
  std::string stage = "capture", state = "ok";
  std::vector<Step> steps;
  std::vector<KV> pairs;
  bool compact = false;
  StageLinks links;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{560, 900}, 1}};
};

TEST_F(AuditStageBodyView, GridTakesTwoPairsARowUnlessCompactOrAlone) {
  pairs = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  host.Frame();
  ASSERT_TRUE(host.Bounds("row-0") && host.Bounds("row-2"));
  EXPECT_FALSE(host.Bounds("row-1"));
  EXPECT_FLOAT_EQ(host.Bounds("c-0")->y, host.Bounds("c-1")->y);
  EXPECT_NEAR(host.Bounds("c-2")->w, host.Bounds("row-2")->w, 0.5f) << "the odd pair alone";
  EXPECT_LT(host.Bounds("c-0")->w, host.Bounds("row-0")->w / 2);

  compact = true;
  host.Frame();
  EXPECT_FALSE(host.Bounds("row-0"));
  EXPECT_TRUE(host.Bounds("r-0") && host.Bounds("r-2"));
  EXPECT_LT(Top("r-0"), Top("r-1"));

  compact = false;
  pairs = {{"a", "1"}};
  host.Frame();
  EXPECT_TRUE(host.Bounds("r-0")) << "one pair stands in one column";
}

TEST_F(AuditStageBodyView, ARemoteCaptureShowsItsTransferUnderTheBanner) {
  detail.Trace = testing::Trace("trc_child");
  detail.Trace.Origin = "remote";
  detail.Trace.ParentTraceID = "trc_parent";
  Step admitted;
  admitted.Seq = 1;
  admitted.Stage = "capture";
  admitted.Type = "receive.admitted";
  admitted.Meta = StepMeta{};
  admitted.Meta->ReceiveTransfer = ReceiveTransfer{.Route = "relay"};
  steps = {admitted};
  host.Frame();
  ASSERT_TRUE(host.Bounds("recv-transfer"));
  EXPECT_LT(Top("parent-banner"), Top("recv-transfer"));
  EXPECT_LT(Top("recv-transfer"), Top("recv-note"));
  ASSERT_TRUE(host.Bounds("kv"));
  EXPECT_LT(Top("parent-banner"), Top("kv"));
  EXPECT_LT(Top("kv"), Top("recv-transfer"));
  EXPECT_FALSE(host.Bounds("empty"));

  // Without an admitted step the box shows the older-record note; the attribution note stays.
  steps.clear();
  host.Frame();
  EXPECT_TRUE(host.Bounds("older"));
  EXPECT_TRUE(host.Bounds("recv-note"));

  detail.Trace.Origin = "local";
  host.Frame();
  EXPECT_FALSE(host.Bounds("recv-transfer") || host.Bounds("recv-note"));

  // A stage without steps or pairs says so in the words of its state.
  stage = "use";
  state = "skipped";
  host.Frame();
  ASSERT_TRUE(host.Bounds("empty"));
}

}  // namespace
}  // namespace zuvi::desktopui::audit
