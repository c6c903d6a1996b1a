// Readers over a record part's content: the bytes in memory, or a local file that is proved
// unchanged (size, modification time and, when recorded, its content hash) once it has been read to
// its end.
//
// Thread safety: a reader is used by one thread at a time.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

class PartReader : public base::Reader {
 public:
  virtual base::Status Close() = 0;
};

// A fresh reader over part (each call starts at the beginning). A local file that cannot be
// opened, is not a regular file or has another size than the part is kErrContentMissing.
base::Result<std::unique_ptr<PartReader>> OpenPart(const Part& part);

// A reader that fails with the context's error once the context has ended.
class ContextReader final : public base::Reader {
 public:
  ContextReader(const base::Context& ctx, base::Reader& inner) : ctx_(ctx), inner_(inner) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  const base::Context& ctx_;
  base::Reader& inner_;
};

}  // namespace zuvi::v1migration
