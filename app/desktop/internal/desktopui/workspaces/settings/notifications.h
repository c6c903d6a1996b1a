// The notifications page of Settings: the two notification switches of the configuration and the
// operating system's notification permission, read again every 5 s while the page is shown, with
// actions to open the system's notification settings and to send a test notification.
//
// The three permission actions are the host's; each runs on a thread of its own and its result
// comes back to the UI thread, where it is dropped when the host bound new actions meanwhile.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

inline constexpr int64_t kNotificationReadTimeoutMs = 5'000;
inline constexpr int64_t kNotificationOpenTimeoutMs = 5'000;
inline constexpr int64_t kNotificationTestTimeoutMs = 8'000;
inline constexpr int64_t kNotificationReadIntervalMs = 5'000;

// The host's permission actions; each may be empty.
struct NotificationActions {
  // "granted", "supported", "denied", "not_determined", "unsupported" or "unknown".
  std::function<base::Result<std::string>(const base::Context&)> read;
  std::function<base::Status(const base::Context&)> open;
  // base::kErrUnsupported (also wrapped): this environment cannot show notifications.
  std::function<base::Status(const base::Context&)> send_test;
};

struct NotificationState {
  NotificationActions actions;
  std::string status;  // empty before the first read
  bool loaded = false, loading = false, opening = false, testing = false;
  uint64_t generation = 0;
  bool schedule_next_read = false;
  int64_t next_read = 0;
  int64_t first_read_at = 0;
  int64_t manual_read_at = 0;  // 0 for a periodic read
  int64_t opening_at = 0;
  int64_t testing_at = 0;
};

// Replaces the whole state with one holding actions, under the next generation.
void BindNotificationActions(NotificationState& s, NotificationActions actions);

// manual_at: when the user asked for the read (0 for a periodic one).
void RefreshNotificationPermission(ViewState& v, const std::shared_ptr<NotificationState>& state,
                                   int64_t now, int64_t manual_at);
void OpenNotificationSystemSettings(ViewState& v, const std::shared_ptr<NotificationState>& state,
                                    int64_t now);
void SendTestNotification(ViewState& v, const std::shared_ptr<NotificationState>& state,
                          int64_t now);

void NotificationsPage(PageFrame& f, const std::shared_ptr<NotificationState>& state);

// The page as the settings workspace's "notifications" item over a state the host binds.
PageHook NotificationsPageHook(std::shared_ptr<NotificationState> state);

}  // namespace zuvi::desktopui::settings
