// The open content streams of the local API: one part of a history item, one annotation asset.
//
// Thread safety: a stream is used by one thread at a time; its owner must close it (destruction
// closes it too).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "internal/localapi/transport.h"

namespace zuvi::api {

// An open reply body with the reply's metadata. Reading reads the body; closing closes it.
class ContentStream : public base::Reader {
 public:
  ContentStream() = default;
  explicit ContentStream(std::unique_ptr<Response> body) : body_(std::move(body)) {}
  ContentStream(ContentStream&&) noexcept = default;
  ContentStream& operator=(ContentStream&&) noexcept = default;
  ~ContentStream() override { Close(); }

  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  void Close();

 private:
  std::unique_ptr<Response> body_;
};

// One part of a history item.
class HistoryContent : public ContentStream {
 public:
  using ContentStream::ContentStream;
  std::string MIME;   // Content-Type, as sent
  std::string Name;   // filename of Content-Disposition, or ""
  int64_t Size = -1;  // content length, -1 when the reply gives none
};

// One asset of a plugin annotation.
class HistoryAnnotationAsset : public ContentStream {
 public:
  using ContentStream::ContentStream;
  std::string MIME;
  int64_t Size = -1;
};

// The filename parameter of a Content-Disposition value; "" when missing or when the value does
// not parse as a media type with parameters.
std::string DispositionFilename(std::string_view header);

}  // namespace zuvi::api
