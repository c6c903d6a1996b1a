#include "internal/relayserver/chunk_reply.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/io.h"

namespace zuvi::relay {

base::Result<Reply> ChunkReply(Store& store, const base::Context& ctx, int64_t row, int64_t index,
                               ChunkBody body) {
  httpd::Response resp;
  resp.content_type = "application/octet-stream";
  switch (body) {
    case ChunkBody::kWhole:
      break;
    case ChunkBody::kPieces: {
      ZUVI_ASSIGN_OR_RETURN(ChunkStream chunk, store.OpenChunk(ctx, row, index));
      return FileAnswer{std::move(resp), std::move(chunk.bytes), static_cast<uint64_t>(chunk.size)};
    }
    case ChunkBody::kLengthOnly: {
      ZUVI_ASSIGN_OR_RETURN(int64_t size, store.ChunkSize(ctx, row, index));
      return FileAnswer{std::move(resp), std::make_unique<base::BytesReader>(std::string_view()),
                        static_cast<uint64_t>(size)};
    }
  }
  ZUVI_ASSIGN_OR_RETURN(resp.body, store.GetChunk(ctx, row, index));
  return resp;
}

}  // namespace zuvi::relay
