// Exception reports: the sanitised, anonymous description of a caught exception, a crash or a
// reported failure: its type, a message reduced to known-safe texts, a short stack of frames
// reduced to relative source locations, and a fingerprint that groups equal failures. Reports are
// built from a caught exception and the current stack (BuildPanicReport), read from crash files
// (crash_output.h) or received as JSON from another process.
//
// This program's frames carry the runtime tag "cpp" as platform and language, and its own source
// files are named "zuvi/<path in the source tree>" (OwnSourceName).
//
// Thread safety: everything here may be used from any thread; ExceptionLimiter locks itself.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zuvi::observability {

inline constexpr std::string_view kOwnRuntimeTag = "cpp";
inline constexpr std::string_view kOwnSourcePrefix = "zuvi/";

// A point in time in Unix nanoseconds (UTC); 0 means not set. On the wire an RFC 3339 text, the
// unset time written "0001-01-01T00:00:00Z".
struct Timestamp {
  int64_t unix_nanos = 0;
  bool operator==(const Timestamp&) const = default;
};

struct ExceptionFrame {
  std::string function;
  std::string filename;
  int64_t lineno = 0;
  int64_t colno = 0;
  std::string module;
  bool in_app = false;
  std::string platform;
  std::string lang;
  bool operator==(const ExceptionFrame&) const = default;
};

struct ExceptionReport {
  std::string product;
  std::string process_role;
  std::string type;
  std::string value;
  std::string code;
  bool handled = false;
  std::string fingerprint;
  std::vector<ExceptionFrame> frames;  // outermost caller first
  Timestamp timestamp;
  bool operator==(const ExceptionReport&) const = default;
};

// The process roles of crash files and reports.
bool ProcessRole(std::string_view role);
// The product of a role: "gui", "tray", "update", "quick_panel" are "desktop"; the mobile roles
// "mobile"; "cli", "vazez" and unknown roles the given product ("cli", "desktop" or "mobile",
// else "cli").
std::string ProductOfRole(std::string_view role, std::string_view given_product);

// The platforms and languages a frame may name; others become "custom" and empty.
bool AcceptedPlatform(std::string_view platform);
bool AcceptedLang(std::string_view lang);
// A fingerprint given by a reporter: 1 to 128 of [A-Za-z0-9._:/-].
bool ValidFingerprint(std::string_view s);

std::string StripControlChars(std::string_view s);
std::string SanitizeExceptionType(std::string_view s);
std::string SanitizeExceptionValue(std::string_view s);
std::string SanitizeExceptionFilename(std::string_view s);
std::string SanitizeExceptionFunction(std::string_view s);
std::vector<ExceptionFrame> NormalizeExceptionFrames(const std::vector<ExceptionFrame>& frames);
ExceptionReport SanitizeExceptionReport(const ExceptionReport& r);
// 24 lower-case hexadecimal digits; the report's own valid fingerprint when it has one.
std::string ComputeExceptionFingerprint(const ExceptionReport& r);

// A source path of this build as the program names its own sources: "zuvi/" + the path below the
// source tree, or the path unchanged when it lies elsewhere. The tree is recognised by its
// absolute root, or, for the relative names the build may record ("../../internal/x.cpp"), by its
// top-level directories.
std::string OwnSourceName(std::string_view path);
// The part of path below the source tree, or nullptr. Async-signal-safe (no allocation).
const char* OwnSourceTail(const char* path);
// A demangled C++ function name without its parameter list (mangled names are demangled first).
std::string CleanFunctionName(std::string_view name);

// The calling thread's stack, at most 32 frames after leaving out the innermost skip frames and
// the capturing functions, inlined calls as frames of their own, outermost caller first.
std::vector<ExceptionFrame> CaptureStack(int skip);

// The message of a caught exception: what() of a std::exception, else the name of its type;
// empty for no exception.
std::string ExceptionMessage(const std::exception_ptr& e);
// A handled "runtime.Panic" report of a caught exception with the current stack, sanitised.
ExceptionReport BuildPanicReport(std::string_view product, std::string_view role,
                                 std::string_view message, int skip);

// The rate limit of exception reports: at most hourly_cap per hour, and one per fingerprint per
// cooldown; at most 256 fingerprints are remembered.
class ExceptionLimiter {
 public:
  explicit ExceptionLimiter(int64_t cooldown_ms = 600'000, int hourly_cap = 20)
      : cooldown_ms_(cooldown_ms), hourly_cap_(hourly_cap) {}
  bool Allow(const std::string& fingerprint, int64_t now_ms);

 private:
  std::mutex mu_;
  const int64_t cooldown_ms_;
  const int hourly_cap_;
  std::vector<int64_t> recent_;                // guarded by mu_
  std::map<std::string, int64_t> last_by_fp_;  // guarded by mu_
};

// RFC 3339 text of a timestamp ("0001-01-01T00:00:00Z" when unset) and its parser.
std::string FormatTimestamp(Timestamp t);
std::optional<Timestamp> ParseTimestamp(std::string_view text);

}  // namespace zuvi::observability

template <>
struct zuvi::base::json::Codec<zuvi::observability::Timestamp> {
  static Status Write(std::string& out, const zuvi::observability::Timestamp& t);
  static Status Read(const Value& v, zuvi::observability::Timestamp& out, const ReadOptions&);
};

template <>
struct zuvi::base::json::Fields<zuvi::observability::ExceptionFrame> {
  using F = zuvi::observability::ExceptionFrame;
  static constexpr auto kList = FieldList{Field("function", &F::function),
                                          Field("filename", &F::filename, kOmitEmpty),
                                          Field("lineno", &F::lineno, kOmitEmpty),
                                          Field("colno", &F::colno, kOmitEmpty),
                                          Field("module", &F::module, kOmitEmpty),
                                          Field("in_app", &F::in_app, kOmitEmpty),
                                          Field("platform", &F::platform, kOmitEmpty),
                                          Field("lang", &F::lang, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::observability::ExceptionReport> {
  using R = zuvi::observability::ExceptionReport;
  static constexpr auto kList = FieldList{Field("product", &R::product, kOmitEmpty),
                                          Field("process_role", &R::process_role, kOmitEmpty),
                                          Field("type", &R::type),
                                          Field("value", &R::value, kOmitEmpty),
                                          Field("code", &R::code, kOmitEmpty),
                                          Field("handled", &R::handled),
                                          Field("fingerprint", &R::fingerprint, kOmitEmpty),
                                          Field("frames", &R::frames, kOmitEmpty),
                                          Field("timestamp", &R::timestamp)};
};
