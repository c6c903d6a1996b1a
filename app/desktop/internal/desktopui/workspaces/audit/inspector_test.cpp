#include "app/desktop/internal/desktopui/workspaces/audit/inspector.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/fake_service_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::Trace;

TEST(AuditInspectorLayout, FlagsBySourceAndWidth) {
  struct Case {
    float w;
    float inset;
    bool stacked, narrow;
  };
  const Case cases[] = {{0, 18, false, false},   {540, 18, false, false}, {539, 14, false, false},
                        {460, 14, false, false}, {459, 14, true, false},  {420, 14, true, false},
                        {419, 14, true, true}};
  for (const Case& c : cases) {
    InspectorFlags f = InspectorFlagsFor(c.w);
    EXPECT_EQ(f.inset, c.inset) << c.w;
    EXPECT_EQ(f.stacked, c.stacked) << c.w;
    EXPECT_EQ(f.narrow, c.narrow) << c.w;
  }
  ViewState v;
  TraceSummary t;
  t.Origin = "remote";
  EXPECT_EQ(SourceDisplay(v, t), "已配对设备");
  t.SourceAppID = "com.app";
  EXPECT_EQ(SourceDisplay(v, t), "com.app");
  t.SourceAppName = "App";
  EXPECT_EQ(SourceDisplay(v, t), "App");
}

class AuditInspectorTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    m = std::make_shared<AuditModel>(std::make_shared<testing::FakeAuditService>());
    m->resend = [this](ViewState&, const std::string& id) { resent.push_back(id); };
    host.SetView([this](gui::Ui& ui) {
      Palette p = NewPalette(kit);
      ui.Root().Children([&] {
        ui.Column("stage").Width(gui::Length::Px(width)).Children([&] {
          inspector.Build(Draw{ui, kit, v(), p}, v(), m, single, width);
        });
      });
    });
  }
  void Frames() {
    host.Frame();
    host.Frame();
  }
  std::string TextOf(std::string_view key) {
    const gui::AccessibleTree tree = host.Accessibility();
    const gui::AccessibleNode* n = tree.FindKey(key);
    return n ? n->name : "";
  }

  std::shared_ptr<AuditModel> m;
  desktopkit::Kit kit = desktopkit::For(false);
  Inspector inspector;
  bool single = false;
  float width = 600;
  std::vector<std::string> resent;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{700, 900}, 1}};
};

TEST_F(AuditInspectorTest, PlaceholderFailureAndLoading) {
  Frames();
  EXPECT_TRUE(host.Bounds("placeholder"));
  m->s.selected_id = "trc_a";
  Frames();
  EXPECT_TRUE(host.Bounds("loading"));
  TraceDetail held;
  held.Trace = Trace("trc_old");
  m->s.detail = held;
  m->s.detail_failed = true;
  Frames();
  EXPECT_TRUE(host.Bounds("failed")) << "a failure wins over a detail still held";
  EXPECT_FALSE(host.Bounds("inspector-header"));
  m->s.detail_failed = false;
  Frames();
  EXPECT_TRUE(host.Bounds("inspector-header")) << "the held detail while the new one loads";
}

TEST_F(AuditInspectorTest, HeaderFollowsTheHistoryItem) {
  TraceDetail d;
  d.Trace = Trace("trc_0123456789abcdef");
  d.Trace.HistoryID = "hist_0123456789";
  m->s.selected_id = d.Trace.TraceID;
  m->s.detail = d;
  m->s.detail_history = HistoryState::kAvailable;
  m->s.loaded = true;
  Frames();
  ASSERT_TRUE(host.Bounds("resend"));
  host.Click(host.Center("resend"));
  Frames();
  EXPECT_EQ(resent, (std::vector<std::string>{"hist_0123456789"}));
  EXPECT_TRUE(host.Bounds("ribbon"));
  EXPECT_TRUE(host.Bounds("marker"));
  EXPECT_FALSE(host.Bounds("return"));

  // A removed item: resend off, the chip says so.
  m->s.detail_history = HistoryState::kRemoved;
  Frames();
  host.Click(host.Center("resend"));
  Frames();
  EXPECT_EQ(resent.size(), 1u) << "the disabled resend sends nothing";
  bool removed = false;
  for (const auto& n : host.Accessibility().nodes) {
    if (n.name == "#01234567 · 已移除") removed = true;
  }
  EXPECT_TRUE(removed);

  // Export of the shown trace opens the dialog with its scope.
  m->s.management.exporter = [](const base::Context&,
                                const ExportRequest&) -> base::Result<std::string> {
    return std::string();
  };
  Frames();
  host.Click(host.Center("export"));
  Frames();
  EXPECT_TRUE(m->s.management.export_open);
  EXPECT_EQ(m->s.management.scope, "selected");

  // The return button after a lineage jump.
  m->s.return_trace_id = "trc_parent";
  Frames();
  ASSERT_TRUE(host.Bounds("return"));
  host.Click(host.Center("return"));
  Frames();
  EXPECT_EQ(m->s.selected_id, "trc_parent");
  EXPECT_TRUE(m->s.return_trace_id.empty());
}

// The impact badge beside the title never runs under the header's buttons, whatever the width
// and the language: the buttons go to a line of their own first.
TEST_F(AuditInspectorTest, TheImpactBadgeNeverOverlapsTheButtons) {
  TraceDetail d;
  d.Trace = Trace("trc_0123456789abcdef");
  d.Trace.HistoryID = "hist_0123456789";
  d.Trace.Impact = "local_only";
  d.Trace.SourceAppName = "A rather long editor name";
  m->s.selected_id = d.Trace.TraceID;
  m->s.detail = d;
  m->s.detail_history = HistoryState::kAvailable;
  m->s.loaded = true;
  const auto overlap = [](const gui::Rect& a, const gui::Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  for (const char* language : {"zh-CN", "en", "de", "ja", "pt-BR", "ru"}) {
    v().language = language;
    for (float w : {600.0f, 480.0f, 420.0f, 380.0f, 340.0f, 300.0f}) {
      width = w;
      Frames();
      std::optional<gui::Rect> badge = host.Bounds("impact");
      ASSERT_TRUE(badge) << language << " " << w;
      for (const char* button : {"export", "resend"}) {
        std::optional<gui::Rect> b = host.Bounds(button);
        ASSERT_TRUE(b) << button;
        EXPECT_FALSE(overlap(*badge, *b))
            << language << " at " << w << ": the badge under " << button << " badge " << badge->x
            << "," << badge->y << " " << badge->w << "x" << badge->h << " button " << b->x << ","
            << b->y << " " << b->w << "x" << b->h;
      }
    }
  }
}

TEST_F(AuditInspectorTest, SystemTracesHaveStepsAndNoRibbon) {
  TraceDetail d;
  d.Trace = Trace("trc_sys");
  d.Trace.Kind = "system";
  d.Trace.EntryType = "history.cleanup";
  Step step;
  step.Seq = 1;
  step.Type = "history.cleanup";
  step.Status = "ok";
  step.Meta = StepMeta{};
  step.Meta->RemovedCount = 0;
  d.Steps = {step};
  m->s.selected_id = "trc_sys";
  m->s.detail = d;
  Frames();
  EXPECT_FALSE(host.Bounds("ribbon"));
  EXPECT_TRUE(host.Bounds("marker"));
  EXPECT_FALSE(host.Bounds("resend")) << "no history ID, no resend";

  // A ribbon pick of a copy trace opens its stage and highlights it until 900 ms later.
  TraceDetail copy;
  copy.Trace = Trace("trc_copy");
  m->s.selected_id = "trc_copy";
  m->s.detail = copy;
  m->s.show_structured = true;
  Frames();
  EXPECT_TRUE(host.Bounds("json"));
  const gui::AccessibleNode* chip = host.Accessibility().FindNamed(gui::Role::kButton, "同步");
  ASSERT_NE(chip, nullptr);
  host.Click(host.Center("ribbon"));  // any chip: the click lands on one of them
  Frames();
  EXPECT_FALSE(m->s.show_structured);
  EXPECT_FALSE(m->s.highlight_stage.empty());
  EXPECT_EQ(m->s.highlight_until, clock.Now() + 900);
  EXPECT_FALSE(m->s.collapsed_stages.at("trc_copy:" + m->s.highlight_stage));
}

TEST_F(AuditInspectorTest, CopiesTheWholeIDAndTheJSON) {
  std::vector<std::pair<std::string, std::string>> copied;
  m->copy_text = [&copied](gui::Ui&, ViewState&, const std::string& text,
                           const std::string& success) { copied.emplace_back(text, success); };
  TraceDetail d;
  d.Trace = Trace("trc_0123456789abcdef");
  m->s.selected_id = d.Trace.TraceID;
  m->s.detail = d;
  Frames();
  host.Click(host.Center("trace-id"));
  Frames();
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].first, "trc_0123456789abcdef") << "the full ID, not the shown one";
  EXPECT_EQ(copied[0].second, "已复制 Trace ID");

  m->s.show_structured = true;
  Frames();
  EXPECT_TRUE(host.Bounds("json-body"));
  host.Click(host.Center("copy-json"));
  Frames();
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[1].first, TraceDetailJSON(d));
  EXPECT_EQ(copied[1].second, "已复制 Trace JSON");

  // A detail refreshed in place shows (and copies) its new JSON.
  d.Trace.UpdatedMs += 5;
  d.Steps.push_back(Step{.Seq = 1, .Type = "capture.read"});
  m->s.detail = d;
  Frames();
  host.Click(host.Center("copy-json"));
  Frames();
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[2].first, TraceDetailJSON(d));
  EXPECT_NE(copied[2].first, copied[1].first);
}

}  // namespace
}  // namespace zuvi::desktopui::audit
