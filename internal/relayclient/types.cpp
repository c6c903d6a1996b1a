#include "internal/relayclient/types.h"

#include "base/json.h"
#include "internal/relaycrypto/envelope_json.h"

namespace zuvi::base::json {

template <>
struct Fields<relayclient::ChunkUploadGrant> {
  using G = relayclient::ChunkUploadGrant;
  static constexpr auto kList = FieldList{
      Field("index", &G::index),
      Field("method", &G::method),
      Field("url", &G::url),
      Field("headers", &G::headers, kOmitEmpty),
      Field("expires_at_ms", &G::expires_at_ms),
  };
};

template <>
struct Fields<relayclient::PresignedDownload> {
  using D = relayclient::PresignedDownload;
  static constexpr auto kList = FieldList{
      Field("method", &D::method),
      Field("url", &D::url),
      Field("headers", &D::headers, kOmitEmpty),
      Field("expires_at_ms", &D::expires_at_ms),
      Field("size", &D::size),
  };
};

template <>
struct Fields<relayclient::CreateTransferResponse> {
  using R = relayclient::CreateTransferResponse;
  static constexpr auto kList = FieldList{
      Field("transfer_id", &R::transfer_id),
      Field("expires_at_ms", &R::expires_at_ms),
      Field("max_chunk_bytes", &R::max_chunk_bytes),
      Field("upload_mode", &R::upload_mode),
      Field("upload_urls", &R::upload_urls, kOmitEmpty),
  };
};

template <>
struct Fields<relayclient::TransferSummary> {
  using S = relayclient::TransferSummary;
  static constexpr auto kList = FieldList{
      Field("transfer_id", &S::transfer_id),
      Field("envelope", &S::envelope),
      Field("available_bitmap", &S::available_bitmap),
      Field("expires_at_ms", &S::expires_at_ms),
  };
};

template <>
struct Fields<relayclient::TransferList> {
  static constexpr auto kList =
      FieldList{Field("transfers", &relayclient::TransferList::transfers)};
};

}  // namespace zuvi::base::json

namespace zuvi::relayclient {

namespace {
template <typename T>
std::string Encode(const T& v) {
  return base::json::Marshal(v).value_or(std::string());
}
}  // namespace

std::string EncodeJSON(const ChunkUploadGrant& v) { return Encode(v); }
std::string EncodeJSON(const PresignedDownload& v) { return Encode(v); }
std::string EncodeJSON(const CreateTransferResponse& v) { return Encode(v); }
std::string EncodeJSON(const TransferList& v) { return Encode(v); }

base::Result<ChunkUploadGrant> DecodeUploadGrant(std::string_view json) {
  return base::json::Unmarshal<ChunkUploadGrant>(json);
}
base::Result<PresignedDownload> DecodePresignedDownload(std::string_view json) {
  return base::json::Unmarshal<PresignedDownload>(json);
}
base::Result<CreateTransferResponse> DecodeCreateTransferResponse(std::string_view json) {
  return base::json::Unmarshal<CreateTransferResponse>(json);
}
base::Result<TransferList> DecodeTransferList(std::string_view json) {
  return base::json::Unmarshal<TransferList>(json);
}

}  // namespace zuvi::relayclient
