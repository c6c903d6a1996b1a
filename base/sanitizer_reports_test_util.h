// Sanitizer reports of the processes a test starts.
//
// In a sanitized test program every test's children write their reports to files of one
// directory (the sanitizers' log_path, which a child passes on to its own children with the rest
// of its environment), and each test that ends with a report there fails, the report printed
// whole. Whatever a child does with its standard error and whatever its exit status, a report it
// writes on its way out is not lost. A test gives its children this process's sanitizer settings
// with SanitizerEnv().
//
// The check lives in every test program (cmake/Zuvi.cmake links it); it is inactive outside a
// sanitized build, and when the run's own settings already name a log_path.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::base::testing {

// Whether text holds a sanitizer's report: AddressSanitizer's (its leak checker's too) begins
// with an "ERROR:" line naming the sanitizer and ends with its "SUMMARY:" line, and
// UndefinedBehaviorSanitizer's begins with "runtime error:".
bool HoldsSanitizerReport(std::string_view text);

// The sanitizers' settings of this process's environment (ASAN_OPTIONS, UBSAN_OPTIONS,
// LSAN_OPTIONS) and the variables named in also, as "NAME=value" entries of a child's
// environment: the child reports where this program's check finds it.
std::vector<std::string> SanitizerEnv(std::initializer_list<const char*> also = {});
// The same settings with the AddressSanitizer and UndefinedBehaviorSanitizer reports of the
// child, and of every process it starts, going to files in log_dir instead (a later flag wins).
std::vector<std::string> SanitizerEnvReportingTo(std::string_view log_dir);

// The files the sanitizers wrote in dir, each "path:\n" and its text; every file read is
// removed, so that each is told once. reports: those that hold a report; notes: the others
// (warnings the sanitizers print without failing).
struct SanitizerLogs {
  std::vector<std::string> reports;
  std::vector<std::string> notes;
};
SanitizerLogs TakeSanitizerLogs(const std::string& dir);

// Where the children of this test program write their reports; empty where the check is
// inactive.
const std::string& SanitizerLogDir();

}  // namespace zuvi::base::testing
