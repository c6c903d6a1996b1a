// Honest clients of zuvi-relay on slow links, with the relay's own HTTP at the sizes the device's
// client uses: the relay runs in a network namespace of its own, reached over a veth pair whose
// two directions tc's token bucket (tbf) shapes, and every client dials from the one address on
// the other side (as clients behind one NAT do).
//
//   zuvi_relay_slow_links_bench --relay=PATH/zuvi-relay SCENARIO [options]
//
//   item --up=KIB --mib=M      one item of M MiB sent over an uplink of KIB KiB/s: up to 2 MiB as
//                              one direct create, else in chunks of 1 MiB put 3 at once and
//                              committed; meanwhile another access key creates a small transfer
//                              every 2 s from the same address. Each refused or cut request is
//                              tried again (after its Retry-After) until the transfer expires.
//   chunk --down=KIB           a chunk of 1 MiB downloaded by its owner, --tries=3 times in a row
//   listing --down=KIB --mb=X  the owner's listing of about X MB read to its end
//   readers --rate=B --readers=N --mb=X --seconds=S
//                              N listings of about X MB read at once, each from an address with a
//                              downlink of its own of B bytes a second; the relay's resident size
//                              and threads sampled each second, and another key's small creates
//                              timed meanwhile
//   [--latency-ms=400]         the token bucket's queue, as latency at the rate
//   [--cc=cubic]               the relay's TCP congestion control (the system's when not given)
//   [--net=0]                  which of ten links (namespace, addresses), for runs side by side
//
// Prints what each request met and the figures; exits 1 when an item, chunk or listing did not
// arrive whole. Needs root (ip netns, tc); the namespace and the veth pair are removed at the end.
#include <csignal>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "bench/relay_process.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/owner_auth.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/seal_test_util.h"
#include "internal/relaycrypto/test_util.h"
#include "internal/relayserver/long_transfer_test_util.h"
#include "internal/relayserver/store.h"
#include "platform/process.h"
#include "platform/tcp.h"
#include "platform/unix_socket.h"

namespace zuvi {
namespace {

using Steady = std::chrono::steady_clock;

// The link of this run (--net=N, so that runs may go side by side): its namespace, its veth ends
// and its addresses.
int net = 0;
// The relay's TCP congestion control (its namespace's); empty: the system's.
std::string congestion;
std::string Netns() { return fmt::format("zrelayslow{}", net); }
std::string HostSide() { return fmt::format("zrslow{}h", net); }
std::string RelaySide() { return fmt::format("zrslow{}r", net); }
std::string Address(int host) { return fmt::format("10.{}.0.{}", 77 + net, host); }
std::string ClientAddress() { return Address(1); }
std::string RelayAddress() { return Address(2); }
// The address of reader i of the readers scenario, each with a link of its own.
std::string ReaderAddress(int64_t i) {
  return fmt::format("10.{}.{}.{}", 77 + net, 1 + i / 250, 1 + i % 250);
}
constexpr uint16_t kControlPort = 47801;
constexpr uint16_t kStoragePort = 47802;
constexpr int64_t kMiB = int64_t{1} << 20;

double SecondsSince(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

int64_t NowMs() { return base::RealClock().Now(); }

bool Run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) fmt::print(stderr, "failed ({}): {}\n", rc, command);
  return rc == 0;
}

// The veth pair into the relay's namespace and the token buckets on its two ends.
class Link {
 public:
  Link() {
    Down();
    ok_ = Run(fmt::format("ip netns add {}", Netns())) &&
          Run(fmt::format("ip link add {} type veth peer name {}", HostSide(), RelaySide())) &&
          Run(fmt::format("ip link set {} netns {}", RelaySide(), Netns())) &&
          Run(fmt::format("ip addr add {}/16 dev {}", ClientAddress(), HostSide())) &&
          Run(fmt::format("ip link set {} up", HostSide())) &&
          Run(fmt::format("ip netns exec {} ip addr add {}/16 dev {}", Netns(), RelayAddress(),
                          RelaySide())) &&
          Run(fmt::format("ip netns exec {} ip link set {} up", Netns(), RelaySide())) &&
          Run(fmt::format("ip netns exec {} ip link set lo up", Netns())) &&
          (congestion.empty() ||
           Run(fmt::format("ip netns exec {} sysctl -q -w net.ipv4.tcp_congestion_control={}",
                           Netns(), congestion)));
  }
  ~Link() { Down(); }
  bool ok() const { return ok_; }

  // Shapes what the clients send (up) and what the relay sends (down), in KiB/s; 0 leaves a
  // direction as it is.
  bool Shape(int64_t up_kib, int64_t down_kib, int64_t latency_ms) {
    const auto tbf = [&](int64_t kib) {
      return fmt::format("root tbf rate {}bps burst 4kb latency {}ms", kib * 1024, latency_ms);
    };
    bool ok = true;
    if (up_kib > 0)
      ok = ok && Run(fmt::format("tc qdisc replace dev {} {}", HostSide(), tbf(up_kib)));
    if (down_kib > 0) {
      ok = ok && Run(fmt::format("ip netns exec {} tc qdisc replace dev {} {}", Netns(),
                                 RelaySide(), tbf(down_kib)));
    }
    return ok;
  }

  // Gives readers readers' addresses, each a downlink of its own of rate_bps bytes a second
  // (htb classes with queues of their own: one reader's losses are not another's).
  bool ReaderLinks(int64_t readers, int64_t rate_bps) {
    const std::filesystem::path batch =
        std::filesystem::temp_directory_path() / fmt::format("zrslow{}.tc", net);
    {
      std::ofstream out(batch);
      out << fmt::format("qdisc replace dev {} root handle 1: htb default 2\n", RelaySide());
      out << fmt::format("class add dev {} parent 1: classid 1:1 htb rate 10gbit\n", RelaySide());
      out << fmt::format("class add dev {} parent 1:1 classid 1:2 htb rate 10gbit\n", RelaySide());
      for (int64_t i = 0; i < readers; ++i) {
        out << fmt::format(
            "class add dev {} parent 1:1 classid 1:{:x} htb rate {}bps ceil {}bps "
            "burst 4kb cburst 4kb\n",
            RelaySide(), 16 + i, rate_bps, rate_bps);
        out << fmt::format(
            "filter add dev {} parent 1: protocol ip prio 1 u32 match ip dst {}/32 flowid 1:{:x}\n",
            RelaySide(), ReaderAddress(i), 16 + i);
        // A queue of a few seconds of the link, as a slow link's own.
        out << fmt::format("qdisc add dev {} parent 1:{:x} bfifo limit {}\n", RelaySide(), 16 + i,
                           std::max<int64_t>(8192, rate_bps * 4));
      }
    }
    for (int64_t i = 0; i < readers; ++i) {
      if (!Run(fmt::format("ip addr add {}/16 dev {}", ReaderAddress(i), HostSide()))) return false;
    }
    return Run(fmt::format("ip netns exec {} tc -batch {}", Netns(), batch.string()));
  }

 private:
  static void Down() {
    (void)std::system(fmt::format("ip link del {} 2>/dev/null", HostSide()).c_str());
    (void)std::system(fmt::format("ip netns del {} 2>/dev/null", Netns()).c_str());
  }
  bool ok_ = false;
};

// zuvi-relay in the namespace, on fixed ports so that its origin stays across restarts.
class RelayProcess {
 public:
  RelayProcess(std::string binary, std::filesystem::path data)
      : binary_(std::move(binary)), data_(std::move(data)) {}
  ~RelayProcess() { Stop(); }

  bool Start() {
    platform::SpawnOptions o;
    o.argv = {"/usr/sbin/ip",
              "netns",
              "exec",
              Netns(),
              binary_,
              "--listen",
              fmt::format("{}:{}", RelayAddress(), kControlPort),
              "--storage-listen",
              fmt::format("{}:{}", RelayAddress(), kStoragePort),
              "--origin",
              Origin(),
              "--data",
              data_.string()};
    // The allocator's settings of this run, for comparisons.
    for (const char* name : {"PATH", "MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_"}) {
      if (const char* v = std::getenv(name)) o.env.push_back(fmt::format("{}={}", name, v));
    }
    std::string line;
    return bench::StartRelayProcess(o, &child_, &line);
  }
  void Stop() {
    if (!child_) return;
    (void)child_->Kill();
    (void)child_->Wait();
    child_.reset();
  }

  static std::string Origin() { return fmt::format("http://{}:{}", RelayAddress(), kControlPort); }
  const std::filesystem::path& data() const { return data_; }

  // VmRSS (bytes) and Threads of the relay's /proc status.
  std::pair<int64_t, int64_t> Usage() const {
    std::ifstream in(fmt::format("/proc/{}/status", child_ ? child_->pid() : 0));
    std::string line;
    int64_t rss = 0, threads = 0;
    while (std::getline(in, line)) {
      if (line.starts_with("VmRSS:")) rss = std::atoll(line.c_str() + 6) * 1024;
      if (line.starts_with("Threads:")) threads = std::atoll(line.c_str() + 8);
    }
    return {rss, threads};
  }

  // Where the relay's resident memory lies, from its smaps: thread stacks (anonymous mappings of
  // the stack's 8 MiB), the allocator's main heap, its other anonymous mappings (the threads'
  // heaps and the large blocks mapped on their own), and files (the program and its libraries).
  std::string Breakdown() const {
    std::ifstream in(fmt::format("/proc/{}/smaps", child_ ? child_->pid() : 0));
    std::string line, path;
    int64_t size_kb = 0, stacks = 0;
    std::map<std::string, int64_t> kb;
    while (std::getline(in, line)) {
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
          line.find('-') < line.find(' ')) {
        // "start-end perms offset dev inode [path]"
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode;
        fields >> range >> perms >> offset >> dev >> inode;
        path.clear();
        std::getline(fields >> std::ws, path);
        continue;
      }
      if (line.starts_with("Size:")) size_kb = std::atoll(line.c_str() + 5);
      if (!line.starts_with("Rss:")) continue;
      const int64_t rss = std::atoll(line.c_str() + 4);
      if (path.empty() && size_kb == 8192) {
        ++stacks;
        kb["stacks"] += rss;
      } else if (path == "[heap]") {
        kb["main heap"] += rss;
      } else if (path.empty()) {
        kb["other anonymous"] += rss;
      } else {
        kb["files"] += rss;
      }
    }
    return fmt::format(
        "{} thread stacks {} MiB, main heap {} MiB, thread heaps and large blocks "
        "{} MiB, files {} MiB",
        stacks, kb["stacks"] >> 10, kb["main heap"] >> 10, kb["other anonymous"] >> 10,
        kb["files"] >> 10);
  }

  bool AddKey(std::string_view key) const {
    auto conn =
        platform::UnixConn::Dial(base::Context::Background(), (data_ / "admin.sock").string());
    if (!conn) return false;
    const std::string line = fmt::format("{{\"op\":\"add_key\",\"key\":\"{}\"}}\n", key);
    if (!(*conn)->Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()))) {
      return false;
    }
    uint8_t buf[512];
    auto n = (*conn)->Read(buf);
    return n && std::string_view(reinterpret_cast<const char*>(buf), *n).find("\"ok\":true") !=
                    std::string_view::npos;
  }

 private:
  std::string binary_;
  std::filesystem::path data_;
  std::unique_ptr<platform::Process> child_;
};

std::shared_ptr<const relaycrypto::Signer> Device(uint8_t n) {
  return relaycrypto::IdentitySigner(relaycrypto::testing::TestIdentity(n));
}

// What came back for one request on a raw connection.
struct Answer {
  int status = 0;  // 0: the connection ended before an answer's head
  std::string head;
  uint64_t body_bytes = 0;
  bool whole = false;  // the body came to its end
  std::string body;    // kept when asked
  double seconds = 0;
  std::string Describe() const {
    if (status == 0) return "cut before an answer";
    std::string out = fmt::format("{}{}", status, whole ? "" : " (cut)");
    if (const size_t at = base::AsciiLower(head).find("retry-after:"); at != std::string::npos) {
      out += " retry-after" + head.substr(at + 12, head.find("\r\n", at) - at - 12);
    }
    return out;
  }
  int64_t RetryAfterS() const {
    const size_t at = base::AsciiLower(head).find("retry-after:");
    return at == std::string::npos ? 1 : std::max<int64_t>(1, std::atoll(head.c_str() + at + 12));
  }
};

// One HTTP/1.1 exchange on a new connection from the client address: the request's head and
// body sent (the link paces them), then its answer read to its end.
class Exchange {
 public:
  Exchange(uint16_t port, std::string head, std::span<const uint8_t> body = {}, bool keep = false,
           std::string from = ClientAddress())
      : port_(port), head_(std::move(head)), body_(body), keep_(keep), from_(std::move(from)) {}

  // Within parent (which a caller may end to give up on the answer).
  Answer Run(const base::Context& parent = base::Context::Background()) {
    const auto start = Steady::now();
    Answer a;
    auto [ctx, cancel] = base::WithTimeout(parent, 3'600'000);
    auto conn = platform::DialTcp(ctx, from_, RelayAddress(), port_, 0);
    if (!conn) {
      cancel();
      return a;
    }
    conn_ = std::move(*conn);
    bool sent = Send(ctx, head_);
    for (size_t at = 0; sent && at < body_.size(); at += 16384) {
      sent = conn_.Write(ctx, body_.subspan(at, std::min<size_t>(16384, body_.size() - at)))
                 .has_value();
    }
    ReadAnswer(ctx, a);
    cancel();
    a.seconds = SecondsSince(start);
    return a;
  }

 private:
  bool Send(const base::Context& ctx, std::string_view s) {
    return conn_.Write(ctx, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()))
        .has_value();
  }
  // At least one more byte into buf_; false at the connection's end.
  bool More(const base::Context& ctx) {
    uint8_t b[16384];
    auto n = conn_.Read(ctx, b);
    if (!n || *n == 0) return false;
    buf_.append(reinterpret_cast<const char*>(b), *n);
    return true;
  }
  std::optional<std::string> Line(const base::Context& ctx) {
    for (;;) {
      if (const size_t end = buf_.find("\r\n"); end != std::string::npos) {
        std::string line = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return line;
      }
      if (!More(ctx)) return std::nullopt;
    }
  }
  // Takes up to n body bytes from what came; false at the connection's end.
  bool Body(const base::Context& ctx, uint64_t n, Answer& a) {
    while (n > 0) {
      if (buf_.empty() && !More(ctx)) return false;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, buf_.size()));
      if (keep_) a.body.append(buf_, 0, take);
      buf_.erase(0, take);
      a.body_bytes += take;
      n -= take;
    }
    return true;
  }
  void ReadAnswer(const base::Context& ctx, Answer& a) {
    while (buf_.find("\r\n\r\n") == std::string::npos) {
      if (!More(ctx)) return;
    }
    const size_t end = buf_.find("\r\n\r\n");
    a.head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    a.status = std::atoi(a.head.c_str() + 9);
    const std::string lower = base::AsciiLower(a.head);
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        const std::optional<std::string> size = Line(ctx);
        if (!size) return;
        const uint64_t n = std::strtoull(size->c_str(), nullptr, 16);
        if (n == 0) {
          a.whole = Line(ctx).has_value();
          return;
        }
        if (!Body(ctx, n, a) || !Line(ctx)) return;
      }
    }
    const size_t at = lower.find("content-length:");
    const uint64_t length =
        at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    a.whole = Body(ctx, length, a);
  }

  const uint16_t port_;
  const std::string head_;
  const std::span<const uint8_t> body_;
  const bool keep_;
  const std::string from_;
  platform::TcpConn conn_;
  std::string buf_;
};

struct Bench {
  std::string relay;
  std::string scenario;
  int64_t up_kib = 0, down_kib = 0, latency_ms = 400;
  int64_t mib = 1, tries = 3, readers = 400, seconds = 60, rate = 1000;
  double mb = 2;
};

// The relay with its keys, an owner's mailbox and its sender, before the link is shaped.
class Setup {
 public:
  explicit Setup(const Bench& b)
      : dir_(std::filesystem::temp_directory_path() /
             fmt::format("zuvi-slow-links-{}", base::RandomHex(4))),
        relay_(b.relay, dir_ / "data") {}
  ~Setup() {
    relay_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool Up(double listing_mb) {
    if (!link_.ok() || !relay_.Start()) return false;
    for (const char* key : {"bench-owner", "bench-neighbour"}) {
      if (!relay_.AddKey(key)) return false;
    }
    token_ = relaycrypto::NewDeliveryToken().value();
    // The owner's mailbox, and the neighbour's own (opened by its key).
    for (const auto& [owner, key] :
         {std::pair(owner_.get(), "bench-owner"), std::pair(neighbour_.get(), "bench-neighbour")}) {
      const Answer registered =
          Exchange(kControlPort,
                   OwnerHead(*owner, key, "PUT",
                             MailboxPath(*owner) + "/senders/" + relaycrypto::TokenHash(token_)))
              .Run();
      if (registered.status != 200 && registered.status != 204) {
        fmt::print(stderr, "the sender's registration: {}\n", registered.Describe());
        return false;
      }
    }
    mailbox_ = relaycrypto::DeriveMailboxID(RelayProcess::Origin(), owner_->Public()).value();
    return listing_mb <= 0 || FillListing(listing_mb);
  }

  static std::string MailboxPath(const relaycrypto::Signer& owner) {
    return "/v1/relay/mailboxes/" +
           relaycrypto::DeriveMailboxID(RelayProcess::Origin(), owner.Public()).value();
  }
  std::string MailboxPath() const { return MailboxPath(*owner_); }
  std::string NeighbourPath() const { return MailboxPath(*neighbour_); }

  // The head of a request of owner's to path, signed, with key; no body.
  std::string OwnerHead(std::string_view method, const std::string& path,
                        std::string_view extra = "") const {
    return OwnerHead(*owner_, "bench-owner", method, path, extra);
  }
  static std::string OwnerHead(const relaycrypto::Signer& owner, std::string_view key,
                               std::string_view method, const std::string& path,
                               std::string_view extra = "") {
    const relaycrypto::OwnerAuth auth =
        relaycrypto::SignOwnerAuth(&owner, RelayProcess::Origin(), method, path, {}, NowMs())
            .value();
    return fmt::format(
        "{} {} HTTP/1.1\r\nHost: {}\r\nX-Zuvi-Relay-Key: {}\r\nX-Zuvi-PubKey: {}\r\n"
        "X-Zuvi-Timestamp: {}\r\nX-Zuvi-Nonce: {}\r\nX-Zuvi-Sig: {}\r\n{}Connection: close\r\n\r\n",
        method, path, RelayAddress(), key, auth.public_key, auth.timestamp, auth.nonce,
        auth.signature, extra);
  }
  // The head of a request of the sender's (its bearer token) with key and a body.
  std::string SenderHead(std::string_view method, const std::string& path, std::string_view key,
                         std::string_view type, size_t length) const {
    return fmt::format(
        "{} {} HTTP/1.1\r\nHost: {}\r\nX-Zuvi-Relay-Key: {}\r\nAuthorization: Bearer {}\r\n"
        "Content-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        method, path, RelayAddress(), key, token_, type, length);
  }

  // An item of bytes for the owner (or for the neighbour's mailbox).
  relaycrypto::testing::Sealed Seal(int64_t bytes, int64_t chunk_size, int n,
                                    bool for_neighbour = false) const {
    relaycrypto::Bytes plain(static_cast<size_t>(bytes));
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 131 + n);
    char tid[33];
    std::snprintf(tid, sizeof tid, "%032x", 0x5100 + n);
    return relaycrypto::testing::SealFor(*sender_, for_neighbour ? *neighbour_ : *owner_,
                                         RelayProcess::Origin(), tid, plain, NowMs(), chunk_size);
  }

  Link& link() { return link_; }
  RelayProcess& relay() { return relay_; }
  const std::string& mailbox() const { return mailbox_; }
  const std::string& token() const { return token_; }

 private:
  // Transfers of the longest envelopes (about 190 KB of listing each) up to about mb MB, written
  // into the store while the relay is stopped (a key's quota would stop them at eight).
  bool FillListing(double mb) {
    relay_.Stop();
    {
      auto store = relay::OpenSqliteStore(relay_.data() / "relay.db");
      if (!store) return false;
      const int count = static_cast<int>(mb * 1e6 / 190e3) + 1;
      for (int i = 0; i < count; ++i) {
        char tid[33];
        std::snprintf(tid, sizeof tid, "%032x", 0x1000 + i);
        const relaycrypto::Envelope env = relay::testing::LongestEnvelope(
            sender_->DeviceID(), owner_->DeviceID(), tid, NowMs(), 3'600'000);
        const relay::TransferRecord t = relay::testing::PresignedRecord(env, mailbox_, token_);
        if (!(*store)->CreateTransfer(base::Context::Background(), t)) return false;
      }
    }
    return relay_.Start();
  }

  std::filesystem::path dir_;
  Link link_;
  RelayProcess relay_;
  std::shared_ptr<const relaycrypto::Signer> owner_ = Device(1), sender_ = Device(2),
                                             neighbour_ = Device(3);
  std::string mailbox_, token_;
};

// Another access key's small creates from the same address, one every 2 s, until stopped.
class Neighbour {
 public:
  explicit Neighbour(Setup& s) : s_(s) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Neighbour() {
    stop_ = true;
    thread_.join();
  }
  void Print() const {
    std::string refusals;
    for (const auto& [what, n] : refusals_) refusals += fmt::format("; {} {}", n, what);
    std::vector<double> ms = ms_;
    std::sort(ms.begin(), ms.end());
    fmt::print(
        "another key on the same address: {} of {} small creates served{} (median {:.1f} ms)\n",
        served_, served_ + refused_, refusals, ms.empty() ? 0.0 : ms[ms.size() / 2]);
  }

 private:
  void Run() {
    for (int n = 0; !stop_; ++n) {
      const auto next = Steady::now() + std::chrono::seconds(2);
      const relaycrypto::testing::Sealed sealed = s_.Seal(64, 0, 1000 + n, true);
      const relaycrypto::Bytes frame =
          relaycrypto::EncodeSingleFrame(sealed.chunks[0], sealed.envelope).value();
      const Answer a =
          Exchange(kControlPort,
                   s_.SenderHead("POST", s_.NeighbourPath() + "/transfers", "bench-neighbour",
                                 "application/vnd.zuvi.relay-inline-v1", frame.size()),
                   frame)
              .Run();
      ms_.push_back(a.seconds * 1e3);
      if (a.status == 200 || a.status == 201) {
        ++served_;
      } else {
        ++refused_;
        ++refusals_[a.status == 0 ? "cut" : std::to_string(a.status)];
      }
      while (!stop_ && Steady::now() < next)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Setup& s_;
  std::atomic<bool> stop_{false};
  int served_ = 0, refused_ = 0;
  std::map<std::string, int> refusals_;
  std::vector<double> ms_;
  std::thread thread_;
};

// Sends one request until it is answered 2xx or the deadline passes, after each refusal's
// Retry-After; prints each try. Whether it got through.
bool UntilServed(const std::string& name, const std::function<Answer()>& send, int64_t until_ms) {
  for (int attempt = 1;; ++attempt) {
    const Answer a = send();
    fmt::print("  {} try {}: {} after {:.1f} s\n", name, attempt, a.Describe(), a.seconds);
    if (a.status >= 200 && a.status < 300 && a.whole) return true;
    if (NowMs() + a.RetryAfterS() * 1000 > until_ms) return false;
    std::this_thread::sleep_for(std::chrono::seconds(a.RetryAfterS()));
  }
}

bool Item(const Bench& b, Setup& s) {
  const int64_t bytes = b.mib * kMiB;
  const bool single = bytes <= 2 * kMiB;
  const relaycrypto::testing::Sealed sealed = s.Seal(bytes, single ? 0 : kMiB, 1);
  const int64_t until = sealed.envelope.expires_ms;
  Neighbour neighbour(s);
  const auto start = Steady::now();
  bool ok = false;
  if (single) {
    const relaycrypto::Bytes frame =
        relaycrypto::EncodeSingleFrame(sealed.chunks[0], sealed.envelope).value();
    const std::string head = s.SenderHead("POST", s.MailboxPath() + "/transfers", "bench-owner",
                                          "application/vnd.zuvi.relay-direct-v1", frame.size());
    ok = UntilServed(
        "direct create", [&] { return Exchange(kControlPort, head, frame).Run(); }, until);
  } else {
    const std::string env = relaycrypto::EncodeEnvelope(sealed.envelope);
    const Answer created =
        Exchange(kControlPort,
                 s.SenderHead("POST", s.MailboxPath() + "/transfers", "bench-owner",
                              "application/json", env.size()),
                 std::span(reinterpret_cast<const uint8_t*>(env.data()), env.size()), true)
            .Run();
    auto answer = base::json::Parse(created.body);
    const base::json::Value* grants = answer ? answer->Find("upload_urls") : nullptr;
    if (created.status != 201 && created.status != 200) {
      fmt::print("the create failed: {}\n", created.Describe());
      return false;
    }
    std::map<int64_t, std::string> urls;
    for (const base::json::Value& g :
         grants ? grants->items() : std::span<const base::json::Value>()) {
      urls[g.Find("index")->ToInt64().value()] = g.Find("url")->string_value();
    }
    std::atomic<int64_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
      workers.emplace_back([&] {
        for (int64_t i = next++; i < static_cast<int64_t>(sealed.chunks.size()); i = next++) {
          const std::string& url = urls[i];
          const std::string target = url.substr(url.find('/', url.find("://") + 3));
          const auto& chunk = sealed.chunks[static_cast<size_t>(i)];
          const std::string head = fmt::format(
              "PUT {} HTTP/1.1\r\nHost: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
              target, RelayAddress(), chunk.size());
          const bool put = UntilServed(
              fmt::format("chunk {} put", i),
              [&] { return Exchange(kStoragePort, head, chunk).Run(); }, until);
          const std::string commit =
              s.SenderHead("POST",
                           fmt::format("{}/transfers/{}/chunks/{}/commit", s.MailboxPath(),
                                       sealed.envelope.transfer_id, i),
                           "bench-owner", "application/json", 0);
          const bool committed =
              put && UntilServed(
                         fmt::format("chunk {} commit", i),
                         [&] { return Exchange(kControlPort, commit).Run(); }, until);
          if (!committed) ++failed;
        }
      });
    }
    for (auto& w : workers) w.join();
    ok = failed == 0;
  }
  fmt::print("item of {} MiB over {} KiB/s up: {} after {:.1f} s\n", b.mib, b.up_kib,
             ok ? "delivered" : "NOT delivered", SecondsSince(start));
  neighbour.Print();
  return ok;
}

bool Chunk(const Bench& b, Setup& s) {
  const relaycrypto::testing::Sealed sealed = s.Seal(kMiB, 0, 2);
  const relaycrypto::Bytes frame =
      relaycrypto::EncodeSingleFrame(sealed.chunks[0], sealed.envelope).value();
  const Answer created =
      Exchange(kControlPort,
               s.SenderHead("POST", s.MailboxPath() + "/transfers", "bench-owner",
                            "application/vnd.zuvi.relay-direct-v1", frame.size()),
               frame, true)
          .Run();
  if (created.status != 201 || created.body.find("\"direct\"") == std::string::npos) {
    fmt::print("the chunk's create failed: {} {}\n", created.Describe(), created.body);
    return false;
  }
  if (!s.link().Shape(0, b.down_kib, b.latency_ms)) return false;
  const std::string path =
      s.MailboxPath() + "/transfers/" + sealed.envelope.transfer_id + "/chunks/0";
  int whole = 0;
  for (int64_t i = 0; i < b.tries; ++i) {
    const Answer a =
        Exchange(kControlPort, s.OwnerHead("GET", path, "Accept: application/octet-stream\r\n"))
            .Run();
    const bool got = a.status == 200 && a.whole && a.body_bytes == sealed.chunks[0].size();
    whole += got ? 1 : 0;
    fmt::print("  download {}: {}, {} bytes in {:.1f} s\n", i + 1, a.Describe(), a.body_bytes,
               a.seconds);
  }
  fmt::print("chunk of 1 MiB over {} KiB/s down: {} of {} whole\n", b.down_kib, whole, b.tries);
  return whole == b.tries;
}

std::string ListingPath(const Setup& s) { return s.MailboxPath() + "/transfers"; }

bool Listing(const Bench& b, Setup& s) {
  if (!s.link().Shape(0, b.down_kib, b.latency_ms)) return false;
  const Answer a = Exchange(kControlPort, s.OwnerHead("GET", ListingPath(s)), {}, true).Run();
  const bool got = a.status == 200 && a.whole && a.body.ends_with("]}");
  fmt::print("listing of {:.1f} MB over {} KiB/s down: {}, {} bytes in {:.1f} s\n",
             static_cast<double>(a.body_bytes) / 1e6, b.down_kib, got ? "whole" : a.Describe(),
             a.body_bytes, a.seconds);
  return got;
}

bool Readers(const Bench& b, Setup& s) {
  const auto [rss0, threads0] = s.relay().Usage();
  if (!s.link().ReaderLinks(b.readers, b.rate)) return false;
  Neighbour neighbour(s);
  std::atomic<int> whole{0}, cut{0};
  std::vector<std::thread> readers;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Signed heads made first: a signature takes a moment.
  std::vector<std::string> heads;
  for (int64_t i = 0; i < b.readers; ++i) heads.push_back(s.OwnerHead("GET", ListingPath(s)));
  for (int64_t i = 0; i < b.readers; ++i) {
    readers.emplace_back([&, i] {
      const Answer a =
          Exchange(kControlPort, heads[static_cast<size_t>(i)], {}, false, ReaderAddress(i))
              .Run(ctx);
      ++((a.status == 200 && a.whole) ? whole : cut);
    });
  }
  int64_t peak_rss = 0, peak_threads = 0;
  for (int64_t t = 0; t < b.seconds; ++t) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [rss, threads] = s.relay().Usage();
    peak_rss = std::max(peak_rss, rss);
    peak_threads = std::max(peak_threads, threads);
    if (t % 10 == 9) {
      fmt::print("  {:>3} s: {} MiB resident, {} threads ({}); listings whole {}, cut {}\n", t + 1,
                 rss >> 20, threads, s.relay().Breakdown(), whole.load(), cut.load());
    }
  }
  fmt::print(
      "{} readers of a {:.1f} MB listing, each on a downlink of {} B/s: the relay at {} MiB "
      "resident before, {} MiB at most ({} threads at most, {} before) over {} s; whole {}, cut {} "
      "by then\n",
      b.readers, b.mb, b.rate, rss0 >> 20, peak_rss >> 20, peak_threads, threads0, b.seconds,
      whole.load(), cut.load());
  neighbour.Print();
  cancel();
  for (auto& r : readers) r.join();
  return true;
}

std::optional<Bench> Parse(int argc, char** argv) {
  Bench b;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (!a.starts_with(name) || a.size() <= name.size() || a[name.size()] != '=') {
        return std::nullopt;
      }
      return a.substr(name.size() + 1);
    };
    const auto number = [](std::string_view v) { return std::atoll(std::string(v).c_str()); };
    if (auto v = value("--cc")) {
      congestion = *v;
    } else if (auto v = value("--net")) {
      net = static_cast<int>(number(*v));
    } else if (auto v = value("--relay")) {
      b.relay = *v;
    } else if (auto v = value("--up")) {
      b.up_kib = number(*v);
    } else if (auto v = value("--down")) {
      b.down_kib = number(*v);
    } else if (auto v = value("--latency-ms")) {
      b.latency_ms = number(*v);
    } else if (auto v = value("--mib")) {
      b.mib = number(*v);
    } else if (auto v = value("--tries")) {
      b.tries = number(*v);
    } else if (auto v = value("--rate")) {
      b.rate = number(*v);
    } else if (auto v = value("--readers")) {
      b.readers = number(*v);
    } else if (auto v = value("--seconds")) {
      b.seconds = number(*v);
    } else if (auto v = value("--mb")) {
      b.mb = std::atof(std::string(*v).c_str());
    } else if (!a.starts_with("--") && b.scenario.empty()) {
      b.scenario = a;
    } else {
      fmt::print(stderr, "unknown argument {}\n", a);
      return std::nullopt;
    }
  }
  if (b.relay.empty() || b.scenario.empty()) return std::nullopt;
  return b;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) {
  using namespace zuvi;
  const std::optional<Bench> b = Parse(argc, argv);
  if (!b) {
    fmt::print(stderr,
               "usage: zuvi_relay_slow_links_bench --relay=PATH item|chunk|listing|readers "
               "[--up=KIB] [--down=KIB] [--mib=M] [--mb=X] [--readers=N] [--seconds=S]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Setup s(*b);
  const bool listing = b->scenario == "listing" || b->scenario == "readers";
  if (!s.Up(listing ? b->mb : 0)) {
    fmt::print(stderr, "the relay or its link did not come up\n");
    return 1;
  }
  bool ok = false;
  if (b->scenario == "item") {
    ok = s.link().Shape(b->up_kib, 0, b->latency_ms) && Item(*b, s);
  } else if (b->scenario == "chunk") {
    ok = Chunk(*b, s);
  } else if (b->scenario == "listing") {
    ok = Listing(*b, s);
  } else if (b->scenario == "readers") {
    ok = Readers(*b, s);
  } else {
    fmt::print(stderr, "unknown scenario {}\n", b->scenario);
    return 2;
  }
  return ok ? 0 : 1;
}
