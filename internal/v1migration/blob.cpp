#include "internal/v1migration/blob.h"

#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/v1migration/encoding.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/labels/labels.h"

namespace zuvi::v1migration {

bool ValidBlobID(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos;
}

base::Result<SecretBytes> Decompress(std::span<const uint8_t> compressed, int64_t max_output) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (dctx == nullptr) return base::Err(kErrContentMissing);
  // The decoder's window is bounded by the output limit (rounded up to the next power of two, the
  // finest bound the library's stable interface takes).
  int window_log = 10;  // the smallest window the format has
  while (window_log < 31 && (int64_t{1} << window_log) < max_output) ++window_log;
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log);
  SecretBytes out;
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  size_t last = 1;
  bool failed = false;
  size_t step = ZSTD_DStreamOutSize();
  // A frame that states its size gets that much room (and one byte to see it end) at first; a
  // false statement only costs more steps.
  const unsigned long long stated = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR &&
      stated < static_cast<unsigned long long>(max_output)) {
    step = static_cast<size_t>(stated) + 1;
  }
  while (true) {
    const size_t before = out.size();
    // One byte beyond the limit is room enough to see that the output is too long.
    const size_t room = std::min<size_t>(step, static_cast<size_t>(max_output) + 1 - before);
    step = std::max(step, ZSTD_DStreamOutSize());
    out.Resize(before + room);
    ZSTD_outBuffer ob{out.data() + before, room, 0};
    last = ZSTD_decompressStream(dctx, &ob, &in);
    out.Resize(before + ob.pos);
    if (ZSTD_isError(last) || static_cast<int64_t>(out.size()) > max_output) {
      failed = true;
      break;
    }
    if (last == 0 && in.pos == in.size) break;  // frame complete, input used up
    if (in.pos == in.size && ob.pos < room) {
      // All input consumed and the decoder wants more: a truncated stream.
      failed = true;
      break;
    }
  }
  ZSTD_freeDCtx(dctx);
  if (failed) {
    out.Clear();
    return base::Err(kErrContentMissing);
  }
  return out;
}

namespace {

std::vector<uint8_t> BlobAAD(std::string_view prefix, std::string_view blob_id) {
  std::vector<uint8_t> aad;
  AppendBytes(aad, prefix);
  AppendBytes(aad, blob_id);
  return aad;
}

}  // namespace

base::Result<SecretBytes> DecodeBlob(const CryptoState& crypto, std::string_view blob_id,
                                     std::span<const uint8_t> file, int64_t max_output) {
  const bool qxbl =
      file.size() >= 6 && std::string_view(reinterpret_cast<const char*>(file.data()), 4) == "QXBL";
  if (!qxbl) return crypto.Open(file, BlobAAD(labels::kBlobPrefix1, blob_id));
  SecretBytes compressed;
  switch (file[4]) {
    case 1: {
      if (file.size() < 45) return base::Err(kErrSourceFormat);
      ZUVI_ASSIGN_OR_RETURN(
          compressed, OpenRaw(crypto.master.span(), file.subspan(5, kNonceSize), file.subspan(29),
                              BlobAAD(labels::kBlobPrefix2, blob_id)));
      break;
    }
    case 2: {
      if (file.size() < 14) return base::Err(kErrSourceFormat);
      const uint64_t epoch = ReadLE64(file.subspan(5, 8));
      const size_t id_len = file[13];
      if (file.size() < 54 + id_len) return base::Err(kErrSourceFormat);
      const std::string_view key_id(reinterpret_cast<const char*>(file.data() + 14), id_len);
      auto it = crypto.keys.find(key_id);
      if (it == crypto.keys.end() || it->second.epoch != epoch) {
        return base::Err(kErrContentMissing);
      }
      const auto aad =
          KeyedAAD(it->second.space, epoch, key_id, BlobAAD(labels::kBlobPrefix2, blob_id));
      ZUVI_ASSIGN_OR_RETURN(compressed,
                            OpenRaw(it->second.key.span(), file.subspan(14 + id_len, kNonceSize),
                                    file.subspan(14 + id_len + kNonceSize), aad));
      break;
    }
    case 3: {
      ZUVI_ASSIGN_OR_RETURN(compressed,
                            crypto.Open(file.subspan(5), BlobAAD(labels::kBlobPrefix3, blob_id)));
      break;
    }
    default:
      return base::Err(kErrSourceFormat);
  }
  return Decompress(compressed.span(), max_output);
}

}  // namespace zuvi::v1migration
