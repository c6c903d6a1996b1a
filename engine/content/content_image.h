// Original images: the image representations kept in the container they were made in (TIFF, JPEG,
// GIF, HEIC, HEIF, WebP). They are never held in memory: each is streamed into the content's
// staging directory, hashed while it is copied, and validated for its declared format before it
// is accepted. Its digest stands for its bytes in the content identity hash.
//
// Thread safety: functions; any thread. Each call works on its caller's unfiled object or file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "engine/content/content_store.h"

namespace zuvi::engine {

// Stages the image as the file named part_id in c's staging directory (made when missing) and
// returns its part record (kind "representation", path and sha256 set). The partly written file
// of a failure stays for the import's clean-up.
base::Result<PartRec> ImportOriginalImage(ContentStore& store, const base::Context& ctx,
                                          ContentObj& c, std::string_view part_id,
                                          std::string_view mime, int64_t size, base::Reader& r);

// Copies exactly size bytes of r into the new file dest (CopyIn's rules and errors), validates
// the staged file and returns the 64-hex-digit SHA-256 of the bytes. unavailable "cannot validate
// the stored image" when the staged file cannot be reopened.
base::Result<std::string> CopyOriginalImage(const base::Context& ctx, const std::string& dest,
                                            std::string_view mime, int64_t size, base::Reader& r);

// Validates an image positioned at its start: GIF, WebP, HEIC and HEIF must be complete to exactly
// size (the completeness walk's code with "invalid original image container"); a JPEG must have a
// readable header through its start-of-frame segment and a TIFF a valid header (else
// invalid_argument "invalid original image"); any other MIME is refused. A context that ended
// gives its own error instead.
base::Status ValidateOriginalImage(const base::Context& ctx, base::Reader& r, std::string_view mime,
                                   int64_t size);

// The TIFF and BigTIFF header check: byte order mark, version, and a first directory offset that
// lies inside the declared size.
bool ValidTIFFHeader(base::Reader& r, int64_t size);

// The JPEG header check: SOI, then markers up to a start-of-frame segment whose precision,
// dimensions and components read as a decoder needs them. The scan data is not examined.
bool ValidJPEGHeader(base::Reader& r);

}  // namespace zuvi::engine
