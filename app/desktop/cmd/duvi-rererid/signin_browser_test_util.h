// The browser of the cloud sign-in in the gui role's tests: the test program started through a
// link named xdg-open walks the sign-in page it is given to the loopback callback, allowing.
#pragma once

#include <filesystem>

#include "internal/cloudauth/signin_test_util.h"

namespace zuvi::desktopcli::testing {

// Whether this start is the stand-in browser's (argv[0] names xdg-open, one address follows).
inline bool StartedAsBrowser(int argc, char** argv) {
  return argc == 2 && std::filesystem::path(argv[0]).filename() == "xdg-open";
}

// Walks the sign-in at argv[1]; the exit status: 0 when the callback was reached.
inline int RunStandInBrowser(char** argv) {
  return cloudauth::signin_test::FollowSignIn(argv[1], "allow").has_value() ? 0 : 1;
}

}  // namespace zuvi::desktopcli::testing
