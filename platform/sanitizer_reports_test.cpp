// The check that fails a test whose processes wrote a sanitizer report, against real reports:
// a child's and a grandchild's, whatever became of their standard error.
#include "base/sanitizer_reports_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "platform/process.h"

namespace zuvi::platform {
namespace {

std::string Target() {
  const char* bin = std::getenv("ZUVI_BIN_DIR");
  return (bin == nullptr ? std::string("bin") : std::string(bin)) + "/zuvi_sanitizer_fault_target";
}

TEST(SanitizerReportsTest, EveryTestProgramSendsItsChildrensReportsToItsCheck) {
  if (base::testing::SanitizerLogDir().empty()) GTEST_SKIP() << "not a sanitized test program";
  const std::string want = "log_path=" + base::testing::SanitizerLogDir() + "/report";
  const char* asan = std::getenv("ASAN_OPTIONS");
  ASSERT_NE(asan, nullptr);
  EXPECT_TRUE(std::string(asan).ends_with(want)) << asan;
  bool passed = false;
  for (const std::string& e : base::testing::SanitizerEnv()) {
    passed = passed || (e.starts_with("UBSAN_OPTIONS=") && e.ends_with(want));
  }
  EXPECT_TRUE(passed);
}

// A report written by a child that dies of it, by one that exits 0 and reports a leak on its way
// out, and by a grandchild, each with its standard error thrown away, is found in the directory
// the child was given, whole, and told once.
TEST(SanitizerReportsTest, TheReportOfAChildOrAGrandchildIsFoundInItsDirectory) {
  if (base::testing::SanitizerLogDir().empty()) GTEST_SKIP() << "not a sanitized test program";
  struct Case {
    std::string what, report;
  };
  for (const Case& c :
       {Case{"use-after-free", "ERROR: AddressSanitizer: heap-use-after-free"},
        Case{"leak", "ERROR: LeakSanitizer: detected memory leaks"},
        Case{"child:use-after-free", "ERROR: AddressSanitizer: heap-use-after-free"},
        Case{"child:leak", "ERROR: LeakSanitizer: detected memory leaks"}}) {
    SCOPED_TRACE(c.what);
    std::string dir = ::testing::TempDir() + "zuvi-reports-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    auto p = Spawn({.argv = {Target(), c.what},
                    .env = base::testing::SanitizerEnvReportingTo(dir),
                    .stderr_to_null = true});
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_NE((*p)->Wait().value_or(0), 0);
    base::testing::SanitizerLogs logs = base::testing::TakeSanitizerLogs(dir);
    ASSERT_EQ(logs.reports.size(), 1u) << ::testing::PrintToString(logs.notes);
    EXPECT_NE(logs.reports[0].find(c.report), std::string::npos) << logs.reports[0];
    EXPECT_NE(logs.reports[0].find("SUMMARY: AddressSanitizer"), std::string::npos)
        << logs.reports[0];
    // The grandchild's report names its own pid, not the child's.
    if (c.what.starts_with("child:")) {
      EXPECT_EQ(logs.reports[0].find(dir + "/report." + std::to_string((*p)->pid()) + ":"),
                std::string::npos)
          << logs.reports[0];
    }
    EXPECT_TRUE(base::testing::TakeSanitizerLogs(dir).reports.empty());
    EXPECT_TRUE(base::Remove(dir));
  }
}

}  // namespace
}  // namespace zuvi::platform
