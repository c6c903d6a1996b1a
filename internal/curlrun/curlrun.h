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

#include <cstddef>
#include <string>
#include <string_view>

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

// Whether a transfer's result counts as complete: it succeeded, or it stopped only because the
// sink had all it may keep.
inline bool Completed(CURLcode result, const BodySink& sink) {
  return result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.truncated);
}

}  // namespace zuvi::curlrun
