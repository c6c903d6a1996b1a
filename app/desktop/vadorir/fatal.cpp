#include "app/desktop/vadorir/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace zuvi::vadorir {

void Fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void Fatal(std::string_view prefix, std::string_view name) {
  std::string m(prefix);
  m.append(name);
  Fatal(m);
}

namespace {

std::mutex log_mu;
base::Logger* logger = nullptr;

}  // namespace

void SetLogger(base::Logger* l) {
  std::lock_guard lock(log_mu);
  logger = l;
}

void LogOnce(std::string_view message, std::string_view name) {
  static std::set<std::string, std::less<>> seen;
  std::lock_guard lock(log_mu);
  std::string key = std::string(message) + '\0' + std::string(name);
  if (!seen.insert(key).second) return;
  static base::StderrLogger fallback(base::LogLevel::kWarn);
  base::Logger& out = logger != nullptr ? *logger : fallback;
  out.Warn(message, {{"name", name}});
}

}  // namespace zuvi::vadorir
