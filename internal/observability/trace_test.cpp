#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "internal/observability/controller.h"
#include "internal/observability/export_traces.h"
#include "internal/observability/otlp/otlp.pb.h"
#include "internal/observability/test_collector.h"
#include "internal/observability/test_util.h"
#include "internal/observability/trace.h"

namespace zuvi::observability {
namespace {

using testing::Collector;
using testing::TempDir;
using Pair = std::pair<std::string, std::string>;

const std::string kTrace = "4bf92f3577b34da6a3ce929d0e0e4736";
const std::string kSpan = "00f067aa0ba902b7";

TEST(TraceParentTest, Parse) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"00-" + kTrace + "-" + kSpan + "-01", true},
      {"00-" + kTrace + "-" + kSpan + "-00", true},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-" + kSpan + "-01", false},
      {"01-" + kTrace + "-" + kSpan + "-01", false},
      {"00-" + kTrace + "-" + kSpan + "-1", false},
      {"00-" + std::string(32, '0') + "-" + kSpan + "-01", false},
      {"00-" + kTrace + "-" + std::string(16, '0') + "-01", false},
      {"00-" + kTrace + "_" + kSpan + "-01", false},
      {"", false},
  };
  for (const Case& k : cases) EXPECT_EQ(ParseTraceParent(k.text).has_value(), k.valid) << k.text;
  auto sc = ParseTraceParent("00-" + kTrace + "-" + kSpan + "-ff");
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->flags, 1);  // only the sampled bit survives
  EXPECT_TRUE(sc->remote);
  EXPECT_EQ(FormatTraceParent(*sc), "00-" + kTrace + "-" + kSpan + "-01");
}

TEST(TraceParentTest, OutcomesAndSamplingRatio) {
  struct Case {
    std::string result, code, outcome, out_code;
  } cases[] = {
      {"failed", "bogus", "failed", "internal"},   {"failed", "timeout", "failed", "timeout"},
      {"rejected", "", "rejected", "internal"},    {"deferred", "bogus", "deferred", ""},
      {"deferred", "in_use", "deferred", "in_use"}, {"cancelled", "timeout", "cancelled", "cancelled"},
      {"succeeded", "timeout", "succeeded", ""},   {"duplicate", "", "duplicate", ""},
      {"weird", "", "failed", "internal"},         {"", "", "failed", "internal"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(NormalizeTraceOutcome(k.result, k.code), (Pair{k.outcome, k.out_code})) << k.result;
  }
  EXPECT_EQ(ParseSamplingRatio(kTraceSamplingRatio), 0.01);
  for (std::string_view bad : {"1.5", "abc", "", "-0.1", "0.5x"}) {
    EXPECT_FALSE(ParseSamplingRatio(bad)) << bad;
  }
  std::array<uint8_t, 16> id{};
  id.fill(0xff);
  EXPECT_TRUE(SampleRoot(id, 1));
  EXPECT_FALSE(SampleRoot(id, 0));
  EXPECT_FALSE(SampleRoot(id, 0.5));
  id[8] = 0;
  EXPECT_TRUE(SampleRoot(id, 0.5));
}

class TraceTest : public ::testing::Test {
 protected:
  std::unique_ptr<Controller> Make() {
    Options o;
    o.dir = dir_.path();
    o.config = Default();
    o.config.telemetry.endpoint = collector_.Base();
    o.clock = &clock_;
    auto c = Controller::NewLocal(o);
    Config cfg = o.config;
    cfg.telemetry.logs.enabled = false;
    cfg.telemetry.metrics.enabled = false;
    c->Apply(cfg);
    return c;
  }
  static std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    }
    return out;
  }

  TempDir dir_;
  base::ManualClock clock_{1'800'000'000'000};
  Collector collector_;
};

TEST_F(TraceTest, ReceiveContinuesTheSendersTraceAndSpansAreExported) {
  auto c = Make();
  ASSERT_EQ(c->Telemetry().traces.state, "active");
  auto bg = base::Context::Background();
  auto [same, noop] = c->StartSpan(bg, "zuvi.unknown", "", "", "", "");
  EXPECT_EQ(c->TraceParent(same), "");
  noop("failed", "", "", "", "");

  auto [recv_ctx, recv_end] = c->StartSpan(bg, "zuvi.sync.receive", "consumer",
                                           "00-" + kTrace + "-" + kSpan + "-01", "p2p", "");
  std::string parent = c->TraceParent(recv_ctx);
  ASSERT_EQ(parent.size(), 55u);
  EXPECT_TRUE(parent.starts_with("00-" + kTrace + "-"));
  EXPECT_NE(parent.substr(36, 16), kSpan);
  auto [apply_ctx, apply_end] = c->StartSpan(recv_ctx, "zuvi.apply", "", "", "", "text");
  EXPECT_TRUE(c->TraceParent(apply_ctx).starts_with("00-" + kTrace + "-"));
  // A submission always starts a new trace: not the sender's, whether sampled or not.
  auto [sub_ctx, sub_end] = c->StartSubmission(apply_ctx);
  EXPECT_FALSE(c->TraceParent(sub_ctx).starts_with("00-" + kTrace));
  // Work that outlives the caller keeps its trace.
  base::Context carried = c->InheritTrace(bg, apply_ctx);
  EXPECT_EQ(c->TraceParent(carried), c->TraceParent(apply_ctx));

  clock_.Advance(1);
  apply_end("deferred", "bogus", "relay", "", "builtin");
  apply_end("failed", "timeout", "", "", "");  // a second end does nothing
  recv_end("failed", "bogus", "", "image", "");
  // An unsampled sender's trace is followed: nothing is recorded for it.
  auto [quiet_ctx, quiet_end] = c->StartSpan(bg, "zuvi.sync.receive", "consumer",
                                             "00-" + kTrace + "-" + kSpan + "-00", "", "");
  EXPECT_EQ(c->TraceParent(quiet_ctx), "");
  quiet_end("succeeded", "", "", "", "");
  c->Close(base::Context::Background(clock_));

  auto got = collector_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/traces");
  otlp::ExportTraceServiceRequest req;
  ASSERT_TRUE(req.ParseFromString(got[0].body));
  ASSERT_EQ(req.resource_spans_size(), 1);
  EXPECT_EQ(req.resource_spans(0).resource().attributes_size(), 4);
  const auto& scope = req.resource_spans(0).scope_spans(0);
  EXPECT_EQ(scope.scope().name(), "zuvi.observability");
  ASSERT_EQ(scope.spans_size(), 2);
  const otlp::Span& apply = scope.spans(0);
  const otlp::Span& recv = scope.spans(1);
  EXPECT_EQ(apply.name(), "zuvi.apply");
  EXPECT_EQ(apply.kind(), otlp::Span::SPAN_KIND_INTERNAL);
  EXPECT_EQ(Hex(apply.trace_id()), kTrace);
  EXPECT_EQ(apply.parent_span_id(), recv.span_id());
  auto attrs = [](const otlp::Span& s) {
    std::vector<Pair> out;
    for (const auto& kv : s.attributes()) out.emplace_back(kv.key(), kv.value().string_value());
    return out;
  };
  EXPECT_EQ(attrs(apply), (std::vector<Pair>{{"result", "deferred"},
                                             {"content_kind", "text"},
                                             {"action_category", "builtin"}}));
  EXPECT_EQ(apply.status().code(), otlp::Status::STATUS_CODE_UNSET);
  EXPECT_EQ(recv.name(), "zuvi.sync.receive");
  EXPECT_EQ(recv.kind(), otlp::Span::SPAN_KIND_CONSUMER);
  EXPECT_EQ(Hex(recv.parent_span_id()), kSpan);
  EXPECT_EQ(attrs(recv), (std::vector<Pair>{{"result", "failed"},
                                            {"code", "internal"},
                                            {"backend", "p2p"},
                                            {"content_kind", "image"}}));
  EXPECT_EQ(recv.status().code(), otlp::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(recv.end_time_unix_nano() - recv.start_time_unix_nano(), 1'000'000u);
}

TEST_F(TraceTest, AFullBatchIsExportedBeforeTheTick) {
  auto c = Make();
  auto bg = base::Context::Background();
  for (int i = 0; i < 128; ++i) {
    auto [ctx, end] = c->StartSpan(bg, "zuvi.sync.receive", "", "00-" + kTrace + "-" + kSpan + "-01",
                                   "", "");
    end("succeeded", "", "", "", "");
  }
  auto got = collector_.WaitFor(1);
  otlp::ExportTraceServiceRequest req;
  ASSERT_TRUE(req.ParseFromString(got[0].body));
  EXPECT_EQ(req.resource_spans(0).scope_spans(0).spans_size(), 128);
  // Once the generation stops, spans are no-ops.
  c->Close(base::Context::Background(clock_));
  auto [ctx, end] =
      c->StartSpan(bg, "zuvi.sync.receive", "", "00-" + kTrace + "-" + kSpan + "-01", "", "");
  EXPECT_EQ(c->TraceParent(ctx), "");
}

TEST_F(TraceTest, SpansBeyondTheQueueWhileAnExportIsHeldAreCounted) {
  collector_.Answer(200, /*hang=*/true);
  auto c = Make();
  auto bg = base::Context::Background();
  auto end_sampled = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      auto [ctx, end] =
          c->StartSpan(bg, "zuvi.sync.receive", "", "00-" + kTrace + "-" + kSpan + "-01", "", "");
      end("succeeded", "", "", "", "");
    }
  };
  end_sampled(128);  // a full batch: its export is held by the collector
  collector_.WaitFor(1);
  end_sampled(kSpanQueue + 1);
  EXPECT_EQ(c->Dropped(Signal::kTraces, DropReason::kQueueFull), 1u);
  std::thread closer([&] { c->Close(base::Context::Background(clock_)); });
  // The tick and Close's deadline.
  ASSERT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() >= 2; }));
  clock_.Advance(2000);  // Close's budget
  closer.join();
  collector_.Release();
  // The held batch and the queued spans are discarded at the stop.
  EXPECT_EQ(c->Dropped(Signal::kTraces, DropReason::kDisabledDiscard), 128 + kSpanQueue);
  EXPECT_EQ(c->Dropped(Signal::kTraces, DropReason::kSinkFailed), 0u);
}

}  // namespace
}  // namespace zuvi::observability
