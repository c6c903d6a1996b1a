// Reading caller input for exactly its declared size: the context-checking reader, the stream
// copier that stages a file, and the mappers that turn read and open failures into engine errors.
// Content import, original images, history blobs and directory copies share them.
//
// Thread safety: functions and per-call objects; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace zuvi::engine {

// Consults the context before every read and fails with the context's error, with no bytes, once
// it is done. Does not own r.
class CtxReader final : public base::Reader {
 public:
  CtxReader(const base::Context& ctx, base::Reader& r) : ctx_(ctx), r_(r) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  const base::Context& ctx_;
  base::Reader& r_;
};

// A failed read of caller input: an engine error inside err unchanged; else a done context's
// error (CtxErr); else an end of input invalid_argument "the input is shorter than its declared
// size"; else invalid_argument "the input could not be read".
base::Error InputErr(const base::Context& ctx, const base::Error& err);

// A failed open of a host file source: an engine error inside err unchanged; else a done
// context's error; else source_changed "the file is gone" (not-exist), source_changed "the file
// can no longer be opened (permission)", or unavailable "cannot open the file".
base::Error SourceErr(const base::Context& ctx, const base::Error& err);

// The input must be exhausted: up to 100 single-byte reads. A byte: invalid_argument "the input is
// longer than its declared size"; only empty reads: invalid_argument "the input does not end".
base::Status ExpectEOF(const base::Context& ctx, base::Reader& r);

// Creates dest as a new staging file (exclusive, write-only, 0600) and copies exactly size bytes of
// r into it through the context, then expects the end of r. Errors: unavailable "cannot store the
// file" (create, write, close), resource_exhausted "the disk is full" (retryable), InputErr for a
// read failure or an early end, ExpectEOF's. A partial file stays for the caller's clean-up. The
// bytes start for the disk in 4 MiB windows as they are copied, so that flushing the file later
// (a history blob that keeps them) waits for little more than the last window.
base::Status CopyIn(const base::Context& ctx, const std::string& dest, base::Reader& r,
                    int64_t size);

}  // namespace zuvi::engine
