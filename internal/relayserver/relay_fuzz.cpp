// Requests as any client may send them to the relay: targets, headers and bodies of the control
// and storage origins, and admin lines; and raw bytes on the relay's listeners, which go through
// the HTTP parser, the checks on the headers and the bodies' budget. Nothing may crash, and no
// answer may be a server error for a malformed request.
#include <gtest/gtest.h>

#include <thread>

#include "base/fuzz.h"
#include "internal/httprouter/fuzz_tokens.h"
#include "internal/identity/identity.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/seal_test_util.h"
#include "internal/relayserver/relay.h"
#include "internal/relayserver/service.h"
#include "platform/tcp.h"

namespace zuvi::relay {
namespace {

namespace fuzz = base::fuzz;

// "METHOD target\nheader: value\n...\n\nbody" into a request.
httpd::Request Parse(std::string_view in) {
  httpd::Request req;
  const size_t head_end = in.find("\n\n");
  std::string_view head = in.substr(0, head_end);
  req.body = head_end == std::string_view::npos ? "" : std::string(in.substr(head_end + 2));
  const size_t nl = head.find('\n');
  std::string_view line = head.substr(0, nl);
  const size_t sp = line.find(' ');
  req.method = std::string(line.substr(0, sp));
  req.target = sp == std::string_view::npos ? "/" : std::string(line.substr(sp + 1));
  head = nl == std::string_view::npos ? "" : head.substr(nl + 1);
  while (!head.empty()) {
    const size_t e = head.find('\n');
    std::string_view h = head.substr(0, e);
    head = e == std::string_view::npos ? "" : head.substr(e + 1);
    const size_t c = h.find(':');
    if (c == std::string_view::npos) continue;
    req.headers.push_back({std::string(h.substr(0, c)), std::string(h.substr(c + 1))});
  }
  return req;
}

TEST(RelayFuzz, RequestsAndAdminLines) {
  char tmpl[] = "/tmp/zuvi-relay-fuzz-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  base::ManualClock clock(1700000000000);
  Settings s;
  s.origin = "http://127.0.0.1:1";
  s.storage_origin = "http://127.0.0.1:2";
  s.data_dir = tmpl;
  s.clock = &clock;
  auto relay = Relay::Open(s, OpenSqliteStore(std::string(tmpl) + "/relay.db").value()).value();
  const auto ctx = base::Context::Background();
  ASSERT_NE(relay->HandleAdmin(ctx, "{\"op\":\"add_key\",\"key\":\"k\"}").find("true"),
            std::string::npos);
  const std::vector<std::string> corpus = {
      "POST /v1/relay/mailboxes/m/transfers\nX-Zuvi-Relay-Key: k\nAuthorization: Bearer t\n"
      "Content-Type: application/json\n\n{\"v\":1}",
      "POST /v1/relay/mailboxes/m/transfers\nX-Zuvi-Relay-Key: k\n"
      "Content-Type: application/vnd.zuvi.relay-inline-v1\n\n\x00\x00\x00\x02{}abc",
      "GET /v1/relay/mailboxes/m/transfers\nX-Zuvi-Relay-Key: k\nX-Zuvi-PubKey: AAAA\n"
      "X-Zuvi-Timestamp: 1700000000\nX-Zuvi-Nonce: n\nX-Zuvi-Sig: AAAA\n\n",
      "PUT /o/1/0?m=PUT&e=1700000100000&s=AAAA\n\nbytes",
      "{\"op\":\"revoke_key\",\"key_hash\":\"00\"}",
  };
  fuzz::Options opt;
  opt.iterations = 1500;
  opt.dictionary = {"/v1/relay/mailboxes/",
                    "/chunks/",
                    "/commit",
                    "/upload-url",
                    "%2e%2e",
                    "X-Zuvi-Relay-Key: k\n",
                    "-1",
                    "99999999999999999999"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    if (in.starts_with("{")) {
      const std::string answer = relay->HandleAdmin(ctx, in);
      EXPECT_NE(answer.find("\"ok\":"), std::string::npos);
      return;
    }
    httpd::Request req = Parse(in);
    if (!httpd::ParseTarget(req.target, req)) return;
    const int control = relay->HandleControl(ctx, req).status;
    const int storage = relay->HandleStorage(ctx, req).status;
    EXPECT_TRUE(control >= 200 && control < 500) << control << " " << fuzz::CurrentInput();
    EXPECT_TRUE(storage >= 200 && storage < 500) << storage << " " << fuzz::CurrentInput();
  });
  std::filesystem::remove_all(tmpl);
}

// Sends raw to 127.0.0.1:port, ends its side, and gives the status of the first answer (0 when
// the relay closed without one).
int AnswerStatus(uint16_t port, std::string_view raw) {
  const base::Context ctx = base::Context::Background();
  auto conn = platform::DialTcp(ctx, "", "127.0.0.1", port, 0);
  if (!conn) {
    ADD_FAILURE() << "dial: " << conn.error().message();
    return -1;
  }
  // A refusal may come before the whole input is written: what is left is not needed.
  (void)conn->Write(ctx, std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  conn->CloseWrite();
  std::string answer;
  uint8_t buf[4096];
  while (answer.size() < 12) {
    auto n = conn->Read(ctx, buf);
    if (!n) break;
    answer.append(reinterpret_cast<const char*>(buf), *n);
  }
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.")) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

// A transfer of one chunk of 100 bytes created on service's relay: the head of a PUT of its chunk
// through the upload URL (without its length) and the chunk's 116 bytes.
std::pair<std::string, std::string> UploadOfOneChunk(Service& service, base::Clock& clock) {
  const auto ctx = base::Context::Background();
  const auto device = [](uint8_t b) {
    return relaycrypto::IdentitySigner(
        identity::Identity::FromSeed(std::vector<uint8_t>(32, b)).value());
  };
  const auto owner = device(1), sender = device(2);
  relayclient::Config cfg;
  cfg.base_url = service.origin();
  cfg.access_key = "k";
  cfg.clock = &clock;
  auto client = relayclient::Client::New(std::move(cfg)).value();
  const std::string mailbox =
      relaycrypto::DeriveMailboxID(service.origin(), owner->Public()).value();
  const std::string token = relaycrypto::NewDeliveryToken().value();
  EXPECT_TRUE(
      client->RegisterSender(ctx, owner.get(), mailbox, relaycrypto::TokenHash(token), 0));
  const relaycrypto::testing::Sealed sealed =
      relaycrypto::testing::SealFor(*sender, *owner, service.origin(), std::string(32, 'f'),
                                    relaycrypto::Bytes(100, 'p'), clock.Now());
  auto created = client->CreateTransfer(ctx, mailbox, token, sealed.envelope);
  EXPECT_TRUE(created.has_value()) << created.error().message();
  if (!created || created->upload_urls.empty()) return {};
  const std::string& url = created->upload_urls[0].url;
  const std::string target = url.substr(url.find("/o/"));
  return {"PUT " + target + " HTTP/1.1\r\nHost: s\r\n",
          std::string(sealed.chunks[0].begin(), sealed.chunks[0].end())};
}

TEST(RelayFuzz, RawRequestsWithBodiesOnTheListeners) {
  char tmpl[] = "/tmp/zuvi-relay-fuzz-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  base::ManualClock clock(1700000000000);
  Options o;
  o.data_dir = tmpl;
  o.clock = &clock;
  auto service = Service::Start(o);
  ASSERT_TRUE(service.has_value()) << service.error().message();
  const auto ctx = base::Context::Background();
  ASSERT_NE((*service)->relay().HandleAdmin(ctx, "{\"op\":\"add_key\",\"key\":\"k\"}").find("true"),
            std::string::npos);
  // A chunk's upload that passes the URL's checks, so that its body is streamed to the store.
  const auto [put, chunk] = UploadOfOneChunk(**service, clock);
  ASSERT_FALSE(put.empty());
  const std::string length = "Content-Length: " + std::to_string(chunk.size()) + "\r\n";
  std::vector<std::string> corpus = {
      "POST /v1/relay/mailboxes/m/transfers HTTP/1.1\r\nHost: r\r\nX-Zuvi-Relay-Key: k\r\n"
      "Authorization: Bearer t\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n"
      "{\"v\":1}",
      "PUT /v1/relay/mailboxes/m/senders/aa HTTP/1.1\r\nHost: r\r\nX-Zuvi-Relay-Key: k\r\n"
      "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"max\r\n9\r\n_bytes\":1}\r\n0\r\n\r\n",
      "POST /v1/relay/mailboxes/m/transfers HTTP/1.1\r\nHost: r\r\n"
      "Content-Length: 5242880\r\n\r\nnot the whole body",
      "GET /v1/relay/mailboxes/m/transfers HTTP/1.1\r\nHost: r\r\nX-Zuvi-Relay-Key: k\r\n\r\n"
      "GET /v1/relay/mailboxes/m/events HTTP/1.1\r\nHost: r\r\nX-Zuvi-Relay-Key: k\r\n"
      "Connection: close\r\n\r\n",
      "PUT /o/1/0?m=PUT&e=1700000100000&s=AAAA HTTP/1.1\r\nHost: s\r\nContent-Length: 5\r\n\r\n"
      "bytes",
      put + length + "\r\n" + chunk,
      put + length + "\r\n" + chunk.substr(0, 60),
      put + length + "\r\n" + chunk + put + "Content-Length: 3\r\nConnection: close\r\n\r\nabc",
      put + "Transfer-Encoding: chunked\r\n\r\n74\r\n" + chunk + "\r\n0\r\n\r\n",
  };
  ASSERT_EQ(AnswerStatus((*service)->storage_port(), corpus[corpus.size() - 4]), 201);
  fuzz::Options opt;
  opt.iterations = 1000;
  opt.dictionary = httpd::RequestFramingTokens();
  opt.dictionary.insert(opt.dictionary.end(), {"X-Zuvi-Relay-Key: k\r\n", "HTTP/1.1", "0\r\n\r\n",
                                               "/v1/relay/mailboxes/", "99999999999999999999"});
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    const bool storage = in.find("/o/") != std::string_view::npos;
    const int status =
        AnswerStatus(storage ? (*service)->storage_port() : (*service)->control_port(), in);
    EXPECT_TRUE(status == 0 || (status >= 200 && status < 500))
        << status << " " << fuzz::CurrentInput();
    // An upload the input left unfinished ends with its connection, before the next input.
    while ((*service)->storage_server().ActiveConnections() > 0) std::this_thread::yield();
  });
  // Every connection ended: nothing the inputs began is still held.
  (*service)->Stop();
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace zuvi::relay
