// What the stages show: the journey's steps, header and footer per stage, the progress figures,
// the result's counts and issues, the welcome stage's card and showcase, and the layouts by
// window width.
#include <gtest/gtest.h>

#include "app/desktop/internal/setupui/bodies.h"
#include "app/desktop/internal/setupui/journey.h"
#include "app/desktop/internal/setupui/render.h"
#include "app/desktop/internal/setupui/welcome.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::setupui {
namespace {

// The key itself: the tables below read in the keys.
std::string Key(std::string_view key) { return std::string(key); }
const TranslateFn kTr = Key;

Model At(std::string_view stage) {
  Model m;
  m.Stage = std::string(stage);
  return m;
}

std::vector<StepState> States(const std::vector<JourneyStep>& s) {
  std::vector<StepState> out;
  for (const auto& x : s) out.push_back(x.state);
  return out;
}

TEST(JourneyTest, StepsPerStage) {
  using S = StepState;
  struct Case {
    std::string_view stage;
    std::string progress_stage;
    std::vector<S> states;
    std::vector<std::string> metas;
  } cases[] = {
      {kStageConfirm,
       "",
       {kStepActive, kStepPending, kStepPending, kStepPending},
       {"已就绪", "系统凭据或口令", "共 %d 条", "重开库校验"}},
      {kStageInvalid,
       "",
       {kStepError, kStepPending, kStepPending, kStepPending},
       {"目录不受支持", "系统凭据或口令", "共 %d 条", "重开库校验"}},
      {kStageConflict,
       "",
       {kStepError, kStepPending, kStepPending, kStepPending},
       {"目标目录被占用", "系统凭据或口令", "共 %d 条", "重开库校验"}},
      {kStageCredentials,
       "",
       {kStepDone, kStepActive, kStepPending, kStepPending},
       {"已确认", "等待系统授权…", "共 %d 条", "重开库校验"}},
      {kStagePassword,
       "",
       {kStepDone, kStepWarning, kStepPending, kStepPending},
       {"已确认", "等待输入 v1 口令", "共 %d 条", "重开库校验"}},
      {kStageImport,
       "import",
       {kStepDone, kStepDone, kStepActive, kStepPending},
       {"已确认", "已解锁", "%d / %d 条", "重开库校验"}},
      {kStageVerify,
       "verify",
       {kStepDone, kStepDone, kStepDone, kStepActive},
       {"已确认", "已解锁", "已全部处理", "%d / %d 条"}},
      {kStageStopping,
       "verify",
       {kStepDone, kStepDone, kStepDone, kStepWarning},
       {"已确认", "已解锁", "已处理", "正在安全停止…"}},
      {kStageStopping,
       "import",
       {kStepDone, kStepDone, kStepWarning, kStepPending},
       {"已确认", "已解锁", "正在安全停止…", "重开库校验"}},
      {kStageComplete,
       "",
       {kStepDone, kStepDone, kStepDone, kStepDone},
       {"已确认", "已解锁", "已保留 %d 条", "校验通过"}},
      {kStagePartial,
       "",
       {kStepDone, kStepDone, kStepWarning, kStepWarning},
       {"已确认", "已解锁", "部分记录失败", "存在异常项"}},
      {kStageFailed,
       "",
       {kStepDone, kStepDone, kStepError, kStepPending},
       {"已确认", "已解锁", "读取异常中断", "未完成"}},
      {kStageCancelled,
       "",
       {kStepDone, kStepDone, kStepWarning, kStepPending},
       {"已确认", "已解锁", "已停止 · 留存 %d 条", "尚未校验"}},
      {"something-else",
       "",
       {kStepPending, kStepPending, kStepPending, kStepPending},
       {"等待确认", "系统凭据或口令", "共 %d 条", "重开库校验"}},
  };
  for (const Case& c : cases) {
    Model m = At(c.stage);
    m.Progress = {c.progress_stage, 3, 9};
    m.Report.imported = 4;
    m.Report.skipped = 5;
    const std::vector<JourneyStep> steps = JourneyStepsFor(kTr, m);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(States(steps), c.states) << c.stage << " " << c.progress_stage;
    std::vector<std::string> metas;
    for (const auto& s : steps) metas.push_back(s.meta);
    // Counted texts are filled in: compare their templates through the known figures.
    for (auto& t : metas) {
      if (t == "共 9 条") t = "共 %d 条";
      if (t == "3 / 9 条") t = "%d / %d 条";
      if (t == "已保留 9 条") t = "已保留 %d 条";
      if (t == "已停止 · 留存 9 条") t = "已停止 · 留存 %d 条";
    }
    EXPECT_EQ(metas, c.metas) << c.stage << " " << c.progress_stage;
  }
}

TEST(JourneyTest, CountsWithoutATotal) {
  Model m = At(kStageImport);
  std::vector<JourneyStep> s = JourneyStepsFor(kTr, m);
  EXPECT_EQ(s[2].meta, "正在导入…");
  m = At(kStageVerify);
  EXPECT_EQ(JourneyStepsFor(kTr, m)[3].meta, "正在校验…");
  EXPECT_EQ(JourneyStepsFor(kTr, At(kStageConfirm))[2].meta, "逐条写入历史");
}

TEST(JourneyTest, HeaderPerStage) {
  struct Case {
    std::string_view stage;
    bool migration_only = false;
    int64_t imported = 0, skipped = 0;
    WorkspaceHeader want;
  } cases[] = {
      {kStageImport,
       false,
       0,
       0,
       {"正在迁移 v1 历史", "导入与校验分阶段进行，完成后才会呈现结果。", "导入阶段", 2}},
      {kStageVerify,
       false,
       0,
       0,
       {"正在迁移 v1 历史", "导入与校验分阶段进行，完成后才会呈现结果。", "校验阶段", 1}},
      {kStageConfirm,
       false,
       0,
       0,
       {"确认导入范围与目录", "导入完成后即可在 v2 历史中直接使用旧记录。", "", 0}},
      {kStageInvalid,
       true,
       0,
       0,
       {"确认导入范围与目录", "桌面托管的后台服务已安全暂停，确认源目录即可独占导入。", "", 0}},
      {kStageCredentials,
       false,
       0,
       0,
       {"解锁 v1 加密数据", "只读获取解密密钥，不会修改系统凭据。", "等待授权", 2}},
      {kStagePassword,
       false,
       0,
       0,
       {"解锁 v1 加密数据", "在当前流程内完成口令兜底解锁。", "需口令", 3}},
      {kStageStopping,
       false,
       0,
       0,
       {"正在安全停止迁移", "等待当前操作落盘并释放存储锁。", "正在停止", 0}},
      {kStageConflict,
       false,
       0,
       0,
       {"无法获取目录独占权", "需要释放目标数据目录后才能继续。", "目录被占用", 4}},
      {kStageComplete,
       false,
       0,
       5,
       {"迁移结果", "重复迁移复用持久映射，不会产生重复记录。", "已校验完成", 1}},
      {kStageComplete,
       false,
       0,
       0,
       {"迁移结果", "导入与校验均已结束，你可以进入应用开始使用。", "已校验完成", 1}},
      {kStagePartial,
       false,
       0,
       0,
       {"迁移结果", "部分记录或附件未能完整恢复，已导入部分不受影响。", "部分完成", 3}},
      {kStageCancelled, false, 0, 0, {"迁移结果", "迁移已安全停止并释放存储锁。", "已停止", 0}},
      {kStageFailed,
       false,
       0,
       0,
       {"迁移结果", "导入过程因源数据异常中止，已提交记录未回滚。", "未完成", 4}},
      {"unknown",
       false,
       0,
       0,
       {"迁移结果", "导入过程因源数据异常中止，已提交记录未回滚。", "未完成", 4}},
  };
  for (const Case& c : cases) {
    Model m = At(c.stage);
    m.MigrationOnly = c.migration_only;
    m.Report.imported = c.imported;
    m.Report.skipped = c.skipped;
    EXPECT_EQ(WorkspaceHeaderFor(kTr, m), c.want) << c.stage;
  }
}

// "key:variant:disabled:busy" for buttons, "key" for texts; "|" splits the groups.
std::string Describe(const std::vector<FooterControl>& cs) {
  std::string out;
  bool right = false;
  for (const auto& c : cs) {
    if (c.right && !right) {
      out += "|";
      right = true;
    } else if (!out.empty()) {
      out += " ";
    }
    out += c.key;
    if (!c.text) {
      out +=
          ":" + std::to_string(c.variant) + (c.disabled ? ":off" : ":on") + (c.busy ? ":busy" : "");
    }
  }
  return out;
}

TEST(JourneyTest, FooterPerStage) {
  struct Case {
    std::string_view stage;
    bool detecting = false, entering = false, passphrase = false;
    std::string want;
  } cases[] = {
      {kStageConfirm, false, false, false, "skip:0:on|start:1:on"},
      {kStageConfirm, true, false, false, "skip:0:on|start:1:off"},
      {kStageInvalid, false, false, false, "skip:0:on|start:1:off"},
      {kStageConfirm, false, true, false, "skip:0:off|start:1:off"},
      {kStageConflict, false, false, false, "skip:0:on|retry:1:on"},
      {kStagePassword, false, false, false, "skip:0:on|unlock:1:off"},
      {kStagePassword, false, false, true, "skip:0:on|unlock:1:on"},
      {kStageImport, false, false, false, "offline|stop:0:on"},
      {kStageCredentials, false, true, false, "offline|stop:0:off"},
      {kStageStopping, false, false, false, "offline|stop:0:off:busy"},
      {kStageComplete, false, false, false, "no-clip|enter:1:on"},
      {kStageComplete, false, true, false, "no-clip|enter:1:off:busy"},
      {kStagePartial, false, false, false, "retry:0:on|enter:1:on"},
      {kStageFailed, false, false, false, "pick:0:on enter:0:on|retry:1:on"},
      {kStageFailed, false, true, false, "pick:0:off enter:0:off:busy|retry:1:off"},
      {kStageCancelled, false, false, false, "enter:0:on|retry:1:on"},
      {"unknown", false, false, false, ""},
  };
  for (const Case& c : cases) {
    Model m = At(c.stage);
    m.Detecting = c.detecting;
    m.Entering = c.entering;
    Fields f;
    if (c.passphrase) f.Passphrase = "p";
    EXPECT_EQ(Describe(FooterFor(kTr, m, f)), c.want)
        << c.stage << c.detecting << c.entering << c.passphrase;
  }
  Model stopping = At(kStageStopping);
  EXPECT_EQ(FooterFor(kTr, stopping, {})[1].label, "正在停止…");
  EXPECT_EQ(FooterFor(kTr, At(kStageImport), {})[1].label, "停止迁移");
}

TEST(BodiesTest, ProgressFigures) {
  struct Case {
    std::string_view stage;
    std::string progress_stage;
    int64_t processed, total;
    float fraction;
    std::optional<int> percent;
    int64_t committed;
    bool verifying;
  } cases[] = {
      {kStageImport, "import", 0, 0, -1, std::nullopt, 0, false},
      {kStageImport, "import", 50, 200, 0.25f, 25, 50, false},
      {kStageImport, "import", 1, 3, 1.f / 3, 33, 1, false},
      {kStageImport, "import", 2, 3, 2.f / 3, 67, 2, false},
      {kStageImport, "import", 7, 5, 1, 100, 7, false},
      {kStageVerify, "verify", 10, 200, 0.05f, 5, 200, true},
      {kStageStopping, "verify", 10, 200, 0.05f, 5, 200, true},
      {kStageStopping, "import", 10, 200, 0.05f, 5, 10, false},
  };
  for (const Case& c : cases) {
    Model m = At(c.stage);
    m.Progress = {c.progress_stage, c.processed, c.total};
    const ProgressFigures f = ProgressFiguresFor(m);
    EXPECT_FLOAT_EQ(f.fraction, c.fraction) << c.processed << "/" << c.total;
    EXPECT_EQ(f.percent, c.percent) << c.processed << "/" << c.total;
    EXPECT_EQ(f.committed, c.committed) << c.stage << c.progress_stage;
    EXPECT_EQ(f.verifying, c.verifying) << c.stage << c.progress_stage;
    EXPECT_EQ(f.stopping, c.stage == kStageStopping);
  }
}

TEST(BodiesTest, ResultCountsAndIssues) {
  Model m = At(kStageComplete);
  m.Report.skipped = 12;
  m.Report.verified = 12;
  std::vector<IssueItem> cards = CountCardsFor(m);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_FALSE(cards[0].critical);
  EXPECT_TRUE(cards[2].critical);  // nothing new: the verified card is the highlight
  m.Report.imported = 3;
  cards = CountCardsFor(m);
  EXPECT_TRUE(cards[0].critical);
  EXPECT_FALSE(cards[2].critical);
  m.Stage = std::string(kStagePartial);
  for (const IssueItem& c : CountCardsFor(m)) EXPECT_FALSE(c.critical) << c.label;

  v1migration::Report r;
  EXPECT_TRUE(IssuesFor(r).empty());
  r.missing_parts = 3;
  EXPECT_EQ(IssuesFor(r), (std::vector<IssueItem>{{"缺失内容", 3, false}}));
  r.failed = 1;
  r.preference_failures = 2;
  r.colors_missing = 4;
  EXPECT_EQ(IssuesFor(r), (std::vector<IssueItem>{{"失败记录", 1, true},
                                                  {"缺失内容", 3, false},
                                                  {"待补回颜色", 4, false},
                                                  {"偏好设置导入失败", 2, true}}));
}

TEST(BodiesTest, TheResultSaysWhatTheRetentionDoesWithOldEntries) {
  v1migration::Report r;
  EXPECT_EQ(RetentionNoteFor(kTr, r), "");
  r.older_than_retention = 68;
  r.retention_days = 180;
  r.retention_lifted = true;
  EXPECT_EQ(RetentionNoteFor(kTr, r),
            "有 68 条导入的记录早于 180 天的历史保留期。"
            "导入已把保留期设为不限，它们都会保留；可在设置中重新设定保留期。");
  r.retention_lifted = false;
  r.retention_days = 30;
  EXPECT_EQ(RetentionNoteFor(kTr, r),
            "有 68 条导入的记录早于配置中设定的 30 天历史保留期。"
            "服务下次启动时会删除它们（带排除标签的除外）；如需保留，请先把保留期设为不限。");

  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 540}});
  Model m = At(kStageComplete);
  m.Language = "en";
  m.Report = r;
  Fields f;
  host.SetView([&](gui::Ui& ui) { Render(ui, &f, m, {}); });
  host.Frame();
  EXPECT_TRUE(host.Bounds("retention-note"));
  m.Report.older_than_retention = 0;
  host.Frame();
  EXPECT_FALSE(host.Bounds("retention-note"));
}

// The failure's own words show with the failed result, and only there.
TEST(BodiesTest, TheFailedResultShowsItsCause) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 540}});
  Model m = At(kStageFailed);
  m.FailureCause = "open /old/vault/keyslot.json: permission denied";
  Fields f;
  host.SetView([&](gui::Ui& ui) { Render(ui, &f, m, {}); });
  host.Frame();
  EXPECT_TRUE(host.Bounds("cause"));
  m.Stage = std::string(kStagePartial);
  host.Frame();
  EXPECT_FALSE(host.Bounds("cause"));
}

TEST(BodiesTest, TheImportingScreenSaysWhatTheRetentionDoesWithOldEntries) {
  struct Case {
    std::string_view stage;
    int64_t older;
    bool lifted;
    std::string note;  // empty: no note
  } cases[] = {
      {kStageImport, 0, false, ""},
      {kStageImport, 68, false,
       "有 68 条导入的记录早于配置中设定的 30 天历史保留期。"
       "服务下次启动时会删除它们（带排除标签的除外）；如需保留，请先把保留期设为不限。"},
      {kStageImport, 68, true,
       "有 68 条导入的记录早于 30 天的历史保留期。"
       "导入已把保留期设为不限，它们都会保留；可在设置中重新设定保留期。"},
      {kStageVerify, 68, false,
       "有 68 条导入的记录早于配置中设定的 30 天历史保留期。"
       "服务下次启动时会删除它们（带排除标签的除外）；如需保留，请先把保留期设为不限。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + " " + std::to_string(c.older));
    v1migration::Progress p{.stage = std::string(c.stage), .processed = 3, .total = 120};
    p.older_than_retention = c.older;
    p.retention_days = 30;
    p.retention_lifted = c.lifted;
    EXPECT_EQ(RetentionNoteFor(kTr, p), c.note);
    base::ManualClock clock;
    gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 540}});
    Model m = At(c.stage);
    m.Progress = p;
    Fields f;
    host.SetView([&](gui::Ui& ui) { Render(ui, &f, m, {}); });
    host.Frame();
    EXPECT_EQ(host.Bounds("retention-note").has_value(), !c.note.empty());
  }
}

TEST(WelcomeTest, DetectionCardFollowsTheModel) {
  struct Case {
    bool detecting, found;
    std::string error;
    std::string_view want;
  } cases[] = {{true, true, "x", "detecting"},
               {false, true, "x", "error"},
               {false, true, "", "found"},
               {false, false, "", ""}};
  for (const Case& c : cases) {
    Model m;
    m.Detecting = c.detecting;
    m.Found = c.found;
    m.Error = c.error;
    EXPECT_EQ(DetectCardState(m), c.want);
  }
}

TEST(WelcomeTest, TheShowcaseAdvancesOnlyWhenNothingHoldsIt) {
  EXPECT_EQ(NextScene("pipeline"), "actions");
  EXPECT_EQ(NextScene("actions"), "sync");
  EXPECT_EQ(NextScene("sync"), "pipeline");
  EXPECT_EQ(NextScene("other"), "other");
  struct Case {
    bool manual, hovered, reduced;
    int64_t elapsed;
    std::string want;
  } cases[] = {{false, false, false, 5199, "pipeline"},
               {false, false, false, 5200, "actions"},
               {true, false, false, 9000, "pipeline"},
               {false, true, false, 9000, "pipeline"},
               {false, false, true, 9000, "pipeline"}};
  for (const Case& c : cases) {
    ShowcaseState s{.scene = "pipeline", .manual = c.manual, .hovered = c.hovered, .last = 1000};
    AdvanceShowcase(s, 1000 + c.elapsed, c.reduced);
    EXPECT_EQ(s.scene, c.want) << c.manual << c.hovered << c.reduced << c.elapsed;
  }
  // After a pause the first frame past 5.2 s advances at once, and renews the time.
  ShowcaseState s{.hovered = true, .last = 0};
  AdvanceShowcase(s, 20'000, false);
  s.hovered = false;
  AdvanceShowcase(s, 20'016, false);
  EXPECT_EQ(s.scene, "actions");
  EXPECT_EQ(s.last, 20'016);
}

// The welcome stage drawn in a language at a width, 540 high, without motion; one frame drawn.
struct WelcomeScreen {
  WelcomeScreen(float width, std::string_view language)
      : host(clock, gui::HeadlessOptions{.size = {width, 540}}) {
    m.Language = std::string(language);
    m.Stage = std::string(kStageWelcome);
    host.SetView([this](gui::Ui& ui) {
      ui.SetReducedMotion(true);
      Render(ui, &f, m, {});
    });
    host.Frame();
  }
  base::ManualClock clock{1'700'000'000'000};
  gui::HeadlessHost host;
  Model m;
  Fields f;
};

// The showcase's pictures show this platform's keys and no vendor's device.
TEST(WelcomeTest, TheShowcaseShowsThisPlatformsKeysAndANeutralDevice) {
  struct Case {
    std::string_view scene;  // the tab clicked; empty: the first scene
    std::string_view key, shown;
  } cases[] = {{"", "kbd", "Ctrl+Alt+V"},
               {"actions", "act-h", "Ctrl+K"},
               {"sync", "sync-hub", "Laptop (This device)"}};
  for (const Case& c : cases) {
    WelcomeScreen screen(780, "en");
    gui::HeadlessHost& host = screen.host;
    if (!c.scene.empty()) host.Click(host.Center(c.scene));
    host.Frame();
    host.Frame();
    std::string texts;
    const gui::Tree& tree = host.LastTree();
    for (uint32_t i = 0; i < tree.size(); ++i) texts += std::string(tree.Text(tree.at(i))) + "\n";
    EXPECT_EQ(texts.find("⌘"), std::string::npos) << c.scene << "\n" << texts;
    EXPECT_EQ(texts.find("⇧"), std::string::npos) << c.scene;
    EXPECT_EQ(texts.find("MacBook"), std::string::npos) << c.scene;
    if (!c.key.empty()) {
      EXPECT_TRUE(host.Bounds(c.key)) << c.key;
      EXPECT_NE(texts.find(c.shown), std::string::npos) << c.scene << "\n" << texts;
    }
  }
}

// The showcase's scene switches stay whole within the stage in every language: German's longer
// labels wrap rather than run past the stage's edge, split and compact alike.
TEST(WelcomeTest, TheSceneSwitchesStayWithinTheStageInEveryLanguage) {
  for (const char* language : {"zh-CN", "en", "ja", "pt-BR", "ru", "de"}) {
    for (float width : {780.0f, 640.0f}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
      WelcomeScreen screen(width, language);
      gui::HeadlessHost& host = screen.host;
      host.Frame();
      const std::optional<gui::Rect> stage = host.Bounds("welcome-visual");
      ASSERT_TRUE(stage);
      const gui::Tree& t = host.LastTree();
      for (const char* scene : {"pipeline", "actions", "sync"}) {
        const std::optional<gui::Rect> tab = host.Bounds(scene);
        ASSERT_TRUE(tab) << scene;
        EXPECT_GE(tab->x, stage->x) << scene;
        EXPECT_LE(tab->x + tab->w, stage->x + stage->w + 0.5f) << scene;
        // The label has the width its text takes on one line: nothing of it is cut.
        const uint32_t button = t.FindKey(scene);
        const uint32_t label = t.at(button).first_child;
        ASSERT_NE(label, gui::kNoNode) << scene;
        const gui::TextMetrics whole =
            const_cast<gui::TextEngine&>(host.text()).Measure(t, t.at(label), -1);
        EXPECT_GE(t.at(label).geo.w + 0.5f, whole.width) << scene << " " << t.Text(t.at(label));
      }
    }
  }
}

TEST(RenderTest, CompactBelow700AndSplitFrom700OrAnUnknownWidth) {
  EXPECT_TRUE(CompactWidth(699));
  EXPECT_FALSE(CompactWidth(700));
  EXPECT_FALSE(CompactWidth(0));
  struct Case {
    std::string_view stage;
    float width;
    std::string_view root;
  } cases[] = {
      {kStageWelcome, 699, "welcome-compact"},    {kStageWelcome, 700, "welcome-split"},
      {kStageConfirm, 699, "mig-compact"},        {kStageConfirm, 700, "mig-split"},
      {kStageAccessibility, 699, "a11y-compact"}, {kStageAccessibility, 700, "a11y-split"}};
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {800, 560}});
  Model m;
  m.Language = "en";
  Fields f;
  host.SetView([&](gui::Ui& ui) { Render(ui, &f, m, {}); });
  for (const Case& c : cases) {
    m.Stage = std::string(c.stage);
    host.SetSize({c.width, 560});
    host.Frame();
    EXPECT_TRUE(host.Bounds(c.root)) << c.stage << " " << c.width;
  }
}

TEST(RenderTest, EveryStageDrawsInBothAppearances) {
  const std::string_view stages[] = {
      kStageWelcome, kStageAccessibility, kStageConfirm,  kStageInvalid,  kStageCredentials,
      kStageImport,  kStageVerify,        kStageStopping, kStageComplete, kStagePartial,
      kStageFailed,  kStageCancelled,     kStagePassword, kStageConflict};
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 540}});
  Model m;
  m.Language = "en";
  m.Error = "无法检查 v1 数据。请重试或手动选择目录。";
  m.Progress = {"import", 3, 9};
  m.Report.missing_parts = 1;
  m.Report.shortcuts_imported = 2;
  Fields f;
  bool dark = false;
  host.SetView([&](gui::Ui& ui) {
    ui.theme().dark = dark;
    Render(ui, &f, m, {});
  });
  for (bool d : {false, true}) {
    dark = d;
    for (std::string_view stage : stages) {
      m.Stage = std::string(stage);
      host.Frame();
      EXPECT_TRUE(host.Bounds(stage == kStageWelcome         ? "welcome-split"
                              : stage == kStageAccessibility ? "a11y-split"
                                                             : "mig-split"))
          << stage << dark;
    }
  }
}

TEST(RenderTest, TheFooterButtonsAreAtLeast92WideAndClickOnlyWhenEnabled) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 540}});
  Model m = At(kStageConfirm);
  m.Language = "en";
  m.Source = "/old/v1";
  Fields f;
  int starts = 0, skips = 0;
  StageActions a;
  a.OnStart = [&] { ++starts; };
  a.OnEnter = [&] { ++skips; };
  host.SetView([&](gui::Ui& ui) { Render(ui, &f, m, a); });
  host.Frame();
  std::optional<gui::Rect> start = host.Bounds("start");
  ASSERT_TRUE(start);
  EXPECT_GE(start->w, 92);
  host.Click(host.Center("start"));
  host.Frame();
  EXPECT_EQ(starts, 1);
  m.Detecting = true;  // disabled now
  host.Frame();
  host.Click(host.Center("start"));
  host.Frame();
  EXPECT_EQ(starts, 1);
  host.Click(host.Center("skip"));
  host.Frame();
  EXPECT_EQ(skips, 1);
}

TEST(RenderTest, ThePasswordBodyEditsTheScreensFieldAndSubmitsOnlyWithText) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 600}});
  Model m = At(kStagePassword);
  m.Language = "en";
  Fields f;
  int submits = 0;
  StageActions a;
  a.OnStartWithPassphrase = [&] { ++submits; };
  host.SetView([&](gui::Ui& ui) { Render(ui, &f, m, a); });
  host.Frame();
  ASSERT_TRUE(host.Bounds("passphrase"));
  host.Click(host.Center("passphrase"));
  host.Frame();
  host.PressKey(gui::KeyCode::kEnter);
  host.Frame();
  EXPECT_EQ(submits, 0);
  host.TypeText("hunter2");
  host.Frame();
  EXPECT_EQ(f.Passphrase, "hunter2");
  host.PressKey(gui::KeyCode::kEnter);
  host.Frame();
  EXPECT_EQ(submits, 1);
}

TEST(RenderTest, TheStartButtonIsReachedWithTheKeyboard) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 540}});
  Model m;
  m.Language = "en";
  Fields f;
  int begins = 0;
  StageActions a;
  a.OnBegin = [&] { ++begins; };
  host.SetView([&](gui::Ui& ui) { Render(ui, &f, m, a); });
  host.Frame();
  // Tab along the focus order, pressing Enter at each stop, until the start button answers.
  for (int tabs = 0; tabs < 10 && begins == 0; ++tabs) {
    host.PressKey(gui::KeyCode::kTab);
    host.Frame();
    host.PressKey(gui::KeyCode::kEnter);
    host.Frame();
  }
  EXPECT_EQ(begins, 1);
}

}  // namespace
}  // namespace zuvi::setupui
