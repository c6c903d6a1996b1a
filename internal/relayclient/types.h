// The bodies of the relay API as the client reads and writes them.
//
// Thread safety: values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/relaycrypto/envelope.h"

namespace zuvi::relayclient {

struct ChunkUploadGrant {
  int64_t index = 0;
  std::string method;  // blank means PUT
  std::string url;
  std::map<std::string, std::string> headers;
  int64_t expires_at_ms = 0;  // 0 or less: none given
};

struct PresignedDownload {
  std::string method;
  std::string url;
  std::map<std::string, std::string> headers;
  int64_t expires_at_ms = 0;
  int64_t size = 0;
};

struct CreateTransferResponse {
  std::string transfer_id;
  int64_t expires_at_ms = 0;
  int64_t max_chunk_bytes = 0;
  std::string upload_mode;  // "presigned", "inline" or "direct"
  std::vector<ChunkUploadGrant> upload_urls;
};

struct TransferSummary {
  std::string transfer_id;
  relaycrypto::Envelope envelope;
  std::string available_bitmap;
  int64_t expires_at_ms = 0;
};

struct TransferList {
  std::vector<TransferSummary> transfers;
};

// Durations in microseconds the sender measured before a create; they only feed its log line.
struct CreatePreparation {
  int64_t queue_us = 0;
  int64_t checks_us = 0;
  int64_t open_us = 0;
  int64_t encrypt_us = 0;
};

// JSON of each (members the reader does not know are ignored).
std::string EncodeJSON(const ChunkUploadGrant& v);
std::string EncodeJSON(const PresignedDownload& v);
std::string EncodeJSON(const CreateTransferResponse& v);
std::string EncodeJSON(const TransferList& v);
base::Result<ChunkUploadGrant> DecodeUploadGrant(std::string_view json);
base::Result<PresignedDownload> DecodePresignedDownload(std::string_view json);
base::Result<CreateTransferResponse> DecodeCreateTransferResponse(std::string_view json);
base::Result<TransferList> DecodeTransferList(std::string_view json);

}  // namespace zuvi::relayclient
