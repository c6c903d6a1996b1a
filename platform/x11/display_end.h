// The end of an X session seen from one of its clients: a watch that calls back once when the
// display's server closes the connection (the user logged out, the server stopped).
//
// Thread safety: on_end runs on the watch's own thread, at most once; the stop function returned
// is called once, from any other thread, and waits for that thread.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace zuvi::platform::x11 {

// Watches display_name ("" for $DISPLAY). Errors: those of Connection::Open, and a pipe or
// thread that cannot be made. The result stops the watch; on_end is not called after it returns.
base::Result<std::function<void()>> WatchDisplayEnd(std::string_view display_name,
                                                    std::function<void()> on_end);

}  // namespace zuvi::platform::x11
