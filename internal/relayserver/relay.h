// The relay's request handling, free of any HTTP library: the face the service's listeners and
// admin socket call. Each part lives in a file of its own: the control routes and their handlers
// (control_routes.h, control_api.h), the storage origin's presigned chunk access
// (storage_origin.h), the admin protocol (admin_protocol.h) and the event stream's side
// (event_stream.h); relay_core.h is what they share.
//
// Thread safety: a Relay serves many connection threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/httprouter/router.h"
#include "internal/relayserver/event_stream.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/relay_core.h"
#include "internal/relayserver/relay_settings.h"
#include "internal/relayserver/relay_stats.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {

class Relay {
 public:
  static base::Result<std::unique_ptr<Relay>> Open(Settings settings, std::unique_ptr<Store> store);

  // admitted: AdmitControl passed req, so its access key is not looked up again.
  httpd::Response HandleControl(const base::Context& ctx, const httpd::Request& req,
                                bool admitted = false);
  httpd::Response HandleStorage(const base::Context& ctx, const httpd::Request& req);
  // The checks a request passes on its headers alone, before its body is read: the access key,
  // the route and a create's length on the control origin, the URL's signature on storage.
  // nullopt: read it.
  std::optional<httpd::Response> AdmitControl(const base::Context& ctx, const httpd::Request& req);
  std::optional<httpd::Response> AdmitStorage(const base::Context& ctx, const httpd::Request& req);
  // What an admitted request's body may be: its route's cap, and the access key it counts against
  // in the listener's budget.
  BodyTerms ControlBodyTerms(const httpd::Request& req) const;
  BodyTerms StorageBodyTerms(const httpd::Request& req) const;
  // An admitted storage PUT of length bytes, checked on its headers: its body streamed to the
  // store's writer for the chunk, or the refusal; nullopt for a store that takes the bytes whole
  // (HandleStorage then has them).
  std::optional<BodyTarget> StreamStorage(const base::Context& ctx, const httpd::Request& req,
                                          uint64_t length);
  // An admitted control GET, answered as HandleControl does but with a chunk's bytes read piece
  // by piece as they are sent; nullopt for any other method (HandleControl has it).
  std::optional<Reply> ReplyControl(const base::Context& ctx, const httpd::Request& req,
                                    bool admitted = false);
  // An admitted storage GET: the chunk, its bytes read piece by piece as they are sent; a HEAD:
  // its length alone; or the refusal. nullopt for any other request (HandleStorage has it).
  std::optional<Reply> ReplyStorage(const base::Context& ctx, const httpd::Request& req);
  // One admin request line; the answer line (without line break).
  std::string HandleAdmin(const base::Context& ctx, std::string_view line);

  // The event stream's upgrade check: a grant, or the refusal to send instead.
  std::variant<StreamGrant, httpd::Response> AuthorizeStream(const base::Context& ctx,
                                                             const httpd::Request& req);
  // The stored events after seq, at most a page of them, as the WebSocket text messages they
  // travel in, each with its sequence number; an event that announces nothing any more comes
  // with an empty text.
  base::Result<std::vector<std::pair<int64_t, std::string>>> StreamMessages(
      const base::Context& ctx, const StreamGrant& grant, int64_t after_seq);
  // Runs the event stream a grant opened on ws until it ends (event_stream.h).
  void RunStream(const base::Context& ctx, const StreamGrant& grant, WebSocket& ws);
  // What wakes the event streams of mailbox: an event appended to it, here or (through the store)
  // by another process sharing it. A generation taken from it before the events are read lets
  // its Wait wake for one appended after that read.
  std::unique_ptr<EventBell::Listener> ListenEvents(std::string_view mailbox);

  // Removes expired transfers and their chunks.
  base::Status Sweep(const base::Context& ctx);

  Store& store() { return *core_.store; }
  const Settings& settings() const { return core_.settings; }

  // Counts for operators and tests: subscription deletes served, event streams the subscriber
  // closed with status 1000, and pages of stored events the streams read.
  using Stats = relay::Stats;
  Stats stats() const;
  // Waits until pred holds for the counts, or ctx ends (false).
  bool WaitStats(const base::Context& ctx, const std::function<bool(const Stats&)>& pred);

 private:
  Relay() = default;

  RelayCore core_;
};

}  // namespace zuvi::relay
