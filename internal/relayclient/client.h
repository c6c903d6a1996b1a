// The device's client of one relay origin: the control-request pipeline (access key, bound
// origin, redirects taken one hop at a time, one retry after a refused key, capability learning),
// owner signing, the guard of presigned storage access, and the mailbox and transfer routes.
//
// Thread safety: one Client serves many threads at once. Everything but the learned capabilities
// is fixed by New; those are read and written under one mutex, held only for the access. The
// key provider and the auth-failure callback are called on the requesting thread and must be safe
// for concurrent calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "internal/relayclient/error.h"
#include "internal/relayclient/events.h"
#include "internal/relayclient/sender_order.h"
#include "internal/relayclient/timing.h"
#include "internal/relayclient/transport.h"
#include "internal/relayclient/types.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relayclient {

// The fixed failures of the control auth step; they never leave the client's control path.
inline const base::ErrorKind kErrAdmissionDenied{"relay admission denied"};
inline const base::ErrorKind kErrAuthRetryNotEligible{"relay auth retry not eligible"};

inline constexpr std::string_view kOfficialOrigin = "https://relay.zuvi.app";

inline constexpr size_t kMaxDiscardBytes = 4096;
inline constexpr size_t kMaxCreateResponseBytes = 524288;
inline constexpr size_t kMaxGrantBytes = 65536;
inline constexpr size_t kMaxListBytes = 8388608;
inline constexpr int64_t kDefaultMaxChunkDownload = 4194320;
inline constexpr int64_t kMaxInlineBytes = 65536;
inline constexpr int64_t kMaxDirectBytes = 2097168;

// Names of the system's resolver and environment, replaceable for tests.
using Resolver = std::function<base::Result<std::vector<platform::IpAddress>>(
    const base::Context&, std::string_view host)>;
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;

struct Config {
  std::string base_url;  // empty: the official relay
  std::string access_key;
  // When set, asked for the key on every control request: (key, available).
  std::function<std::pair<std::string, bool>()> access_key_provider;
  // Called once after a 401 with the key presented; true asks for one retry with a fresh key.
  std::function<bool(const base::Context&, std::string_view key)> on_auth_failure;
  std::shared_ptr<Transport> http;     // control requests; default: curl
  std::shared_ptr<Transport> sse;      // the event stream's own requests; default: curl
  std::shared_ptr<Transport> storage;  // when set, every storage request, unguarded
  // The transport of guarded storage requests (pins and proxies applied); default: curl.
  std::shared_ptr<Transport> storage_transport;
  base::Logger* logger = nullptr;
  // The time limits of every control and storage request, sized by what it moves (pace.h).
  RequestPace pace;
  bool allow_loopback_storage = false;
  bool disable_inline = false;
  int64_t heartbeat_interval_ms = 0;  // 0 or less: 25 s
  int64_t heartbeat_timeout_ms = 0;   // 0 or less: 15 s
  base::Clock* clock = nullptr;       // default: the system clock
  Resolver resolver;                  // default: getaddrinfo
  Getenv getenv;                      // default: the process environment
  std::string ca_file;                // PEM of trusted authorities for the default transports
  // Called first, on the ending thread, when a context ends while the event stream dials (a test
  // holds it there).
  std::function<void()> on_dial_cancel;
};

// Cancelled or expired contexts give their own error; every other failure is a relay Error
// (error.h) unless a relaycrypto encoding or signing error is named.
class Client {
 public:
  // Errors: the origin errors of relaycrypto; an http origin whose host is not a loopback host
  // (keys and delivery tokens never travel in clear) gives kErrInvalidOrigin too.
  static base::Result<std::unique_ptr<Client>> New(Config config);

  const std::string& Origin() const { return origin_; }
  base::Status ValidatePeerOrigin(std::string_view origin) const;
  bool SameBoundOrigin(std::string_view url) const;

  // (maximum, known): (max, true) when enabled, (0, true) when disabled, (0, false) undetermined.
  std::pair<int64_t, bool> InlineMaxBytes() const;
  std::pair<int64_t, bool> DirectMaxBytes() const;

  // Owner routes. The calls about one sender key go one at a time, the newest last
  // (sender_order.h): a registration never lands after a newer one of its key.
  base::Status RegisterSender(const base::Context& ctx, const relaycrypto::Signer* signer,
                              std::string_view mailbox, std::string_view sender_key,
                              int64_t max_bytes);
  base::Status RevokeSender(const base::Context& ctx, const relaycrypto::Signer* signer,
                            std::string_view mailbox, std::string_view sender_key);
  base::Result<std::vector<TransferSummary>> ListTransfers(const base::Context& ctx,
                                                           const relaycrypto::Signer* signer,
                                                           std::string_view mailbox);
  // A chunk's sealed bytes, read into buffer's storage when the relay answers with them (the
  // buffer of a chunk handled before, so that one download after another reuses its memory).
  base::Result<std::string> DownloadChunk(const base::Context& ctx,
                                          const relaycrypto::Signer* signer,
                                          std::string_view mailbox, std::string_view transfer_id,
                                          int64_t index, int64_t max_bytes,
                                          std::string buffer = {});
  base::Status AckTransfer(const base::Context& ctx, const relaycrypto::Signer* signer,
                           std::string_view mailbox, std::string_view transfer_id);
  base::Status DeleteTransferAsOwner(const base::Context& ctx, const relaycrypto::Signer* signer,
                                     std::string_view mailbox, std::string_view transfer_id);

  // Sender routes.
  base::Result<CreateTransferResponse> CreateTransfer(const base::Context& ctx,
                                                      std::string_view mailbox,
                                                      std::string_view token,
                                                      const relaycrypto::Envelope& env,
                                                      const CreatePreparation* prep = nullptr);
  base::Result<CreateTransferResponse> CreateReservedTransfer(
      const base::Context& ctx, std::string_view mailbox, std::string_view token,
      const relaycrypto::Envelope& env, const CreatePreparation* prep = nullptr);
  // The create of env's transfer again, with the envelope alone (in reserved-transfers when
  // reserved), after an attempt whose answer never came: the relay answers with the transfer it
  // holds when it is this sender's same envelope, in whatever mode it was made (an inline or direct
  // one then holds its chunk already), makes a presigned one when it holds none, and refuses
  // another envelope of the same transfer ID with 409. The item's bytes are not sent again.
  base::Result<CreateTransferResponse> CreateTransferAgain(
      const base::Context& ctx, std::string_view mailbox, std::string_view token,
      const relaycrypto::Envelope& env, bool reserved, const CreatePreparation* prep = nullptr);
  base::Result<CreateTransferResponse> CreateTransferInline(
      const base::Context& ctx, std::string_view mailbox, std::string_view token,
      const relaycrypto::Envelope& env, std::span<const uint8_t> chunk,
      const CreatePreparation* prep = nullptr);
  base::Result<CreateTransferResponse> CreateTransferDirect(
      const base::Context& ctx, std::string_view mailbox, std::string_view token,
      const relaycrypto::Envelope& env, std::span<const uint8_t> chunk,
      const CreatePreparation* prep = nullptr);
  base::Result<ChunkUploadGrant> RequestChunkUploadURL(const base::Context& ctx,
                                                       std::string_view mailbox,
                                                       std::string_view token,
                                                       std::string_view transfer_id, int64_t index);
  base::Status PutChunk(const base::Context& ctx, std::string_view mailbox, std::string_view token,
                        std::string_view transfer_id, int64_t index, std::span<const uint8_t> chunk,
                        const ChunkUploadGrant* grant);
  base::Status CommitChunk(const base::Context& ctx, std::string_view mailbox,
                           std::string_view token, std::string_view transfer_id, int64_t index);
  base::Status UploadChunk(const base::Context& ctx, std::string_view mailbox,
                           std::string_view token, std::string_view transfer_id, int64_t index,
                           std::span<const uint8_t> chunk, const ChunkUploadGrant* grant);
  base::Status DeleteTransferAsSender(const base::Context& ctx, std::string_view mailbox,
                                      std::string_view token, std::string_view transfer_id);
  base::Status CancelReservedTransfer(const base::Context& ctx, std::string_view mailbox,
                                      std::string_view token, std::string_view transfer_id);

  // The event stream (events.h). ready is called once on this thread after the connection is
  // up; handler receives each event, and its error ends the stream. Returns only when the
  // stream has ended, always with an error: the caller's context error, unavailable/timeout for a
  // silent relay, kErrStreamEnded when the relay closed it, or the handshake's refusal.
  base::Status SubscribeEventsWithReady(const base::Context& ctx, const relaycrypto::Signer* signer,
                                        std::string_view mailbox, std::string_view last_event_id,
                                        std::function<void()> ready,
                                        std::function<base::Status(SSEEvent)> handler);
  base::Status SubscribeEvents(const base::Context& ctx, const relaycrypto::Signer* signer,
                               std::string_view mailbox, std::string_view last_event_id,
                               std::function<base::Status(SSEEvent)> handler);
  base::Status DeleteSubscription(const base::Context& ctx, const relaycrypto::Signer* signer,
                                  std::string_view mailbox, std::string_view subscription_id);

  // Storage, no relay identity.
  base::Result<std::string> DownloadGrantedChunk(const base::Context& ctx,
                                                 const PresignedDownload& grant, int64_t max_bytes);

  // The pieces below are the client's own pipeline, public for the event stream and the tests.

  // Sends a control request through the auth step and the redirect guard; after a 401 asks
  // on_auth_failure and retries once with a fresh key. Learns the capabilities. With a timing,
  // each attempt logs its connection steps and the auth refresh is timed.
  base::Result<HttpResponse> DoControl(const base::Context& ctx, HttpRequest req,
                                       CreateTiming* timing = nullptr);
  // Sets the four owner headers of req, signed over body at the client's clock.
  base::Status SignOwnerRequest(HttpRequest& req, const relaycrypto::Signer* signer,
                                std::string_view body) const;
  // Sends a storage request: relay headers stripped, the guard's address pins or the proxy of
  // the environment, the storage redirect policy.
  base::Result<HttpResponse> DoStorage(const base::Context& ctx, HttpRequest req);
  // The parsed URL when a grant's URL may be used at all.
  base::Status ValidateStorageURL(std::string_view url) const;
  // The addresses a direct storage request to host may connect to, in the resolver's order.
  base::Result<std::vector<platform::IpAddress>> AllowedStorageAddresses(const base::Context& ctx,
                                                                         std::string_view host);
  // Whether host (lower case, without brackets) is the host of the relay origin itself: storage
  // there is reached whatever its address range, as the control requests are.
  bool OnOriginHost(std::string_view host) const;
  // The proxy the environment names for url, or empty.
  std::string ProxyFor(std::string_view url) const;

  void ObserveInlineCapability(const HttpResponse& resp);
  void SetInlineDisabled();
  void SetDirectDisabled();

  // The key of the next control request: (trimmed key, available).
  std::pair<std::string, bool> ResolveAccessKey() const;
  base::Error MapControlSendError(const base::Context& ctx, const base::Error& err) const;

  int64_t heartbeat_interval_ms() const { return heartbeat_interval_ms_; }
  int64_t heartbeat_timeout_ms() const { return heartbeat_timeout_ms_; }
  bool disable_inline() const { return disable_inline_; }
  base::Clock& clock() const { return *clock_; }
  base::Logger* logger() const { return logger_; }
  const Config& config() const { return config_; }

  // One attempt of the control path without the auth retry: the access key (refusing refused_key
  // when set), the bound origin and up to two redirects inside it. presented receives the key
  // sent.
  base::Result<HttpResponse> ControlAttempt(const base::Context& ctx, Transport& transport,
                                            HttpRequest req,
                                            const std::optional<std::string>& refused_key,
                                            std::string* presented, AttemptTrace* trace = nullptr);
  // The edge request ID of an answer of the official relay, else empty.
  std::string ResponseRay(const HttpResponse& resp) const;

 private:
  enum class CapState : uint8_t { kUndetermined, kDisabled, kEnabled };
  struct Capability {
    CapState state = CapState::kUndetermined;
    int64_t max = 0;
  };

  explicit Client(Config config) : config_(std::move(config)) {}
  void ObserveDirectCapabilityLocked(const HttpResponse& resp);
  static void ObserveHeader(const HttpResponse& resp, std::string_view header, int64_t cap,
                            Capability& into);
  // again: any mode the relay holds the transfer in is taken (CreateTransferAgain).
  base::Result<CreateTransferResponse> CreatePresigned(
      const base::Context& ctx, std::string_view mailbox, std::string_view token,
      const relaycrypto::Envelope& env, std::string_view collection, const CreatePreparation* prep,
      bool again = false);
  base::Result<CreateTransferResponse> CreateSingle(const base::Context& ctx,
                                                    std::string_view mailbox,
                                                    std::string_view token,
                                                    const relaycrypto::Envelope& env,
                                                    std::span<const uint8_t> chunk, bool direct,
                                                    const CreatePreparation* prep);
  // The "transfer_create" step; with a timing its duration and every recorded attribute.
  void LogCreate(const base::Context& ctx, const base::Error* err,
                 const std::optional<CreateTiming>& timing) const;
  // A create's timing when the logger takes debug records, else nullopt.
  std::optional<CreateTiming> NewCreateTiming(const CreatePreparation* prep) const;
  // One control attempt; with a timing traced and logged under its label.
  base::Result<HttpResponse> DoControlAttempt(const base::Context& ctx, HttpRequest req,
                                              const std::optional<std::string>& refused_key,
                                              std::string* presented, CreateTiming* timing,
                                              std::string_view label);
  // The exchange of a create: request_build_us, request_http_us and relay_ray with a timing.
  base::Result<HttpResponse> CreateExchange(const base::Context& ctx, HttpRequest req,
                                            CreateTiming* timing);
  base::Status UploadToPresignedURL(const base::Context& ctx, const ChunkUploadGrant& grant,
                                    std::span<const uint8_t> chunk);
  base::Result<std::string> DownloadPresignedChunk(const base::Context& ctx,
                                                   const PresignedDownload& grant, int64_t limit);
  base::Status OwnerCall(const base::Context& ctx, const relaycrypto::Signer* signer,
                         std::string_view method, const std::string& path,
                         std::optional<std::string> body, std::initializer_list<int> ok);
  base::Status DeleteAsSender(const base::Context& ctx, std::string_view mailbox,
                              std::string_view token, std::string_view transfer_id, bool cancel);
  bool GrantUsable(const ChunkUploadGrant* grant) const;
  HttpRequest NewRequest(std::string_view method, const std::string& path) const;
  // The error of an answer outside a route's success statuses, with the wait its Retry-After asks.
  base::Error AnswerError(const HttpResponse& resp) const;
  // The hard cap of a create's exchange: the time left before its transfer expires.
  int64_t LifetimeLeftMs(const relaycrypto::Envelope& env) const;
  void LogStep(const base::Context& ctx, std::string_view message, std::string_view step,
               std::string_view result, const base::Error* err,
               std::vector<base::LogAttr> extra = {}) const;

  Config config_;
  std::string origin_;
  std::string origin_host_;  // lower case, without brackets
  std::string access_key_;
  bool loopback_storage_ = false;
  bool disable_inline_ = false;
  int64_t heartbeat_interval_ms_ = 25000;
  int64_t heartbeat_timeout_ms_ = 15000;
  base::Clock* clock_ = nullptr;
  base::Logger* logger_ = nullptr;
  std::shared_ptr<Transport> http_;
  std::shared_ptr<Transport> storage_;

  SenderCallOrder sender_calls_;

  mutable std::mutex cap_mu_;
  Capability inline_;  // GUARDED_BY(cap_mu_)
  Capability direct_;  // GUARDED_BY(cap_mu_)
};

using relaycrypto::CanonicalOfficialOrigin;
base::Status ValidateOfficialPeerOrigin(std::string_view text,
                                        std::span<const std::string> allowed);

// Removes Authorization, X-Zuvi-Relay-Key and every X-Zuvi-* header.
void StripRelayHeaders(Headers& headers);
// Copies the grant's headers except Authorization, Host, Content-Length and X-Zuvi-*.
void ApplySafeStorageHeaders(Headers& dst, const std::map<std::string, std::string>& grant);
// The storage address policy; IPv4-mapped addresses are taken as IPv4.
bool IsAllowedStorageIP(const platform::IpAddress& ip, bool loopback_allowed);
// The policy on the relay origin's own host: any address a server may have (not unspecified, not
// multicast), whichever network it is on.
bool IsAllowedOriginHostIP(const platform::IpAddress& ip);
base::Error BlockedStorageAddress(const platform::IpAddress& ip);

// Writes one step record (no logger: nothing).
void LogRelayStep(const base::Context& ctx, base::Logger* logger, std::string_view message,
                  std::string_view step, std::string_view result, const base::Error* err,
                  std::span<const base::LogAttr> extra);

}  // namespace zuvi::relayclient
