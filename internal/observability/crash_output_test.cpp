#include "internal/observability/crash_output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/observability/test_util.h"
#include "platform/forked_child.h"
#include "platform/host.h"

namespace zuvi::observability {
namespace {

using testing::Names;
using testing::TempDir;

TEST(CrashNamesTest, RoleAndProcessFromTheName) {
  struct Case {
    const char* name;
    const char* role;
    int64_t pid;
  };
  const Case cases[] = {
      {"crash-quick_panel-4242-1700000000000000000.txt", "quick_panel", 4242},
      {"crash-pending-gui-77-5.json", "gui", 77},
      {"crash-x.txt", "vazez", 0},
      {"crash-stack-12-9.txt", "vazez", 12},
      {"crash-tray-abc-9.txt", "tray", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrashFileRole(c.name), c.role) << c.name;
    EXPECT_EQ(CrashFilePID(c.name), c.pid) << c.name;
  }
  EXPECT_TRUE(IsCrashFileName("crash-a.json"));
  EXPECT_FALSE(IsCrashFileName(".crash-pending-gui-1-2.json"));
  EXPECT_FALSE(IsCrashFileName("segment-1.jsonl"));
}

class CrashOutputTest : public ::testing::Test {
 protected:
  std::vector<std::string> CrashFiles() {
    std::vector<std::string> out;
    for (const auto& n : Names(dir_.Sub("logs"))) {
      if (IsCrashFileName(n)) out.push_back(n);
    }
    return out;
  }
  TempDir dir_;
};

TEST_F(CrashOutputTest, ANormalExitLeavesNoFileAndUnknownRolesAreWrittenVazez) {
  auto cleanup = InstallCrashOutput(dir_.path(), "stack");
  ASSERT_TRUE(cleanup);
  auto files = CrashFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("crash-vazez-" + std::to_string(platform::CurrentPid()) + "-"));
  (*cleanup)();
  EXPECT_TRUE(CrashFiles().empty());
  EXPECT_FALSE(InstallCrashOutput("", "gui"));
}

TEST_F(CrashOutputTest, EightCrashFilesStopBothWriters) {
  ASSERT_TRUE(base::MkdirAll(dir_.Sub("logs"), 0700));
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(
        base::AtomicReplace(dir_.Sub("logs/crash-gui-1-" + std::to_string(i) + ".txt"), "x"));
  }
  auto cleanup = InstallCrashOutput(dir_.path(), "gui");
  ASSERT_TRUE(cleanup);
  (*cleanup)();
  ExceptionReport r;
  r.type = "runtime.Panic";
  EXPECT_TRUE(WritePendingException(dir_.path(), r));
  EXPECT_EQ(CrashFiles().size(), 8u);
}

TEST_F(CrashOutputTest, PendingReportsAreSanitisedAndLimitedInSize) {
  ExceptionReport r;
  r.type = "runtime.Panic";
  r.process_role = "tray";
  r.value = "could not read /home/ann/notes.txt";
  ASSERT_TRUE(WritePendingException(dir_.path(), r));
  auto files = CrashFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("crash-pending-tray-"));
  auto text = base::ReadFile(dir_.Sub("logs/" + files[0]), 1 << 16);
  ASSERT_TRUE(text);
  auto back = base::json::Unmarshal<ExceptionReport>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, "redacted");
  EXPECT_NE(back->timestamp.unix_nanos, 0);

  ExceptionReport big = r;
  for (int i = 0; i < 40; ++i) {
    ExceptionFrame f;
    f.function = std::string(160, 'f');
    f.filename = "zuvi/" + std::string(155, 'p');
    f.module = std::string(96, 'm');
    f.lineno = 123456789;
    f.colno = 123456789;
    f.platform = "javascript";
    f.lang = "javascript";
    big.frames.push_back(f);
  }
  auto refused = WritePendingException(dir_.path(), big);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kErrOversizeReport));
  EXPECT_EQ(CrashFiles().size(), 1u);
}

TEST_F(CrashOutputTest, ClearingKeepsOnlyThisProcessesOwnCrashOutput) {
  ASSERT_TRUE(base::MkdirAll(dir_.Sub("logs"), 0700));
  std::string own = "crash-gui-" + std::to_string(platform::CurrentPid()) + "-1.txt";
  for (const std::string& n :
       {own, std::string("crash-gui-1-1.txt"),
        "crash-pending-gui-" + std::to_string(platform::CurrentPid()) + "-1.json",
        std::string("segment-1.jsonl")}) {
    ASSERT_TRUE(base::AtomicReplace(dir_.Sub("logs/" + n), "x"));
  }
  ClearPendingCrashes(dir_.path());
  EXPECT_EQ(Names(dir_.Sub("logs")), (std::vector<std::string>{own, "segment-1.jsonl"}));
}

TEST_F(CrashOutputTest, TheScanReadsEightRemovesAllAndLeavesWhatItMustNotTouch) {
  ASSERT_TRUE(base::MkdirAll(dir_.Sub("logs"), 0700));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(base::AtomicReplace(dir_.Sub("logs/crash-gui-1-" + std::to_string(10 + i) + ".txt"),
                                    "SIGSEGV: segmentation violation\n"));
  }
  std::string own = "crash-tray-" + std::to_string(platform::CurrentPid()) + "-1.txt";
  ASSERT_TRUE(base::AtomicReplace(dir_.Sub("logs/" + own), ""));
  ASSERT_TRUE(base::MkdirAll(dir_.Sub("logs/crash-dir-1-1.txt"), 0700));
  ExceptionLimiter limiter;
  std::vector<ExceptionReport> sent;
  int refused = 0;
  auto scan = [&] {
    ScanPendingCrashes(
        base::Context::Background(), dir_.path(), "cli", limiter, 1'000'000,
        [&](const ExceptionReport& r) { sent.push_back(r); }, [&] { ++refused; });
  };
  scan();
  // The first eight crash texts in name order are read; they share one fingerprint, so the
  // limiter lets only the first through. Everything else is removed unread.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "runtime.Signal");
  EXPECT_EQ(sent[0].value, "SIGSEGV");
  EXPECT_EQ(sent[0].product, "desktop");
  EXPECT_FALSE(sent[0].handled);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(Names(dir_.Sub("logs")), (std::vector<std::string>{"crash-dir-1-1.txt", own}));

  ASSERT_TRUE(base::AtomicReplace(dir_.Sub("logs/crash-pending-quick_panel-2-1.json"),
                                  R"({"type":"runtime.Panic","value":"timeout","handled":true,)"
                                  R"("timestamp":"0001-01-01T00:00:00Z"})"));
  scan();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].process_role, "quick_panel");
  EXPECT_EQ(sent[1].product, "desktop");
  EXPECT_EQ(sent[1].value, "timeout");
}

TEST(ParseCrashReportTest, Texts) {
  auto panic = ParseCrashReport(
      "\npanic: could not open the user's file\n\n"
      "thread 7 [crashed]:\n"
      "zuvi::c(int)\n\t/x/zuvi/internal/c.cpp:30 +0x10\n"
      "_ZN4zuvi1bEv(...)\n\t/x/zuvi/internal/b.cpp:20 +0x20\n"
      "main(...)\n\t/usr/src/main.cpp:10\n"
      "\naddresses: 0x10 0x20\n",
      "cli", "gui", Timestamp{5});
  ASSERT_TRUE(panic);
  EXPECT_EQ(panic->type, "runtime.Panic");
  EXPECT_EQ(panic->value, "redacted");
  EXPECT_EQ(panic->product, "desktop");
  EXPECT_EQ(panic->process_role, "gui");
  EXPECT_FALSE(panic->handled);
  ASSERT_EQ(panic->frames.size(), 3u);
  EXPECT_EQ(panic->frames[0].function, "main");
  EXPECT_EQ(panic->frames[0].filename, "src/main.cpp");
  EXPECT_EQ(panic->frames[1].function, "zuvi::b");
  EXPECT_EQ(panic->frames[2].function, "zuvi::c");
  EXPECT_EQ(panic->frames[2].filename, "zuvi/internal/c.cpp");
  EXPECT_EQ(panic->frames[2].lineno, 30);
  EXPECT_TRUE(panic->frames[2].in_app);

  auto overflow = ParseCrashReport("fatal error: stack overflow\n", "cli", "vazez", {});
  ASSERT_TRUE(overflow);
  EXPECT_EQ(overflow->type, "runtime.FatalError");
  EXPECT_EQ(overflow->value, "fatal error: stack overflow");
  EXPECT_TRUE(overflow->frames.empty());
  EXPECT_EQ(overflow->product, "cli");

  EXPECT_FALSE(ParseCrashReport("some noise\nmore noise\n", "cli", "gui", {}));
  EXPECT_FALSE(ParseCrashReport(" \n\t", "cli", "gui", {}));
}

volatile uintptr_t unmapped_address = 16;

[[gnu::noinline]] void CrashBySegfault() {
  // Not a null pointer, so that the undefined-behaviour checker lets the fault itself happen.
  *reinterpret_cast<volatile int*>(unmapped_address) = 1;
}

[[gnu::noinline]] void ThrowOutOfRange() {
  std::vector<int> v(3);
  v.at(7) = 1;
}

// On a thread of its own, so that no handler of the test framework catches the exception.
void CrashByUncaughtThrow() { std::thread(ThrowOutOfRange).join(); }

// Right after the install, before any report read the symbols: the forked child crashes and
// reads them itself. This process ends with 100 + the child's signal.
void CrashInAForkedChild() {
  auto child = platform::ForkedChild::Start([](platform::ChildLink&) -> int {
    CrashBySegfault();
    return 0;
  });
  base::Result<int> end = child ? (*child)->Wait() : base::Result<int>(base::Err("no child"));
  std::_Exit(end && *end < 0 ? 100 - *end : 2);
}

// Runs body in a child that installed its crash output, waits for its end (want_end: an exit
// code, or minus the signal it dies of) and returns the report parsed from the crash file it left.
std::optional<ExceptionReport> CrashChild(const TempDir& dir, void (*body)(), int want_end,
                                          std::string* text_out) {
  auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
    auto cleanup = InstallCrashOutput(dir.path(), "tray");
    if (!cleanup) link.Exit(3);
    body();
    link.Exit(0);
  });
  if (!child) return std::nullopt;
  const int pid = (*child)->pid();
  auto ended = (*child)->Wait();
  if (!ended) return std::nullopt;
  EXPECT_EQ(*ended, want_end) << "the child's end: a code, or minus the signal";
  for (const auto& n : Names(dir.Sub("logs"))) {
    if (!n.starts_with("crash-tray-" + std::to_string(pid) + "-")) continue;
    auto text = base::ReadFile(dir.Sub("logs/" + n), 1 << 20);
    if (!text) return std::nullopt;
    *text_out = *text;
    return ParseCrashReport(*text, "cli", CrashFileRole(n), {});
  }
  return std::nullopt;
}

bool HasFrame(const ExceptionReport& r, std::string_view function) {
  for (const ExceptionFrame& f : r.frames) {
    if (f.function.find(function) != std::string::npos &&
        f.filename == "zuvi/internal/observability/crash_output_test.cpp" && f.lineno > 0) {
      return true;
    }
  }
  return false;
}

TEST_F(CrashOutputTest, ASegfaultLeavesASymbolisedCrashFile) {
  std::string text;
  auto r = CrashChild(dir_, CrashBySegfault, -SIGSEGV, &text);
  ASSERT_TRUE(r) << text;
  EXPECT_EQ(r->type, "runtime.Signal") << text;
  EXPECT_EQ(r->value, "SIGSEGV") << text;
  EXPECT_EQ(r->process_role, "tray");
  EXPECT_EQ(r->product, "desktop");
  EXPECT_TRUE(HasFrame(*r, "CrashBySegfault")) << text;
}

TEST_F(CrashOutputTest, AnUncaughtExceptionLeavesASymbolisedCrashFile) {
  std::string text;
  auto r = CrashChild(dir_, CrashByUncaughtThrow, -SIGABRT, &text);
  ASSERT_TRUE(r) << text;
  EXPECT_EQ(r->type, "runtime.Panic") << text;
  EXPECT_EQ(r->value, "vector::_M_range_check") << text;
  EXPECT_TRUE(HasFrame(*r, "ThrowOutOfRange")) << text;
  // One report only: the abort that follows the exception's report writes nothing more.
  EXPECT_EQ(text.find("SIGABRT"), std::string::npos) << text;
}

TEST_F(CrashOutputTest, AChildForkedDuringTheInstallStillNamesItsFrames) {
  std::string text;
  auto r = CrashChild(dir_, CrashInAForkedChild, 100 + SIGSEGV, &text);
  ASSERT_TRUE(r) << text;
  EXPECT_EQ(r->value, "SIGSEGV") << text;
  EXPECT_TRUE(HasFrame(*r, "CrashBySegfault")) << text;
}

TEST_F(CrashOutputTest, ReportsWrittenAfterAnotherInstallInTheProcessNameTheirFrames) {
  // This process made its symboliser's state already; the child installs again.
  auto cleanup = InstallCrashOutput(dir_.path(), "gui");
  ASSERT_TRUE(cleanup);
  (*cleanup)();
  std::string text;
  auto r = CrashChild(dir_, CrashBySegfault, -SIGSEGV, &text);
  ASSERT_TRUE(r) << text;
  EXPECT_TRUE(HasFrame(*r, "CrashBySegfault")) << text;
}

}  // namespace
}  // namespace zuvi::observability
