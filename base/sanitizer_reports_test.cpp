// The reports of a test's processes, as the sanitizers write them.
#include "base/sanitizer_reports_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"

namespace zuvi::base::testing {
namespace {

// A report is found however far its process got with it before it ended; the lines the
// sanitizers and the programs write besides a report are none.
TEST(SanitizerReportsTest, TheReportsOfEachSanitizerAreFoundAndNothingElse) {
  struct Case {
    const char* name;
    std::string_view text;
    bool report;
  };
  const Case cases[] = {
      {"an address report",
       "X connection to :11 broken (explicit kill or server shutdown).\n"
       "=================================================================\n"
       "==6597==ERROR: AddressSanitizer: attempting double-free on 0x519000001e80 in thread T0:\n"
       "    #0 0x000002a14be6 in free\n"
       "SUMMARY: AddressSanitizer: double-free in free\n"
       "==6597==ABORTING\n",
       true},
      {"a leak report",
       "==12==ERROR: LeakSanitizer: detected memory leaks\n\n"
       "Direct leak of 24 byte(s) in 1 object(s) allocated from:\n"
       "SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).\n",
       true},
      {"an undefined behaviour report",
       "gui/layout.cpp:10:5: runtime error: signed integer overflow\n"
       "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior gui/layout.cpp:10:5\n",
       true},
      {"a report cut short", "==7==ERROR: AddressSanitizer: heap-use-after-free on address\n",
       true},
      {"the suppressions used",
       "-----------------------------------------------------\n"
       "Suppressions used:\n"
       "  count      bytes template\n"
       "   2271      97074 libfontconfig.so\n"
       "-----------------------------------------------------\n",
       false},
      {"a role's own lines",
       "tray: the session bus went away (org.freedesktop.DBus.Error.NoReply)\n"
       "the X server of display \":11\" went away\n"
       "helper: service error: connection refused\n",
       false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HoldsSanitizerReport(c.text), c.report) << c.name;
}

// Each file is told once, a report among the reports and anything else among the notes, and
// the directory is left empty.
TEST(SanitizerReportsTest, TheFilesInTheDirectoryAreToldOnceEach) {
  std::string dir = ::testing::TempDir() + "zuvi-reports-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string report =
      "==41==ERROR: LeakSanitizer: detected memory leaks\n"
      "SUMMARY: AddressSanitizer: 16 byte(s) leaked in 1 allocation(s).\n";
  ASSERT_TRUE(AtomicReplace(dir + "/report.41", report));
  ASSERT_TRUE(AtomicReplace(dir + "/report.42", "==42==WARNING: something noted\n"));
  ASSERT_TRUE(Mkdir(dir + "/not-a-report"));
  SanitizerLogs logs = TakeSanitizerLogs(dir);
  EXPECT_EQ(logs.reports, std::vector<std::string>{dir + "/report.41:\n" + report});
  EXPECT_EQ(logs.notes,
            std::vector<std::string>{dir + "/report.42:\n==42==WARNING: something noted\n"});
  logs = TakeSanitizerLogs(dir);
  EXPECT_TRUE(logs.reports.empty());
  EXPECT_TRUE(logs.notes.empty());
  EXPECT_TRUE(RemoveAll(dir));
}

// A child given a directory reports there, and so does every process it starts with its
// environment: the log_path comes after the run's own settings, which it overrides.
TEST(SanitizerReportsTest, AChildsSettingsSendItsReportsToTheDirectory) {
  const std::vector<std::string> env = SanitizerEnvReportingTo("/tmp/reports");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* own = std::getenv(name);
    const std::string want = std::string(name) + "=" +
                             (own == nullptr ? "" : std::string(own) + ":") +
                             "log_path=/tmp/reports/report";
    EXPECT_NE(std::ranges::find(env, want), env.end()) << want << "\n"
                                                       << ::testing::PrintToString(env);
  }
}

}  // namespace
}  // namespace zuvi::base::testing
