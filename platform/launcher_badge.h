// The application's badge in the desktop's launcher or dock: a count shown on the application's
// icon by docks that follow the com.canonical.Unity.LauncherEntry signal (a count of 0 hides it).
// Without a session bus nothing is shown and nothing fails.
//
//   std::unique_ptr<platform::LauncherBadge> b = platform::LauncherBadge::Open("duvi-rererid");
//   b->SetCount(2);
//
// Thread safety: SetCount may be called from any thread; the badge serialises its signals.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace zuvi::platform {

class LauncherBadge {
 public:
  // desktop_id: the application's desktop entry without ".desktop"; bus_address: "" for the
  // session's own bus.
  static std::unique_ptr<LauncherBadge> Open(const std::string& desktop_id,
                                             const std::string& bus_address = "");
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  // Shows count on the icon (hidden at 0 or below); false when no bus carried the signal.
  bool SetCount(int64_t count);

 private:
  LauncherBadge() = default;
  std::string app_uri_;
  std::mutex mu_;
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace zuvi::platform
