#include "internal/observability/exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zuvi::observability {
namespace {

ExceptionFrame Frame(std::string function, std::string file, int64_t line) {
  ExceptionFrame f;
  f.function = std::move(function);
  f.filename = std::move(file);
  f.lineno = line;
  return f;
}

TEST(ExceptionSanitizeTest, Values) {
  const std::pair<const char*, const char*> cases[] = {
      {"vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)",
       "vector::_M_range_check"},
      {"cannot open /home/ann/Secret plans.txt", "redacted"},
      {"timeout", "timeout"},
      {"  invalid_argument ", "invalid_argument"},
      {"[json.exception.parse_error.101] parse error at line 1: 'ann@example.com'",
       "json parse error"},
      {"SIGSEGV: segmentation violation at 0x0", "SIGSEGV"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SanitizeExceptionValue(in), want) << in;
}

TEST(ExceptionSanitizeTest, TypesAndFunctions) {
  EXPECT_EQ(SanitizeExceptionType("runtime.Panic"), "runtime.Panic");
  EXPECT_EQ(SanitizeExceptionType("std::out_of_range"), "std::out_of_range");
  EXPECT_EQ(SanitizeExceptionType("has blank"), "UnknownException");
  EXPECT_EQ(SanitizeExceptionType(std::string(65, 'a')), "UnknownException");
  EXPECT_EQ(SanitizeExceptionFunction("a\tb\nc"), "abc");
  EXPECT_EQ(SanitizeExceptionFunction(std::string(200, 'f')).size(), 160u);
  EXPECT_EQ(StripControlChars("x\x7fy\x01z"), "xyz");
}

TEST(ExceptionSanitizeTest, Filenames) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\ann\\go\\src\\net\\dial.c", "src/net/dial.c"},
      {"/home/ann/projects/secret.cpp", "secret.cpp"},
      {"/home/ann/go/pkg/mod/example.com/lib@v1/x.go", "example.com/lib@v1/x.go"},
      {"/build/tree/zuvi/internal/clip/parse.cpp", "zuvi/internal/clip/parse.cpp"},
      {"/opt/app/main.cpp?x=1", "app/main.cpp"},
      {"relative/file.cpp", "relative/file.cpp"},
      {"///", "/"},
      {"/" + std::string(300, 'a') + "/src/" + std::string(200, 'b'), std::string(160, 'b')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SanitizeExceptionFilename(in), want) << in;
}

TEST(ExceptionSanitizeTest, FramesAreNormalized) {
  std::vector<ExceptionFrame> frames(40);
  for (size_t i = 0; i < frames.size(); ++i) frames[i].function = "f" + std::to_string(i);
  frames.push_back({});                           // neither function nor file: dropped
  frames.push_back(Frame("", "zuvi/a.cpp", -3));  // a file without function
  frames.back().platform = "jvm";
  frames.back().lang = "cpp";
  auto out = NormalizeExceptionFrames(frames);
  ASSERT_EQ(out.size(), 31u);
  EXPECT_EQ(out.front().function, "f10");
  EXPECT_EQ(out.back().function, "<unknown>");
  EXPECT_EQ(out.back().lineno, 0);
  EXPECT_TRUE(out.back().in_app);
  EXPECT_EQ(out.back().platform, "custom");
  EXPECT_EQ(out.back().lang, "cpp");
  auto json = base::json::Marshal(out.back());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            "{\"function\":\"\\u003cunknown\\u003e\",\"filename\":\"zuvi/a.cpp\",\"in_app\":true,"
            "\"platform\":\"custom\",\"lang\":\"cpp\"}");
}

ExceptionReport Report(std::string value, std::vector<ExceptionFrame> frames) {
  ExceptionReport r;
  r.product = "desktop";
  r.process_role = "gui";
  r.type = "runtime.Panic";
  r.value = std::move(value);
  r.frames = std::move(frames);
  return r;
}

TEST(ExceptionFingerprintTest, GroupsByTheInnermostOwnFrame) {
  ExceptionFrame own = Frame("zuvi::clip::Parse", "zuvi/internal/clip/parse.cpp", 12);
  own.in_app = true;
  ExceptionFrame outer_a = Frame("main", "main.cpp", 1);
  ExceptionFrame outer_b = Frame("start", "start.cpp", 9);
  ExceptionFrame lib = Frame("memcpy", "string.c", 4);
  std::string a = ComputeExceptionFingerprint(Report("timeout", {outer_a, own, lib}));
  std::string b = ComputeExceptionFingerprint(Report("timeout", {outer_b, own, lib}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, ComputeExceptionFingerprint(Report("closed", {outer_a, own, lib})));
  ExceptionReport given = Report("timeout", {});
  given.fingerprint = "own:group-1";
  EXPECT_EQ(ComputeExceptionFingerprint(given), "own:group-1");
  given.fingerprint = "has blank";
  EXPECT_EQ(SanitizeExceptionReport(given).fingerprint, "");
}

TEST(ExceptionLimiterTest, HourlyCapCooldownAndMemory) {
  ExceptionLimiter limiter;
  int64_t t = 1'000'000'000;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.Allow("fp" + std::to_string(i), t + i));
  EXPECT_FALSE(limiter.Allow("fp-new", t + 21));
  ExceptionLimiter cool;
  EXPECT_TRUE(cool.Allow("same", t));
  EXPECT_FALSE(cool.Allow("same", t + 599'999));
  EXPECT_TRUE(cool.Allow("same", t + 600'000));
  ExceptionLimiter many(600'000, 1'000'000);
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(many.Allow("fp" + std::to_string(i), t + i));
  // fp0 was forgotten when the 257th arrived, so its cooldown no longer holds.
  EXPECT_TRUE(many.Allow("fp0", t + 300));
  EXPECT_FALSE(many.Allow("fp2", t + 301));
}

TEST(ExceptionReportTest, JsonCarriesTheTimestampAsRfc3339) {
  ExceptionReport r = Report("timeout", {});
  r.handled = true;
  r.timestamp.unix_nanos = 1'700'000'000'250'000'000;
  auto json = base::json::Marshal(r);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            "{\"product\":\"desktop\",\"process_role\":\"gui\",\"type\":\"runtime.Panic\","
            "\"value\":\"timeout\",\"handled\":true,\"timestamp\":\"2023-11-14T22:13:20.25Z\"}");
  auto back = base::json::Unmarshal<ExceptionReport>(*json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  auto offset = ParseTimestamp("2023-11-14T23:13:20.25+01:00");
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->unix_nanos, r.timestamp.unix_nanos);
  EXPECT_EQ(FormatTimestamp({}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ParseTimestamp("0001-01-01T00:00:00Z")->unix_nanos, 0);
  EXPECT_FALSE(ParseTimestamp("yesterday"));
}

[[gnu::noinline]] ExceptionReport ReportFromHere() {
  try {
    std::vector<int> v;
    (void)v.at(3);
  } catch (...) {
    return BuildPanicReport("desktop", "gui", ExceptionMessage(std::current_exception()), 0);
  }
  return {};
}

TEST(ExceptionReportTest, PanicReportsCarryTheStackAndAKnownMessage) {
  ExceptionReport r = ReportFromHere();
  EXPECT_EQ(r.type, "runtime.Panic");
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.value, "vector::_M_range_check");
  ASSERT_FALSE(r.frames.empty());
  bool found = false;
  for (const ExceptionFrame& f : r.frames) {
    if (f.function.find("ReportFromHere") != std::string::npos) {
      found = true;
      EXPECT_EQ(f.filename, "zuvi/internal/observability/exceptions_test.cpp");
      EXPECT_TRUE(f.in_app);
      EXPECT_EQ(f.platform, "cpp");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(BuildPanicReport("desktop", "gui", "the user's clip text", 0).value, "redacted");
  EXPECT_EQ(CleanFunctionName("_ZN4zuvi3fooEiPKc"), "zuvi::foo");
  EXPECT_EQ(CleanFunctionName("a::b<int (*)()>(int) const"), "a::b<int (*)()>");
}

}  // namespace
}  // namespace zuvi::observability
