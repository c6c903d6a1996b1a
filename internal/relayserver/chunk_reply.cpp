#include "internal/relayserver/chunk_reply.h"

#include <optional>
#include <utility>

#include "base/fs.h"

namespace zuvi::relay {

base::Result<Reply> ChunkReply(Store& store, const base::Context& ctx, int64_t row, int64_t index,
                               bool from_file) {
  httpd::Response resp;
  resp.content_type = "application/octet-stream";
  if (from_file) {
    ZUVI_ASSIGN_OR_RETURN(std::optional<base::File> file, store.OpenChunkFile(ctx, row, index));
    if (file) {
      ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, file->Stat());
      return FileAnswer{std::move(resp), std::move(*file), static_cast<uint64_t>(info.size)};
    }
  }
  ZUVI_ASSIGN_OR_RETURN(resp.body, store.GetChunk(ctx, row, index));
  return resp;
}

}  // namespace zuvi::relay
