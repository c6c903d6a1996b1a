// The steps of the completeness check that the public functions share: the declared-size checks and
// one structure walk per container format. Not part of the public interface.
//
// Thread safety: pure functions over the cursor they are given; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/imagecapture/container_cursor.h"
#include "internal/imagecapture/imagecapture.h"

namespace zuvi::imagecapture::internal {

// Checked before any byte is read: a supported type ("unsupported"), a declared size within the
// type's limit ("limit_exceeded") and above zero ("invalid_argument"). Empty when all hold.
Code CheckDeclared(std::string_view canonical, int64_t size);

// Each walk consumes one whole file of its format from the cursor, whose remaining count starts at
// the declared size; true when the structure is sound. The caller still checks that nothing is left
// and nothing follows.
bool WalkGIF(ContainerCursor& c);
bool WalkWebP(ContainerCursor& c);
// canonical is kHEIC or kHEIF; the file's brands must say the same.
bool WalkHEIF(ContainerCursor& c, std::string_view canonical);

}  // namespace zuvi::imagecapture::internal
