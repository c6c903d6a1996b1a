// The wire pieces of the payload protocol shared by the handler and the pull client: the manifest
// rules, manifest pages, batch requests and batch record framing, chunk geometry and the texts of
// transfer IDs and LAN secrets.
//
// Thread safety: ManifestIndex belongs to one thread; the functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/landirect/landirect.h"

namespace zuvi::landirect {

inline constexpr int kMaxPageEntries = 1000;
inline constexpr size_t kMaxPageBytes = 9437184;
inline constexpr size_t kMaxPathBytes = 4096;
inline constexpr size_t kMaxPathComponents = 64;
inline constexpr size_t kMaxBatchFiles = 256;
inline constexpr int64_t kMaxBatchBytes = 16777216;
inline constexpr size_t kMaxBatchRequestBytes = 16384;
inline constexpr size_t kCopyBufferSize = 524288;
inline constexpr size_t kBatchRecordHeaderSize = 13;
inline constexpr std::string_view kStagePrefix = ".zuvi-lan-";
inline constexpr std::string_view kSourceChanged = "source_changed";
inline constexpr std::string_view kVerifiedBytesHeader = "x-zuvi-verified-bytes";
inline constexpr std::string_view kChunkDigestHeader = "x-chunk-blake3";
inline constexpr std::string_view kErrorHeader = "x-zuvi-error";

// The copy buffer of one content request, left uninitialised (it is always written before read).
class CopyBuffer {
 public:
  CopyBuffer() : bytes_(new uint8_t[kCopyBufferSize]) {}
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return kCopyBufferSize; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

// The manifest rules, applied entry by entry in manifest order.
class ManifestIndex {
 public:
  // Records e, or kErrInvalidPayload when it breaks a rule.
  base::Status Add(const Entry& e);
  const Entry* ByID(uint32_t id) const;
  int64_t files() const { return files_; }
  int64_t bytes() const { return bytes_; }

 private:
  std::map<std::string, Entry> paths_;  // by folded path key
  std::map<uint32_t, Entry> entries_;
  int64_t files_ = 0;
  int64_t bytes_ = 0;
};

struct ManifestPage {
  std::vector<Entry> entries;
  int64_t next_cursor = 0;  // 0 on the last page
};

// The page as one JSON object followed by a line feed.
std::string EncodePage(const ManifestPage& page);
// Strict: unknown members at any level and anything after the object refused.
base::Result<ManifestPage> DecodePage(std::string_view body);

std::string EncodeBatchRequest(std::span<const uint32_t> file_ids);
base::Result<std::vector<uint32_t>> DecodeBatchRequest(std::string_view body);

struct BatchRecordHeader {
  uint32_t file_id = 0;
  uint8_t status = 0;  // 0 content follows; 1 the source changed
  int64_t size = 0;
};
std::array<uint8_t, kBatchRecordHeaderSize> EncodeBatchRecordHeader(const BatchRecordHeader& h);
BatchRecordHeader DecodeBatchRecordHeader(std::span<const uint8_t, kBatchRecordHeaderSize> bytes);

// Chunk geometry: an empty file counts one empty chunk.
int64_t ChunkCount(int64_t size);
int64_t ChunkLength(int64_t size, int64_t index);

// 32 hexadecimal digits of either case.
bool ValidTransferID(std::string_view id);
// 43 characters of strict unpadded base64url decoding to 32 bytes.
std::optional<std::array<uint8_t, 32>> DecodeLANSecret(std::string_view text);

// Strict decimal parsing (digits only, optional leading "-" when negative is allowed).
std::optional<int64_t> ParseDecimal(std::string_view text, bool allow_negative);

// The compact JSON object of an entry (keys in field order).
std::string EncodeEntry(const Entry& e);

}  // namespace zuvi::landirect
