#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/palette.h"
#include "app/desktop/internal/desktopui/workspaces/audit/timeline.h"

namespace zuvi::desktopui::audit {
namespace {

TraceSummary T(std::function<void(TraceSummary&)> f) {
  TraceSummary t;
  t.SizeBytes = -1;
  f(t);
  return t;
}

Step S(std::string stage, std::string type, int64_t duration = 0) {
  Step s;
  s.Stage = std::move(stage);
  s.Type = std::move(type);
  s.DurationMs = duration;
  return s;
}

class AuditWording : public ::testing::Test {
 protected:
  ViewState v;  // Chinese: the texts are the keys
};

TEST_F(AuditWording, Titles) {
  const std::pair<TraceSummary, std::string> cases[] = {
      {T([](auto& t) {
         t.Kind = "system";
         t.EntryType = "audit.cleared";
         t.SourceAppName = "App";
       }),
       "已清空审计日志"},
      {T([](auto& t) {
         t.SourceAppName = "Editor";
         t.ContentType = "text";
         t.SizeBytes = 12;
       }),
       "Editor 复制文本 · 12 B"},
      {T([](auto& t) {
         t.SourceAppID = "com.editor";
         t.ContentType = "text";
         t.SizeBytes = 0;
       }),
       "com.editor 复制文本 · 0 B"},
      {T([](auto& t) {
         t.Origin = "host_block";
         t.SourceAppName = "Vault";
       }),
       "Vault 剪贴板捕获已拦截"},
      {T([](auto& t) { t.Origin = "host_block"; }), "本机剪贴板捕获已拦截（未读取正文）"},
      {T([](auto& t) {
         t.Origin = "remote";
         t.ContentType = "image";
         t.SizeBytes = 2048;
       }),
       "收到远端图片 · 2.0 KiB"},
      {T([](auto& t) {
         t.Origin = "local_system";
         t.ContentType = "directory";
         t.SizeBytes = 0;
       }),
       "本机文件夹"},  // a folder copied here is a reference: its size is in no record
      {T([](auto& t) {
         t.Origin = "remote";
         t.ContentType = "directory";
         t.SizeBytes = 4096;
       }),
       "收到远端文件夹 · 4.0 KiB"},
      {T([](auto& t) { t.Origin = "action"; }), "Action 生成内容"},
      {T([](auto&) {}), "本机内容"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(TraceTitle(v, t), want);
}

TEST_F(AuditWording, Subtitles) {
  const std::pair<TraceSummary, std::string> cases[] = {
      {T([](auto& t) {
         t.Kind = "system";
         t.EntryType = "audit.cleared";
       }),
       "旧记录已清空并提交清空回执"},
      {T([](auto& t) {
         t.Kind = "system";
         t.TargetIDs = {"dev-9"};
         t.Incomplete = true;
       }),
       "涉及对象：dev-9"},
      {T([](auto& t) { t.Kind = "system"; }), "本机系统与信任状态变更"},
      {T([](auto& t) {
         t.Origin = "remote";
         t.Incomplete = true;
         t.IncompleteReason = "queue_overflow";
       }),
       "审计记录不完整（队列溢出），部分阶段最终结果未知"},
      {T([](auto& t) {
         t.Origin = "host_block";
         t.OSMarker = "ConcealedType";
       }),
       "宿主检测到 ConcealedType，在读取正文前拦截捕获"},
      {T([](auto& t) { t.Origin = "host_block"; }), "宿主在读取剪贴板正文前按策略拦截"},
      {T([](auto& t) { t.PrimaryReason = "large_file_auto_sync_blocked"; }),
       "超限文件不会自动同步。可在局域网内手动发送。"},
      {T([](auto& t) {
         t.Impact = "blocked";
         t.PrimaryReason = "private_key";
       }),
       "命中策略规则（私钥），已阻止继续处理或同步"},
      {T([](auto& t) { t.Origin = "external"; }), "来源：外部渠道 · 仅本机落库与消费，不二次转发"},
      {T([](auto& t) {
         t.TargetIDs = {"a", "b"};
       }),
       "涉及目标：a、b"},
      {T([](auto& t) {
         t.TargetIDs = {"a", "b", "c"};
       }),
       "涉及目标：a、b 等 3 个目标"},
      {T([](auto& t) {
         t.Origin = "explicit";
         t.PrimaryReason = "timeout";
       }),
       "主动提交 · 超时"},
      {T([](auto& t) { t.Origin = "mystery"; }), "来源：mystery · 已写入本机历史"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(TraceSubtitle(v, t), want);
}

// A copy the service could not read is recorded as a refused capture with a failure as its
// reason: it reads as a failed read, while a refusal by a rule or a limit stays a policy block.
TEST_F(AuditWording, AFailedReadIsWordedAsAFailureNotAPolicyBlock) {
  auto refused = [](std::string reason, std::string app) {
    return T([&](TraceSummary& t) {
      t.Kind = "copy";
      t.Origin = "host_block";
      t.Impact = "blocked";
      t.PrimaryReason = reason;
      t.SourceAppName = app;
    });
  };
  struct Case {
    TraceSummary t;
    std::string title, subtitle, badge, capture, timeline;
    int tone;
    std::string_view tile;
  } cases[] = {
      {refused("source_changed", ""), "本机剪贴板内容读取失败",
       "读取剪贴板内容失败（源内容已变更或无法读取），未写入本机历史", "读取失败",
       "读取剪贴板内容失败", "① Capture · 读取失败", 4, "rose"},
      {refused("source_changed", "xclip"), "xclip 剪贴板内容读取失败",
       "读取剪贴板内容失败（源内容已变更或无法读取），未写入本机历史", "读取失败",
       "读取剪贴板内容失败", "① Capture · 读取失败", 4, "rose"},
      {refused("size_limit", ""), "本机剪贴板捕获已拦截（未读取正文）",
       "宿主在读取剪贴板正文前按策略拦截", "策略拦截 · 超出大小限制", "宿主在读取正文前拦截",
       "① Capture · 捕获前阻断", 3, "orange"},
      {refused("concealed_type", "Vault"), "Vault 剪贴板捕获已拦截",
       "宿主在读取剪贴板正文前按策略拦截", "策略拦截 · 系统敏感标记", "宿主在读取正文前拦截",
       "① Capture · 捕获前阻断", 3, "orange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.PrimaryReason + " " + c.t.SourceAppName);
    TraceDetail d;
    d.Trace = c.t;
    EXPECT_EQ(TraceTitle(v, c.t), c.title);
    EXPECT_EQ(TraceSubtitle(v, c.t), c.subtitle);
    EXPECT_EQ(ImpactBadgeLabel(v, c.t), c.badge);
    EXPECT_EQ(TraceBadgeSpec(c.t).tone, c.tone);
    EXPECT_EQ(StageSummaryText(v, "capture", "blocked", d, {}), c.capture);
    EXPECT_EQ(TimelineLabel("capture", c.t), c.timeline);
    EXPECT_EQ(OriginTileSpec(c.t).family, c.tile);
  }
  // A failure elsewhere than in a capture keeps the impact's own badge.
  TraceSummary failed = T([](TraceSummary& t) {
    t.Impact = "failed";
    t.PrimaryReason = "source_changed";
  });
  EXPECT_EQ(ImpactBadgeLabel(v, failed), "失败");
  TraceSummary blocked = T([](TraceSummary& t) {
    t.Impact = "blocked";
    t.PrimaryReason = "private_key";
  });
  EXPECT_EQ(ImpactBadgeLabel(v, blocked), "策略拦截 · 私钥");
  blocked.PrimaryReason.clear();
  EXPECT_EQ(ImpactBadgeLabel(v, blocked), "策略拦截");

  ViewState en;
  en.language = "en";
  EXPECT_EQ(ImpactBadgeLabel(en, cases[0].t), "Read failed");
  EXPECT_EQ(TraceSubtitle(en, cases[0].t),
            "Reading the clipboard content failed (Source changed or unreadable); nothing was "
            "saved to history.");
}

TEST_F(AuditWording, StageSummariesAndDurations) {
  TraceDetail d;
  d.Trace.Origin = "remote";
  d.Trace.ContentType = "text";
  d.Trace.HistoryID = "hist_0123456789";
  std::vector<Step> steps = {S("capture", "receive.admitted")};
  std::vector<const Step*> capture = {&steps[0]};
  EXPECT_EQ(StageSummaryText(v, "capture", "ok", d, capture), "未记录 · 文本")
      << "no meta: no transfer";
  steps[0].Meta = StepMeta{};
  steps[0].Meta->ReceiveTransfer = ReceiveTransfer{.Route = "relay"};
  EXPECT_EQ(StageSummaryText(v, "capture", "ok", d, capture), "仅中转 · 文本");
  EXPECT_EQ(StageSummaryText(v, "commit", "ok", d, {}), "已写入本地历史 #01234567");
  d.Trace.HistoryID = "hist_";
  EXPECT_EQ(StageSummaryText(v, "commit", "ok", d, {}), "已写入本地历史 #hist_");
  d.Trace.HistoryID.clear();
  EXPECT_EQ(StageSummaryText(v, "commit", "blocked", d, {}), "未写入本地历史");
  EXPECT_EQ(StageSummaryText(v, "commit", "failed", d, {}), "失败");
  EXPECT_EQ(StageSummaryText(v, "processing", "skipped", d, capture), "未进入处理阶段");
  EXPECT_EQ(StageSummaryText(v, "processing", "ok", d, capture), "执行了 1 个处理步骤");

  // The last attempt decides the sync summary when it can.
  Attempt first, last;
  first.Targets = {Target{}, Target{}};
  d.Attempts = {first, last};
  EXPECT_EQ(StageSummaryText(v, "sync", "ok", d, {}), "远端接收内容不二次转发");
  d.Trace.Origin = "local_system";
  EXPECT_EQ(StageSummaryText(v, "sync", "", d, {}), "本次未发起同步");
  EXPECT_EQ(StageSummaryText(v, "sync", "partial", d, {}), "部分完成");
  d.Attempts.back().ReasonCode = "no_targets";
  EXPECT_EQ(StageSummaryText(v, "sync", "ok", d, {}), "无可用目标");
  d.Attempts.back().Targets = {Target{}};
  EXPECT_EQ(StageSummaryText(v, "sync", "ok", d, {}), "2 次尝试 · 1 个目标");
  EXPECT_EQ(StageSummaryText(v, "use", "", d, {}), "本机审计尚无使用记录");
  EXPECT_EQ(StageSummaryText(v, "end", "active", d, {}), "关联历史仍可查询");
  EXPECT_EQ(StageSummaryText(v, "end", "expired", d, {}), "历史过期");
  EXPECT_EQ(StageSummaryText(v, "later", "ok", d, {}), "");

  std::vector<Step> timed = {S("use", "use.applied", 0), S("use", "use.applied", 0),
                             S("commit", "commit.stored", 600), S("commit", "x", 900)};
  std::vector<const Step*> use = {&timed[0], &timed[1]}, commit = {&timed[2], &timed[3]};
  EXPECT_EQ(StageDuration(v, "commit", "skipped", commit), "—");
  EXPECT_EQ(StageDuration(v, "commit", "ok", commit), "1.50 s");
  EXPECT_EQ(StageDuration(v, "use", "ok", use), "2 次");
  EXPECT_EQ(StageDuration(v, "sync", "ok", {}), "—");
  EXPECT_EQ(StageDuration(v, "end", "active", {}), "活跃中");
  EXPECT_EQ(StageDuration(v, "end", "deleted", {}), "历史已删");

  const std::pair<int64_t, std::string> durations[] = {{-3, "-3 ms"},      {0, "0 ms"},
                                                       {999, "999 ms"},    {1000, "1.00 s"},
                                                       {61000, "61.00 s"}, {90000, "90.00 s"}};
  for (const auto& [ms, want] : durations) EXPECT_EQ(AuditDuration(ms), want);
}

TEST_F(AuditWording, KeyValueRowsAndSubRows) {
  TraceDetail d;
  d.Trace.Origin = "host_block";
  d.Trace.SourceAppName = "Vault";
  d.Trace.SourceAppPlatform = "linux";
  d.Trace.PrimaryReason = "blocked_app";
  d.Trace.Stages.End = "";
  EXPECT_EQ(StageKV(v, "capture", d, {}, 0),
            (std::vector<KV>{{"入口类型", "预读拦截 (origin=host_block)"},
                             {"来源应用", "Vault (linux)"},
                             {"原因码", "blocked_app"}}));
  EXPECT_EQ(StageKV(v, "end", d, {}, 0),
            (std::vector<KV>{{"当前状态", "不可用"}, {"审计保留", "默认 30 天，仅存本机"}}));
  std::vector<Step> steps = {S("commit", "commit.stored"), S("commit", "commit.failed")};
  steps[1].ReasonCode = "write_error";
  std::vector<const Step*> commit = {&steps[0], &steps[1]};
  EXPECT_EQ(StageKV(v, "commit", d, commit, 7),
            (std::vector<KV>{{"落库结果", "不可用"}, {"原因", "写入失败"}}));
  EXPECT_TRUE(StageKV(v, "sync", d, {}, 7).empty());

  Step cleanup = S("end", "history.cleanup");
  cleanup.ActorID = "svc";
  cleanup.Meta = StepMeta{};
  cleanup.Meta->RemovedCount = 0;
  cleanup.Meta->TargetID = "svc";
  EXPECT_EQ(StepKV(v, cleanup), (std::vector<KV>{{"执行者", "svc"}, {"清理数量", "0 条"}}));

  Step apply = S("use", "use.applied");
  apply.ActorID = "plugin.x";
  apply.ReasonCode = "timeout";
  apply.Meta = StepMeta{};
  apply.Meta->Persist = true;
  apply.Meta->Sync = false;
  apply.Meta->AddedTags = {"a", "b"};
  apply.Meta->TransportPath = "derp";
  apply.Meta->ExternalEffect = "confirmed";
  SubRow row = SubRowDetails(v, apply);
  EXPECT_EQ(row.tag, "apply");
  EXPECT_EQ(row.title, "plugin.x");
  EXPECT_EQ(row.detail,
            "已写入本机剪贴板 · 超时 · persist=true, sync=false · 标签：a, b · DERP 中继 · "
            "已确认外部效应");
  Step guard = S("processing", "processor.guard");
  guard.Meta = StepMeta{};
  guard.Meta->Persist = true;  // without sync: no persist part
  row = SubRowDetails(v, guard);
  EXPECT_EQ(row.tag, "guard");
  EXPECT_EQ(row.title, "安全守卫处理（guard）");
  EXPECT_EQ(row.detail, "");
}

TEST(AuditIDs, CompactAndShortForms) {
  const std::pair<std::string, std::string> compact[] = {
      {"hist_0123456789", "01234567"}, {"hist_", "hist_"}, {"abc", "abc"},
      {"trc_hist_abc", "hist_abc"},    {"att_1", "1"},     {"", ""}};
  for (const auto& [id, want] : compact) EXPECT_EQ(CompactAuditID(id), want) << id;
  EXPECT_EQ(ShortID("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(Fill("%s|%d|%s", {"a", "1"}), "a|1|");
  EXPECT_EQ(Fill("%.1f%% · %.2f MiB · %d%%", {"3.5", "1.25", "7"}), "3.5% · 1.25 MiB · 7%");
  EXPECT_EQ(Fill("%x %. %.f 100%", {"a"}), "%x %. %.f 100%") << "other markers stay as they are";
}

}  // namespace
}  // namespace zuvi::desktopui::audit
