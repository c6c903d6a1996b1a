#include "internal/relayserver/tls_server.h"

namespace zuvi::relay {

base::Result<std::unique_ptr<boost::asio::ssl::context>> TlsServerContext(const TlsFiles& files) {
  namespace ssl = boost::asio::ssl;
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                   ec);
  if (!ec) tls->use_certificate_chain_file(files.cert, ec);
  if (!ec) tls->use_private_key_file(files.key, ssl::context::pem, ec);
  if (ec) return base::Err("relay: cannot load the TLS certificate or key: " + ec.message());
  return tls;
}

}  // namespace zuvi::relay
