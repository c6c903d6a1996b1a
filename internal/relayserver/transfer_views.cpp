#include "internal/relayserver/transfer_views.h"

#include "internal/relaycrypto/chunks.h"
#include "internal/relayserver/answers.h"

namespace zuvi::relay {

int64_t SealedChunkBytes(const TransferRecord& t, int64_t index) {
  const int64_t full = t.chunk_size + 16;
  if (index + 1 < t.total_chunks) return full;
  return t.total_bytes - (t.total_chunks - 1) * full;
}

std::string BitmapText(const TransferRecord& t) {
  relaycrypto::Bitmap b = relaycrypto::NewBitmap(t.total_chunks);
  for (size_t i = 0; i < t.committed.size(); ++i) {
    if (t.committed[i] != 0) relaycrypto::SetBit(b, static_cast<int64_t>(i));
  }
  return relaycrypto::EncodeBitmap(b);
}

std::string NoticeData(const TransferRecord& t, int64_t chunk_index) {
  std::string data = "{\"transfer_id\":" + Quoted(t.transfer_id);
  if (chunk_index >= 0) data += ",\"chunk_index\":" + std::to_string(chunk_index);
  return data + "}";
}

std::string SummaryJson(const TransferRecord& t, int64_t chunk_index) {
  std::string d = "{\"transfer_id\":" + Quoted(t.transfer_id) + ",\"envelope\":" + t.envelope_json;
  if (chunk_index >= 0) d += ",\"chunk_index\":" + std::to_string(chunk_index);
  d += ",\"available_bitmap\":" + Quoted(BitmapText(t)) +
       ",\"expires_at_ms\":" + std::to_string(t.expires_ms) + "}";
  return d;
}

}  // namespace zuvi::relay
