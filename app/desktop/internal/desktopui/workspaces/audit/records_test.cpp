#include "app/desktop/internal/desktopui/workspaces/audit/records.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::audit {
namespace {

namespace json = base::json;

// A detail as the service writes it: keys in the service's order, optional fields present with
// false and 0 where that is what was recorded.
constexpr std::string_view kDetail =
    R"({"parent_trace_available":false,"trace":{"trace_id":"trc_1","kind":"","origin":"remote",)"
    R"("history_id":"hist_1","content_type":"text","size_bytes":12,"impact":"received",)"
    R"("created_ms":1000,"updated_ms":2000,"stages":{"capture":"ok","processing":"skipped",)"
    R"("commit":"ok","sync":"","use":"","end":"active"},"target_ids":["dev"],"step_count":2},)"
    R"("steps":[{"seq":1,"stage":"capture","type":"receive.admitted","status":"ok","at_ms":1000,)"
    R"("duration_ms":0,"meta":{"persist":false,"removed_count":0,"receive_transfer":{"route":"p2p",)"
    R"("p2p":{"chunks":3,"bytes":12,"transport_path":"direct"}}}},{"seq":2,"stage":"commit",)"
    R"("type":"commit.stored","status":"ok","at_ms":1001,"duration_ms":4,"meta":{"sync":true,)"
    R"("replayed":false,"size_bytes":0}}],"attempts":[{"attempt_id":"att_1","trigger":"auto",)"
    R"("disposition":"sent","started_ms":5,"targets":[{"target_id":"dev","target_kind":"device",)"
    R"("backend_id":"builtin.p2p","status":"sent","updated_ms":6}]}],"child_trace_ids":["trc_2"]})";

TEST(AuditRecords, DetailRoundTripsInTheServiceKeyOrder) {
  base::Result<json::Value> doc = json::Parse(kDetail);
  ASSERT_TRUE(doc.has_value());
  base::Result<TraceDetail> d = DecodeTraceDetail(*doc);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  base::Result<std::string> back = json::Marshal(*d);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, kDetail);

  // Absent differs from false and 0.
  const StepMeta& first = *d->Steps[0].Meta;
  EXPECT_EQ(first.Persist, std::optional<bool>(false));
  EXPECT_FALSE(first.Sync.has_value());
  EXPECT_EQ(first.RemovedCount, std::optional<int64_t>(0));
  EXPECT_FALSE(first.ItemCount.has_value());
  ASSERT_TRUE(first.ReceiveTransfer.has_value());
  EXPECT_FALSE(first.ReceiveTransfer->Relay.has_value());
  EXPECT_EQ(d->Steps[1].Meta->Replayed, std::optional<bool>(false));
  EXPECT_EQ(d->Steps[1].Meta->SizeBytes, std::optional<int64_t>(0));
}

TEST(AuditRecords, DecodingIsLenient) {
  // Unknown keys, null values and missing always-present keys.
  constexpr std::string_view kList =
      R"({"traces":[{"trace_id":"a","future_key":{"x":1},"impact":null,"stages":{}},)"
      R"({"trace_id":"b","size_bytes":-1,"stages":{"sync":"pending"}}],)"
      R"("availability":{"status":"degraded","gaps":[{"started_ms":1,"ended_ms":2,"reason":"x"}]},)"
      R"("extra":[1,2,3]})";
  base::Result<json::Value> doc = json::Parse(kList);
  ASSERT_TRUE(doc.has_value());
  base::Result<ListResult> r = DecodeListResult(*doc);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->Traces.size(), 2u);
  EXPECT_EQ(r->Traces[0].SizeBytes, 0) << "an absent size reads as the service's zero";
  EXPECT_EQ(r->Traces[1].SizeBytes, -1) << "a size the service sent is kept";
  EXPECT_EQ(r->Traces[1].Stages.Sync, "pending");
  EXPECT_TRUE(r->NextCursor.empty());
  EXPECT_EQ(r->Availability.Gaps.size(), 1u);

  base::Result<json::Value> step = json::Parse(R"({"trace":{"trace_id":"t"},"steps":[{"seq":1}]})");
  ASSERT_TRUE(step.has_value());
  base::Result<TraceDetail> d = DecodeTraceDetail(*step);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Steps[0].DurationMs, 0);
  EXPECT_EQ(d->Trace.SizeBytes, 0);

  base::Result<json::Value> wrong = json::Parse(R"({"traces":"nope"})");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_FALSE(DecodeListResult(*wrong).has_value()) << "a wrong type is an error, not a guess";
}

TEST(AuditRecords, JsonViewIsIndentedInKeyOrder) {
  TraceDetail d;
  d.Trace.TraceID = "trc_1";
  d.Trace.SizeBytes = 0;
  std::string text = TraceDetailJSON(d);
  EXPECT_EQ(text.find("\"parent_trace_available\": false"), 4u) << text;
  EXPECT_LT(text.find("\"trace_id\""), text.find("\"steps\""));
  EXPECT_NE(text.find("\n    \"trace_id\": \"trc_1\""), std::string::npos) << text;
}

}  // namespace
}  // namespace zuvi::desktopui::audit
