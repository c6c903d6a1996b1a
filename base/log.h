// A small structured logger: records with a level, a message and attributes (key and value).
// Packages accept a Logger&; the observability package supplies the file-backed implementation.
//
//   logger.Info("engine.created", {{"instance", id}, {"items", 3}, {"err", err}});
//
// Thread safety: Log, Enabled and the helpers may be called from any thread on every Logger here
// (NopLogger, StderrLogger); other implementations must keep the same rule.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/error.h"

namespace zuvi::base {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LogLevelName(LogLevel level);

// One attribute. It refers to its key, text and error without copying them: build it in the Log
// call's argument list (temporaries live until the call returns) or keep what it names alive for
// the call. A logger that keeps records past the call copies what it needs.
struct LogAttr {
  using Value = std::variant<std::string_view, int64_t, double, bool, const Error*>;

  LogAttr(std::string_view k, std::string_view v) : key(k), value(v) {}
  LogAttr(std::string_view k, const char* v) : key(k), value(std::string_view(v)) {}
  LogAttr(std::string_view k, const std::string& v) : key(k), value(std::string_view(v)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) LogAttr(std::string_view k, T v)
      : key(k), value(static_cast<int64_t>(v)) {}
  template <std::floating_point T>
  LogAttr(std::string_view k, T v) : key(k), value(static_cast<double>(v)) {}
  LogAttr(std::string_view k, bool v) : key(k), value(v) {}
  LogAttr(std::string_view k, const Error& v) : key(k), value(&v) {}

  std::string_view key;
  Value value;
};

class Logger {
 public:
  virtual ~Logger() = default;

  // False when records of this level are dropped, so callers can skip costly attributes.
  virtual bool Enabled(LogLevel level) const = 0;
  // Writes one record; the attributes are only read during the call.
  virtual void Log(LogLevel level, std::string_view message, std::span<const LogAttr> attrs) = 0;

  void Debug(std::string_view message, std::initializer_list<LogAttr> attrs = {}) {
    LogList(LogLevel::kDebug, message, attrs);
  }
  void Info(std::string_view message, std::initializer_list<LogAttr> attrs = {}) {
    LogList(LogLevel::kInfo, message, attrs);
  }
  void Warn(std::string_view message, std::initializer_list<LogAttr> attrs = {}) {
    LogList(LogLevel::kWarn, message, attrs);
  }
  // Inside classes derived from Logger this name hides the type: write base::Error there.
  void Error(std::string_view message, std::initializer_list<LogAttr> attrs = {}) {
    LogList(LogLevel::kError, message, attrs);
  }

 private:
  void LogList(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs) {
    if (Enabled(level)) Log(level, message, std::span<const LogAttr>(attrs.begin(), attrs.size()));
  }
};

// Drops every record.
class NopLogger final : public Logger {
 public:
  bool Enabled(LogLevel) const override { return false; }
  void Log(LogLevel, std::string_view, std::span<const LogAttr>) override {}
};

// Formats one record as a line without its end: "<time> <LEVEL> <message> key=value ...", the
// time (UTC, RFC 3339 with milliseconds) left out when time_ms is negative. The message and text
// values are quoted (Quote) when empty or holding spaces, '=', '"' or unprintable bytes.
std::string FormatLogLine(int64_t time_ms, LogLevel level, std::string_view message,
                          std::span<const LogAttr> attrs);

// Writes one line per record to standard error (or to a sink given for tests). Records below
// min_level are dropped. Lines from concurrent callers never interleave.
class StderrLogger final : public Logger {
 public:
  // clock may be nullptr (no time on the lines); it must outlive the logger.
  explicit StderrLogger(LogLevel min_level = LogLevel::kInfo, const Clock* clock = &RealClock());
  // Lines go to sink instead of standard error; sink must outlive the logger.
  StderrLogger(LogLevel min_level, const Clock* clock, std::string* sink);

  bool Enabled(LogLevel level) const override;
  void Log(LogLevel level, std::string_view message, std::span<const LogAttr> attrs) override;

 private:
  const LogLevel min_level_;
  const Clock* const clock_;
  std::string* const sink_;  // guarded by mu_
  std::mutex mu_;
};

}  // namespace zuvi::base
