// The process plugin host's options and the description of one external plugin process.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "plugin/plugin.h"

namespace zuvi::pluginproc {

// Durations in milliseconds; zero or less takes the default when the proxy is made.
struct Options {
  // Receives the plugin's notifications instead of the host.
  std::function<void(std::string_view message)> notify;
  int64_t process_timeout_ms = 0;   // 200: plugin.process, plugin.on_event, short backend calls
  int64_t send_timeout_ms = 0;      // 10 min: peer sends and connects
  int64_t action_timeout_ms = 0;    // 10 s: an action that declares no limit
  int64_t stop_timeout_ms = 0;      // 5 s: how long Close waits before killing; half bounds close
  int64_t cancel_grace_ms = 0;      // 1 s: a cancelled call left unanswered kills the process
  int64_t start_timeout_ms = 0;     // 5 s: handshake, init, start, replay (a restart gets 3x)
  std::vector<int64_t> backoff_ms;  // {1000, 2000, 4000}; given entries are used as they are
  int max_restarts = 0;             // 3 crashes tolerated within the window
  int64_t restart_window_ms = 0;    // 60 s
  int64_t max_action_bytes = 0;     // 64 MiB; outside 1 to 64 MiB becomes 64 MiB
  base::Clock* clock = nullptr;     // crash times and back-off; nullptr: the real clock
  // Receives, once a process of the plugin has ended, the last lines it wrote to its standard
  // error (kStderrTailLines at most, each cut at kStderrLineBytes), when it wrote any; without it
  // the plugin's standard error is discarded.
  std::function<void(std::string_view plugin_id, int exit_code,
                     const std::vector<std::string>& lines)>
      on_stderr_tail;
  // A refused or failed plugin.start after a successful Init is taken as a crash: Start succeeds,
  // the process ends and is started again after the back-off (init, replay, start), as after any
  // crash, until the crash budget is spent. Off: Start fails with the plugin's error.
  bool restart_failed_start = false;
  // Receives the cause of each failed start of the plugin's process that the proxy deals with
  // itself (the first one under restart_failed_start, and every restart's), and whether another
  // attempt follows after the back-off.
  std::function<void(std::string_view plugin_id, const base::Error& cause, bool retrying)>
      on_start_failure;
};

inline constexpr size_t kStderrTailLines = 20;
inline constexpr size_t kStderrLineBytes = 1024;

// Options with every default filled in.
Options FillOptions(Options options);

// One external plugin as the engine describes it.
struct Spec {
  std::string path;    // the installed executable
  std::string sha256;  // its pinned digest, 64 hexadecimal digits of either case
  std::vector<std::string> args;
  std::vector<std::string> env;  // extra "NAME=value" entries, after the inherited ones
  std::string dir;               // working directory and ZUVI_PLUGIN_DIR; empty: the host's
  plugin::Spec expected;         // the declaration the plugin must announce
  std::vector<std::string> events;
  // A peer transport that carries the relay bridges (profiles, wake, handoff) over the
  // protocol's sync_host.relay_* and backend.relay_* methods; the proxy offers them only then.
  bool relay_bridges = false;
};

}  // namespace zuvi::pluginproc
