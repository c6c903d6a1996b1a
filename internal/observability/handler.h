// The controller's structured-log handler: the privacy gate of all logging. It admits only a fixed
// list of event names, and of an admitted record keeps only string attributes whose keys are known
// and whose values come from a fixed vocabulary or are bounded decimal numbers (privacy.h). Other
// records are dropped silently, before any filtering or encoding.
//
// Thread safety: a Handler is immutable once made; Log and Enabled may be called from any thread.
// WithAttrs and WithGroup return new handlers; the one they were made from never changes. Every
// handler refers to its controller, which must outlive it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"

namespace zuvi::observability {

class Controller;

class Handler final : public base::Logger {
 public:
  static constexpr size_t kMaxAttached = 7;

  explicit Handler(Controller* controller) : c_(controller) {}

  bool Enabled(base::LogLevel level) const override;
  void Log(base::LogLevel level, std::string_view message,
           std::span<const base::LogAttr> attrs) override;
  // The same at any severity (a level between the four named ones keeps its distance).
  void LogAt(int severity, std::string_view message, std::span<const base::LogAttr> attrs,
             int64_t time_nanos = 0);

  // Attaches the attributes that pass the general filter (unless grouped); keeps the last 7.
  std::unique_ptr<Handler> WithAttrs(std::span<const base::LogAttr> attrs) const;
  // A non-empty name makes the new handler ignore every attribute given later.
  std::unique_ptr<Handler> WithGroup(std::string_view name) const;

 private:
  Controller* c_;
  std::vector<std::pair<std::string, std::string>> attrs_;
  bool grouped_ = false;
};

}  // namespace zuvi::observability
