// Noticing that the peer of a connected Unix stream socket has gone (closed its end, or the socket
// failed) while nobody reads from it: the server watches a connection this way while its handler
// runs. The watch never reads: bytes the peer sends meanwhile (a pipelined request) stay for the
// connection's own reader and do not count as a hang-up, nor does the peer shutting down only its
// sending side (it may still read its answer).
//
// One thread serves every watch of a HangupWatch.
//
//   auto watch = HangupWatch::Start();
//   HangupWatch::Watching w = (*watch)->Watch(fd, [cancel] { cancel(...); });
//   ...                       // the watch ends when w goes away
//
// Thread safety: Watch may be called from any thread; a Watching is used by one thread.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"

namespace zuvi::httpd {

class HangupWatch {
 public:
  struct Entry;

  // Ends its watch when it goes away: the descriptor is no longer watched then, but on_hangup may
  // still be running on the watch's thread, so it must only touch what it owns.
  class [[nodiscard]] Watching {
   public:
    Watching() = default;
    Watching(Watching&&) noexcept = default;
    Watching& operator=(Watching&&) noexcept;
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    ~Watching();

   private:
    friend class HangupWatch;
    explicit Watching(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    void End();
    std::shared_ptr<Entry> entry_;
  };

  static base::Result<std::unique_ptr<HangupWatch>> Start();
  // REQUIRES: every Watching of this watch is gone.
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  // Calls on_hangup once, on the watch's thread, when fd's peer hangs up before the returned
  // Watching goes away. fd is not taken over; it must stay open while the Watching lives. When fd
  // cannot be watched, the error says why and nothing is called.
  base::Result<Watching> Watch(int fd, std::function<void()> on_hangup);

 private:
  struct Impl;
  explicit HangupWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::httpd
