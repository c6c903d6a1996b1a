#include "base/log.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

#include "base/text.h"

namespace zuvi::base {

namespace {

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (auto [r, offset, size] : Runes(s)) {
    if (r == kRuneError && size == 1) return true;
    if (r == ' ' || r == '=' || r == '"' || !IsPrint(r) || IsSpace(r)) return true;
  }
  return false;
}

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out.append(Quote(s));
  } else {
    out.append(s);
  }
}

void AppendTime(std::string& out, int64_t time_ms) {
  std::time_t secs = static_cast<std::time_t>(time_ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z ",
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 static_cast<int>(time_ms % 1000));
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

std::string FormatLogLine(int64_t time_ms, LogLevel level, std::string_view message,
                          std::span<const LogAttr> attrs) {
  std::string out;
  out.reserve(64 + message.size() + attrs.size() * 24);
  if (time_ms >= 0) AppendTime(out, time_ms);
  out.append(LogLevelName(level));
  out.push_back(' ');
  AppendText(out, message);
  for (const LogAttr& attr : attrs) {
    out.push_back(' ');
    AppendText(out, attr.key);
    out.push_back('=');
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string_view>) {
            AppendText(out, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out.append(v ? "true" : "false");
          } else if constexpr (std::is_same_v<T, const Error*>) {
            AppendText(out, v->message());
          } else {
            fmt::format_to(std::back_inserter(out), "{}", v);
          }
        },
        attr.value);
  }
  return out;
}

StderrLogger::StderrLogger(LogLevel min_level, const Clock* clock)
    : min_level_(min_level), clock_(clock), sink_(nullptr) {}

StderrLogger::StderrLogger(LogLevel min_level, const Clock* clock, std::string* sink)
    : min_level_(min_level), clock_(clock), sink_(sink) {}

bool StderrLogger::Enabled(LogLevel level) const {
  return static_cast<int>(level) >= static_cast<int>(min_level_);
}

void StderrLogger::Log(LogLevel level, std::string_view message, std::span<const LogAttr> attrs) {
  if (!Enabled(level)) return;
  std::string line = FormatLogLine(clock_ ? clock_->Now() : -1, level, message, attrs);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(mu_);
  if (sink_ != nullptr) {
    sink_->append(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zuvi::base
