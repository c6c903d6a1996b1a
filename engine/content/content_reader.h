// Reading content parts: the internal OpenPart, the public ContentReader that keeps its content
// object alive until it is closed, and the two ways to reach a file part without streaming it.
//
// Thread safety: a ContentReader is read by one thread at a time; Close and the engine's abort may
// come from any other thread at any time. The underlying stream is closed exactly once, and never
// while a read on it is in progress: a Close that meets a read in flight leaves the closing to
// that read's end. No lock is held during a read or an open of a host file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"

namespace zuvi::engine {

// A read after Close (a plain error, not an engine error).
inline const base::ErrorKind kErrReadAfterClose{"content reader: read after close"};

// Opens a part's bytes: its in-memory data (positional reads, closing does nothing), its host
// source (opened with ctx; SourceErr on failure, source_changed "the file changed after it was
// added" when the meta differs from the recorded one) or its file (positional reads;
// resource_expired "the stored file is gone"). The caller keeps the part's object referenced while
// the stream is in use and closes the stream.
base::Result<std::unique_ptr<ReadCloser>> OpenPart(const base::Context& ctx, const PartRec& part);

// The shared state of one open reader; the store's reader set and the ContentReader both hold it.
class ReaderCore {
 public:
  ReaderCore(ContentStore& store, std::shared_ptr<ContentObj> c, std::unique_ptr<ReadCloser> rc)
      : store_(store), c_(std::move(c)), rc_(std::move(rc)) {}

  base::Result<size_t> Read(std::span<uint8_t> buf);
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset);
  // Idempotent; drops the reader's reference on its object.
  base::Status Close();
  // Engine close: later reads fail with the engine's closed error; the stream is closed now, or
  // by the read in flight when it ends. The reference and the set entry stay.
  void Abort();

 private:
  // Marks one read in flight, or fails when the reader is dead or done.
  base::Status BeginRead();
  // Ends a read; the last one out closes a stream that Close or Abort left to it.
  void EndRead();
  // The stream once no read is in flight and it must be closed; nullptr otherwise.
  // REQUIRES: mu_ held.
  std::unique_ptr<ReadCloser> TakeForCloseLocked();
  // Leaves the store's reader set and drops the reference (outside every lock but the store's).
  void Detach();

  ContentStore& store_;
  std::shared_ptr<ContentObj> c_;
  std::mutex mu_;
  std::unique_ptr<ReadCloser> rc_;  // guarded by mu_; nullptr once closed
  bool done_ = false;               // guarded by mu_: Close ran
  bool dead_ = false;               // guarded by mu_: the engine aborted the reader
  bool detach_pending_ = false;     // guarded by mu_: Close left the reference to the last read
  int in_flight_ = 0;               // guarded by mu_
};

// One open part, returned by ReadContent. Destroying it closes it.
class ContentReader final : public base::Reader {
 public:
  explicit ContentReader(std::shared_ptr<ReaderCore> core) : core_(std::move(core)) {}
  ~ContentReader() override;
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  // After Close: kErrReadAfterClose. After engine close: the engine's closed error. Errors of the
  // underlying stream pass through unchanged.
  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  // A positional read: unsupported "content reader does not support random access" when the
  // part's stream has none.
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset);
  // Safe to call more than once; the second call succeeds and changes nothing.
  base::Status Close();

 private:
  std::shared_ptr<ReaderCore> core_;
};

// ---- the operations behind the public calls (the caller passed the entry guard) ----

// Opens one part of a leased content; the reader holds a reference until it is closed.
base::Result<std::unique_ptr<ContentReader>> ReadContentPart(ContentStore& store,
                                                             const base::Context& ctx,
                                                             std::string_view lease_id,
                                                             std::string_view part_id);
// The path of a file the engine staged: unsupported "this file is managed by the host; use
// FileReference" for anything else. Valid while the caller holds a lease on the content.
base::Result<std::string> LocalFilePathOf(ContentStore& store, std::string_view lease_id,
                                          std::string_view part_id);
// The persistent reference of an unchanged host-owned file: unsupported "this file has no host
// reference" for anything else.
base::Result<std::string> FileReferenceOf(ContentStore& store, const base::Context& ctx,
                                          std::string_view lease_id, std::string_view part_id);

}  // namespace zuvi::engine
