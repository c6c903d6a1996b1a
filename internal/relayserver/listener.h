// The insides of HttpServer (Beast and Asio stay in the listener's own files): its connections,
// one thread each, and what it does with them, an idea per file:
//   listener_accept.cpp  the accept loop, the caps on connections and whom they come from
//   listener_sweep.cpp   the limits and minimum rates the sweep holds every connection to
//   listener_bodies.cpp  the body budget as connections take and give back their room
//   listener_serve.cpp   a connection's life on its thread, on plain TCP or TLS
//   request_loop.h       the requests of one connection, their bodies and answers
//   answer_writer.h      the answers, whole or piece by piece
//   beast_web_socket.h   an upgraded stream
//
// Thread safety: see HttpServer; fields marked GUARDED_BY(mu) are the listener mutex's.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "internal/relayserver/body_budget.h"
#include "internal/relayserver/connection.h"
#include "internal/relayserver/forwarded_client.h"
#include "internal/relayserver/http_server.h"

namespace zuvi::relay {

struct HttpServer::Impl {
  ServerHandlers handlers;
  std::unique_ptr<boost::asio::ssl::context> tls;  // set for https
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread accept_thread;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::unique_ptr<BodyBudget> budget;
  TrustedProxies proxies;

  std::mutex mu;
  bool stopped = false;   // GUARDED_BY(mu)
  std::list<Conn> conns;  // GUARDED_BY(mu)
  struct RefusalLog {
    int64_t said_ns = 0;  // the last line's time
    size_t unsaid = 0;    // refusals since
  } refusals;             // GUARDED_BY(mu)
  boost::asio::steady_timer sweep_timer{io};

  // listener_accept.cpp

  // Accepts the next connection (on the io thread) and starts its thread.
  void Accept();
  // Joins and drops the connections whose threads are done. REQUIRES: mu held.
  void Reap();
  // Whether a newcomer may close c now.
  std::optional<Activity::Closable> ClosableAt(const Conn& c, int64_t now) const;
  // Whether a connection from source may be served. Past the cap of all connections, the place
  // of another is freed: one a newcomer may close (ClosableAt) of source itself or of a source
  // holding more, the one of the source holding most, of it of the key holding most, closable
  // longest; failing that, while source holds less than its fair share of the cap (the cap over
  // the sources served), the one of the source furthest past its share that moved least lately,
  // but a handler's. With none of those, there is none. REQUIRES: mu held.
  bool MakeRoom(const std::string& source);
  // Whether a connection from the peer at from that finds no room is to be answered (503 with
  // Retry-After, the connection then closed) rather than closed at once: a few at a time are.
  // Says so on stderr, a line a second at most. REQUIRES: mu held.
  bool TakeRefusal(const std::string& from);
  // Notes the access key c's latest request counts against, for the shares between keys.
  void NoteKey(Conn& c, std::string key);
  // A trusted proxy's word on the client of c's request with these headers (unless its PROXY
  // header named it): the client made the source of it. The answer that refuses the request
  // otherwise.
  std::optional<httpd::Response> TakeForwardedClient(Conn& c,
                                                     const std::vector<httpd::Header>& headers);
  // Reads the PROXY protocol header a trusted proxy's connection may start with (within the
  // header limit from its first byte), and takes its client as the connection's source; false
  // when the connection ended first or the header is malformed (said on stderr).
  bool ReadProxyHeader(Conn& c);

  // listener_sweep.cpp

  // Shuts down every connection past its deadline or below its minimum rate and every stream
  // past its idle limit, then again in a while.
  void Sweep();

  // listener_bodies.cpp

  // Takes bytes of the body budget for c's body of owner; past the whole budget, cuts what
  // PlanRoom allows of other bodies and waits for their bytes. False when there is no room or
  // owner's share is taken; retry_after_s then says when to come back.
  bool ReserveBody(Conn& c, const std::string& owner, size_t bytes, int64_t& retry_after_s);
  void ReleaseBody(Conn& c, const std::string& owner, size_t bytes);

  // listener_serve.cpp

  // Serves c on its thread until its connection ends.
  void Serve(Conn& c);

 private:
  // Makes SourceOf(client) the source of c's requests from now on (its place is weighed with the
  // source's when the next newcomer finds no room).
  void AssignSource(Conn& c, std::string client);
  // Cuts others' bodies for bytes of c's body of owner where PlanRoom allows it; whether any is
  // on its way back.
  bool MakeBodyRoom(const Conn& c, const std::string& owner, size_t bytes);
  // Looks at c at now for the sweep: whether it is to be shut down. REQUIRES: mu held.
  bool Overdue(Conn& c, int64_t now);
  // Whether c's body, below the floor over the window slow, shares its source's link with other
  // bodies that together with it keep up with the floor, and moves at least its part of it (the
  // floor over their number, an eighth of it at least). REQUIRES: mu held.
  bool SharesAMovingLink(const Conn& c, const RateWindow& slow, int64_t now);
};

// Connections refused for want of room that are answered at once; past them, one is closed.
inline constexpr size_t kMaxRefusing = 64;
inline constexpr int64_t kRefusalLogGapNs = int64_t{1000} * kNanosPerMs;
// What a connection refused for want of room is asked to wait.
inline constexpr int64_t kNoRoomRetryAfterS = 2;

// The answer that asks a client to come back in retry_after_s.
httpd::Response BusyAnswer(int64_t retry_after_s);

}  // namespace zuvi::relay
