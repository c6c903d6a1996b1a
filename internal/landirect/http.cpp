#include "internal/landirect/http.h"

#include <algorithm>
#include <cstring>

namespace zuvi::landirect {

std::optional<std::string_view> HeaderValue(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

int HeaderCount(const Headers& headers, std::string_view name) {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                        [&](const Header& h) { return h.name == name; }));
}

namespace {

class BufferedWriter final : public ResponseWriter {
 public:
  Headers& header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) {
      status_ = status;
      sent_headers_ = headers_;
    }
  }
  base::Status Write(std::span<const uint8_t> data) override {
    WriteHeader(200);
    body_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  void SetTrailer(std::string_view name, std::string_view value) override {
    trailers_.push_back({std::string(name), std::string(value)});
  }

  int status_ = 0;
  Headers headers_;
  Headers sent_headers_;
  Headers trailers_;
  std::string body_;
};

class BufferedBody final : public ResponseBody {
 public:
  BufferedBody(std::string body, Headers trailers)
      : body_(std::move(body)), trailers_(std::move(trailers)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    const size_t n = std::min(buf.size(), body_.size() - at_);
    if (n > 0) std::memcpy(buf.data(), body_.data() + at_, n);
    at_ += n;
    return n;
  }
  const Headers& trailers() const override { return at_ == body_.size() ? trailers_ : none_; }
  void Close() override { at_ = body_.size(); }

 private:
  std::string body_;
  size_t at_ = 0;
  Headers trailers_;
  Headers none_;
};

class InMemoryClient final : public HTTPClient {
 public:
  explicit InMemoryClient(std::shared_ptr<Handler> h) : handler_(std::move(h)) {}
  base::Result<Response> Do(Request req) override {
    ZUVI_RETURN_IF_ERROR(req.ctx.Err());
    BufferedWriter w;
    handler_->ServeHTTP(req, w);
    w.WriteHeader(200);
    Response resp;
    resp.status = w.status_;
    resp.headers = std::move(w.sent_headers_);
    if (req.method == "HEAD") w.body_.clear();
    resp.body = std::make_unique<BufferedBody>(std::move(w.body_), std::move(w.trailers_));
    return resp;
  }

 private:
  std::shared_ptr<Handler> handler_;
};

}  // namespace

std::unique_ptr<HTTPClient> NewInMemoryClient(std::shared_ptr<Handler> handler) {
  return std::make_unique<InMemoryClient>(std::move(handler));
}

}  // namespace zuvi::landirect
