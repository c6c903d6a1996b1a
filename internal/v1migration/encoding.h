// The encodings shared by the stores of a previous-version data directory: bounded whole-file
// reads, JSON documents whose byte strings are arrays of numbers, sealed XChaCha20-Poly1305
// envelopes, the compact record encoding, and HKDF-SHA-256.
//
// Thread safety: the functions keep no state; a RecordDecoder belongs to one reader at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/v1migration/secret.h"

namespace zuvi::v1migration {

inline constexpr int64_t kMaxJSONBytes = 8 * 1024 * 1024;
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kTagSize = 16;

// The whole file at path when it holds at most limit bytes. Open, read and size failures are
// kErrContentMissing, and so is a name that is not a regular file (a FIFO or device, refused
// without blocking); what was read of a refused file is wiped.
base::Result<SecretBytes> ReadBounded(std::string_view path, int64_t limit);

// A JSON document of at most limit bytes (kMaxJSONBytes by default) at path: any read or parse
// failure is kErrSourceFormat, and one of the read names the file. The file's bytes are wiped
// once parsed.
base::Result<base::json::Value> ReadJSON(std::string_view path, int64_t limit = kMaxJSONBytes);
// The same over bytes in memory (a decrypted document).
base::Result<base::json::Value> ParseJSON(std::span<const uint8_t> bytes);

// A byte string as the previous version writes it: an array of integers 0..255; null or an absent
// member gives empty bytes. Anything else is kErrSourceFormat.
base::Result<SecretBytes> JSONBytes(const base::json::Value* value);

// A sealed envelope.
struct Envelope {
  std::string version;
  std::string aead;
  std::vector<uint8_t> nonce;
  std::vector<uint8_t> ciphertext;
};

// The envelope in a JSON value (an object with version, aead, nonce and ciphertext); members of
// the wrong type are kErrSourceFormat. Sizes are checked when the envelope is opened.
base::Result<Envelope> EnvelopeFromJSON(const base::json::Value& value);
// The envelope in a JSON document held in bytes.
base::Result<Envelope> ParseEnvelope(std::span<const uint8_t> bytes);
// An envelope read from a JSON file (ReadJSON's rules).
base::Result<Envelope> ReadEnvelope(std::string_view path);

// Opens an envelope: version "V1" and aead "XChaCha20Poly1305" exactly, then OpenRaw.
base::Result<SecretBytes> OpenEnvelope(const Envelope& envelope, std::span<const uint8_t> key,
                                       std::span<const uint8_t> aad);
// XChaCha20-Poly1305 open. A key other than 32 bytes, a nonce other than 24 bytes or a ciphertext
// shorter than its tag is kErrSourceFormat; a failed authentication kErrContentMissing.
base::Result<SecretBytes> OpenRaw(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                  std::span<const uint8_t> ciphertext,
                                  std::span<const uint8_t> aad);

// 32 bytes of HKDF with SHA-256.
base::Result<SecretBytes> Derive(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                 std::span<const uint8_t> info);

// Reads a record in the compact encoding. The first error sticks: every later read returns 0 or
// empty and leaves the position alone.
class RecordDecoder {
 public:
  explicit RecordDecoder(std::span<const uint8_t> data) : data_(data) {}

  // An unsigned number: 7 bits per byte, least significant first, at most 10 bytes.
  uint64_t Number();
  // A byte string: a number giving the length, then that many bytes (a view into the data).
  std::span<const uint8_t> Vector();
  // A byte string that must be valid UTF-8.
  std::string_view Text();
  // n raw bytes without a length.
  std::span<const uint8_t> Fixed(size_t n);

  bool ok() const { return ok_; }
  // Success when no read failed and the whole input was consumed; else kErrSourceFormat.
  base::Status Finish() const;
  size_t remaining() const { return data_.size() - pos_; }

 private:
  void Fail() { ok_ = false; }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Byte helpers for building hash, key and associated-data inputs.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
void AppendBE64(std::vector<uint8_t>& out, uint64_t v);
void AppendLE64(std::vector<uint8_t>& out, uint64_t v);
inline void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> b) {
  out.insert(out.end(), b.begin(), b.end());
}
inline void AppendBytes(std::vector<uint8_t>& out, std::string_view s) {
  AppendBytes(out, AsBytes(s));
}
uint64_t ReadBE64(std::span<const uint8_t> b);
uint64_t ReadLE64(std::span<const uint8_t> b);

}  // namespace zuvi::v1migration
