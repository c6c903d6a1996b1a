// Local log lines: one compact JSON object and a line feed, at most kMaxLineBytes in all.
//
// Keys appear in ascending byte order (LineBuilder sorts them), except where a record keeps a fixed
// order of its own (LineBuilder with sorted = false). Strings follow the JSON wire rules of
// base/json.h ("<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 replaced).
//
// Thread safety: free functions are reentrant; a LineBuilder is used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvi::observability {

inline constexpr size_t kMaxLineBytes = 8192;

// RFC 3339 in UTC with up to nine fractional digits, trailing zeros dropped, "Z" at the end.
std::string FormatLogTime(int64_t unix_nanos);

// The level name of a structured-log severity: "DEBUG" (-4), "INFO" (0), "WARN" (4), "ERROR" (8);
// another severity takes the nearest name at or below it and the signed distance ("INFO+2",
// "DEBUG-1").
std::string LevelName(int severity);

class LineBuilder {
 public:
  explicit LineBuilder(bool sorted = true) : sorted_(sorted) {}

  void String(std::string_view key, std::string_view value);
  void Int(std::string_view key, int64_t value);
  void Bool(std::string_view key, bool value);

  // The object followed by a line feed.
  std::string Finish() const;

 private:
  bool sorted_;
  std::vector<std::pair<std::string, std::string>> fields_;  // key, encoded value
};

}  // namespace zuvi::observability
