#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include "app/desktop/internal/desktopui/workspaces/audit/tz_test_util.h"

#include <set>

#include "app/desktop/internal/desktopui/view_state.h"
#include "internal/audit/vocab.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::ScopedTZ;

ViewState Lang(const char* language) {
  ViewState v;
  v.language = language;
  return v;
}

TEST(AuditVocab, EachVocabularyWithItsFallback) {
  ViewState zh = Lang("zh-CN");
  struct Case {
    std::string (*label)(const ViewState&, std::string_view);
    std::string code, want;
  };
  const Case cases[] = {
      {ContentTypeLabel, "image", "图片"},
      {ContentTypeLabel, "", "内容"},
      {ContentTypeLabel, "Image", "内容"},
      {OriginLabel, "remote", "已配对设备"},
      {OriginLabel, "", ""},
      {OriginLabel, "new_origin", "new_origin"},
      {StateLabel, "pending", "待确认"},
      {StateLabel, "in_flight", "待确认"},
      {StateLabel, "unavailable", "不可用"},
      {StateLabel, "", "不可用"},
      {StateLabel, "OK", "不可用"},
      {RouteOutcomeLabel, "remote_received", "对端确认接收"},
      {RouteOutcomeLabel, "later", "later"},
      {StepTypeLabel, "audit.cleared", "已清空审计日志"},
      {StepTypeLabel, "sync.new_kind", "sync.new_kind"},
      {ReasonLabel, "sync_disabled", "同步未启用"},
      {ReasonLabel, "auto_sync_disabled", "同步未启用"},
      {ReasonLabel, "policy_blocked", "策略禁止"},
      {ReasonLabel, "policy_filtered", "策略禁止"},
      {ReasonLabel, " timeout", " timeout"},
      {TransportPathLabel, "unknown", "路径未知"},
      {TransportPathLabel, "", ""},
      {TransportPathLabel, "lan", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.label(zh, c.code), c.want) << c.code;

  EXPECT_EQ(StepTypeLabels().size(), 42u);
  for (auto table : {ContentTypeLabels(), OriginLabels(), StateLabels(), StepTypeLabels(),
                     ReasonLabels(), RouteOutcomeLabels(), TransportPathLabels()}) {
    std::set<std::string_view> codes;
    for (const CodeLabel& row : table) EXPECT_TRUE(codes.insert(row.code).second) << row.code;
  }
}

// The trail never shows a raw reason code: each one the service can record has its own row,
// with a translation, and the table has no row the service never records.
TEST(AuditVocab, EveryReasonTheServiceRecordsHasItsOwnLabel) {
  ViewState zh = Lang("zh-CN"), en = Lang("en");
  std::set<std::string_view> recorded;
  for (std::string_view code : zuvi::audit::ReasonCodes()) {
    if (code.empty()) continue;
    recorded.insert(code);
    EXPECT_NE(ReasonLabel(zh, code), code) << code;
    EXPECT_NE(ReasonLabel(en, code), ReasonLabel(zh, code)) << code << ": no English entry";
  }
  std::set<std::string_view> labelled;
  for (const CodeLabel& row : ReasonLabels()) labelled.insert(row.code);
  EXPECT_EQ(labelled, recorded);
  EXPECT_EQ(ReasonLabel(zh, "source_changed"), "源内容已变更或无法读取");
  EXPECT_EQ(ReasonLabel(en, "source_changed"), "Source changed or unreadable");
}

TEST(AuditVocab, OnlyAFailureReasonMakesARefusedCaptureAFailedRead) {
  struct Case {
    std::string origin, reason;
    bool failed_read;
  } cases[] = {
      {"host_block", "source_changed", true},    {"host_block", "timeout", true},
      {"host_block", "size_limit", false},       {"host_block", "concealed_type", false},
      {"host_block", "policy_blocked", false},   {"host_block", "", false},
      {"local_system", "source_changed", false},
  };
  for (const Case& c : cases) {
    TraceSummary t;
    t.Origin = c.origin;
    t.PrimaryReason = c.reason;
    EXPECT_EQ(FailedRead(t), c.failed_read) << c.origin << " " << c.reason;
  }
}

TEST(AuditVocab, EnglishEntriesAndCodesInEveryLanguage) {
  ViewState en = Lang("en");
  EXPECT_EQ(StateLabel(en, "active"), "History available");
  EXPECT_EQ(StepTypeLabel(en, "use.applied"), "Written to the local clipboard");
  EXPECT_EQ(ReasonLabel(en, "relay_unconfirmed"), "Stored by Relay; receipt unconfirmed");
  EXPECT_EQ(ContentTypeLabel(en, "what"), "Content");
  EXPECT_EQ(ReasonLabel(en, "OK"), "OK");
  EXPECT_EQ(ReceiveRouteLabel(en, std::nullopt), "Not recorded");
}

TEST(AuditVocab, ReceiptsAndReceiveRoutes) {
  ViewState zh = Lang("zh-CN");
  const std::tuple<std::string, std::string, std::string> receipts[] = {
      {"relay_stored", "failed", "中转已存储（对端未确认）"},
      {"remote_discarded", "", "对端已确认丢弃"},
      {"", "failed", "发送失败"},
      {"", "cancelled", "已取消"},
      {"bogus", "unknown", "结果未知"},
      {"", "", "排队中"},
      {"", "sent", "排队中"},
  };
  for (const auto& [stage, status, want] : receipts) {
    EXPECT_EQ(ReceiptLabel(zh, stage, status), want) << stage << "/" << status;
  }

  auto transfer = [](std::string route, std::optional<std::string> p2p) {
    ReceiveTransfer t;
    t.Route = std::move(route);
    if (p2p) t.P2P = ReceivePath{.TransportPath = *p2p};
    return std::optional<ReceiveTransfer>(t);
  };
  const std::pair<std::optional<ReceiveTransfer>, std::string> routes[] = {
      {transfer("p2p", "direct"), "仅 P2P（UDP 直连）"},
      {transfer("p2p", "unknown"), "仅 P2P"},
      {transfer("p2p", std::nullopt), "仅 P2P"},
      {transfer("relay", "derp"), "仅中转"},
      {transfer("hybrid", "derp"), "P2P（DERP 中继）+ 中转"},
      {transfer("hybrid", ""), "P2P + 中转"},
      {transfer("lan_direct", std::nullopt), "局域网直传"},
      {transfer("carrier_pigeon", "direct"), "未记录"},
      {std::nullopt, "未记录"},
  };
  for (const auto& [t, want] : routes) EXPECT_EQ(ReceiveRouteLabel(zh, t), want) << want;
}

TEST(AuditVocab, TargetNamesFallBackToTheRawID) {
  ViewState v = Lang("zh-CN");
  EXPECT_EQ(TargetName(v, "dev-1"), "dev-1") << "no live model: the ID";
}

TEST(AuditVocab, TimesInTheLocalZone) {
  ScopedTZ tz("Asia/Tokyo");  // UTC+9, no daylight saving
  EXPECT_EQ(FormatShortTime(0), "");
  EXPECT_EQ(FormatFullTime(-5), "");
  EXPECT_EQ(FormatFullTime(1), "1970-01-01 09:00:00");
  // 2024-03-09 00:05:07.900 UTC
  int64_t ms = 1709942707900;
  EXPECT_EQ(FormatShortTime(ms), "09:05:07");
  EXPECT_EQ(FormatFullTime(ms), "2024-03-09 09:05:07");
}

}  // namespace
}  // namespace zuvi::desktopui::audit
