// The paste platform: what the quick-panel controller asks of the windowing system. It captures
// the window the user was in when the panel opened (the paste target), hands the focus back to
// that window, tells when pasting is safe (the target has the focus and no key is held), and sends
// the paste keystroke.
//
//   std::unique_ptr<Platform> p = ...;          // the X11 platform, or a fake in tests
//   base::Result<Target> t = p->Capture();      // ID 0 without error: no usable window
//   p->Activate(*t); ... while (!*p->Ready(*t)) wait; p->Paste(*t);
//
// Optional capabilities are separate interfaces that a platform may also implement; callers ask
// with dynamic_cast (ForegroundHandoff, PastePreparer, DirectPaster, ProfileDirAcceptor,
// PositionResolver, DisplayLister).
//
// Failures are the error values of errors.h: kErrTargetUnavailable (the target is gone or was
// replaced), kErrTargetFocusChanged, kErrInputUnavailable (the keystroke could not be sent),
// kErrUnsupportedSession (no usable display session), kErrPermissionRequired.
//
// Thread safety: every method except Close is called on the UI thread, one call at a time; Close
// is called once, last, and stops whatever worker the platform owns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/quickpanel/errors.h"
#include "app/desktop/internal/quickpanel/placement.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zuvi::quickpanel {

// The window a paste goes to. ID 0 is no target. Born is the process's start time as the platform
// reports it, so that a reused process ID is recognised.
struct Target {
  uint64_t ID = 0;  // the native window handle
  int64_t PID = 0;
  uint64_t Born = 0;
  std::string Name;  // display label of the application
  bool operator==(const Target&) const = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The window that has the focus now (never one of this process's own windows).
  virtual base::Result<Target> Capture() = 0;
  // Whether target is still the same live window.
  virtual base::Status Check(const Target& target) = 0;
  // Brings target to the front and gives it the focus.
  virtual base::Status Activate(const Target& target) = 0;
  // Whether the focused window belongs to this process (the panel).
  virtual bool OwnsForeground() = 0;
  // Whether pasting into target is safe now; false without error means not yet.
  virtual base::Result<bool> Ready(const Target& target) = 0;
  // Sends the paste keystroke to target.
  virtual base::Status Paste(const Target& target) = 0;
  // Releases the platform's connection and workers; the platform is not used afterwards.
  virtual void Close() {}
};

// A platform that hands the foreground over in a particular order.
class ForegroundHandoff {
 public:
  virtual ~ForegroundHandoff() = default;
  // true: activate the target first, then hide the panel; false: hide first.
  virtual bool ActivateBeforeHide() = 0;
};

// A platform with a preparation step before a paste's clipboard apply (run off the UI thread).
class PastePreparer {
 public:
  virtual ~PastePreparer() = default;
  virtual base::Status PreparePaste(const base::Context& ctx) = 0;
};

// A platform that pastes right after a user's Ctrl+V was taken by the paste intercept: with Ctrl
// still held it sends only V.
class DirectPaster {
 public:
  virtual ~DirectPaster() = default;
  // Whether the taken press has ended (V is up again: a keystroke sent while it is held would go
  // to the intercept, not to the target) and target still has the focus; false without error
  // means not yet.
  virtual base::Result<bool> DirectReady(const Target& target) = 0;
  virtual base::Status PasteDirect(const Target& target) = 0;
};

// A platform that tells where the panel should open.
class PositionResolver {
 public:
  virtual ~PositionResolver() = default;
  // The anchor of one opening for placement mode ("center", "cursor", "caret"): the pointer, the
  // target's frame (target ID 0: none) and the monitors, and only for "caret" a caret or input
  // rectangle when one is found. A best effort; false when no monitor was found.
  virtual std::pair<PlacementAnchor, bool> CapturePlacement(std::string_view mode,
                                                            const Target& target) = 0;
};

// A platform that describes the displays as the GUI framework sees them (DIP, with work areas and
// the primary display), where the framework itself does not.
class DisplayLister {
 public:
  virtual ~DisplayLister() = default;
  virtual std::vector<Display> Displays() = 0;
};

// A platform that keeps per-profile state.
class ProfileDirAcceptor {
 public:
  virtual ~ProfileDirAcceptor() = default;
  virtual void SetProfileDir(std::string_view dir) = 0;
};

}  // namespace zuvi::quickpanel

template <>
struct zuvi::base::json::Fields<zuvi::quickpanel::Target> {
  using T = zuvi::quickpanel::Target;
  static constexpr auto kList = FieldList{Field("ID", &T::ID), Field("PID", &T::PID),
                                          Field("Born", &T::Born), Field("Name", &T::Name)};
};
