// LAN-direct transfer of files and folder trees between two paired devices on one local network:
// the payload protocol's sender handler, the pull client that receives into a resumable stage,
// the stage and destination checks, and the pinned endpoint that carries it all.
//
// Errors are returned values; callers compare the sentinel kinds below with Error::Is.
//
// Thread safety: the handler built by NewHandler serves concurrent requests; Pull runs on the
// caller's thread (at most one pull per destination directory in the process); CheckDestination
// and Sweep may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "internal/landirect/http.h"

namespace zuvi::landirect {

inline const base::ErrorKind kErrInvalidPayload{"LAN direct payload invalid"};
inline const base::ErrorKind kErrPayloadUnavailable{"LAN direct payload unavailable"};
inline const base::ErrorKind kErrSourceChanged{"LAN direct source changed"};
inline const base::ErrorKind kErrChecksumMismatch{"LAN direct checksum mismatch"};
inline const base::ErrorKind kErrInsufficientSpace{"LAN direct insufficient space"};
inline const base::ErrorKind kErrEndpointUnavailable{"LAN direct endpoint unavailable"};
inline const base::ErrorKind kErrConnectionUnavailable{"LAN direct connection unavailable"};
inline const base::ErrorKind kErrTransportInterrupted{"LAN direct transport interrupted"};

inline constexpr int64_t kChunkSize = 4194304;
inline constexpr int64_t kSmallFileThreshold = 4194304;

// One manifest entry: a file or a directory at a "/"-separated relative path.
struct Entry {
  uint32_t ID = 0;
  std::string Path;
  int64_t Size = 0;
  int64_t MtimeNS = 0;
  uint32_t Mode = 0;
  bool Directory = false;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// An opened source file: positional reads, then Close. Each content request opens its own.
class ReadAtCloser {
 public:
  virtual ~ReadAtCloser() = default;
  // Reads up to buf.size() bytes at offset; 0 at the end of the file.
  virtual base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) = 0;
  virtual void Close() = 0;
};

// What the sending side serves. Open and Verify are required; they and the optional callbacks may
// be called from several requests at once.
struct Source {
  std::vector<Entry> Entries;
  std::function<base::Result<std::unique_ptr<ReadAtCloser>>(const base::Context&, uint32_t)> Open;
  // Succeeds only while the file on disk still matches its entry.
  std::function<base::Status(const base::Context&, uint32_t)> Verify;
  std::function<void(int64_t)> VerifiedProgress;
  std::function<void()> Activity;
};

// The sender's handler of one transfer, or kErrInvalidPayload for a bad transfer ID, an empty
// token, a missing callback or an invalid or empty manifest.
base::Result<std::shared_ptr<Handler>> NewHandler(std::string_view transfer_id,
                                                  std::string_view token, Source source);

// Where an offered transfer lands.
struct Destination {
  std::string PeerID;
  std::string Directory;       // absolute
  std::string StateDirectory;  // absolute; holds the resume state files
  // The destination directory's identity captured at admission; when set the directory opened
  // now must be the same file.
  std::optional<base::FileInfo> DirectoryIdentity;
  // Run before every publishing rename; an error stops publishing and is returned unchanged.
  std::function<base::Status()> BeforePublish;
  int64_t TotalBytes = 0;
  int64_t FileCount = 0;
  int64_t EntryCount = 0;  // 0: not announced
};

// One published top-level root.
struct ReceivedRoot {
  std::string Path;  // absolute final path
  std::string Name;  // the root's name in the manifest
  bool Directory = false;
};

// Receives one transfer into dest. notify (optional) gets the running verified byte count.
base::Result<std::vector<ReceivedRoot>> Pull(const base::Context& ctx, HTTPClient* client,
                                             std::string_view transfer_id, std::string_view token,
                                             std::function<void(int64_t)> notify,
                                             const Destination& dest);

// Whether dest can take the transfer, counting what live resumable stages already hold.
base::Status CheckDestination(const Destination& dest);

// Deletes every expired stage with its state file; the failures joined, or success.
base::Status Sweep(std::string_view state_directory);

}  // namespace zuvi::landirect
