// The export: its encodings, its bounds and a clear that happens while it runs.
#include "engine/audit/export.h"

#include <gtest/gtest.h>

#include "engine/audit/trail_test_util.h"
#include "internal/audit/vocab.h"

namespace zuvi::engine::audittrail {
namespace {

using testing::TrailTest;

TEST(CSVFieldTest, Quoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" leading", "\" leading\""},
      {"trailing ", "trailing "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CSVField(in), out) << in;
}

// A writer into memory that can fail or run a hook after each write.
class MemWriter final : public base::Writer {
 public:
  base::Status Write(std::span<const uint8_t> data) override {
    if (fail) return base::Err(base::Error(std::string("disk full")));
    out.append(reinterpret_cast<const char*>(data.data()), data.size());
    ++writes;
    if (after_write) after_write();
    return {};
  }
  std::string out;
  int writes = 0;
  bool fail = false;
  std::function<void()> after_write;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

class ExportTest : public TrailTest {
 protected:
  // n traces with created times kBase + i and IDs "trc_" + 24 digits of i.
  static constexpr int64_t kBase = 1'700'000'000'000 - 20'000;
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) {
      audit::TraceSummary t;
      t.Generation = static_cast<int64_t>(Gen());
      t.TraceID = Id(i);
      t.Kind = "copy";
      t.Origin = "explicit";
      t.Impact = "local_only";
      t.SizeBytes = i;
      t.CreatedMs = kBase + i;
      t.UpdatedMs = kBase + i;
      T().store().UpsertTrace(std::move(t));
      if (i % 200 == 0) {
        ASSERT_TRUE(T().Flush(ctx_));
      }
    }
    ASSERT_TRUE(T().Flush(ctx_));
  }
  static std::string Id(int i) {
    std::string digits = std::to_string(i);
    return "trc_" + std::string(24 - digits.size(), '0') + digits;
  }
  static std::string Json(int i) {
    const std::string n = std::to_string(i), at = std::to_string(kBase + i);
    return "{\"parent_trace_available\":false,\"trace\":{\"trace_id\":\"" + Id(i) +
           "\",\"kind\":\"copy\",\"origin\":\"explicit\",\"size_bytes\":" + n +
           ",\"impact\":\"local_only\",\"created_ms\":" + at + ",\"updated_ms\":" + at +
           ",\"stages\":{\"capture\":\"unavailable\",\"processing\":\"unavailable\",\"commit\":"
           "\"unavailable\",\"sync\":\"unavailable\",\"use\":\"unavailable\",\"end\":"
           "\"unavailable\"}},\"steps\":[]}";
  }
  static std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
      if (ch == '"') out += '"';
      out += ch;
    }
    return out + "\"";
  }
};

TEST_F(ExportTest, TenThousandTracesAsJSONLinesAndCSV) {
  constexpr int kTraces = 10'000;
  Fill(kTraces);
  // The export's 30 s limit runs on the context's clock; a stopped one keeps a loaded machine from
  // timing it out.
  base::ManualClock stopped;
  const base::Context ctx = base::Context::Background(stopped);
  MemWriter jsonl, csv;
  ASSERT_TRUE(T().Export(ctx, "jsonl", jsonl, {}));
  ASSERT_TRUE(T().Export(ctx, "csv", csv, {}));
  const auto jl = Lines(jsonl.out);
  const auto cl = Lines(csv.out);
  ASSERT_EQ(jl.size(), static_cast<size_t>(kTraces));
  ASSERT_EQ(cl.size(), static_cast<size_t>(kTraces) + 1);
  EXPECT_EQ(cl[0], "trace_id,kind,origin,created_ms,updated_ms,impact,detail_json");
  // Newest created first.
  const std::pair<size_t, int> rows[] = {{0, kTraces}, {4999, kTraces - 4999}, {9999, 1}};
  for (const auto& [row, i] : rows) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jl[row], Json(i));
    EXPECT_EQ(cl[row + 1], Id(i) + ",copy,explicit," + std::to_string(kBase + i) + "," +
                               std::to_string(kBase + i) + ",local_only," + Quoted(Json(i)));
  }
}

TEST_F(ExportTest, AnEmptyLog) {
  ASSERT_TRUE(T().Clear(ctx_));
  AuditListQuery none;
  none.kind = "copy";
  MemWriter jsonl, csv;
  ASSERT_TRUE(T().Export(ctx_, "jsonl", jsonl, none));
  ASSERT_TRUE(T().Export(ctx_, "csv", csv, none));
  EXPECT_EQ(jsonl.out, "");
  EXPECT_EQ(csv.out, kCSVHeader);
}

TEST_F(ExportTest, TracesMadeAfterTheStartAreLeftOut) {
  Fill(3);
  MemWriter w;
  w.after_write = [&] {
    if (w.writes != 1) return;
    audit::TraceSummary late;
    late.Generation = static_cast<int64_t>(Gen());
    late.TraceID = Id(99);
    late.CreatedMs = clock_.Now() + 1;
    T().store().UpsertTrace(std::move(late));
    ASSERT_TRUE(T().Flush(ctx_));
  };
  ASSERT_TRUE(T().Export(ctx_, "jsonl", w, {}));
  EXPECT_EQ(Lines(w.out).size(), 3u);
}

TEST_F(ExportTest, AClearDuringTheExportIsAConflict) {
  Fill(40);  // five batches
  MemWriter w;
  w.after_write = [&] {
    if (w.writes == 1) {
      ASSERT_TRUE(T().Clear(ctx_));
    }
  };
  auto st = T().Export(ctx_, "jsonl", w, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, "conflict");
  EXPECT_EQ(ErrorOf(st.error()).message, "audit log was cleared during export");
  EXPECT_EQ(w.writes, 1);  // nothing after the clear
  EXPECT_EQ(Lines(w.out).size(), 8u);
}

TEST_F(ExportTest, FailuresOfTheWriterAndTheContext) {
  Fill(2);
  MemWriter broken;
  broken.fail = true;
  auto st = T().Export(ctx_, "csv", broken, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, "unavailable");
  EXPECT_EQ(ErrorOf(st.error()).message, "audit operation failed");

  auto [ended, cancel] = base::WithCancel(ctx_);
  cancel();
  MemWriter w;
  st = T().Export(ended, "jsonl", w, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, "cancelled");
  EXPECT_EQ(w.out, "");
}

// The whole export's bytes stop at the limit: exactly at it the export completes; past it the
// batch that would cross it is not written and the export fails, keeping the batches before it.
TEST_F(ExportTest, ABatchPastTheSizeLimitIsNotWritten) {
  Fill(24);  // three batches of 8
  MemWriter whole;
  ASSERT_TRUE(T().Export(ctx_, "jsonl", whole, {}));
  const auto lines = Lines(whole.out);
  ASSERT_EQ(lines.size(), 24u);
  auto bytes_of = [&](size_t n) {
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += static_cast<int64_t>(lines[i].size()) + 1;
    return total;
  };
  const int64_t all = static_cast<int64_t>(whole.out.size());
  struct Case {
    int64_t limit;
    size_t kept;  // lines written
    bool ok;
  };
  const Case cases[] = {
      {all, 24, true},
      {all - 1, 16, false},
      {bytes_of(16), 16, false},
      {bytes_of(16) - 1, 8, false},
      {0, 0, false},
  };
  audit::ListQuery q;
  q.ExportBeforeMs = clock_.Now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    MemWriter w;
    auto st = ExportTraces(ctx_, T().store(), false, w, q, c.limit);
    EXPECT_EQ(static_cast<bool>(st), c.ok);
    if (!st) {
      EXPECT_EQ(ErrorOf(st.error()).code, "limit_exceeded");
      EXPECT_EQ(ErrorOf(st.error()).message, "audit export exceeds the size limit");
    }
    EXPECT_EQ(w.out, whole.out.substr(0, static_cast<size_t>(bytes_of(c.kept))));
  }

  // The CSV header counts towards the limit.
  MemWriter csv;
  auto st =
      ExportTraces(ctx_, T().store(), true, csv, q, static_cast<int64_t>(kCSVHeader.size()) - 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, "limit_exceeded");
  EXPECT_EQ(csv.out, "");
}

// An export still running after 30 s (on the context's clock) ends with a timeout.
TEST_F(ExportTest, AnExportPastItsTimeLimitTimesOut) {
  Fill(24);
  base::ManualClock ctx_clock;
  const base::Context timed = base::Context::Background(ctx_clock);
  MemWriter w;
  w.after_write = [&] {
    if (w.writes == 1) ctx_clock.Advance(kExportTimeoutMs);
  };
  auto st = T().Export(timed, "jsonl", w, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, "timeout");
  EXPECT_EQ(w.writes, 1);
}

TEST(ManagementErrorTest, Mapping) {
  EXPECT_EQ(ErrorOf(ManagementError(base::Error(audit::kErrGenerationChanged))).code, "conflict");
  EXPECT_EQ(ErrorOf(ManagementError(base::Error(base::kDeadlineExceeded))).code, "timeout");
  EXPECT_EQ(ErrorOf(ManagementError(base::Error(base::kCanceled))).code, "cancelled");
  EXPECT_EQ(ErrorOf(ManagementError(base::Error(std::string("disk")))).message,
            "audit operation failed");
}

TEST_F(TrailTest, ClearAndRetention) {
  T().RecordCaptureBlock({});
  const uint64_t before = Gen();
  const int changes = changes_;
  auto receipt = T().Clear(ctx_);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(Gen(), before + 1);
  EXPECT_EQ(receipt->Trace.Kind, "system");
  EXPECT_EQ(receipt->Trace.EntryType, "audit.cleared");
  ASSERT_EQ(receipt->Steps.size(), 1u);
  EXPECT_EQ(receipt->Steps[0].Type, "audit.cleared");
  EXPECT_GT(changes_.load(), changes);
  const auto all = All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].TraceID, receipt->Trace.TraceID);

  // Retention prunes by age and survives a restart.
  clock_.Advance(8 * audit::kDayMs);
  T().RecordCaptureBlock({});
  ASSERT_TRUE(T().SetRetention(ctx_, 7));
  ASSERT_EQ(All().size(), 1u);  // the receipt is older than a week
  Reopen();
  auto [page, st] = T().ListTraces(ctx_, {});
  ASSERT_TRUE(st);
  EXPECT_EQ(page.Availability.RetentionDays, 7);
  EXPECT_FALSE(T().SetRetention(ctx_, 14));
}

}  // namespace
}  // namespace zuvi::engine::audittrail
