// The gui role's mirror of the helper role's status: login registration, clipboard access, the
// quick-panel shortcut, update ownership and preferences, as the main window's pages read them.
// The host follower keeps it current while the main window exists; the login retry and the
// update check and preferences write into it as well.
//
//   GuiRecord g(call_helper, redraw);
//   tasks.Run([&] { g.Follow(runtime_ctx); });   // until the runtime context ends
//   HostStatus s = g.Status();                    // from any thread, e.g. the UI thread
//
// Thread safety: every method may be called from any thread. The mirror is read and written
// under one mutex, never held across a request; redraw is called after it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/helper/runtime.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopcli {

inline constexpr int64_t kFollowHostMs = 2'000;
inline constexpr int64_t kHostStatusMs = 1'000;

// The helper's status fields the main window reads.
struct HostStatus {
  bool login_enabled = false;
  std::string login_error;
  bool clipboard_unavailable = false;
  helper::ShortcutStatus shortcut;
  helper::UpdateStatus updates;
  bool operator==(const HostStatus&) const = default;
};

// Sends a command to the helper role within ctx: payload is JSON (none: no payload); the
// result's JSON goes to *result when result is not null.
using HelperCall =
    std::function<base::Status(const base::Context& ctx, std::string_view command,
                               const std::optional<std::string>& payload, std::string* result)>;

class GuiRecord {
 public:
  GuiRecord(HelperCall call, std::function<void()> redraw)
      : call_(std::move(call)), redraw_(std::move(redraw)) {}
  GuiRecord(const GuiRecord&) = delete;
  GuiRecord& operator=(const GuiRecord&) = delete;

  HostStatus Status() const;
  // Sends command without payload to the helper, within ctx.
  base::Status Send(const base::Context& ctx, std::string_view command) {
    return call_(ctx, command, std::nullopt, nullptr);
  }

  // Sends "status" (1 s) and mirrors the answer, redrawing when anything changed. A failure
  // changes nothing.
  base::Status Poll(const base::Context& ctx);
  // The host follower: Poll at once and then every 2 s of ctx's clock, until ctx ends.
  void Follow(const base::Context& ctx);

  // Asks the helper to apply the login registration again (when retry is set), then mirrors the
  // login state of a fresh "status". A failed request leaves the mirror as it was.
  base::Status ApplyLoginSettings(const base::Context& ctx, bool retry);

  // Sends command to the helper and decodes the update status it answers with.
  base::Result<helper::UpdateStatus> RequestUpdates(const base::Context& ctx,
                                                    std::string_view command,
                                                    const std::optional<std::string>& payload);
  // Keeps the owner and the support flag of a resolved status; nothing when its owner is empty.
  void RecordUpdateOwner(const helper::UpdateStatus& s);
  // Writes the given preference values into the mirror at once.
  void WriteUpdatePrefs(std::optional<bool> auto_check, std::optional<bool> auto_download);
  // Sends "set-update-prefs" with the given values; on success the answer replaces the mirrored
  // update status and the window redraws. A failure undoes nothing.
  base::Status SendUpdatePrefs(const base::Context& ctx, std::optional<bool> auto_check,
                               std::optional<bool> auto_download);

  // Asks the window for a frame (never under the mirror's lock).
  void Redraw() const {
    if (redraw_) redraw_();
  }

 private:
  base::Result<helper::RoleStatus> RequestStatus(const base::Context& ctx);

  HelperCall call_;
  std::function<void()> redraw_;
  mutable std::mutex mu_;
  HostStatus status_;  // guarded by mu_
};

}  // namespace zuvi::desktopcli
