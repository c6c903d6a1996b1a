// Blob files of a previous-version source: a protected record, or a "QXBL" file of version 1, 2
// or 3 whose plaintext is a Zstandard stream.
//
// Thread safety: the functions keep no state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "internal/v1migration/crypto_state.h"
#include "internal/v1migration/secret.h"

namespace zuvi::v1migration {

inline constexpr int64_t kMaxBlobBytes = int64_t{500} << 20;      // decompressed
inline constexpr int64_t kMaxBlobFileBytes = int64_t{501} << 20;  // on disk

// Whether id can name a blob file: not empty, no "/" or "\" (so it is its own last element).
bool ValidBlobID(std::string_view id);

// The plaintext of a blob file's bytes: decrypted by the file's form, and for the "QXBL" forms
// decompressed with one decoder thread into at most max_output bytes. Format defects are
// kErrSourceFormat; missing keys, failed authentication, decompression failures and output past
// max_output are kErrContentMissing. The hash and size are not checked here.
base::Result<SecretBytes> DecodeBlob(const CryptoState& crypto, std::string_view blob_id,
                                     std::span<const uint8_t> file,
                                     int64_t max_output = kMaxBlobBytes);

// A Zstandard stream decompressed into at most max_output bytes (decoder window limited to the
// same); intermediate output is wiped on failure.
base::Result<SecretBytes> Decompress(std::span<const uint8_t> compressed, int64_t max_output);

}  // namespace zuvi::v1migration
