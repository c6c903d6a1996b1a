// A scripted transport for the relay client tests: it records every request and answers from a
// handler, so no test reaches a network.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "internal/relayclient/client.h"

namespace zuvi::relayclient::testing {

class FakeTransport final : public Transport {
 public:
  using Handler = std::function<base::Result<HttpResponse>(const HttpRequest&)>;
  explicit FakeTransport(Handler h = {}) : handler_(std::move(h)) {}

  base::Result<HttpResponse> RoundTrip(const base::Context&, const HttpRequest& req) override {
    Handler h;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      // The record keeps its own copy of a borrowed body, which lives only for the call.
      if (auto body = req.Body(); body && !req.body) {
        requests_.back().body = std::string(*body);
        requests_.back().body_view.reset();
      }
      h = handler_;
    }
    if (!h) {
      HttpResponse ok;
      ok.status = 200;
      return ok;
    }
    return h(req);
  }

  void set_handler(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
};

inline HttpResponse Answer(int status, std::string body = {}, Headers headers = {}) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

inline std::string Code(const base::Error& err) {
  const Error* re = AsRelayError(err);
  return re == nullptr ? "<" + err.message() + ">" : re->code;
}
inline std::string Diag(const base::Error& err) {
  const Error* re = AsRelayError(err);
  return re == nullptr ? "" : re->diagnostic;
}
inline int Status(const base::Error& err) {
  const Error* re = AsRelayError(err);
  return re == nullptr ? -1 : re->status;
}

}  // namespace zuvi::relayclient::testing
