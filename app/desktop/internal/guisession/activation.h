// The "activate" command of the gui role: what it carries and what it answers.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::guisession {

struct Activation {
  std::string action;  // a route for the main window; empty: none
  std::string token;   // the start-up token of a tracked start; empty: none
  bool operator==(const Activation&) const = default;
};

// A record {"action", "token"} (a record naming the route "route" instead of "action", as the
// helper sends for a tracked open, routes the same), a bare JSON string taken as the action, or
// nothing. Anything else fails.
base::Result<Activation> DecodeActivation(const std::optional<std::string>& payload);

struct ActivationReply {
  bool claimed = false;  // the token is the one this process was launched with
  bool ready = false;    // the window shows the loaded main window
};
// {"claimed":…,"ready":…}
std::string EncodeActivationReply(const ActivationReply& r);

// The routes the main window opens from outside; others are ignored.
bool KnownRoute(std::string_view route);

}  // namespace zuvi::guisession
