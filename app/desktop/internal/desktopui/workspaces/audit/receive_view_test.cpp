#include "app/desktop/internal/desktopui/workspaces/audit/receive_view.h"

#include <gtest/gtest.h>

#include <set>

#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

ReceivePath Path(std::optional<int64_t> chunks, int64_t bytes, std::string transport = "",
                 std::optional<int64_t> duration = std::nullopt) {
  return ReceivePath{.Chunks = chunks,
                     .Bytes = bytes,
                     .DurationMs = duration,
                     .TransportPath = std::move(transport)};
}

ReceiveTransfer Transfer(std::string route, std::optional<ReceivePath> p2p,
                         std::optional<ReceivePath> relay, std::string mode = "") {
  return ReceiveTransfer{.Route = std::move(route),
                         .DeliveryMode = std::move(mode),
                         .P2P = std::move(p2p),
                         .Relay = std::move(relay)};
}

TEST(AuditReceiveView, ByteSharesAndDurations) {
  struct Case {
    int64_t part, total;
    std::string want;
  };
  const Case shares[] = {{0, 100, "0%"},     {5, 0, "0%"},         {-1, 10, "0%"},
                         {1, 2000, "<0.1%"}, {1999, 2000, "100%"}, {999, 1000, "99.9%"},
                         {1, 3, "33.3%"},    {2, 2, "100%"},       {1, 1000, "0.1%"}};
  for (const Case& c : shares) {
    EXPECT_EQ(ReceiveByteShare(c.part, c.total), c.want) << c.part << "/" << c.total;
  }

  ViewState v;
  EXPECT_EQ(ReceivePathDuration(v, std::nullopt), "—");
  EXPECT_EQ(ReceivePathDuration(v, Path(1, 1)), "未记录");
  EXPECT_EQ(ReceivePathDuration(v, Path(1, 1, "", 999)), "999 ms");
  EXPECT_EQ(ReceivePathDuration(v, Path(1, 1, "", 1000)), "1.00 s");
  v.language = "en";
  EXPECT_EQ(ReceivePathDuration(v, Path(1, 1)), "Not recorded");
}

TEST(AuditReceiveView, TotalsAndTheStepThatCarriesTheTransfer) {
  ReceiveTotals none = ReceiveTotalsOf(std::nullopt);
  EXPECT_FALSE(none.chunked);
  EXPECT_EQ(none.Bytes(), 0);

  ReceiveTotals zero = ReceiveTotalsOf(Transfer("relay", std::nullopt, Path(0, 10)));
  EXPECT_TRUE(zero.chunked) << "a count of 0 still means chunking was used";
  EXPECT_EQ(zero.Chunks(), 0);
  EXPECT_EQ(zero.Bytes(), 10);

  ReceiveTotals mixed = ReceiveTotalsOf(Transfer("hybrid", Path(3, 300), Path(std::nullopt, 50)));
  EXPECT_EQ(mixed.p2p_chunks, 3);
  EXPECT_EQ(mixed.relay_chunks, 0);
  EXPECT_EQ(mixed.Bytes(), 350);

  auto step = [](std::string type, std::optional<std::string> route) {
    Step s;
    s.Type = std::move(type);
    if (route) {
      s.Meta = StepMeta{};
      if (!route->empty()) s.Meta->ReceiveTransfer = Transfer(*route, std::nullopt, std::nullopt);
    }
    return s;
  };
  std::vector<Step> steps = {step("receive.admitted", std::nullopt), step("capture.read", "relay"),
                             step("receive.admitted", "p2p"), step("receive.admitted", "relay")};
  std::vector<const Step*> ptrs;
  for (const Step& s : steps) ptrs.push_back(&s);
  std::optional<ReceiveTransfer> got = ReceiveTransferOf(ptrs);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Route, "p2p") << "the first admitted step with metadata";
  steps[2] = step("receive.admitted", "");
  EXPECT_FALSE(ReceiveTransferOf(ptrs)) << "its metadata decides even without a transfer";
  EXPECT_FALSE(ReceiveTransferOf({}));
}

TEST(AuditReceiveView, RouteColoursStreamBarsAndP2PCards) {
  desktopkit::Kit kit = desktopkit::For(false);
  ViewState v;
  auto tone = [&](int n) { return AuditToneColors(kit, n).background; };
  struct Case {
    std::optional<ReceiveTransfer> t;
    gui::Color background;
    bool split;
    int card_tone;
    std::string title;
  };
  const Case cases[] = {
      {std::nullopt, tone(0), false, 1, "P2P 接收"},
      {Transfer("p2p", Path(1, 1, "derp"), std::nullopt), tone(3), false, 3,
       "P2P 接收 · DERP 中继"},
      {Transfer("p2p", Path(1, 1, "peer_relay"), std::nullopt), tone(2), false, 2,
       "P2P 接收 · 对等中继"},
      {Transfer("p2p", Path(1, 1, "unknown"), std::nullopt), tone(1), false, 1,
       "P2P 接收 · 路径未知"},
      {Transfer("p2p", std::nullopt, std::nullopt), tone(1), false, 1, "P2P 接收"},
      {Transfer("p2p", Path(1, 1, "carrier_pigeon"), std::nullopt), tone(1), false, 1, "P2P 接收"},
      {Transfer("relay", std::nullopt, Path(1, 1)), tone(2), false, 1, "P2P 接收"},
      {Transfer("lan_direct", std::nullopt, std::nullopt), tone(1), false, 1, "P2P 接收"},
      {Transfer("hybrid", Path(1, 1, "direct"), Path(1, 1)), kit.Color("status-purple-background"),
       true, 1, "P2P 接收 · UDP 直连"},
      {Transfer("satellite", std::nullopt, std::nullopt), tone(0), false, 1, "P2P 接收"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t ? c.t->Route : "none");
    RouteColors rc = ReceiveRouteColors(kit, c.t);
    EXPECT_EQ(rc.colors.background, c.background);
    EXPECT_EQ(rc.split, c.split);
    EXPECT_EQ(ReceiveP2PTone(c.t), c.card_tone);
    EXPECT_EQ(ReceiveP2PTitle(v, c.t), c.title);
  }
  EXPECT_EQ(ReceiveRouteColors(kit, cases[8].t).colors.accent, kit.Color("status-purple-text"));

  struct Bar {
    ReceiveTransfer t;
    std::string_view key;
    int tone;
  };
  const Bar bars[] = {
      {Transfer("relay", Path(std::nullopt, 1, "direct"), Path(std::nullopt, 1)),
       "普通中转流（未启用分块）", 2},
      {Transfer("p2p", Path(std::nullopt, 1, "direct"), std::nullopt),
       "P2P 直连流（UDP，未启用分块）", 1},
      {Transfer("p2p", Path(std::nullopt, 1, "peer_relay"), std::nullopt),
       "P2P 对等中继流（未启用分块）", 2},
      {Transfer("p2p", Path(std::nullopt, 1, "derp"), std::nullopt),
       "P2P 中继流（DERP，未启用分块）", 3},
      {Transfer("hybrid", std::nullopt, Path(std::nullopt, 1)), "普通 P2P 流（未启用分块）", 1},
  };
  for (const Bar& b : bars) {
    StreamBarSpec spec = ReceiveStreamBar(b.t);
    EXPECT_EQ(spec.key, b.key);
    EXPECT_EQ(spec.tone, b.tone) << b.key;
  }
}

class AuditReceiveBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.SetView([this](gui::Ui& ui) {
      Palette p = NewPalette(kit);
      ui.Root().Children([&] {
        ui.Column("stage").Width(gui::Length::Px(560)).Children([&] {
          ReceiveTransferBox(Draw{ui, kit, v, p}, transfer, narrow, "recv");
        });
      });
    });
  }
  void Show(std::optional<ReceiveTransfer> t, bool is_narrow = false) {
    transfer = std::move(t);
    narrow = is_narrow;
    host.Frame();
  }
  std::set<std::string> Texts() {
    std::set<std::string> out;
    for (const auto& n : host.Accessibility().nodes) out.insert(n.name);
    return out;
  }
  bool Has(std::string_view key) { return host.Bounds(key).has_value(); }

  base::ManualClock clock{1'700'000'000'000};
  desktopkit::Kit kit = desktopkit::For(false);
  ViewState v;
  std::optional<ReceiveTransfer> transfer;
  bool narrow = false;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{640, 700}, 1}};
};

TEST_F(AuditReceiveBoxTest, OlderRecordsAndLANDirect) {
  Show(std::nullopt);
  std::set<std::string> texts = Texts();
  EXPECT_TRUE(texts.contains("未记录")) << "the neutral pill";
  EXPECT_TRUE(texts.contains("传输路径")) << "the header's text";
  EXPECT_TRUE(texts.contains("传输路径 · 未记录"));
  EXPECT_TRUE(texts.contains("旧记录未采集传输路径与分块明细。"));
  EXPECT_TRUE(Has("dot"));
  EXPECT_FALSE(Has("delivery") || Has("body") || Has("p2p-card"));

  Show(Transfer("lan_direct", Path(std::nullopt, 10), std::nullopt, "live"));
  texts = Texts();
  EXPECT_TRUE(texts.contains("局域网直传"));
  EXPECT_TRUE(texts.contains("实时接收"));
  EXPECT_FALSE(Has("totals")) << "no totals over the local network";
  EXPECT_FALSE(Has("body") || Has("older"));
}

TEST_F(AuditReceiveBoxTest, HybridChunksOneBlockEach) {
  Show(Transfer("hybrid", Path(3, 1536, "derp", 1200), Path(2, 512, "", 80), "catchup"));
  std::set<std::string> texts = Texts();
  EXPECT_TRUE(texts.contains("P2P（DERP 中继）+ 中转"));
  EXPECT_TRUE(Has("dot-1") && Has("dot-2")) << "two dots for both paths";
  EXPECT_TRUE(texts.contains("补收"));
  EXPECT_TRUE(texts.contains("共 5 块 · 2.0 KiB"));
  EXPECT_TRUE(texts.contains("P2P 75.0% · 中转 25.0%"));
  EXPECT_TRUE(Has("p2p-2") && Has("rly-1"));
  EXPECT_FALSE(Has("p2p-3") || Has("rly-2") || Has("seg-p2p"));
  EXPECT_TRUE(Has("fill-p2p") && Has("fill-rly"));
  EXPECT_GT(host.Bounds("fill-p2p")->w, 2.5f * host.Bounds("fill-rly")->w)
      << "the ratio bar follows the bytes";
  EXPECT_TRUE(texts.contains("P2P 接收 · DERP 中继"));
  EXPECT_TRUE(texts.contains("1.20 s"));
  EXPECT_TRUE(texts.contains("80 ms"));
  EXPECT_TRUE(texts.contains("3 块"));
  // Side by side when wide, sharing the width.
  gui::Rect a = *host.Bounds("p2p-card"), b = *host.Bounds("relay-card");
  EXPECT_FLOAT_EQ(a.y, b.y);
  EXPECT_NEAR(a.w, b.w, 1);
  EXPECT_TRUE(Has("stripe"));

  Show(transfer, true);
  a = *host.Bounds("p2p-card");
  b = *host.Bounds("relay-card");
  EXPECT_GT(b.y, a.y) << "stacked when narrow";
}

TEST_F(AuditReceiveBoxTest, BlocksTurnIntoSegmentsPastTheCapacity) {
  struct Case {
    int64_t p2p, relay;
    bool narrow;
    bool grouped;
  };
  const Case cases[] = {{6, 6, false, false},
                        {7, 6, false, true},
                        {4, 4, true, false},
                        {5, 4, true, true},
                        {0, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p2p << "+" << c.relay << (c.narrow ? " narrow" : ""));
    Show(Transfer("hybrid", Path(c.p2p, 100), Path(c.relay, 100)), c.narrow);
    EXPECT_EQ(Has("seg-p2p"), c.grouped && c.p2p > 0);
    EXPECT_EQ(Has("p2p-0"), !c.grouped && c.p2p > 0);
    if (!c.grouped && c.relay > 0) {
      EXPECT_TRUE(Has("rly-" + std::to_string(c.relay - 1)));
    }
  }

  // A segment's label shows only from 18% of the chunks on; a path without chunks gets none.
  Show(Transfer("hybrid", Path(3, 100), Path(17, 100)));
  EXPECT_TRUE(Has("seg-p2p"));
  EXPECT_FALSE(Texts().contains("P2P · 3 块"));
  EXPECT_TRUE(Texts().contains("中转 · 17 块"));
  Show(Transfer("hybrid", Path(4, 100), Path(16, 100)));
  EXPECT_TRUE(Texts().contains("P2P · 4 块"));
  Show(Transfer("relay", Path(0, 0), Path(20, 100)));
  EXPECT_FALSE(Has("seg-p2p"));
  EXPECT_TRUE(Has("seg-rly"));
}

TEST_F(AuditReceiveBoxTest, MissingPathsAndBytes) {
  // Everything over the relay: one share, one fill, a faded P2P card.
  Show(Transfer("relay", std::nullopt, Path(2, 4096, "", 20)));
  std::set<std::string> texts = Texts();
  EXPECT_TRUE(texts.contains("中转 100%"));
  EXPECT_FALSE(Has("fill-p2p"));
  EXPECT_TRUE(Has("fill-rly"));
  EXPECT_TRUE(texts.contains("0 块 · 未使用"));
  EXPECT_TRUE(texts.contains("—"));
  EXPECT_TRUE(texts.contains("0%"));

  // Chunk counts without bytes: no shares and no ratio bar, nothing divided by zero.
  Show(Transfer("hybrid", Path(1, 0), Path(1, 0)));
  texts = Texts();
  EXPECT_TRUE(texts.contains("共 2 块 · 0 B"));
  EXPECT_FALSE(Has("shares") || Has("ratio"));

  // Without chunking: a stream bar with the size, and counts that do not apply.
  Show(Transfer("relay", std::nullopt, Path(std::nullopt, 2048)));
  texts = Texts();
  EXPECT_TRUE(Has("stream"));
  EXPECT_FALSE(Has("chunks"));
  EXPECT_TRUE(texts.contains("普通中转流（未启用分块）"));
  EXPECT_TRUE(texts.contains("2.0 KiB"));
  EXPECT_TRUE(texts.contains("分块不适用"));
  EXPECT_TRUE(texts.contains("未使用")) << "an absent path of an unchunked transfer";
}

TEST_F(AuditReceiveBoxTest, FollowsTheLanguageButKeepsP2P) {
  v.language = "en";
  Show(Transfer("hybrid", Path(1, 100), Path(1, 300)));
  std::set<std::string> texts = Texts();
  EXPECT_TRUE(texts.contains("P2P")) << "the P2P block";
  EXPECT_TRUE(texts.contains("Relay"));
  EXPECT_TRUE(texts.contains("P2P 25.0% · Relay 75.0%"));
  EXPECT_TRUE(texts.contains("Received over relay"));
  EXPECT_FALSE(texts.contains("中转"));
}

}  // namespace
}  // namespace zuvi::desktopui::audit
