#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "base/json.h"
#include "internal/rendezvous/client.h"
#include "platform/tcp.h"

namespace zuvi::rendezvous {
namespace {

struct Request {
  std::string path;
  std::string content_type;
  std::string body;
};

struct Response {
  int status = 200;
  std::string body;
  bool hang = false;  // hold the connection open until the server stops
};

// A blocking HTTP/1.1 server on 127.0.0.1 that answers each request with the handler's response.
class TestServer {
 public:
  explicit TestServer(std::function<Response(const Request&)> handler)
      : handler_(std::move(handler)) {
    auto listener = platform::TcpListener::Listen("127.0.0.1", 0);
    EXPECT_TRUE(listener) << listener.error().message();
    if (listener) listener_ = std::move(*listener);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TestServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    listener_.Close();
    thread_.join();
  }

  std::string url() const { return fmt::format("http://127.0.0.1:{}", listener_.port()); }

  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Resolves when a hanging request has arrived.
  std::future<void> HangStarted() { return hang_started_.get_future(); }

 private:
  void Serve() {
    while (true) {
      auto conn = listener_.Accept(ctx_);
      if (!conn) return;
      Handle(*conn);
    }
  }

  void Handle(platform::TcpConn& conn) {
    std::string data;
    uint8_t buf[4096];
    size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      const auto n = conn.Read(ctx_, buf);
      if (!n) return;
      data.append(reinterpret_cast<const char*>(buf), *n);
    }
    Request req;
    const std::string head = data.substr(0, header_end);
    req.path = head.substr(head.find(' ') + 1);
    req.path = req.path.substr(0, req.path.find(' '));
    size_t content_length = 0;
    for (size_t pos = 0; pos < head.size();) {
      size_t eol = head.find("\r\n", pos);
      if (eol == std::string::npos) eol = head.size();
      const std::string line = head.substr(pos, eol - pos);
      std::string lower;
      for (char c : line) lower.push_back(static_cast<char>(std::tolower(c)));
      if (lower.starts_with("content-length:")) content_length = std::stoul(line.substr(15));
      if (lower.starts_with("content-type:")) req.content_type = line.substr(14);
      pos = eol + 2;
    }
    std::string body = data.substr(header_end + 4);
    while (body.size() < content_length) {
      const auto n = conn.Read(ctx_, buf);
      if (!n) return;
      body.append(reinterpret_cast<const char*>(buf), *n);
    }
    req.body = body;
    Response resp = handler_(req);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    if (resp.hang) {
      hang_started_.set_value();
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_; });
      return;
    }
    const std::string out = fmt::format(
        "HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        resp.status, resp.body.size(), resp.body);
    (void)conn.Write(ctx_, base::AsBytes(out));
  }

  std::function<Response(const Request&)> handler_;
  platform::TcpListener listener_;
  const base::Context ctx_ = base::Context::Background();
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Request> requests_;
  std::promise<void> hang_started_;
};

Ticket SampleTicket() {
  Ticket t;
  t.transport = "peer_sessions";
  t.backend = "builtin.p2p";
  t.device.assign(32, 1);
  t.access = {'a', 'd', 'd', 'r'};
  t.token.assign(16, 2);
  return t;
}

class ClientTest : public ::testing::Test {
 protected:
  Client Make(TestServer& server) {
    auto c = Client::New(server.url() + "//", http_);
    EXPECT_TRUE(c);
    return std::move(*c);
  }

  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background(clock_);
  std::shared_ptr<HttpClient> http_ = NewCurlHttpClient(10'000);
};

TEST_F(ClientTest, CreateSendsTheTicketAndNormalisesTheCode) {
  const int64_t now = clock_.Now();
  TestServer server([&](const Request&) {
    return Response{
        200, fmt::format("{{\"code\":\"123456\",\"expiresAtMs\":{}.75,\"x\":1}}", now + 60'000)};
  });
  const Client client = Make(server);
  EXPECT_EQ(client.url(), server.url());
  auto code = client.Create(ctx_, SampleTicket());
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(code->code, "123-456");
  EXPECT_EQ(code->expires_ms, now + 60'000);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/web-pairings");
  EXPECT_EQ(reqs[0].content_type, "application/json");
  std::string want = "{\"ticket\":";
  base::json::AppendString(want, Encode(SampleTicket()));
  want += "}";
  EXPECT_EQ(reqs[0].body, want);
}

TEST_F(ClientTest, CreateExpiryIsKeptWithinTheLocalBounds) {
  int64_t expiry = 0;
  TestServer server([&](const Request&) {
    return Response{200, fmt::format("{{\"code\":\"111-222\",\"expiresAtMs\":{}}}", expiry)};
  });
  const Client client = Make(server);
  const int64_t now = clock_.Now();
  expiry = now + 2 * 3600 * 1000;
  EXPECT_EQ(client.Create(ctx_, SampleTicket())->expires_ms, now + 300'000);
  expiry = now + 1000;
  EXPECT_EQ(client.Create(ctx_, SampleTicket())->expires_ms, now + 5'000);
  expiry = now - 1000;
  EXPECT_EQ(client.Create(ctx_, SampleTicket())->expires_ms, now + 5'000);
}

TEST(LocalDeadlineTest, Table) {
  const int64_t start = 1'000'000;
  EXPECT_EQ(LocalDeadline(start, start, start + 7'200'000), start + 300'000);
  EXPECT_EQ(LocalDeadline(start, start + 2'000, start + 3'000), start + 7'000);
  EXPECT_EQ(LocalDeadline(start, start + 10'000, start + 400'000), start + 300'000);
  EXPECT_EQ(LocalDeadline(start, start + 298'000, start + 301'000), start + 300'000);
  EXPECT_EQ(LocalDeadline(start, start, start + 60'000), start + 60'000);
}

TEST_F(ClientTest, AnswersMapToReasons) {
  Response next;
  TestServer server([&](const Request&) { return next; });
  const Client client = Make(server);
  struct Case {
    std::string name;
    Response response;
    std::string reason;
    std::string message;
  };
  const std::string big =
      "{\"code\":\"123456\",\"expiresAtMs\":5,\"pad\":\"" + std::string(70'000, 'p') + "\"}";
  const std::vector<Case> cases = {
      {"409",
       {409, "{}"},
       "expired",
       "this code has expired or was already used; ask for a new one"},
      {"404", {404, ""}, "expired", "this code has expired or was already used; ask for a new one"},
      {"400", {400, ""}, "incomplete", "enter all 6 digits of the code"},
      {"429", {429, ""}, "rate-limited", "too many tries; wait a minute and try again"},
      {"500",
       {500, ""},
       "unavailable",
       "the pairing code service is unavailable; pair with the full address instead"},
      {"five-digit code", {200, "{\"code\":\"12345\",\"expiresAtMs\":5}"}, "unavailable", ""},
      {"zero expiry", {200, "{\"code\":\"123456\",\"expiresAtMs\":0}"}, "unavailable", ""},
      {"wrong type", {200, "{\"code\":123456,\"expiresAtMs\":5}"}, "unavailable", ""},
      {"not JSON", {200, "<html>"}, "unavailable", ""},
      {"object past 65536 bytes", {200, big}, "unavailable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    next = c.response;
    auto r = client.Create(ctx_, SampleTicket());
    ASSERT_FALSE(r);
    EXPECT_EQ(Reason(r.error()), c.reason);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // Bytes after a complete object are not read.
  next = Response{200, "{\"code\":\"654321\",\"expiresAtMs\":99999999999999} trailing garbage"};
  auto ok = client.Create(ctx_, SampleTicket());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->code, "654-321");
}

TEST_F(ClientTest, ResolveAndConsume) {
  Response next;
  TestServer server([&](const Request&) { return next; });
  const Client client = Make(server);

  auto r = client.Resolve(ctx_, "abc");
  EXPECT_EQ(Reason(r.error()), "incomplete");
  EXPECT_TRUE(server.requests().empty());

  std::string answer = "{\"ticket\":";
  base::json::AppendString(answer, Encode(SampleTicket()));
  answer += "}";
  next = Response{200, answer};
  auto t = client.Resolve(ctx_, " 123 456 ");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(*t, SampleTicket());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/v1/web-pairings/resolve");
  EXPECT_EQ(server.requests()[0].body, "{\"code\":\"123-456\"}");

  next = Response{200, "{\"ticket\":\"{\\\"v\\\":2}\"}"};
  EXPECT_EQ(client.ResolveRaw(ctx_, "123456").value(), "{\"v\":2}");
  EXPECT_EQ(Reason(client.Resolve(ctx_, "123456").error()), "invalid");
  next = Response{404, ""};
  EXPECT_EQ(Reason(client.Resolve(ctx_, "123456").error()), "expired");

  const size_t before = server.requests().size();
  client.Consume(ctx_, "12-34");
  EXPECT_EQ(server.requests().size(), before);
  next = Response{500, ""};
  client.Consume(ctx_, "123456");
  ASSERT_EQ(server.requests().size(), before + 1);
  EXPECT_EQ(server.requests().back().path, "/v1/web-pairings/consume");
}

TEST_F(ClientTest, CancellationIsNotAnOutage) {
  TestServer server([](const Request&) { return Response{200, "", true}; });
  const Client client = Make(server);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto started = server.HangStarted();
  std::thread canceller([&, cancel = cancel] {
    started.wait();
    cancel();
  });
  auto r = client.Create(ctx, SampleTicket());
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCanceled)) << r.error().message();
  EXPECT_EQ(Reason(r.error()), "");
}

TEST_F(ClientTest, UnreachableServiceIsUnavailable) {
  uint16_t port;
  {
    TestServer server([](const Request&) { return Response{}; });
    port = static_cast<uint16_t>(std::stoi(server.url().substr(server.url().rfind(':') + 1)));
  }
  auto client = Client::New(fmt::format("http://127.0.0.1:{}", port), http_);
  ASSERT_TRUE(client);
  EXPECT_EQ(Reason(client->Create(ctx_, SampleTicket()).error()), "unavailable");
}

TEST(BaseURLTest, HttpsOrLoopbackOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://pair.example.com", true},
      {"https://pair.example.com:8443/base", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost", true},
      {"http://[::1]:9000/x", true},
      {"http://127.1.2.3", true},
      {"http://pair.example.com", false},
      {"http://10.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://user@127.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"https://", false},
      {"HTTP://127.0.0.1", false},
      {"http://127.0.0.1 x", false},
      {"http:///127.0.0.1", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(AcceptableBaseURL(url), ok) << url;
  auto shared = NewCurlHttpClient(1000);
  EXPECT_FALSE(Client::New("http://pair.example.com", shared));
  EXPECT_FALSE(Client::New("https://pair.example.com", nullptr));
}

}  // namespace
}  // namespace zuvi::rendezvous
