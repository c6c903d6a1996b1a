// A one-shot reader of the CLIPBOARD selection: the owner now, the targets it offers and chosen
// targets read under a byte limit each, with a way to tell whether the clipboard changed between
// the first and the last look. For callers that read the clipboard on demand rather than watch it.
//
//   auto reader = X11Reader::Open("");
//   uint64_t changes = (*reader)->Changes();
//   std::optional<OwnerState> owner = (*reader)->Owner(ctx);
//   auto png = (*reader)->Read(ctx, "image/png", 64 << 20);
//   if ((*reader)->Changes() != changes) ... the clipboard changed meanwhile
//
// Each reader has its own connection and window and starts no thread. Every call blocks the
// caller for at most the read timeout per conversion (and per INCR chunk), and no longer than
// the context allows before it starts.
//
// Thread safety: one thread at a time per reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/clipboard/types.h"

namespace zuvi::platform::clipboard {

// The owner does not offer the target, or did not deliver it.
inline const base::ErrorKind kErrNoData{"clipboard: no data available"};
// The owner offers more than the caller's limit; nothing of it was kept.
inline const base::ErrorKind kErrTooLarge{"clipboard: data larger than the limit"};

struct OwnerState {
  unsigned long window = 0;  // the owner window's X resource ID
  // The owner window and the time it took the selection, as the owner reports it (TIMESTAMP;
  // 0 when it reports none), in the form the watcher's copy IDs have.
  std::string copy_id;
  std::optional<SourceApp> source;
};

class X11Reader {
 public:
  // display: "" for $DISPLAY. Errors as for X11Clipboard::Open.
  static base::Result<std::unique_ptr<X11Reader>> Open(std::string_view display,
                                                       int read_timeout_ms = 2000);
  ~X11Reader();
  X11Reader(const X11Reader&) = delete;
  X11Reader& operator=(const X11Reader&) = delete;

  // How many times the selection changed owner (or was taken again) since Open; it only grows.
  uint64_t Changes();
  // The owner now with its process; none for an empty clipboard. with_source off skips the
  // process lookup.
  base::Result<std::optional<OwnerState>> Owner(const base::Context& ctx, bool with_source = true);
  // The targets the owner offers (TARGETS, TIMESTAMP and MULTIPLE left out); empty for an empty
  // clipboard.
  base::Result<std::vector<std::string>> Targets(const base::Context& ctx);
  // The bytes of target as the owner delivers them. Errors: kErrNoData, kErrTooLarge past
  // max_bytes, the context's end, kErrClosed when the server went away.
  base::Result<std::vector<uint8_t>> Read(const base::Context& ctx, std::string_view target,
                                          size_t max_bytes);

  struct Impl;

 private:
  explicit X11Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::platform::clipboard
