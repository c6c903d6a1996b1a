// The anonymous analytics identity of a profile and its daily activity markers.
//
// `analytics-id` holds 32 hexadecimal digits (16 random bytes), or "disabled" once the identity
// was discarded. The markers `analytics-remote-day` (slot 0) and `analytics-active-day` (slot 1)
// hold {"identity":...,"day":"YYYY-MM-DD"} and a line feed: the last UTC day a daily event was
// sent for that identity. Every file is reached through a handle confined to the profile
// directory, examined without following links and checked to be the same file once opened, and
// written under an exclusive temporary name that is renamed into place.
//
// DailyMarkers is the daily part of an analytics generation: producers offer a slot's event for
// today, and its one worker thread writes the marker before handing the event on, so that an
// event is sent at most once per UTC day and identity (a crash in between loses it, never
// duplicates it).
//
// Thread safety: the free functions may be called from any thread (the files are not locked:
// the later rename wins); DailyMarkers' methods from any thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/fs.h"
#include "base/rooted_dir.h"

namespace zuvi::observability {

// Loads the identity, creating one when there is none or the file says "disabled". Errors:
// "invalid identity file", "invalid identity", or the file system's own.
base::Result<std::string> AnalyticsIdentity(const std::string& profile_dir);
// Overwrites the identity with "disabled" and removes it; a missing file or directory is
// success. "identity changed" when the file was replaced while being cleared.
base::Status ClearAnalyticsIdentity(const std::string& profile_dir);
// Removes both markers and their temporary files; a missing directory is success.
base::Status ClearDailyMarkers(const std::string& profile_dir);

// A calendar date written "YYYY-MM-DD" exactly as it reads back.
bool ValidDay(std::string_view text);
// The UTC day of a time in Unix milliseconds.
std::string UtcDay(int64_t unix_ms);

class DailyMarkers {
 public:
  static constexpr size_t kRemote = 0;
  static constexpr size_t kActive = 1;

  // send receives (slot, event) after the slot's marker was written; drop is called once per
  // marker that cannot be read or written (the caller counts analytics/sink_failed). now_ms is
  // the wall clock in Unix milliseconds. Loads both markers, then starts the worker, which runs
  // first (when given) before it takes any offer.
  DailyMarkers(std::string profile_dir, std::string identity, std::function<int64_t()> now_ms,
               std::function<void(size_t, const std::string&)> send, std::function<void()> drop,
               std::function<void()> first = nullptr);
  // Stops the worker (no marker is written afterwards).
  ~DailyMarkers();
  DailyMarkers(const DailyMarkers&) = delete;
  DailyMarkers& operator=(const DailyMarkers&) = delete;

  // Offers a slot's event for today: kept when today is later than the marked and the pending
  // day, and the slot did not fail.
  void Notify(size_t slot, std::string event);
  // Ends the worker; safe to call more than once.
  void Stop();
  // Waits until the worker has run first and handled every offer made so far (tests and
  // shutdown).
  void Settle();

  // The marked day of a slot and whether it failed (diagnostics and tests).
  std::string marked(size_t slot);
  bool failed(size_t slot);

 private:
  struct Slot {
    std::string marker;
    std::string temp;
    std::string marked;
    std::string pending;
    std::string event;
    bool failed = false;
  };
  void Load();
  void LoadSlot(Slot& slot, base::RootedDir& dir);
  base::Status Persist(const Slot& slot, const std::string& day);
  void Run();

  std::string dir_;
  std::string identity_;
  std::function<int64_t()> now_ms_;
  std::function<void(size_t, const std::string&)> send_;
  std::function<void()> drop_;
  std::function<void()> first_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::array<Slot, 2> slots_;
  bool active_ = true;
  bool wake_ = false;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace zuvi::observability
