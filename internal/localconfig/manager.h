// The configuration manager: one profile's config.toml inside a process. It opens the file
// (writing the commented template when there is none), keeps the configuration in force with the
// bytes it came from, reloads it when the file changes, replaces it atomically under the
// cross-process write lock with an optimistic revision check, and describes itself as a State.
//
// Files: the configuration at path; ".config-write.lock" beside it (an flock held for the length
// of a Replace, created when missing, never deleted); staged files ".zuvi-config-<random>"
// (mode 0600) renamed over the configuration.
//
// Thread safety: every method may be called from any thread. Reload and Replace are serialised
// within the process (the I/O mutex); across processes only Replace takes the write lock, and
// readers never lock. The log callback and OnChange run after the state lock is released but
// with the I/O mutex held (and, after a Replace, the write lock): they must not call Reload or
// Replace of the same manager. The relay access key is never logged and never leaves State.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/localconfig/model.h"
#include "internal/localconfig/state.h"

namespace zuvi::config {

// Receives each finished log line ("config: deprecated setting: ...", "config: watch error").
using Logf = std::function<void(const std::string& line)>;
// Called on every publication with the previous configuration, the one now in force and the
// operation's error (after a failed reload both configurations are equal).
using OnChangeFunc =
    std::function<void(const Config& previous, const Config& current, const base::Status& err)>;

inline constexpr std::string_view kWriteLockName = ".config-write.lock";
inline constexpr std::string_view kStagedPrefix = ".zuvi-config-";

// Replace's refusals that are not about the text: the file changed since the caller read it,
// and the file could not be taken, read, encoded or written (the file is left as it was).
inline constexpr std::string_view kErrChanged = "configuration changed; read it again";
inline constexpr std::string_view kErrLock = "cannot lock configuration file";
inline constexpr std::string_view kErrRead = "cannot read configuration file";
inline constexpr std::string_view kErrEncode = "cannot encode configuration file";
inline constexpr std::string_view kErrStage = "cannot stage configuration file";
inline constexpr std::string_view kErrSave = "cannot save configuration file";
inline constexpr std::string_view kFileErrors[] = {kErrLock, kErrRead, kErrEncode, kErrStage,
                                                   kErrSave};

// Events for the file within this many milliseconds of each other give one reload.
inline constexpr int64_t kWatchDebounceMs = 150;

class Manager {
 public:
  // Writes the template when path does not exist, reads and parses the file; any failure is
  // returned and no manager is made. logf may be empty.
  static base::Result<std::unique_ptr<Manager>> Open(std::string path, Logf logf = nullptr);

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // A copy of the configuration in force.
  Config Current() const;
  // The snapshot: revision of the bytes last read or written, last error, warnings, restart keys.
  ::zuvi::config::State State() const;

  // Re-reads and re-parses the file. On failure the previous settings stay in force, the error is
  // recorded (and returned) and the revision describes the bytes read.
  base::Status Reload();

  // Saves text when expected_revision is the current revision and the file is unchanged on disk
  // since it was last read ("configuration changed; read it again" otherwise). A stored relay
  // access key is carried over when text has no access_key and the relay URL is unchanged.
  base::Result<::zuvi::config::State> Replace(std::string_view expected_revision,
                                              std::string_view text);

  // Removes the staged files (kStagedPrefix) that saves cut short by a crash left beside the file,
  // under the write lock so that no save in progress loses its own; returns how many went.
  base::Result<size_t> RemoveStaleStagedFiles();

  // Follows changes of the file until ctx ends, reloading kWatchDebounceMs after the last event
  // of a burst; timers run on ctx's clock. Returns an error only when watching cannot start.
  // on_event, when given, runs on the watching thread after each event for the file has armed
  // the timer (tests step a manual clock with it).
  base::Status Watch(const base::Context& ctx, std::function<void()> on_event = nullptr);

  // Set by the owner before Watch starts.
  void SetOnChange(OnChangeFunc on_change);

  const std::string& path() const { return path_; }

 private:
  Manager(std::string path, Logf logf) : path_(std::move(path)), logf_(std::move(logf)) {}

  // Reloads the file when it no longer holds the text last read or written (or cannot be read).
  void ReloadIfChanged();
  // Parses and publishes what a read of the file gave. REQUIRES: io_mu_ held.
  base::Status ReloadLocked(base::Result<std::string> bytes);
  // REQUIRES: io_mu_ held.
  void Publish(const std::string* bytes, std::vector<std::string> warnings, Config next,
               base::Status err);

  const std::string path_;
  const Logf logf_;
  std::mutex io_mu_;  // serialises Reload and Replace

  mutable std::shared_mutex state_mu_;
  std::string raw_;
  Config cur_;
  Config started_;
  base::Status err_;
  std::vector<std::string> deprecation_warnings_;
  std::string apply_error_;  // nothing in this program sets it
  OnChangeFunc on_change_;
};

// The TOML text of cfg with one key set. value is TOML syntax ("\"dark\"", 5, [1, 2]); key is
// one bare, quoted or dotted TOML key. The result is the whole configuration re-encoded (no
// comments) and checked as a file would be: "value must use TOML syntax; quote strings",
// "unknown configuration key", the reading and validation messages, or the text of the first
// deprecation warning when the key is an earlier one.
base::Result<std::string> Set(std::string_view key, std::string_view value, const Config& cfg);

}  // namespace zuvi::config
