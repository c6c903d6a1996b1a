// Compiled by base's tests, never linked: each DROP_* case leaves a Status or Result unused, which
// must not compile; without a case the file shows the uses that must keep compiling.
#include <functional>
#include <string>

#include "base/error.h"

namespace zuvi::base {
namespace {

Status Save() { return {}; }
Result<std::string> Load() { return "text"; }

struct Store {
  Status Close() { return {}; }
};

[[maybe_unused]] void Uses(Store& store, const std::function<Status()>& retry) {
#if defined(DROP_STATUS)
  Save();
#elif defined(DROP_RESULT)
  Load();
#elif defined(DROP_MEMBER)
  store.Close();
#elif defined(DROP_FUNCTION)
  retry();
#elif defined(DROP_LAMBDA)
  [] { return Status(Err("late")); }();
#else
  IgnoreError(Save(), "shown for the check");
  IgnoreError(Load(), "shown for the check");
  (void)store.Close();
  if (Status s = retry(); !s) return;
#endif
}

}  // namespace
}  // namespace zuvi::base
