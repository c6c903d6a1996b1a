// Random requests with bodies against a server with small bounds: every one is answered with a
// status line or ends its connection, none takes the server down, and it serves afterwards.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "app/service/internal/httpd/server.h"
#include "base/fuzz.h"
#include "internal/httprouter/fuzz_tokens.h"

namespace zuvi::httpd {
namespace {

namespace asio = boost::asio;
namespace fuzz = base::fuzz;

// Sends bytes, ends the sending side (so that a partial request ends at once) and reads the reply.
std::string Exchange(const std::string& socket_path, std::string_view bytes) {
  asio::io_context io;
  asio::local::stream_protocol::socket sock(io);
  sock.connect(asio::local::stream_protocol::endpoint(socket_path));
  boost::system::error_code ec;
  asio::write(sock, asio::buffer(bytes.data(), bytes.size()), ec);
  sock.shutdown(asio::socket_base::shutdown_send, ec);
  std::string out;
  asio::read(sock, asio::dynamic_buffer(out), ec);
  return out;
}

TEST(ServerFuzz, RequestsWithBodiesNeverTakeTheServerDown) {
  char tmpl[] = "/tmp/zuvi-httpd-fuzz-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  Router router;
  const auto size = [](const base::Context&, const Request& req, const Params&) {
    Response r;
    r.body = std::to_string(req.body.size());
    return r;
  };
  router.Handle("POST", "/record", size);
  router.Handle("PUT", "/content/{id}", size, Body::kContent);
  Limits limits;
  limits.max_header_bytes = 512;
  limits.max_record_body_bytes = 64;
  limits.max_body_bytes = 4096;
  limits.max_inflight_body_bytes = 8192;
  auto server = Server::Start(dir + "/s.sock", router, limits);
  ASSERT_TRUE(server) << server.error().message();

  const std::vector<std::string> corpus = {
      "POST /record HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
      "PUT /content/a%20b HTTP/1.1\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789",
      "POST /record HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
      "PUT /content/x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc"
      "POST /record HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
  };
  fuzz::Options opt;
  opt.iterations = 600;
  opt.max_size = 8192;
  opt.dictionary = httpd::RequestFramingTokens();
  opt.dictionary.insert(opt.dictionary.end(),
                        {"Expect: 100-continue\r\n", "POST /record HTTP/1.1\r\n", "PUT /content/",
                         "99999999999999999999", "ffffffff\r\n", "%00", " HTTP/1.0\r\n"});
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    const std::string out = Exchange(dir + "/s.sock", in);
    EXPECT_TRUE(out.empty() || out.starts_with("HTTP/1.1 ")) << fuzz::CurrentInput();
  });
  const std::string after =
      Exchange(dir + "/s.sock", "POST /record HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_TRUE(after.starts_with("HTTP/1.1 200")) << after;
  EXPECT_TRUE(after.ends_with("2")) << after;
  (*server)->Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::httpd
