#include "engine/core/hooks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/fs.h"
#include "engine/core/diagnostics.h"
#include "engine/core/error.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine {
namespace {

struct Record {
  base::LogLevel level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> attrs;
};

class RecordingLogger final : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel level, std::string_view message,
           std::span<const base::LogAttr> attrs) override {
    Record r{level, std::string(message), {}};
    for (const auto& a : attrs) {
      const auto* s = std::get_if<std::string_view>(&a.value);
      r.attrs.emplace_back(std::string(a.key), s ? std::string(*s) : "?");
    }
    records.push_back(std::move(r));
  }
  std::vector<Record> records;
};

class ThrowingTracer final : public Tracer {
 public:
  std::optional<base::Context> InheritTrace(const base::Context&, const base::Context&) override {
    throw std::runtime_error("inherit");
  }
  SpanStart StartSpan(const base::Context&, const TraceSpanSpec&) override {
    throw std::runtime_error("start");
  }
  std::string TraceParent(const base::Context&) override { throw std::runtime_error("parent"); }
};

class EndThrowingTracer final : public Tracer {
 public:
  std::optional<base::Context> InheritTrace(const base::Context&, const base::Context&) override {
    return std::nullopt;
  }
  SpanStart StartSpan(const base::Context&, const TraceSpanSpec&) override {
    return {std::nullopt, [this](const TraceSpanFinish& f) {
              ended.push_back(f.result);
              throw std::runtime_error("end");
            }};
  }
  std::string TraceParent(const base::Context&) override { return "00-abc-01"; }
  std::vector<std::string> ended;
};

TraceSpanSpec Spec(std::string name) {
  TraceSpanSpec spec;
  spec.name = std::move(name);
  return spec;
}
TraceSpanFinish Finish(std::string result) {
  TraceSpanFinish f;
  f.result = std::move(result);
  return f;
}
ProductEvent Product(std::string name) {
  ProductEvent e;
  e.name = std::move(name);
  return e;
}
DiagnosticRecord Diag(std::string stage) {
  DiagnosticRecord r;
  r.stage = std::move(stage);
  return r;
}

TEST(HooksTest, WithoutHooksEverythingIsNeutral) {
  Hooks hooks;
  base::Context ctx = base::Context::Background();
  auto [span_ctx, end] = hooks.StartSpan(ctx, Spec("zuvi.commit"));
  end(Finish("failed"));
  EXPECT_TRUE(hooks.TraceParent(ctx).empty());
  hooks.EmitProductEvent(ctx, Product("daily_active"));
  hooks.Diagnostic(ctx, Diag("commit"));
  hooks.Logf(base::LogLevel::kInfo, "engine created");
  hooks.LogPipelineFailure("commit", "failed", "none", "text", "");
}

TEST(HooksTest, ThrowingHooksAreContained) {
  auto tracer = std::make_shared<ThrowingTracer>();
  Hooks hooks(
      nullptr, tracer, [](const base::Context&, const ProductEvent&) { throw 1; },
      [](const base::Context&, const DiagnosticRecord&) { throw 2; });
  base::Context ctx = base::Context::Background();
  auto [span_ctx, end] = hooks.StartSpan(ctx, Spec("zuvi.apply"));
  end({});
  EXPECT_TRUE(hooks.TraceParent(ctx).empty());
  (void)hooks.InheritTrace(ctx, ctx);
  hooks.EmitProductEvent(ctx, Product("history_applied"));
  hooks.Diagnostic(ctx, Diag("apply"));

  auto end_thrower = std::make_shared<EndThrowingTracer>();
  Hooks ending(nullptr, end_thrower, nullptr, nullptr);
  auto [c2, end2] = ending.StartSpan(ctx, Spec("zuvi.observe"));
  end2(Finish("succeeded"));
  EXPECT_EQ(end_thrower->ended, std::vector<std::string>{"succeeded"});
  EXPECT_EQ(ending.TraceParent(ctx), "00-abc-01");
}

TEST(HooksTest, LogEventNames) {
  RecordingLogger logger;
  Hooks hooks(&logger, nullptr, nullptr, nullptr);
  hooks.Logf(base::LogLevel::kInfo, "engine created");
  hooks.Logf(base::LogLevel::kWarn, "peer runtime generation unavailable");
  hooks.Logf(base::LogLevel::kWarn, "start failed", {{"code", "unavailable"}});
  hooks.LogPipelineFailure("send", "rejected", "peer", "files", "");
  ASSERT_EQ(logger.records.size(), 4u);
  EXPECT_EQ(logger.records[0].message, "engine.created");
  EXPECT_EQ(logger.records[1].message, "sync.runtime_generation_unavailable");
  EXPECT_EQ(logger.records[2].message, "pipeline.failed");
  EXPECT_EQ(logger.records[2].attrs,
            (std::vector<std::pair<std::string, std::string>>{{"code", "unavailable"}}));
  EXPECT_EQ(logger.records[3].level, base::LogLevel::kWarn);
  EXPECT_EQ(logger.records[3].attrs,
            (std::vector<std::pair<std::string, std::string>>{{"stage", "send"},
                                                              {"result", "rejected"},
                                                              {"backend", "peer"},
                                                              {"content_kind", "files"},
                                                              {"code", "internal"}}));
}

TEST(DiagnosticsTest, OutcomeMappings) {
  const base::Error exhausted = base::Wrap(NewErr(codes::kResourceExhausted, "full"), "send");
  EXPECT_EQ(DiagnosticOutcome(nullptr), (Outcome{"succeeded", ""}));
  EXPECT_EQ(DiagnosticOutcome(&exhausted), (Outcome{"failed", "resource_exhausted"}));
  const base::Error cancelled = base::Error(base::kCanceled);
  EXPECT_EQ(DiagnosticOutcome(&cancelled), (Outcome{"cancelled", "cancelled"}));
  const base::Error plain("boom");
  EXPECT_EQ(DiagnosticOutcome(&plain), (Outcome{"failed", "internal"}));

  struct Case {
    base::Error err;
    Outcome want;
  };
  const Case cases[] = {
      {exhausted, {"rejected", "resource_exhausted"}},
      {NewErr(codes::kPermissionDenied, "no"), {"rejected", "permission_denied"}},
      {NewErr(codes::kCancelled, "x"), {"cancelled", "cancelled"}},
      {NewErr(codes::kUnavailable, "x"), {"failed", "unavailable"}},
      {base::Wrap(base::Error(base::kCanceled), "recv"), {"cancelled", "cancelled"}},
      {base::Error(base::kDeadlineExceeded), {"failed", "timeout"}},
      {base::SyscallError("connect", ETIMEDOUT), {"failed", "timeout"}},
      {plugin::rpc::MakeError("limit_exceeded"), {"rejected", "limit_exceeded"}},
      {plugin::rpc::MakeError("cancelled"), {"cancelled", "cancelled"}},
      {plugin::rpc::MakeError("timeout"), {"failed", "timeout"}},
      {plugin::rpc::MakeError("not_found"), {"failed", "unavailable"}},
      {base::Error("anything"), {"failed", "unavailable"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReceiveFailureOutcome(c.err), c.want) << c.err.message();
  }
}

}  // namespace
}  // namespace zuvi::engine
