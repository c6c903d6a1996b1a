// The access keys of the relay's key file: one key per line, "#" starting a comment, kept in the
// store by hash only. Sync makes the store follow the file: a key that appears in it is admitted,
// a key that left it is revoked, and a key that stays is left as it is (so a key revoked on the
// admin socket is not admitted again by an unrelated edit). The hashes last taken from the file
// are remembered in a state file beside the relay's data, so a key removed while the relay was
// down is revoked at the next start. Watch follows changes of the file while the relay runs,
// including a replacement by rename.
//
// Thread safety: Sync may be called from any thread; calls are serialised. Watch and Stop from
// the owner thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "internal/relayserver/store.h"

namespace zuvi::platform {
class DirWatcher;
}

namespace zuvi::relay {

// The hashes of the keys a key file's text names. A line that is not a plain key (control
// characters or spaces inside it) fails, naming its line number.
base::Result<std::set<std::string>> ParseKeyFile(std::string_view text);

class KeyFile {
 public:
  KeyFile(std::filesystem::path path, std::filesystem::path state_path, Store& store);
  ~KeyFile();
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // Reads the file and brings the store in line with it. A file that cannot be read or parsed
  // changes nothing and is returned as the error.
  base::Status Sync(const base::Context& ctx);

  // Starts following the file: each change is synced; on_error receives each failed sync.
  base::Status Watch(const base::Context& ctx, std::function<void(const base::Error&)> on_error);
  // Ends the watch and waits for it.
  void Stop();

  // Completed syncs so far (tests wait on it).
  uint64_t syncs() const;
  // Waits until more than seen syncs have completed (true), or ctx ends (false).
  bool WaitSyncs(const base::Context& ctx, uint64_t seen) const;

 private:
  const std::filesystem::path path_;
  const std::filesystem::path state_path_;
  Store& store_;
  mutable std::mutex mu_;  // serialises Sync
  mutable std::condition_variable synced_;
  uint64_t syncs_ = 0;  // GUARDED_BY(mu_)
  std::unique_ptr<platform::DirWatcher> watcher_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zuvi::relay
