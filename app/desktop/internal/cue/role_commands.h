// The cue role's command handler: "status" answers the visible cue, "refresh" and "clear" are
// queued for the window loop as signals (a refresh waits for the window's answer), "quit" stops
// the role once its reply is written.
//
// Thread safety: the handler runs on the role pipe's request threads; the active cue is atomic
// (the window's UI thread swaps it).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/context.h"
#include "base/sync.h"

namespace zuvi::cue {

// One command for the window loop.
struct Signal {
  base::Context context;  // the command's, limited to 2 s
  std::string cue_id;     // empty: whatever cue is current
  bool clear = false;     // "clear"; else "refresh"
  // For a refresh: room for exactly one reply, the cue ID that became visible or "".
  std::shared_ptr<base::Chan<std::string>> shown;
};

// The visible cue, as the window last reported it.
class ActiveCue {
 public:
  // Swaps in id; the previous value.
  std::string Swap(std::string id);
  std::string Get() const;

 private:
  mutable std::mutex mu_;
  std::string id_;
};

// One notification of the helper from the cue role: its command and {"cue_id": ...} payload.
struct HelperNote {
  std::string command;
  std::string payload;
  bool operator==(const HelperNote&) const = default;
};

// What the helper is told when the visible cue changes from previous to now: "cue-hidden" for the
// cue that went, then "cue-visible" for the one that came; nothing when they are the same.
std::vector<HelperNote> VisibilityNotes(const std::string& previous, const std::string& now);

// signals has capacity 8; stop ends the role.
desktopprocess::Handler CueCommandHandler(std::shared_ptr<base::Chan<Signal>> signals,
                                          std::shared_ptr<ActiveCue> active,
                                          std::function<void()> stop);

}  // namespace zuvi::cue
