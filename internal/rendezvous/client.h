// The client of the pairing-code rendezvous service: register a ticket for a six-digit code,
// exchange a code for its ticket, retire a code.
//
// Thread safety: a Client holds no mutable state and may serve requests from several threads at
// once; its HttpClient is shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/rendezvous/http.h"
#include "internal/rendezvous/ticket.h"

namespace zuvi::rendezvous {

// The failures of a request, by reason; each prints its message for the user.
inline const base::ErrorKind kErrExpired{
    "this code has expired or was already used; ask for a new one"};
inline const base::ErrorKind kErrInvalid{"that is not a zuvi pairing code"};
inline const base::ErrorKind kErrIncomplete{"enter all 6 digits of the code"};
inline const base::ErrorKind kErrRateLimited{"too many tries; wait a minute and try again"};
inline const base::ErrorKind kErrUnavailable{
    "the pairing code service is unavailable; pair with the full address instead"};

// The reason of a rendezvous error ("expired", "invalid", "incomplete", "rate-limited",
// "unavailable"), or empty for another error (such as the context's own).
std::string_view Reason(const base::Error& err);

// Answers are read up to this many bytes.
inline constexpr size_t kMaxAnswerBytes = 65536;
// A code never outlives this long after its request, and lives at least kMinCodeLifeMs after the
// answer when that stays inside the limit.
inline constexpr int64_t kMaxCodeLifeMs = 300'000;
inline constexpr int64_t kMinCodeLifeMs = 5'000;

class Client {
 public:
  // url: the service's base URL; trailing "/" are removed. It must be https, or http to a loopback
  // host. http is required.
  static base::Result<Client> New(std::string_view url, std::shared_ptr<HttpClient> http);

  const std::string& url() const { return url_; }

  // Registers the ticket; the code's expiry is measured on the context's clock.
  base::Result<Code> Create(const base::Context& ctx, const Ticket& ticket) const;
  base::Result<Code> CreateRaw(const base::Context& ctx, std::string_view ticket_json) const;
  // Exchanges a code as typed for its ticket.
  base::Result<Ticket> Resolve(const base::Context& ctx, std::string_view code) const;
  // The ticket JSON as the service sent it, unparsed.
  base::Result<std::string> ResolveRaw(const base::Context& ctx, std::string_view code) const;
  // Retires a code; the outcome is ignored, and a code that does not normalise sends nothing.
  void Consume(const base::Context& ctx, std::string_view code) const;

 private:
  Client(std::string url, std::shared_ptr<HttpClient> http)
      : url_(std::move(url)), http_(std::move(http)) {}

  // Sends one request; with want_answer, returns the first JSON value of the answer body.
  base::Result<std::string> Post(const base::Context& ctx, std::string_view route,
                                 const std::string& body, bool want_answer) const;

  std::string url_;
  std::shared_ptr<HttpClient> http_;
};

// The local expiry of a code: the server's expiry measured from now, kept within 5 s and 300 s of
// now and never after start + 300 s.
int64_t LocalDeadline(int64_t start_ms, int64_t now_ms, int64_t server_expiry_ms);

// Whether url is an acceptable service base URL: https, or http to localhost or a loopback address.
bool AcceptableBaseURL(std::string_view url);

}  // namespace zuvi::rendezvous
