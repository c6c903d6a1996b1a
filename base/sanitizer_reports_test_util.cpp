#include "base/sanitizer_reports_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iostream>

#include "base/fs.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUVI_SANITIZED_TEST_PROGRAM 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZUVI_SANITIZED_TEST_PROGRAM)
#define ZUVI_SANITIZED_TEST_PROGRAM 1
#endif

namespace zuvi::base::testing {
namespace {

// The settings a child's sanitizers read; UndefinedBehaviorSanitizer's are read last.
constexpr const char* kSettings[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"};
// The settings that take the log_path; a sanitizer's report file is log_path.<pid>.
constexpr const char* kLogSettings[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS"};

std::string Setting(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string WithLogPath(const std::string& options, std::string_view log_dir) {
  std::string out = options;
  if (!out.empty()) out += ":";
  out += "log_path=" + std::string(log_dir) + "/report";
  return out;
}

std::string& LogDir() {
  static std::string dir;
  return dir;
}

}  // namespace

bool HoldsSanitizerReport(std::string_view text) {
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(from, end - from);
    const bool sanitizer =
        line.find("Sanitizer") != std::string_view::npos &&
        (line.starts_with("SUMMARY: ") || line.find("ERROR: ") != std::string_view::npos);
    if (sanitizer || line.find(": runtime error: ") != std::string_view::npos) return true;
    from = end + 1;
  }
  return false;
}

std::vector<std::string> SanitizerEnv(std::initializer_list<const char*> also) {
  std::vector<std::string> env;
  auto pass = [&](const char* name) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  };
  for (const char* name : kSettings) pass(name);
  for (const char* name : also) pass(name);
  return env;
}

std::vector<std::string> SanitizerEnvReportingTo(std::string_view log_dir) {
  std::vector<std::string> env;
  for (const char* name : kSettings) {
    std::string value = Setting(name);
    if (std::string_view(name) != "LSAN_OPTIONS") value = WithLogPath(value, log_dir);
    if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

SanitizerLogs TakeSanitizerLogs(const std::string& dir) {
  SanitizerLogs logs;
  Result<std::vector<DirEntry>> entries = ReadDir(dir);
  if (!entries) return logs;
  for (const DirEntry& e : *entries) {
    if (e.type != FileType::kRegular) continue;
    const std::string path = dir + "/" + e.name;
    Result<std::string> text = ReadFile(path, 16 << 20);
    std::string told = path + ":\n" + (text ? *text : "<" + text.error().message() + ">");
    (HoldsSanitizerReport(text.value_or("")) ? logs.reports : logs.notes).push_back(told);
    (void)Remove(path);
  }
  return logs;
}

const std::string& SanitizerLogDir() { return LogDir(); }

#if ZUVI_SANITIZED_TEST_PROGRAM
namespace {

// Fails the running test (or, after the last one, the program) with each report its children
// left, and prints what else the sanitizers wrote.
void TellSanitizerLogs(std::string_view when) {
  if (LogDir().empty()) return;
  SanitizerLogs logs = TakeSanitizerLogs(LogDir());
  for (const std::string& r : logs.reports) {
    ADD_FAILURE() << "a process this test started wrote a sanitizer report " << when << ": " << r;
  }
  for (const std::string& n : logs.notes) std::cerr << "sanitizer output: " << n << "\n";
}

class SanitizerLogSetup final : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : kSettings) {
      // A run that chose where its reports go keeps its choice.
      if (Setting(name).find("log_path=") != std::string::npos) return;
    }
    std::string tmpl = ::testing::TempDir() + "zuvi-sanitizer-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "no directory for the sanitizers' reports in " << ::testing::TempDir();
      return;
    }
    // Before any test starts a thread that could read the environment.
    for (const char* name : kLogSettings) {
      ::setenv(name, WithLogPath(Setting(name), tmpl).c_str(), 1);
    }
    LogDir() = tmpl;
  }
  void TearDown() override {
    TellSanitizerLogs("after the last test");
    if (!LogDir().empty()) (void)Remove(LogDir());
  }
};

class SanitizerLogCheck final : public ::testing::EmptyTestEventListener {
 public:
  // After the fixture's TearDown, when the processes a test owned have ended.
  void OnTestEnd(const ::testing::TestInfo&) override { TellSanitizerLogs("during the test"); }
};

[[maybe_unused]] const bool kSanitizerLogCheckInstalled = [] {
  ::testing::AddGlobalTestEnvironment(new SanitizerLogSetup());
  ::testing::UnitTest::GetInstance()->listeners().Append(new SanitizerLogCheck());
  return true;
}();

}  // namespace
#endif
}  // namespace zuvi::base::testing
