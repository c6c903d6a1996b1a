// A connection's life on its serving thread: the PROXY header a trusted proxy may send first,
// then its requests on plain TCP, or after the TLS handshake on TLS, until it ends.
#include <boost/asio/ssl/stream.hpp>

#include "internal/relayserver/gathered_socket.h"
#include "internal/relayserver/listener.h"
#include "internal/relayserver/request_loop.h"

namespace zuvi::relay {

void HttpServer::Impl::Serve(Conn& c) {
  namespace asio = boost::asio;
  if (c.proxied && !ReadProxyHeader(c)) return;
  if (!tls) {
    RequestLoop(*this, c, c.watched).Run();
    return;
  }
  GatheredSocket gathered(c.watched);
  asio::ssl::stream<GatheredSocket&> stream(gathered, *tls);
  const bool hello = WaitForRequest(c, handlers.header_read_limit_ms, [&] {
    boost::system::error_code ec;
    c.sock.wait(asio::ip::tcp::socket::wait_read, ec);
    return !ec;
  });
  if (!hello) return;
  boost::beast::error_code ec;
  stream.handshake(asio::ssl::stream_base::server, ec);
  if (!ec) FlushWrites(stream, ec);
  if (ec) return;
  RequestLoop(*this, c, stream).Run();
  // What the last answer or the TLS close left behind, within the time to write an answer.
  c.deadline.ArmIdle(handlers.response_write_limit_ms);
  FlushWrites(stream, ec);
  c.deadline.Clear();
}

}  // namespace zuvi::relay
