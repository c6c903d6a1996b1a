// Decodes pictures off the UI thread: a small pool of decoder threads owned by the framework (one
// loader per process, shared by its windows), a cache of decoded pictures by key and size bounded
// in bytes, and the failures remembered per key. A view asks every frame; the answer never waits
// for a decode. When a decode ends, the windows that asked for it get a frame (their scheduler's
// Wake), and their next frame finds the picture.
//
//   ImageLookup got = loader.Get({.key = path, .source = ImageSource::File(path),
//                                 .box_width = 80, .box_height = 64}, &ui.scheduler());
//   if (got.image) ui.Image(got.image).Size(40, 32);
//
// Most views use Ui::Image(key, source, options) instead, which does this with a placeholder and a
// fade.
//
// Thread safety: every method may be called from any thread. Wakes run on decoder threads with
// the loader's lock held, so a wake hook must not block or call back into the loader (the hosts'
// hooks only post an event).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gui/frame_scheduler.h"
#include "gui/image_decode.h"
#include "gui/image_loader_cache.h"
#include "gui/image_loader_types.h"

namespace zuvi::gui {

struct ImageLoaderOptions {
  // Decoder threads. 0: none; decodes run only in RunPending (tests, tools).
  int threads = 2;
  // Bytes of decoded pixels the cache keeps (pictures that views still hold stay alive apart).
  size_t cache_bytes = size_t(128) << 20;
  // Requests waiting for a thread; past this the least recently asked-for one is dropped (its
  // view asks again on its next frame if it still shows it).
  size_t max_waiting = 256;
  // Keys whose failure is remembered (so that a broken file is not decoded every frame).
  size_t max_failures = 1024;
  size_t max_file_bytes = size_t(256) << 20;
  // The decoding limits (the box and fit come from each request).
  DecodeOptions limits;
};

struct ImageLoaderStats {
  size_t cached_images = 0;
  size_t cached_bytes = 0;
  size_t waiting = 0;
  size_t decoding = 0;
  uint64_t decoded = 0;  // decodes finished, successful or not
  uint64_t dropped = 0;  // requests dropped while waiting
};

class ImageLoader {
 public:
  explicit ImageLoader(ImageLoaderOptions options = {});
  // Stops the threads; decodes in progress finish first and their results are dropped.
  ~ImageLoader();
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // The picture for the request if it is decoded, else the decode is queued (or its place in the
  // queue refreshed) and `wake` is woken when it ends. Never blocks on a decode. `wake` (may be
  // null) must stay valid until Detach(wake) or the loader's destruction.
  ImageLookup Get(const ImageRequest& request, FrameScheduler* wake);
  // After this returns the loader never touches `wake` again.
  void Detach(FrameScheduler* wake);
  // Drops the cached pictures and the remembered failure of key (its file changed).
  void Forget(std::string_view key);

  // Runs the waiting decodes on the calling thread, most recently asked-for first; returns how
  // many ran. For loaders without threads.
  size_t RunPending();
  // Blocks until nothing is waiting or decoding (tests; a loader without threads returns at once
  // only when nothing waits).
  void WaitIdle();
  ImageLoaderStats stats() const;

 private:
  struct Job {
    ImageRequest request;
    DecodeOptions options;
    uint64_t wanted = 0;  // the Get sequence number that last asked for it
    bool running = false;
    bool stale = false;  // its key was forgotten while it ran: the result is not kept
    std::vector<FrameScheduler*> waiters;
  };
  // REQUIRES: mu_ held. The waiting job asked for most recently, or none.
  std::shared_ptr<Job> TakeNextLocked();
  // Decodes a job taken from the queue (without the lock), then delivers its result under it.
  void Run(const std::shared_ptr<Job>& job);
  // REQUIRES: mu_ held.
  void RememberFailureLocked(const std::string& key, base::Error error);
  void Worker(std::stop_token stop);
  static std::string JobKey(const ImageRequest& request);

  const ImageLoaderOptions options_;
  mutable std::mutex mu_;
  std::condition_variable_any work_cv_;
  std::condition_variable idle_cv_;
  ImageCache cache_;
  std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;  // by JobKey
  size_t waiting_ = 0;
  size_t running_ = 0;
  uint64_t sequence_ = 0;
  uint64_t decoded_ = 0;
  uint64_t dropped_ = 0;
  struct Failure {
    base::Error error;
    uint64_t seq = 0;
  };
  std::unordered_map<std::string, Failure> failures_;
  std::deque<std::pair<std::string, uint64_t>> failure_order_;  // oldest first
  std::vector<std::jthread> threads_;                           // last: stopped and joined first
};

}  // namespace zuvi::gui
