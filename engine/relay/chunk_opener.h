// Opens the chunks a receive downloads on a thread of its own, one at a time, so that the next
// download runs while the chunk before it is checked, decrypted and staged: at most one chunk is
// being opened while one more is downloaded. The thread starts with the first chunk handed over.
// The buffer of a chunk opened is kept for the next download (Spare), so the two buffers of a
// receive go round instead of each chunk taking fresh memory.
//
// Thread safety: Hand, Wait, Spare, busy and failure are called from the downloading thread; the
// open function runs on the opener's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"

namespace zuvi::engine::relay {

class ChunkOpener {
 public:
  // Opens chunk index from its sealed bytes (downloaded in took_ns nanoseconds, -1 unknown).
  using Open = std::function<base::Status(int64_t index, std::string& sealed, int64_t took_ns)>;

  explicit ChunkOpener(Open open) : open_(std::move(open)) {}
  // Waits for the chunk being opened.
  ~ChunkOpener();
  ChunkOpener(const ChunkOpener&) = delete;
  ChunkOpener& operator=(const ChunkOpener&) = delete;

  // Waits until the chunk handed over before is opened, then hands this one over and returns at
  // once. False, leaving this one, when a chunk handed over before failed to open.
  bool Hand(int64_t index, std::string sealed, int64_t took_ns);
  // Waits until the chunk handed over is opened.
  void Wait();
  // The buffer of the last chunk opened, emptied with its storage kept; an empty string when
  // there is none (taken already, or nothing opened since).
  std::string Spare();
  // The chunk being opened now; -1 when none.
  int64_t busy() const;
  // The error of the first chunk that failed to open.
  std::optional<base::Error> failure() const;

 private:
  void Run();

  const Open open_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t busy_ = -1;  // guarded by mu_
  // The chunk handed over and not taken by the thread yet; guarded by mu_.
  struct Job {
    int64_t index = 0;
    std::string sealed;
    int64_t took_ns = 0;
  };
  std::optional<Job> next_;
  std::string spare_;  // guarded by mu_
  std::optional<base::Error> failure_;  // guarded by mu_
  bool stop_ = false;                   // guarded by mu_
  std::thread thread_;
};

}  // namespace zuvi::engine::relay
