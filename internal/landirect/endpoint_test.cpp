#include "internal/landirect/endpoint.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <thread>

#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/stage.h"
#include "internal/landirect/test_util.h"
#include "internal/landirect/testing.h"
#include "internal/landirect/tls.h"
#include "platform/tcp.h"

namespace zuvi::landirect {
namespace {

using testutil::kToken;
using testutil::kTransferID;

// Both endpoints live on 127.0.0.1 in this process.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInterfaceSource([] { return std::vector<InterfaceRecord>{{"lo", {"127.0.0.1/8"}}}; });
    testing::AllowLoopbackForTesting(true);
    testing::SetFreeBytesForTesting(
        [](const base::RootedDir&) -> base::Result<uint64_t> { return uint64_t{1} << 40; });
    root_ = base::UniqueName(::testing::TempDir() + "landirect-ep-");
    ASSERT_TRUE(base::MkdirAll(root_ + "/inbox", 0700));
    auto s = Endpoint::New();
    auto r = Endpoint::New();
    ASSERT_TRUE(s && r);
    sender_ = std::move(*s);
    receiver_ = std::move(*r);
  }
  void TearDown() override {
    sender_.reset();
    receiver_.reset();
    SetInterfaceSource(nullptr);
    testing::AllowLoopbackForTesting(false);
    testing::SetFreeBytesForTesting(nullptr);
    (void)base::RemoveAll(root_);
  }
  Destination Dest() {
    Destination d;
    d.PeerID = "peer";
    d.Directory = root_ + "/inbox";
    d.StateDirectory = root_ + "/state";
    d.TotalBytes = src_.TotalBytes();
    d.FileCount = src_.FileCount();
    return d;
  }
  std::shared_ptr<Handler> MakeHandler() {
    if (src_.entries().empty()) src_.AddFile(1, "a.txt", "a");
    auto h = NewHandler(kTransferID, kToken, src_.MakeSource());
    EXPECT_TRUE(h);
    return *h;
  }
  std::string Read(const std::string& rel) {
    auto s = base::ReadFile(root_ + "/inbox/" + rel, 64 << 20);
    return s ? *s : "<missing>";
  }

  testutil::MemorySource src_;
  std::unique_ptr<Endpoint> sender_, receiver_;
  std::string root_;
};

TEST_F(EndpointTest, AddressesAndPin) {
  auto addrs = sender_->Addrs();
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_TRUE(addrs[0].starts_with("127.0.0.1:"));
  EXPECT_NE(addrs[0], "127.0.0.1:0");
  EXPECT_EQ(sender_->Fingerprint().size(), 43u);
  EXPECT_NE(sender_->Fingerprint(), receiver_->Fingerprint());
}

TEST_F(EndpointTest, ForwardTransferMovesAndVerifies) {
  src_.AddDir(1, "tree");
  src_.AddFile(2, "tree/big.bin", testutil::Content(2 * kChunkSize + 77, 2));
  src_.AddFile(3, "tree/small.txt", testutil::Content(5000, 3));
  src_.AddFile(4, "tree/empty", "");
  auto handler = MakeHandler();
  base::Status served;
  std::thread serve([&] {
    served = sender_->Serve(base::Context::Background(), receiver_->Fingerprint(), kTransferID,
                            kToken, handler);
  });
  auto client =
      receiver_->Dial(base::Context::Background(), sender_->Addrs(), sender_->Fingerprint());
  ASSERT_TRUE(client) << client.error().message();
  // A digest asked for with HEAD, and a request without the token.
  Request head;
  head.method = "HEAD";
  head.path = "/v1/transfers/" + std::string(kTransferID) + "/files/2/chunks/1";
  head.headers = {{"authorization", "Bearer " + std::string(kToken)}};
  auto digest = (*client)->Do(head);
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(digest->status, 200);
  EXPECT_EQ(HeaderValue(digest->headers, "x-chunk-blake3").value_or("").size(), 64u);
  digest->body->Close();
  head.headers.clear();
  auto refused = (*client)->Do(head);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  refused->body->Close();
  auto roots =
      Pull(base::Context::Background(), client->get(), kTransferID, kToken, nullptr, Dest());
  ASSERT_TRUE(roots) << roots.error().message();
  (*client)->Close();
  serve.join();
  EXPECT_TRUE(served);
  // A closed client sends nothing more.
  auto after = (*client)->Do(head);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(kErrTransportInterrupted));
  EXPECT_EQ(Read("tree/big.bin"), src_.Data(2));
  EXPECT_EQ(Read("tree/small.txt"), src_.Data(3));
  EXPECT_EQ(Read("tree/empty"), "");
}

TEST_F(EndpointTest, ReverseTransfer) {
  src_.AddFile(1, "a.bin", testutil::Content(kChunkSize + 5, 1));
  auto handler = MakeHandler();
  base::Status served;
  std::thread serve([&] {
    served = sender_->ReverseServe(base::Context::Background(), receiver_->Addrs(),
                                   receiver_->Fingerprint(), kTransferID, kToken, handler);
  });
  auto client = receiver_->AcceptReverse(base::Context::Background(), sender_->Fingerprint(),
                                         kTransferID, kToken);
  ASSERT_TRUE(client) << client.error().message();
  auto roots =
      Pull(base::Context::Background(), client->get(), kTransferID, kToken, nullptr, Dest());
  ASSERT_TRUE(roots) << roots.error().message();
  (*client)->Close();
  serve.join();
  EXPECT_TRUE(served);
  EXPECT_EQ(Read("a.bin"), src_.Data(1));
}

TEST_F(EndpointTest, WrongPinIsRefused) {
  auto stranger = Endpoint::New();
  ASSERT_TRUE(stranger);
  auto handler = MakeHandler();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Status served;
  std::thread serve([&, ctx = ctx] {
    served = sender_->Serve(ctx, receiver_->Fingerprint(), kTransferID, kToken, handler);
  });
  // The sender expects the receiver's pin: a stranger's certificate is refused by it, and the
  // stranger refuses a sender whose pin it does not hold.
  auto by_stranger =
      (*stranger)->Dial(base::Context::Background(), sender_->Addrs(), sender_->Fingerprint());
  ASSERT_FALSE(by_stranger);
  EXPECT_TRUE(by_stranger.error().Is(kErrConnectionUnavailable));
  auto wrong_pin =
      receiver_->Dial(base::Context::Background(), sender_->Addrs(), (*stranger)->Fingerprint());
  ASSERT_FALSE(wrong_pin);
  EXPECT_TRUE(wrong_pin.error().Is(kErrConnectionUnavailable));
  // The acceptance goes on: the right receiver still gets through.
  auto client =
      receiver_->Dial(base::Context::Background(), sender_->Addrs(), sender_->Fingerprint());
  ASSERT_TRUE(client) << client.error().message();
  (*client)->Close();
  serve.join();
  EXPECT_TRUE(served);
  cancel();
}

TEST_F(EndpointTest, PlainTcpAndOldTlsGetNoPayload) {
  auto handler = MakeHandler();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Status served;
  std::thread serve([&, ctx = ctx] {
    served = sender_->Serve(ctx, receiver_->Fingerprint(), kTransferID, kToken, handler);
  });
  auto hp = platform::SplitHostPort(sender_->Addrs()[0]);
  ASSERT_TRUE(hp);
  auto bg = base::Context::Background();
  // Plain HTTP/2 over TCP: the connection is closed without an answer.
  {
    auto tcp = platform::DialTcp(bg, "", hp->first, hp->second, 0);
    ASSERT_TRUE(tcp);
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    BIO* raw = BIO_new_socket(tcp->fd(), BIO_NOCLOSE);
    ASSERT_EQ(BIO_write(raw, preface.data(), static_cast<int>(preface.size())),
              static_cast<int>(preface.size()));
    char buf[256];
    int got = 0;
    while (true) {
      ASSERT_TRUE(tcp->Wait(bg, platform::Ready::kRead, 0));
      got = BIO_read(raw, buf, sizeof buf);
      if (got >= 0 || !BIO_should_retry(raw)) break;
    }
    BIO_free(raw);
    // Whatever the TLS layer says (an alert at most), no HTTP/2 frame comes back.
    EXPECT_TRUE(got <= 0 || buf[0] == 0x15);
  }
  // TLS 1.2 at most: the handshake fails.
  {
    auto tcp = platform::DialTcp(bg, "", hp->first, hp->second, 0);
    ASSERT_TRUE(tcp);
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
    SSL* ssl = SSL_new(c);
    SSL_set_fd(ssl, tcp->fd());
    int r;
    while ((r = SSL_connect(ssl)) != 1) {
      const int e = SSL_get_error(ssl, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
      ASSERT_TRUE(tcp->Wait(
          bg, e == SSL_ERROR_WANT_READ ? platform::Ready::kRead : platform::Ready::kWrite, 0));
    }
    EXPECT_NE(r, 1);
    SSL_free(ssl);
    SSL_CTX_free(c);
  }
  cancel();
  serve.join();
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().Is(kErrConnectionUnavailable));
}

// A pinned peer that opens with anything but the HTTP/2 preface (here a reverse binding) is
// dropped, and the acceptance goes on waiting for the real connections.
TEST_F(EndpointTest, WrongOpeningIsDropped) {
  auto peer = Certificate::Make(base::RealClock().Now());
  ASSERT_TRUE(peer);
  auto handler = MakeHandler();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Status served;
  std::thread serve([&, ctx = ctx] {
    served = sender_->Serve(ctx, (*peer)->fingerprint(), kTransferID, kToken, handler);
  });
  auto hp = platform::SplitHostPort(sender_->Addrs()[0]);
  ASSERT_TRUE(hp);
  auto bg = base::Context::Background();
  auto tcp = platform::DialTcp(bg, "", hp->first, hp->second, 0);
  ASSERT_TRUE(tcp);
  auto tls = TlsConn::Handshake(bg, std::move(*tcp),
                                TlsConfig::New(*peer, sender_->Fingerprint(), false), 0);
  ASSERT_TRUE(tls) << tls.error().message();
  const std::string binding = MakeReverseBinding(kTransferID, kToken);
  ASSERT_TRUE((*tls)->WriteAll(bg, {reinterpret_cast<const uint8_t*>(binding.data()), 56}, 0));
  uint8_t byte;
  auto got = (*tls)->ReadFull(bg, {&byte, 1}, 0);
  EXPECT_FALSE(got);  // closed without a single HTTP/2 byte
  cancel();
  serve.join();
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().Is(kErrConnectionUnavailable));
}

TEST_F(EndpointTest, ClosingTheEndpointEndsItsClientsAndServing) {
  auto handler = MakeHandler();
  base::Status served;
  std::thread serve([&] {
    served = sender_->Serve(base::Context::Background(), receiver_->Fingerprint(), kTransferID,
                            kToken, handler);
  });
  auto client =
      receiver_->Dial(base::Context::Background(), sender_->Addrs(), sender_->Fingerprint());
  ASSERT_TRUE(client) << client.error().message();
  receiver_->Close();
  Request req;
  req.method = "GET";
  req.path = "/v1/transfers/" + std::string(kTransferID) + "/manifest?cursor=0&limit=1";
  auto got = (*client)->Do(req);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrTransportInterrupted));
  sender_->Close();  // the service had begun: Serve returns success
  serve.join();
  EXPECT_TRUE(served);
}

TEST_F(EndpointTest, RefusedTextsAndClosedClients) {
  auto handler = MakeHandler();
  auto bg = base::Context::Background();
  const std::string pin = sender_->Fingerprint();
  for (const std::string& bad : {pin.substr(0, 42), pin + "A", pin + "=", std::string(43, '*')}) {
    auto got = receiver_->Dial(bg, sender_->Addrs(), bad);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(kErrConnectionUnavailable));
  }
  EXPECT_TRUE(
      sender_->Serve(bg, pin, "not-hex", kToken, handler).error().Is(kErrConnectionUnavailable));
  EXPECT_TRUE(
      sender_->Serve(bg, pin, kTransferID, kToken, nullptr).error().Is(kErrConnectionUnavailable));
  EXPECT_EQ(MakeReverseBinding(kTransferID, kToken).size(), 56u);
  EXPECT_TRUE(MakeReverseBinding(kTransferID, "short").empty());
  // No route: addresses outside every listener's prefix.
  auto none = receiver_->Dial(bg, {"192.168.1.5:80", "garbage"}, pin);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kErrConnectionUnavailable));
}

TEST_F(EndpointTest, CutTransferResumesOverNewConnections) {
  src_.AddFile(1, "big.bin", testutil::Content(10 * kChunkSize, 1));
  auto handler = MakeHandler();
  auto bg = base::Context::Background();
  for (int attempt = 0; attempt < 2; ++attempt) {
    base::Status served;
    std::thread serve([&] {
      served = sender_->Serve(bg, receiver_->Fingerprint(), kTransferID, kToken, handler);
    });
    auto client = receiver_->Dial(bg, sender_->Addrs(), sender_->Fingerprint());
    ASSERT_TRUE(client) << client.error().message();
    Client* raw = client->get();
    // The first attempt loses its connections once a few chunks are in.
    auto notify = [&](int64_t verified) {
      if (attempt == 0 && verified >= 4 * kChunkSize) raw->Close();
    };
    auto roots = Pull(bg, raw, kTransferID, kToken, notify, Dest());
    raw->Close();
    serve.join();
    if (attempt == 0) {
      ASSERT_FALSE(roots);
      auto states = ReadResumeStates(root_ + "/state");
      ASSERT_EQ(states.size(), 1u);
      EXPECT_GE(states[0].verified_bytes, 4 * kChunkSize);
    } else {
      ASSERT_TRUE(roots) << roots.error().message();
    }
  }
  EXPECT_EQ(Read("big.bin"), src_.Data(1));
}

TEST(EndpointUnavailableTest, NoUsableInterface) {
  const std::vector<std::vector<InterfaceRecord>> hosts = {
      {{"docker0", {"172.17.0.1/16"}},
       {"wg0", {"10.0.0.2/24"}},
       {"vEthernet (x)", {"192.168.5.1/24"}}},
      {{"eth0", {"169.254.3.4/16", "8.8.8.8/24", "fd7a:115c:a1e0::5/64"}}},
      {},
  };
  for (const auto& host : hosts) {
    SetInterfaceSource([host] { return host; });
    auto e = Endpoint::New();
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().Is(kErrEndpointUnavailable));
  }
  SetInterfaceSource(nullptr);
}

TEST(LANPrefixesTest, DuplicatesAndLimits) {
  SetInterfaceSource([] {
    return std::vector<InterfaceRecord>{{"eth0", {"192.168.1.2/24", "bad"}},
                                        {"eth1", {"192.168.1.2/24", "10.1.2.3/8"}}};
  });
  EXPECT_EQ(LocalLANPrefixes(), (std::vector<std::string>{"192.168.1.2/24", "10.1.2.3/8"}));
  SetInterfaceSource(nullptr);
  EXPECT_TRUE(DirectLANPeer("192.168.1.2/24", "192.168.1.9", 5));
  EXPECT_FALSE(DirectLANPeer("192.168.1.2/24", "192.168.1.9", 0));
  EXPECT_FALSE(DirectLANPeer("192.168.1.2/24", "192.168.2.9", 5));
  EXPECT_FALSE(DirectLANPeer("100.64.0.1/10", "100.64.0.2", 5));
  EXPECT_FALSE(IsLANInterfaceName("TailScale0"));
  EXPECT_TRUE(IsLANInterfaceName("eth0"));
}

}  // namespace
}  // namespace zuvi::landirect

namespace zuvi::landirect {
namespace {

// Reads from a plain TCP connection until it delivers bytes, ends (0) or fails (-1).
int ReadSomeRaw(platform::TcpConn& tcp) {
  auto bg = base::Context::Background();
  BIO* raw = BIO_new_socket(tcp.fd(), BIO_NOCLOSE);
  char buf[64];
  int got = 0;
  while (true) {
    if (!tcp.Wait(bg, platform::Ready::kRead, 0)) break;
    got = BIO_read(raw, buf, sizeof buf);
    if (got >= 0 || !BIO_should_retry(raw)) break;
  }
  BIO_free(raw);
  return got;
}

// While ten connections are being authenticated, the eleventh is closed without an answer.
TEST_F(EndpointTest, EleventhPendingConnectionIsClosedAtOnce) {
  base::ManualClock clock;  // the handshakes' deadlines never pass
  auto handler = MakeHandler();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock));
  base::Status served;
  std::thread serve([&, ctx = ctx] {
    served = sender_->Serve(ctx, receiver_->Fingerprint(), kTransferID, kToken, handler);
  });
  auto hp = platform::SplitHostPort(sender_->Addrs()[0]);
  ASSERT_TRUE(hp);
  auto bg = base::Context::Background();
  std::vector<platform::TcpConn> silent;
  for (int i = 0; i < 10; ++i) {
    auto tcp = platform::DialTcp(bg, "", hp->first, hp->second, 0);
    ASSERT_TRUE(tcp);
    silent.push_back(std::move(*tcp));
  }
  auto eleventh = platform::DialTcp(bg, "", hp->first, hp->second, 0);
  ASSERT_TRUE(eleventh);
  // The first ten are accepted in order and wait for a TLS hello; the eleventh finds no slot.
  const std::string hello(64, '\x16');
  BIO* raw = BIO_new_socket(eleventh->fd(), BIO_NOCLOSE);
  (void)BIO_write(raw, hello.data(), static_cast<int>(hello.size()));
  BIO_free(raw);
  EXPECT_LE(ReadSomeRaw(*eleventh), 0);
  cancel();
  serve.join();
  EXPECT_FALSE(served);
}

// A server connection without a stream is closed after 45 s on the serving context's clock.
TEST_F(EndpointTest, IdleServerConnectionsAreClosed) {
  base::ManualClock clock;
  auto handler = MakeHandler();
  base::Status served;
  std::thread serve([&] {
    served = sender_->Serve(base::Context::Background(clock), receiver_->Fingerprint(), kTransferID,
                            kToken, handler);
  });
  auto client =
      receiver_->Dial(base::Context::Background(), sender_->Addrs(), sender_->Fingerprint());
  ASSERT_TRUE(client) << client.error().message();
  Request head;
  head.method = "HEAD";
  head.path = "/v1/transfers/" + std::string(kTransferID) + "/files/1/chunks/0";
  head.headers = {{"authorization", "Bearer " + std::string(kToken)}};
  // One request, its body read to the end (so the server has ended the stream).
  auto ask = [&]() -> int {
    auto r = (*client)->Do(head);
    if (!r) return -1;
    uint8_t buf[64];
    while (true) {
      auto n = r->body->Read(buf);
      if (!n || *n == 0) break;
    }
    r->body->Close();
    return r->status;
  };
  clock.Advance(44000);
  EXPECT_EQ(ask(), 200) << "44 s without a stream keeps the connections";
  clock.Advance(45000);
  serve.join();  // every connection idled out, so serving ended
  EXPECT_EQ(ask(), -1);
  (*client)->Close();
}

}  // namespace
}  // namespace zuvi::landirect

namespace zuvi::landirect {
namespace {

// A TCP relay on 127.0.0.1 in front of one address, counting the bytes each relayed connection
// carries towards that address.
class Relay {
 public:
  explicit Relay(const std::string& target) {
    auto hp = platform::SplitHostPort(target);
    auto lis = platform::TcpListener::Listen("127.0.0.1", 0);
    if (!hp || !lis) return;
    target_ = *hp;
    listener_ = std::move(*lis);
    accepting_ = std::thread([this] { Accept(); });
  }
  ~Relay() {
    listener_.Close();
    if (accepting_.joinable()) accepting_.join();
    {
      std::lock_guard lock(mu_);
      for (auto& l : links_) {
        l->a.Shutdown();
        l->b.Shutdown();
      }
    }
    for (auto& l : links_) {
      l->up.join();
      l->down.join();
    }
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  // Bytes sent towards the target so far, per relayed connection in accept order.
  std::vector<int64_t> Sent() {
    std::lock_guard lock(mu_);
    std::vector<int64_t> out;
    for (auto& l : links_) out.push_back(l->sent.load());
    return out;
  }

 private:
  struct Link {
    platform::TcpConn a, b;  // the dialler's side, the target's side
    std::atomic<int64_t> sent{0};
    std::thread up, down;
  };

  void Accept() {
    auto bg = base::Context::Background();
    while (true) {
      auto in = listener_.Accept(bg);
      if (!in) return;
      auto out = platform::DialTcp(bg, "", target_.first, target_.second, 0);
      if (!out) continue;
      auto link = std::make_unique<Link>();
      link->a = std::move(*in);
      link->b = std::move(*out);
      Link* l = link.get();
      std::lock_guard lock(mu_);
      links_.push_back(std::move(link));
      l->up = std::thread([l] { Pump(l->a, l->b, &l->sent); });
      l->down = std::thread([l] { Pump(l->b, l->a, nullptr); });
    }
  }
  static void Pump(platform::TcpConn& from, platform::TcpConn& to, std::atomic<int64_t>* count) {
    auto bg = base::Context::Background();
    BIO* in = BIO_new_socket(from.fd(), BIO_NOCLOSE);
    BIO* out = BIO_new_socket(to.fd(), BIO_NOCLOSE);
    char buf[16384];
    bool open = true;
    while (open && from.Wait(bg, platform::Ready::kRead, 0)) {
      const int n = BIO_read(in, buf, sizeof buf);
      if (n <= 0) {
        open = n < 0 && BIO_should_retry(in);
        continue;
      }
      if (count != nullptr) *count += n;
      for (int off = 0; open && off < n;) {
        open = static_cast<bool>(to.Wait(bg, platform::Ready::kWrite, 0));
        const int w = open ? BIO_write(out, buf + off, n - off) : -1;
        if (w > 0) {
          off += w;
        } else if (open) {
          open = BIO_should_retry(out);
        }
      }
    }
    to.Shutdown();
    BIO_free(in);
    BIO_free(out);
  }

  std::pair<std::string, uint16_t> target_;
  platform::TcpListener listener_;
  std::thread accepting_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Link>> links_;
};

// Requests take the four connections in turn, each once per round, whatever answers first.
TEST_F(EndpointTest, RequestsCycleThroughTheFourConnections) {
  auto handler = MakeHandler();
  auto bg = base::Context::Background();
  Relay relay(sender_->Addrs()[0]);
  base::Status served;
  std::thread serve(
      [&] { served = sender_->Serve(bg, receiver_->Fingerprint(), kTransferID, kToken, handler); });
  auto client = receiver_->Dial(bg, {relay.addr()}, sender_->Fingerprint());
  ASSERT_TRUE(client) << client.error().message();
  ASSERT_EQ(relay.Sent().size(), 4u);

  Request head;
  head.method = "HEAD";
  head.path = "/v1/transfers/" + std::string(kTransferID) + "/files/1/chunks/0";
  head.headers = {{"authorization", "Bearer " + std::string(kToken)}};
  std::vector<size_t> used;
  for (int i = 0; i < 8; ++i) {
    const std::vector<int64_t> before = relay.Sent();
    auto r = (*client)->Do(head);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    r->body->Close();
    const std::vector<int64_t> after = relay.Sent();
    // The request went out on the connection that carried the most; a late control frame may
    // still pass on another.
    size_t most = 0;
    for (size_t k = 1; k < after.size(); ++k) {
      if (after[k] - before[k] > after[most] - before[most]) most = k;
    }
    ASSERT_GT(after[most], before[most]) << "request " << i;
    used.push_back(most);
  }
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(used[i], used[j]) << i << " and " << j;
    EXPECT_EQ(used[i + 4], used[i]) << "round two repeats round one";
  }
  (*client)->Close();
  serve.join();
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace zuvi::landirect
