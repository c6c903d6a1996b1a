#include "app/desktop/internal/cue/receive.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zuvi::cue {
namespace {

base::json::Value Op(const std::string& json) {
  base::Result<base::json::Value> v = base::json::Parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : base::json::Value();
}

std::string ReceiveOp(const std::string& state, const std::string& extra = "",
                      const std::string& progress = R"("bytes_received":25,"total_bytes":100)") {
  return R"({"id":"op1","kind":"receive","receive":{"peer_id":"dev-9","state":")" + state +
         R"(","progress":{)" + progress + "}" + extra + "}}";
}

TEST(ReceiveSnapshotTest, OnlyReceivesInAShownStateGiveASnapshot) {
  struct Case {
    std::string op;
    bool ok;
    ReceivePhase phase;
  };
  const std::vector<Case> cases = {
      {ReceiveOp("receiving"), true, ReceivePhase::kReceiving},
      {ReceiveOp("committed"), true, ReceivePhase::kCommitted},
      {ReceiveOp("failed"), true, ReceivePhase::kFailed},
      {ReceiveOp("discarded"), false, ReceivePhase::kNone},
      {R"({"id":"s","kind":"send","receive":{"state":"receiving"}})", false, ReceivePhase::kNone},
      {R"({"id":"r","kind":"receive"})", false, ReceivePhase::kNone},
      {R"({"id":"r","kind":"receive","receive":null})", false, ReceivePhase::kNone},
  };
  for (const Case& c : cases) {
    std::optional<ReceiveSnapshot> s = ReceiveSnapshotFromOperation("Laptop", Op(c.op));
    ASSERT_EQ(s.has_value(), c.ok) << c.op;
    if (s) {
      EXPECT_EQ(s->phase, c.phase) << c.op;
    }
  }
}

TEST(ReceiveSnapshotTest, FieldsPeerNameAndFraction) {
  std::optional<ReceiveSnapshot> s = ReceiveSnapshotFromOperation(
      "  Laptop ", Op(ReceiveOp("receiving", R"(,"content_kind":"file","file_count":3)")));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->operation_id, "op1");
  EXPECT_EQ(s->peer_name, "Laptop");
  EXPECT_EQ(s->content_kind, "file");
  EXPECT_EQ(s->file_count, 3);
  EXPECT_EQ(s->bytes_received, 25);
  EXPECT_EQ(s->total_bytes, 100);
  EXPECT_FLOAT_EQ(s->fraction, 0.25f);
  EXPECT_FALSE(s->indeterminate);

  s = ReceiveSnapshotFromOperation("   ", Op(ReceiveOp("receiving")));
  EXPECT_EQ(s->peer_name, "dev-9");
  s = ReceiveSnapshotFromOperation(
      "", Op(ReceiveOp("receiving", "", R"("bytes_received":500,"total_bytes":100)")));
  EXPECT_FLOAT_EQ(s->fraction, 1.0f);  // limited
  s = ReceiveSnapshotFromOperation(
      "", Op(ReceiveOp("receiving", "", R"("bytes_received":5,"total_bytes":0)")));
  EXPECT_TRUE(s->indeterminate);
  EXPECT_FLOAT_EQ(s->fraction, 0.0f);
  s = ReceiveSnapshotFromOperation("", Op(ReceiveOp("committed", "", R"("total_bytes":0)")));
  EXPECT_FLOAT_EQ(s->fraction, 1.0f);
}

TEST(ReceiveSnapshotTest, OnlyTheSendersCancellationCounts) {
  struct Case {
    std::string op;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {R"({"id":"o","kind":"receive","error":{"code":"cancelled"},"receive":{"state":"failed"}})",
       true},
      {R"({"id":"o","kind":"receive","error":{"code":"network"},"receive":{"state":"failed"}})",
       false},
      {R"({"id":"o","kind":"receive","error":{"code":"cancelled"},"receive":{"state":"committed"}})",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReceiveSnapshotFromOperation("", Op(c.op))->cancelled_by_peer, c.cancelled) << c.op;
  }
}

TEST(ReceiveSnapshotTest, LargeReceiveRule) {
  struct Case {
    std::string op;
    bool large;
  };
  const std::vector<Case> cases = {
      {ReceiveOp("receiving", R"(,"file_count":1)"), true},
      {ReceiveOp("receiving", R"(,"content_kind":"file")"), true},
      {ReceiveOp("receiving", R"(,"content_kind":"directory")"), true},
      {ReceiveOp("receiving", R"(,"content_kind":"mixed")"), true},
      {ReceiveOp("receiving", R"(,"content_kind":"text")", R"("total_bytes":262144)"), true},
      {ReceiveOp("receiving", R"(,"content_kind":"text")", R"("total_bytes":262143)"), false},
      {ReceiveOp("committed", R"(,"file_count":4)"), false},
      {R"({"kind":"send","receive":{"state":"receiving","file_count":2}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLargeReceive(Op(c.op)), c.large) << c.op;
}

ReceiveSnapshot Snap(ReceivePhase phase, std::string kind = "", int files = 0, int64_t got = 0,
                     int64_t total = 0, float fraction = 0) {
  ReceiveSnapshot s;
  s.phase = phase;
  s.peer_name = "Mac";
  s.content_kind = std::move(kind);
  s.file_count = files;
  s.bytes_received = got;
  s.total_bytes = total;
  s.indeterminate = total <= 0;
  s.fraction = fraction;
  return s;
}

TEST(ReceiveTextTest, Titles) {
  using P = ReceivePhase;
  struct Case {
    ReceiveSnapshot s;
    std::string lang;
    std::string title;
  };
  ReceiveSnapshot cancelled = Snap(P::kFailed);
  cancelled.cancelled_by_peer = true;
  ReceiveSnapshot anonymous = Snap(P::kReceiving);
  anonymous.peer_name.clear();
  const std::vector<Case> cases = {
      {Snap(P::kCommitted, "directory", 1), "zh-CN", "已接收来自 Mac 的文件夹"},
      {Snap(P::kReceiving, "directory", 5), "en", "Receiving folder from Mac"},
      {Snap(P::kCommitted, "file", 3), "zh-CN", "已接收 3 个文件（来自 Mac）"},
      {Snap(P::kReceiving, "mixed", 2), "en", "Receiving 2 files from Mac"},
      {Snap(P::kCommitted, "", 1), "en", "Received file from Mac"},
      {Snap(P::kReceiving, "file"), "de", "Datei von Mac wird empfangen"},
      {Snap(P::kCommitted, "image"), "en", "Received image from Mac"},
      {Snap(P::kReceiving, "text"), "zh-CN", "正在接收来自 Mac 的内容"},
      {anonymous, "en", "Receiving from \u2026"},
      {cancelled, "zh-CN", "对端已取消发送"},
      {Snap(P::kFailed, "file", 2), "zh-CN", "接收中断，连接已断开"},
      {Snap(P::kFailed), "en", "Transfer interrupted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatReceiveTitle(c.lang, c.s), c.title) << c.title;
  }
  EXPECT_EQ(FormatReceiveTitle("en", std::nullopt), "");
}

TEST(ReceiveTextTest, BadgesAndBytes) {
  using P = ReceivePhase;
  struct Case {
    ReceiveSnapshot s;
    std::string badge;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {Snap(P::kReceiving, "", 0, 25, 100, 0.25f), "25%", "25 B / 100 B"},
      {Snap(P::kReceiving, "", 0, 996, 1000, 0.996f), "100%", "996 B / 1000 B"},
      {Snap(P::kReceiving, "", 0, 0, 0), "传输中…", "正在接收…"},
      {Snap(P::kReceiving, "", 0, 2048, 0), "传输中…", "已接收 2.0 KiB"},
      {Snap(P::kCommitted, "", 0, 10, 1048576, 1), "已接收", "1.0 MiB · 已写入剪贴板"},
      {Snap(P::kCommitted, "", 0, 0, 0, 1), "已接收", "已写入剪贴板"},
      {Snap(P::kCommitted, "", 0, 512, 0, 1), "已接收", "512 B · 已写入剪贴板"},
      {Snap(P::kFailed, "", 0, 0, 0), "失败", ""},
      {Snap(P::kFailed, "", 0, 3000, 0), "失败", "已接收 2.9 KiB"},
      {Snap(P::kFailed, "", 0, 10, 20, 0.5f), "失败", "10 B / 20 B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatReceiveBadgeText("zh-CN", c.s), c.badge) << c.badge << " " << c.bytes;
    EXPECT_EQ(FormatReceiveBytesText("zh-CN", c.s), c.bytes) << c.badge << " " << c.bytes;
  }
  EXPECT_EQ(FormatReceiveBadgeText("en", Snap(P::kCommitted)), "Received");
  EXPECT_EQ(FormatReceiveBytesText("en", Snap(P::kCommitted, "", 0, 0, 5, 1)),
            "5 B · Copied to clipboard");
  EXPECT_EQ(FormatReceiveBytesText("en", std::nullopt), "");
  // The language's decimal comma.
  EXPECT_EQ(FormatReceiveBytesText("de", Snap(P::kReceiving, "", 0, 1572864, 3145728, 0.5f)),
            "1,5 MiB / 3,0 MiB");
  EXPECT_EQ(FormatReceiveBadgeText("en", std::nullopt), "");
}

TEST(ReceiveTextTest, HumanBytes) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {-5, "0 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {1073741823, "1024.0 MiB"},
      {1073741824, "1.0 GiB"},
      {5 * 1073741824LL + 536870912LL, "5.5 GiB"},
      {1024 + 51, "1.0 KiB"},  // 1.0498…: rounds down
      {1024 + 52, "1.1 KiB"},
      {3 * 1024 + 256 / 2 * 1, "3.1 KiB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(HumanBytes(n), want) << n;
}

}  // namespace
}  // namespace zuvi::cue
