#include "base/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zuvi::base {
namespace {

TEST(LogFormatTest, LevelMessageAndAttributes) {
  Error err("open /x: no such file or directory");
  struct Case {
    LogLevel level;
    std::string message;
    std::vector<LogAttr> attrs;
    std::string want;
  } cases[] = {
      {LogLevel::kInfo, "engine.created", {}, "INFO engine.created"},
      {LogLevel::kWarn,
       "store.slow",
       {{"ms", 1250}, {"ratio", 0.5}, {"ok", false}, {"id", "a1b2"}},
       "WARN store.slow ms=1250 ratio=0.5 ok=false id=a1b2"},
      {LogLevel::kError,
       "boot failed",
       {{"err", err}},
       R"(ERROR "boot failed" err="open /x: no such file or directory")"},
      {LogLevel::kDebug,
       "q",
       {{"empty", ""}, {"eq", "a=b"}, {"quote", "say \"x\""}, {"nl", "a\nb"}, {"bad", "\xff"}},
       R"(DEBUG q empty="" eq="a=b" quote="say \"x\"" nl="a\nb" bad="\xff")"},
      {LogLevel::kInfo,
       "u",
       {{"text", "caf\xc3\xa9"},
        {"nbsp",
         "a\xc2\xa0"
         "b"}},
       "INFO u text=caf\xc3\xa9 nbsp=\"a\\u00a0b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(-1, c.level, c.message, c.attrs), c.want);
  }
}

TEST(LogFormatTest, TimeIsUtcWithMilliseconds) {
  EXPECT_EQ(FormatLogLine(1'700'000'000'123, LogLevel::kInfo, "x", {}),
            "2023-11-14T22:13:20.123Z INFO x");
}

TEST(StderrLoggerTest, FiltersByLevelAndWritesWholeLines) {
  ManualClock clock(1'700'000'000'000);
  std::string sink;
  StderrLogger logger(LogLevel::kInfo, &clock, &sink);
  EXPECT_FALSE(logger.Enabled(LogLevel::kDebug));
  EXPECT_TRUE(logger.Enabled(LogLevel::kError));
  logger.Debug("hidden");
  logger.Info("shown", {{"n", 1}});
  EXPECT_EQ(sink, "2023-11-14T22:13:20.000Z INFO shown n=1\n");

  NopLogger nop;
  EXPECT_FALSE(nop.Enabled(LogLevel::kError));
  nop.Error("nothing");
}

TEST(StderrLoggerTest, ConcurrentRecordsDoNotInterleave) {
  std::string sink;
  StderrLogger logger(LogLevel::kDebug, nullptr, &sink);
  constexpr int kThreads = 8, kEach = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kEach; ++i) logger.Info("tick", {{"thread", t}, {"i", i}});
      });
    }
  }
  size_t lines = 0, start = 0;
  while (start < sink.size()) {
    size_t end = sink.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(sink.compare(start, 17, "INFO tick thread="), 0) << sink.substr(start, end - start);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, size_t{kThreads * kEach});
}

}  // namespace
}  // namespace zuvi::base
