// Running one libcurl transfer to its end on the calling thread, cancellable through a context:
// the transfer runs on a multi handle whose poll the context's end wakes at once.
//
//   curlrun::GlobalInit();
//   curlrun::BodySink sink{.max = 1 << 20};
//   curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, curlrun::AppendBounded);
//   curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
//   ZUVI_ASSIGN_OR_RETURN(CURLcode rc, curlrun::Run(ctx, multi, h, "http"));
//
// Thread safety: Run may be called on several threads at once with different handles.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::curlrun {

// libcurl's process-wide set-up, done once.
void GlobalInit();

// A response body kept up to max bytes. A longer body is cut at max, truncated is set and the
// transfer stops with CURLE_WRITE_ERROR (the caller has what it asked for).
struct BodySink {
  std::string body;
  size_t max = 0;
  bool truncated = false;
};
// CURLOPT_WRITEFUNCTION for a BodySink given as CURLOPT_WRITEDATA.
size_t AppendBounded(char* data, size_t size, size_t count, void* sink);

// Adds h to m, runs it until it ends or ctx does, and removes it again. Gives the transfer's own
// result code; errors: ctx's error when it ended first, "<prefix>: <reason>" when the multi
// interface failed.
base::Result<CURLcode> Run(const base::Context& ctx, CURLM* m, CURL* h, std::string_view prefix);

// The connections of one client's transfers, kept between requests: a curl share object holding
// the open connections and TLS sessions, and reset easy and multi handles for the next request
// (a multi handle keeps the authorities it loaded, so a new connection does not parse the bundle
// again; creating one costs a socket pair for its wake-up).
//
// Thread safety: Take and Give may be called from any thread; a taken pair belongs to its taker
// until it is given back. The pool must outlive every pair taken from it.
class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  struct Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  // Set as CURLOPT_SHARE of an easy handle for its connections to be kept and reused; nullptr
  // when curl could not make one.
  CURLSH* share() const { return share_; }
  // Either handle is nullptr when curl could not make it; give the pair back all the same.
  Handles Take();
  // REQUIRES: easy is not attached to multi.
  void Give(Handles h);

 private:
  static constexpr size_t kMaxFree = 8;
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void Unlock(CURL*, curl_lock_data data, void* user);
  static size_t Index(curl_lock_data data);

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> mu_;
  std::mutex free_mu_;
  std::vector<Handles> free_;  // GUARDED_BY(free_mu_)
};

// Whether a transfer's result counts as complete: it succeeded, or it stopped only because the
// sink had all it may keep.
inline bool Completed(CURLcode result, const BodySink& sink) {
  return result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.truncated);
}

}  // namespace zuvi::curlrun
