#include "app/desktop/internal/cue/pill.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/desktop/internal/cue/placement.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/headless_host.h"

namespace zuvi::cue {
namespace {

api::CueSlot SlotWith(std::vector<std::string> titles, std::string id = "c1") {
  api::CueSlot s;
  s.cue_id = std::move(id);
  s.history_id = "h1";
  int i = 0;
  const char* icons[] = {"globe", "copy", "qr", "mail"};
  for (std::string& t : titles) {
    s.actions.push_back({"k" + std::to_string(i), "plugin", "p", std::move(t), icons[i % 4]});
    ++i;
  }
  s.expires_at_ms = 1;
  return s;
}

ReceiveSnapshot Receiving(float fraction) {
  ReceiveSnapshot s;
  s.operation_id = "op1";
  s.phase = ReceivePhase::kReceiving;
  s.peer_name = "MacBook";
  s.content_kind = "file";
  s.file_count = 1;
  s.total_bytes = 8 * 1048576;
  s.bytes_received = static_cast<int64_t>(fraction * s.total_bytes);
  s.fraction = fraction;
  return s;
}

struct Calls {
  std::vector<std::pair<std::string, std::string>> triggered;
  std::vector<std::string> dismissed, cancelled;
  std::vector<bool> hovers;
  std::vector<std::string> layouts;
};

// The pill in a transparent window the size the cue window gives it.
class PillTest : public ::testing::Test {
 protected:
  void Show(const PillState& state, bool dark = false) {
    state_ = state;
    gui::WindowDesc desc;
    const WindowSize size = CueWindowSize(EstimatePillWidth(state), PillStage());
    desc.size = {static_cast<float>(size.w), static_cast<float>(size.h)};
    desc.transparent = true;
    host_ = std::make_unique<gui::HeadlessHost>(clock_, desc);
    host_->SetView([this, dark](gui::Ui& ui) {
      desktopkit::For(dark).Apply(ui);
      RenderPill(ui, Callbacks(), state_);
    });
    for (int i = 0; i < 3; ++i) host_->Frame();
  }
  PillCallbacks Callbacks() {
    PillCallbacks cb;
    cb.trigger = [this](const std::string& id, const std::string& key) {
      calls_.triggered.push_back({id, key});
    };
    cb.dismiss = [this](const std::string& id) { calls_.dismissed.push_back(id); };
    cb.cancel_receive = [this](const std::string& id) { calls_.cancelled.push_back(id); };
    cb.hover = [this](bool h) { calls_.hovers.push_back(h); };
    cb.layout = [this](const std::string& id, float, float, float w, float h) {
      if (w > 0 && h > 0) calls_.layouts.push_back(id);
    };
    return cb;
  }
  const gui::Node* Node(std::string_view key) const {
    uint32_t i = host_->LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_->LastTree().at(i);
  }
  std::string TextOf(std::string_view key) const {
    const gui::Node* n = Node(key);
    return n ? std::string(host_->LastTree().Text(*n)) : std::string();
  }
  void Shot(const std::string& name) {
    const char* dir = std::getenv("ZUVI_CUE_SHOTS");
    if (dir == nullptr || *dir == 0) return;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(host_->SavePng(std::filesystem::path(dir) / (name + ".png")));
  }

  base::ManualClock clock_;
  std::unique_ptr<gui::HeadlessHost> host_;
  PillState state_;
  Calls calls_;
};

TEST_F(PillTest, FourActionsShowOnePrimaryAndTwoSecondaryWithTheKeycap) {
  PillState s;
  s.slot = SlotWith({"Open", "Copy", "QR code", "Mail"});
  s.shortcut = "  space ";
  s.progress = 0.6f;
  Show(s);
  EXPECT_NE(Node("cue-pill-c1"), nullptr);
  EXPECT_NE(Node("cue-primary-k0"), nullptr);
  EXPECT_NE(Node("cue-sec-k1"), nullptr);
  EXPECT_NE(Node("cue-sec-k2"), nullptr);
  EXPECT_EQ(Node("cue-sec-k3"), nullptr);
  EXPECT_NE(Node("cue-divider"), nullptr);
  EXPECT_EQ(TextOf("keycap-txt"), "Space");
  ASSERT_FALSE(calls_.layouts.empty());
  EXPECT_EQ(calls_.layouts.back(), "c1");

  host_->Click(host_->Center("cue-sec-k2"));
  host_->Frame();
  host_->Click(host_->Center("cue-primary-k0"));
  host_->Frame();
  host_->Click(host_->Center("cue-dismiss"));
  host_->Frame();
  EXPECT_EQ(calls_.triggered,
            (std::vector<std::pair<std::string, std::string>>{{"c1", "k2"}, {"c1", "k0"}}));
  EXPECT_EQ(calls_.dismissed, (std::vector<std::string>{"c1"}));
  EXPECT_TRUE(calls_.hovers.back());
  host_->PointerLeave();
  host_->Frame();
  host_->Frame();
  EXPECT_FALSE(calls_.hovers.back());
}

TEST_F(PillTest, ShortcutOfSpacesShowsNoKeycapButKeepsThePadding) {
  PillState s;
  s.slot = SlotWith({"Open"});
  s.shortcut = "   ";
  Show(s);
  EXPECT_EQ(Node("keycap"), nullptr);
  EXPECT_EQ(Node("cue-divider"), nullptr);
  const gui::Node* primary = Node("cue-primary-k0");
  ASSERT_NE(primary, nullptr);
  EXPECT_FLOAT_EQ(primary->layout.padding.right, 11);
  s.shortcut = "";
  Show(s);
  EXPECT_FLOAT_EQ(Node("cue-primary-k0")->layout.padding.right, 12);
}

TEST_F(PillTest, CloseButtonCancelsAnActiveReceiveAndDismissesAFinishedOne) {
  PillState s;
  s.receive = Receiving(0.4f);
  s.language = "en";
  Show(s);
  EXPECT_NE(Node("cue-pill-recv-op1"), nullptr);
  EXPECT_EQ(TextOf("cue-recv-pct"), "40%");
  EXPECT_EQ(TextOf("cue-recv-title"), "Receiving file from MacBook");
  host_->Click(host_->Center("cue-dismiss"));
  host_->Frame();
  EXPECT_EQ(calls_.cancelled, (std::vector<std::string>{"op1"}));
  ASSERT_FALSE(calls_.layouts.empty());
  EXPECT_EQ(calls_.layouts.back(), "");

  s.receive->phase = ReceivePhase::kCommitted;
  s.receive->fraction = 1;
  Show(s);
  host_->Click(host_->Center("cue-dismiss"));
  host_->Frame();
  EXPECT_EQ(calls_.dismissed, (std::vector<std::string>{""}));
}

TEST_F(PillTest, MorphLayers) {
  // The receive layer is gone (fully faded) by 0.5; its wash lingers a little longer.
  struct Case {
    float t;
    bool out, in, wash;
  };
  for (const Case& c : {Case{0, true, false, true}, Case{0.3f, true, true, true},
                        Case{0.5f, false, true, true}, Case{1, false, true, false}}) {
    PillState s;
    s.slot = SlotWith({"Open", "Copy"});
    s.prev_recv = Receiving(1);
    s.prev_recv->phase = ReceivePhase::kCommitted;
    s.morph_t = c.t;
    s.progress = 1;
    Show(s);
    const bool morphing = c.t < 1;
    EXPECT_EQ(Node("cue-morph-body") != nullptr, morphing) << c.t;
    EXPECT_EQ(Node("cue-wash") != nullptr, c.wash) << c.t;
    if (!morphing) {
      EXPECT_NE(Node("cue-pill-c1"), nullptr);
      EXPECT_NE(Node("cue-primary-k0"), nullptr);
      EXPECT_EQ(Node("cue-recv-layer"), nullptr);
      continue;
    }
    const gui::Node* out = Node("cue-morph-out");
    const gui::Node* in = Node("cue-morph-in");
    ASSERT_EQ(out != nullptr, c.out) << c.t;
    ASSERT_EQ(in != nullptr, c.in) << c.t;
    if (c.t == 0) {
      EXPECT_FLOAT_EQ(out->opacity, 1);
    } else {
      EXPECT_GT(in->opacity, 0.01f) << c.t;
      EXPECT_LT(in->opacity, 0.99f) << c.t;
    }
    if (out != nullptr && in != nullptr) {
      EXPECT_GT(out->opacity, 0.01f);
      EXPECT_LT(out->opacity, 0.99f);
    }
    const float r = static_cast<float>(EstimateReceivePillWidth("", s.prev_recv));
    const float a = static_cast<float>(EstimateActionPillWidth(s.slot, ""));
    std::optional<gui::Rect> pill = host_->Bounds("cue-pill");
    ASSERT_TRUE(pill) << c.t;
    EXPECT_NEAR(pill->w, r + (a - r) * Ease(c.t), 0.5f) << c.t;
  }
}

TEST_F(PillTest, NothingToShowDrawsNothingAndReportsNoHover) {
  PillState s;
  s.slot = SlotWith({});
  Show(s);
  EXPECT_EQ(Node("cue-stage"), nullptr);
  EXPECT_TRUE(calls_.hovers.empty());
  EXPECT_TRUE(calls_.layouts.empty());
  EXPECT_EQ(host_->PixelAt(50, 50).a, 0);
}

// The drop shadows fade out inside the window: its outermost pixels stay fully transparent in
// both themes, while the shadow still darkens the room below the pill.
TEST_F(PillTest, TheShadowsEndInsideTheWindow) {
  PillState actions;
  actions.slot = SlotWith({"在浏览器中打开", "复制", "二维码"});
  actions.shortcut = "Space";
  PillState recv;
  recv.receive = Receiving(0.42f);
  for (bool dark : {false, true}) {
    for (const PillState* state : {&actions, &recv}) {
      Show(*state, dark);
      const WindowSize size = CueWindowSize(EstimatePillWidth(*state), PillStage());
      int painted = 0;
      for (int x = 0; x < size.w; ++x) {
        painted += host_->PixelAt(x, 0).a + host_->PixelAt(x, size.h - 1).a;
      }
      for (int y = 0; y < size.h; ++y) {
        painted += host_->PixelAt(0, y).a + host_->PixelAt(size.w - 1, y).a;
      }
      EXPECT_EQ(painted, 0) << (dark ? "dark" : "light") << " " << (state == &recv);
      const gui::Node* pill = Node(state == &recv ? "cue-pill-recv-op1" : "cue-pill-c1");
      ASSERT_NE(pill, nullptr);
      const gui::Rect box = pill->geo.screen;
      EXPECT_NEAR(box.x + box.w / 2, size.w / 2.0f, 0.5f);
      EXPECT_GE(box.x, PillStage().left);
      EXPECT_FLOAT_EQ(box.y, PillStage().top);
      EXPECT_GT(host_->PixelAt(size.w / 2, static_cast<int>(box.y + box.h) + 12).a, 0)
          << (dark ? "dark" : "light");
    }
  }
  // Room enough for the deepest shadow (the dark theme's, 16 down and 40 of blur), never less than
  // the pill's own frame gave.
  const gui::Insets stage = PillStage();
  EXPECT_GE(stage.top, 45);
  EXPECT_GE(stage.left, 61);
  EXPECT_GE(stage.right, 61);
  EXPECT_GE(stage.bottom, 77);
}

TEST(PillWidthTest, Estimates) {
  struct Case {
    std::vector<std::string> titles;
    std::string shortcut;
    int width;
  };
  const std::vector<Case> cases = {
      {{}, "", 180},
      {{"Open"}, "", 180},  // 68 + 32 + 44 = 144
      {{"Open in browser"}, "Space", 68 + 120 + 66 + 35},
      {{"打开链接 and more"}, "", 68 + 56 + 9 * 8 + 44},  // wide characters count 14
      {{"Open", "Copy", "QR", "Mail"}, "", 68 + 32 + 44 + 32 + 57 + 16 + 46},
      {{std::string(200, 'x')}, "", 640},
  };
  for (const Case& c : cases) {
    std::optional<api::CueSlot> slot;
    if (!c.titles.empty()) slot = SlotWith(c.titles);
    EXPECT_EQ(EstimateActionPillWidth(slot, c.shortcut), c.width) << c.width;
  }
  EXPECT_EQ(EstimateActionPillWidth(std::nullopt, "Space"), 180);
  EXPECT_EQ(EstimateReceivePillWidth("en", std::nullopt), 280);
  ReceiveSnapshot tiny;  // "接收中断，连接已断开" and "失败", no bytes line: 166
  tiny.phase = ReceivePhase::kFailed;
  tiny.indeterminate = true;
  EXPECT_EQ(EstimateReceivePillWidth("zh-CN", tiny), 303);  // never below
  ReceiveSnapshot r = Receiving(0.25f);
  // "Receiving file from MacBook" 27 x 8 + "25%" 3 x 7 + 12 = 249; "2.0 MB / 8.0 MB" 15 x 7 + 104.
  EXPECT_EQ(EstimateReceivePillWidth("en", r), 249 + 107);
  PillState morph;
  morph.slot = SlotWith({"Open"});
  morph.prev_recv = r;
  morph.morph_t = 0.5f;
  morph.language = "en";
  EXPECT_EQ(EstimatePillWidth(morph), 356);
  morph.morph_t = 1;
  EXPECT_EQ(EstimatePillWidth(morph), 180);
  EXPECT_EQ(EstimatePillWidth(PillState{}), 180);
}

TEST(PillPartsTest, BadgesIconsAndAlpha) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"  space ", "Space"}, {"SPACE", "Space"}, {"   ", ""}, {" ctrl+k ", "ctrl+k"}}) {
    EXPECT_EQ(FormatShortcutBadge(in), out) << in;
  }
  for (const auto& [in, out] :
       std::vector<std::pair<std::string, std::string>>{{"Folder-Open", "folder"},
                                                        {" FILE-TEXT", "file"},
                                                        {"app", "app-window"},
                                                        {"external-link", "external-link"},
                                                        {"QR", "qr"},
                                                        {"", "link"},
                                                        {"rocket", "link"}}) {
    EXPECT_EQ(ActionIconName(in), out) << in;
    EXPECT_NE(ActionIconSVG(in), nullptr) << in;
  }
  for (ReceivePhase ph :
       {ReceivePhase::kReceiving, ReceivePhase::kCommitted, ReceivePhase::kFailed}) {
    EXPECT_NE(ReceiveStatusIconSVG(ph), nullptr);
  }
  EXPECT_EQ(WithAlphaMul(gui::Color{1, 2, 3, 200}, 0.5f), (gui::Color{1, 2, 3, 100}));
  EXPECT_EQ(WithAlphaMul(gui::Color{1, 2, 3, 5}, 0.5f).a, 3);  // 2.5 rounds away from zero
  EXPECT_EQ(WithAlphaMul(gui::Color{1, 2, 3, 200}, 2).a, 200);
  EXPECT_EQ(WithAlphaMul(gui::Color{1, 2, 3, 200}, -1).a, 0);
  EXPECT_EQ(PaletteFor(false).cue_bg, (gui::Color{0xFF, 0xFF, 0xFF, 230}));
  EXPECT_EQ(PaletteFor(true).accent500, (gui::Color{0x33, 0x92, 0xFF, 255}));
}

// Pictures for looking at (ZUVI_CUE_SHOTS names the folder): light and dark.
TEST_F(PillTest, Screenshots) {
  for (bool dark : {false, true}) {
    const std::string suffix = dark ? "-dark" : "-light";
    PillState actions;
    actions.slot = SlotWith({"在浏览器中打开", "复制", "二维码"});
    actions.shortcut = "Space";
    actions.progress = 0.65f;
    Show(actions, dark);
    Shot("actions" + suffix);
    host_->MovePointer(host_->Center("cue-sec-k1"));
    host_->Frame();
    host_->Frame();
    Shot("hovered" + suffix);

    PillState recv;
    recv.receive = Receiving(0.42f);
    recv.anim_time = 0.6;
    Show(recv, dark);
    Shot("receiving" + suffix);
    recv.receive->phase = ReceivePhase::kCommitted;
    recv.receive->fraction = 1;
    Show(recv, dark);
    Shot("committed" + suffix);
    recv.receive->phase = ReceivePhase::kFailed;
    Show(recv, dark);
    Shot("failed" + suffix);

    PillState morph = actions;
    morph.prev_recv = Receiving(1);
    morph.prev_recv->phase = ReceivePhase::kCommitted;
    morph.morph_t = 0.45f;
    Show(morph, dark);
    Shot("morph" + suffix);
  }
}

}  // namespace
}  // namespace zuvi::cue
