// What the quick-panel role's pipe commands drive: the role's one panel object, which turns each
// activation into a panel session and answers whether that session shows and has the focus.
//
// Thread safety: every method runs on the role's UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/desktop/internal/quickpanel/platform.h"

namespace zuvi::quickpanel {

// How an opening came about, for its timing samples. Times are monotonic nanoseconds.
struct OpenTiming {
  std::string trigger;
  std::string warmth;
  std::string action;
  int64_t pre_ipc_ns = 0;
  int64_t target_capture_ns = 0;
  int64_t process_launch_ns = 0;
  std::optional<int64_t> received_ns;  // when the role decoded the activation
};

class PanelRole {
 public:
  virtual ~PanelRole() = default;
  // One activation: opens a new session for target unless the panel already shows.
  // error_code is the capture's failure code ("" when none).
  virtual void OpenWithTelemetry(const Target& target, const std::string& error_code,
                                 bool favorites, OpenTiming timing) = 0;
  // A session exists, it is marked visible and its window shows.
  virtual bool Visible() const = 0;
  virtual bool Focused() const = 0;
  virtual void Focus() = 0;
  virtual void FilterFavorites() = 0;
  // Records the session's outcome and dismisses it, handing the focus back.
  virtual void HideWithOutcome(const std::string& outcome) = 0;
};

}  // namespace zuvi::quickpanel
