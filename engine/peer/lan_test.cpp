// Two engines with fake peer plugins whose LAN bridges carry control messages in-process, and
// real LAN-direct endpoints meeting on 127.0.0.1: offers, answers, pulls, commits and fallbacks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/random.h"
#include "engine/content/content_io.h"
#include "engine/content/content_test_util.h"
#include "engine/directory_test_util.h"
#include "engine/engine_test_util.h"
#include "engine/lan/lan_direct.h"
#include "engine/peer/lan_coordinator.h"
#include "engine/peer/peer_test_util.h"
#include "internal/landirect/endpoint.h"
#include "internal/landirect/stage.h"
#include "internal/landirect/testing.h"

namespace zuvi::engine::peer {
namespace {

using testing::PeerEngine;

// Carries control messages to the other engine's bridge; records what it sent.
class FakeLanBridge final : public LanBridge {
 public:
  std::pair<std::string, bool> LANDirectSession(std::string_view peer) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      hook = on_query;
    }
    if (hook) hook();
    std::lock_guard lock(mu);
    auto it = sessions.find(std::string(peer));
    return it != sessions.end() ? it->second : std::pair<std::string, bool>{"", false};
  }
  base::Context LANDirectSessionDone(std::string_view, std::string_view session) override {
    std::lock_guard lock(mu);
    auto it = done.find(std::string(session));
    if (it == done.end()) {
      it = done.emplace(std::string(session), base::WithCancel(base::Context::Background())).first;
    }
    return it->second.first;
  }
  base::Status SendLANDirectControl(const base::Context& ctx, std::string_view peer,
                                    std::string_view session,
                                    const wire::LANControl& msg) override {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    FakeLanBridge* to = nullptr;
    wire::LANControl m = msg;
    std::function<bool(wire::LANControl&)> hook;
    {
      std::lock_guard lock(mu);
      auto it = sessions.find(std::string(peer));
      if (it == sessions.end() || it->second.first != session) return base::Err("no session");
      sent.push_back(msg);
      hook = rewrite;
      to = remote;
    }
    cv.notify_all();
    if (hook && !hook(m)) return {};
    if (to) to->Deliver(self, m);
    return {};
  }
  void SetLANDirectHandler(Handler h) override {
    std::lock_guard lock(mu);
    handler = std::move(h);
  }

  void Deliver(const std::string& from, const wire::LANControl& msg) {
    Handler h;
    std::string session;
    {
      std::lock_guard lock(mu);
      h = handler;
      session = sessions[from].first;
    }
    if (h) h(from, session, msg);
  }
  void EndSession(const std::string& session) {
    (void)LANDirectSessionDone("", session);
    std::lock_guard lock(mu);
    done.at(session).second();
  }
  std::vector<wire::LANControl> Sent() {
    std::lock_guard lock(mu);
    return sent;
  }
  std::vector<std::string> SentTypes() {
    std::vector<std::string> out;
    for (const auto& m : Sent()) out.push_back(m.t);
    return out;
  }
  // Waits until a message of type t was sent.
  wire::LANControl AwaitSent(std::string_view t) {
    std::unique_lock lock(mu);
    const wire::LANControl* found = nullptr;
    cv.wait(lock, [&] {
      for (const auto& m : sent) {
        if (m.t == t) found = &m;
      }
      return found != nullptr;
    });
    return *found;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::string self;
  FakeLanBridge* remote = nullptr;
  std::map<std::string, std::pair<std::string, bool>> sessions;  // peer to (session, supported)
  std::map<std::string, std::pair<base::Context, base::CancelFunc>> done;
  std::vector<wire::LANControl> sent;
  // Sees (and may change) each message in transit; false drops it.
  std::function<bool(wire::LANControl&)> rewrite;
  // Runs on every session query before its answer is looked up (the sender asks at each file
  // open and progress report, the receiver before publishing and at each step of the commit).
  std::function<void()> on_query;
  Handler handler;
};

// A published file the receiving host adopts as it lies.
class DiskFile final : public PersistentFileSource {
 public:
  explicit DiskFile(std::string path) : path_(std::move(path)) {}
  base::Result<OpenedFile> Open(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(base::File f, base::File::Open(path_, base::OpenMode::kRead));
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, f.Stat());
    return OpenedFile{std::make_unique<Stream>(std::move(f)),
                      FileMeta{info.size, std::to_string(info.mtime_ns)}};
  }
  std::string PersistentRef() const override { return "disk:" + path_; }

 private:
  class Stream final : public ReadCloser {
   public:
    explicit Stream(base::File f) : f_(std::move(f)) {}
    base::Result<size_t> Read(std::span<uint8_t> buf) override { return f_.Read(buf); }
    base::Status Close() override { return f_.Close(); }

   private:
    base::File f_;
  };
  std::string path_;
};

std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 12));
  return s;
}

class LanDirectTest : public ::testing::Test {
 public:
  void SetUp() override {
    landirect::SetInterfaceSource([] {
      return std::vector<landirect::InterfaceRecord>{{"lo", {"127.0.0.1/8"}}};
    });
    landirect::testing::AllowLoopbackForTesting(true);
    landing_ = dir_.Sub("landing");
    ASSERT_TRUE(base::MkdirAll(landing_, 0700));
    a_bridge_->self = "a";
    b_bridge_->self = "b";
    a_.configure = [this](PeerBackendConfig& c) { c.lan = a_bridge_; };
    b_.configure = [this](PeerBackendConfig& c) { c.lan = b_bridge_; };
    b_.options = [this](Options& o) {
      o.lan_direct_destination = [this]() -> base::Result<LanDirectDestination> {
        return destination_();
      };
    };
    destination_ = [this]() -> base::Result<LanDirectDestination> {
      LanDirectDestination d;
      d.directory = landing_;
      d.adopt = [](const std::string& path,
                   bool) -> base::Result<std::shared_ptr<PersistentFileSource>> {
        return std::make_shared<DiskFile>(path);
      };
      return d;
    };
    ASSERT_TRUE(a_.Open(ctx_, clock_, dir_.Sub("a")));
    ASSERT_TRUE(b_.Open(ctx_, clock_, dir_.Sub("b")));
    testing::Pair(a_, b_);
    a_bridge_->self = a_.self();
    b_bridge_->self = b_.self();
    a_bridge_->remote = b_bridge_.get();
    b_bridge_->remote = a_bridge_.get();
    a_bridge_->sessions[b_.self()] = {"sess-a", true};
    b_bridge_->sessions[a_.self()] = {"sess-b", true};
  }
  void TearDown() override {
    a_.Close(ctx_);
    b_.Close(ctx_);
    landirect::SetInterfaceSource(nullptr);
    landirect::testing::AllowLoopbackForTesting(false);
  }

  LanCoordinator& Lan(PeerEngine& e) {
    auto* c = dynamic_cast<LanCoordinator*>(e.backend->LanDirect());
    EXPECT_NE(c, nullptr);
    return *c;
  }
  // Commits a file too large for the session path, sent explicitly to b.
  SubmissionResult SendFile(std::string_view request_id, const std::string& name,
                            const std::string& data) {
    base::BytesReader reader(data);
    ContentInput in;
    in.files.push_back(
        {name, "application/octet-stream", static_cast<int64_t>(data.size()), &reader, {}});
    auto h = a_.engine->ImportContent(ctx_, in);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    CommitRequest req;
    req.request_id = std::string(request_id);
    req.lease_id = h ? h->lease_id : "";
    req.device_ids = std::vector<std::string>{b_.self()};
    SubmissionResult result;
    EXPECT_TRUE(a_.engine->CommitContent(ctx_, req, &result));
    return result;
  }
  // Waits for both sides' transfers.
  void Settle() {
    Lan(a_).WaitIdle();
    Lan(b_).WaitIdle();
  }
  Operation Op(const SubmissionResult& r) {
    auto op = a_.engine->GetOperation(ctx_, r.operation_id);
    EXPECT_TRUE(op) << r.operation_id;
    return op ? *op : Operation{};
  }
  // The error of the submission's one target, which must have failed.
  Error FailedTargetError(const SubmissionResult& r) {
    Operation op = Op(r);
    EXPECT_EQ(op.targets.size(), 1u);
    if (op.targets.size() != 1) return {};
    EXPECT_EQ(op.targets[0].state, "failed");
    EXPECT_TRUE(op.targets[0].error);
    return op.targets[0].error.value_or(Error{});
  }
  std::vector<HistoryItem> HistoryOfB() {
    auto page = b_.engine->ListHistory(ctx_, {});
    EXPECT_TRUE(page);
    return page ? page->items : std::vector<HistoryItem>{};
  }
  // The receive operations b tracked.
  std::vector<Operation> ReceivesOfB() {
    std::vector<Operation> out;
    auto ops = b_.engine->ListOperations(ctx_);
    EXPECT_TRUE(ops);
    for (const Operation& op : ops.value_or(std::vector<Operation>{})) {
      if (op.receive) out.push_back(op);
    }
    return out;
  }

  engine::testing::TempDir dir_;
  std::string landing_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  std::shared_ptr<FakeLanBridge> a_bridge_ = std::make_shared<FakeLanBridge>();
  std::shared_ptr<FakeLanBridge> b_bridge_ = std::make_shared<FakeLanBridge>();
  std::function<base::Result<LanDirectDestination>()> destination_;
  PeerEngine a_;
  PeerEngine b_;
};

TEST_F(LanDirectTest, LargeFileIsOfferedPulledAndCommittedOnce) {
  const std::string data = Bytes(3 << 20, 'x');  // over the 1 MiB cross-network limit
  SubmissionResult sent = SendFile("r-1", "video.bin", data);
  ASSERT_EQ(sent.sync_disposition, "queued");
  Settle();

  Operation op = Op(sent);
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].target_id, b_.self());
  EXPECT_EQ(op.targets[0].state, "sent");
  EXPECT_EQ(op.targets[0].receipt_stage, "remote_received");
  EXPECT_EQ(op.targets[0].transport_route, "lan_direct");
  EXPECT_TRUE(a_.plugin->Sends().empty()) << "nothing went over the peer session";

  auto file = base::ReadFile(landing_ + "/video.bin", 64 << 20);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, data);
  auto items = HistoryOfB();
  ASSERT_EQ(items.size(), 1u);
  auto receives = ReceivesOfB();
  ASSERT_EQ(receives.size(), 1u);
  EXPECT_EQ(receives[0].receive->state, "committed");
  EXPECT_EQ(receives[0].receive->transport_route, "lan_direct");
  EXPECT_EQ(receives[0].receive->peer_id, a_.self());

  // The same offer again: the receiver already has it and says so without a pull.
  const wire::LANControl offer = a_bridge_->AwaitSent("lan_offer");
  EXPECT_EQ(offer.root_name, "video.bin");
  EXPECT_FALSE(offer.is_dir);
  EXPECT_EQ(offer.total_bytes, static_cast<int64_t>(data.size()));
  b_bridge_->Deliver(a_.self(), offer);
  Settle();
  EXPECT_EQ(b_bridge_->SentTypes().back(), "lan_complete");
  EXPECT_EQ(b_bridge_->Sent().back().status, "received");
  EXPECT_EQ(HistoryOfB().size(), 1u);
  EXPECT_EQ(ReceivesOfB().size(), 1u);
}

TEST_F(LanDirectTest, ReceiverThatCannotDialAsksForReverseConnections) {
  // The sender's addresses reach nobody, so the receiver's dial fails.
  a_bridge_->rewrite = [](wire::LANControl& m) {
    if (m.t == "lan_offer") m.sender_addrs = {"127.0.0.1:1"};
    return true;
  };
  const std::string data = Bytes(5 << 20, 'r');
  SubmissionResult sent = SendFile("r-1", "disk.img", data);
  ASSERT_EQ(sent.sync_disposition, "queued");
  Settle();
  Operation op = Op(sent);
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "sent");
  const auto types = b_bridge_->SentTypes();
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0], "lan_accept");
  EXPECT_EQ(types[1], "lan_dial_fallback");
  EXPECT_EQ(types[2], "lan_complete");
  auto file = base::ReadFile(landing_ + "/disk.img", 64 << 20);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, data);
  EXPECT_EQ(HistoryOfB().size(), 1u);
}

// The sender dials back at most twice. Here a forged request (counted as the sender's second)
// replaces its reverse connections midway, so the receiver's pull fails and its second attempt
// asks again. That third request reaches the sender only once the second attempt is pulling; the
// sender ignores it, and the pull ends whole over the connections it has.
TEST_F(LanDirectTest, SenderDialsBackAtMostTwice) {
  a_bridge_->rewrite = [](wire::LANControl& m) {
    if (m.t == "lan_offer") m.sender_addrs = {"127.0.0.1:1"};
    return true;
  };
  std::mutex mu;
  int asked = 0;
  bool forged = false;
  std::optional<wire::LANControl> held;  // the receiver's second request, delivered late
  bool released = false;
  b_bridge_->rewrite = [&](wire::LANControl& m) {
    if (m.t != "lan_dial_fallback") return true;
    std::lock_guard lock(mu);
    if (++asked < 2) return true;
    held = m;
    return false;
  };
  a_bridge_->on_query = [&] {
    std::optional<wire::LANControl> deliver;
    {
      std::lock_guard lock(mu);
      if (asked == 0 || released) return;
      if (!forged) {
        forged = true;
        wire::LANControl again;
        again.t = "lan_dial_fallback";
        for (const wire::LANControl& m : b_bridge_->Sent()) {
          if (m.t == "lan_dial_fallback") again.transfer_id = m.transfer_id;
        }
        deliver = again;
      } else if (held) {
        released = true;
        deliver = held;
      }
    }
    if (deliver) a_bridge_->Deliver(b_.self(), *deliver);
  };
  const std::string data = Bytes(6 * landirect::kChunkSize, 'f');
  SubmissionResult sent = SendFile("r-1", "twice.img", data);
  ASSERT_EQ(sent.sync_disposition, "queued");
  (void)b_bridge_->AwaitSent("lan_accept");
  Settle();
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(forged);
    ASSERT_TRUE(released);
  }
  EXPECT_EQ(b_bridge_->SentTypes(),
            (std::vector<std::string>{"lan_accept", "lan_dial_fallback", "lan_dial_fallback",
                                      "lan_complete"}));
  EXPECT_EQ(Op(sent).targets.at(0).state, "sent");
  auto file = base::ReadFile(landing_ + "/twice.img", 64 << 20);
  ASSERT_TRUE(file);
  EXPECT_TRUE(*file == data);
  EXPECT_EQ(HistoryOfB().size(), 1u);
}

// A transfer stopped while its files are being served ends as cancelled and tells the receiver,
// whose pull publishes nothing.
TEST_F(LanDirectTest, TransferStoppedWhileServingTellsTheReceiver) {
  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool cancelled = false;
  a_bridge_->on_query = [&] {
    bool accepted = false;
    for (const std::string& t : b_bridge_->SentTypes()) accepted |= t == "lan_accept";
    if (!accepted) return;
    std::unique_lock lock(mu);
    serving = true;
    cv.notify_all();
    cv.wait(lock, [&] { return cancelled; });
  };
  SubmissionResult sent = SendFile("r-1", "stop.bin", Bytes(8 * landirect::kChunkSize, 'k'));
  ASSERT_EQ(sent.sync_disposition, "queued");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return serving; });
  }
  Lan(a_).Stop();
  {
    std::lock_guard lock(mu);
    cancelled = true;
  }
  cv.notify_all();
  const wire::LANControl cancel = a_bridge_->AwaitSent("lan_cancel");
  EXPECT_EQ(cancel.reason, "user_cancelled");
  Settle();

  EXPECT_EQ(FailedTargetError(sent).code, "cancelled");
  auto receives = ReceivesOfB();
  ASSERT_EQ(receives.size(), 1u);
  EXPECT_EQ(receives[0].receive->state, "failed");
  EXPECT_TRUE(HistoryOfB().empty());
  EXPECT_FALSE(base::Lstat(landing_ + "/stop.bin"));
  EXPECT_EQ(Lan(a_).Active(), 0u);
  EXPECT_EQ(Lan(b_).Active(), 0u);
}

// A transfer cut midway (the receiver's session ends once some chunks are verified) keeps its
// stage and a checkpoint; sent again over the new session, the pull takes up that stage and its
// verified chunks instead of starting over, and the file arrives whole, once.
TEST_F(LanDirectTest, CutTransferResumesFromItsCheckpointOverTheNextSession) {
  const std::string data = Bytes(8 * landirect::kChunkSize, 'c');
  const std::string resume_dir = dir_.Sub("b") + "/lan-resume";
  std::mutex mu;
  bool cut = false;
  a_bridge_->on_query = [&] {
    {
      std::lock_guard lock(mu);
      if (cut) return;
      // Once the first wave of chunks is verified, while the second is being asked for.
      auto ops = b_.engine->ListOperations(ctx_);
      bool far_enough = false;
      for (const Operation& op : ops.value_or(std::vector<Operation>{})) {
        far_enough |=
            op.receive && op.receive->progress.bytes_received >= 4 * landirect::kChunkSize;
      }
      if (!far_enough) return;
      cut = true;
    }
    b_bridge_->EndSession("sess-b");
  };
  SubmissionResult first = SendFile("r-1", "movie.mkv", data);
  ASSERT_EQ(first.sync_disposition, "queued");
  Settle();
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(cut) << "the transfer ended before it could be cut";
  }
  EXPECT_NE(Op(first).targets.at(0).state, "sent");
  EXPECT_TRUE(HistoryOfB().empty());
  EXPECT_FALSE(base::Lstat(landing_ + "/movie.mkv")) << "nothing is published from a cut pull";
  auto kept = landirect::ReadResumeStates(resume_dir);
  ASSERT_EQ(kept.size(), 1u);
  const landirect::ResumeState checkpoint = kept[0];
  EXPECT_GE(checkpoint.verified_bytes, 4 * landirect::kChunkSize);
  EXPECT_LT(checkpoint.verified_bytes, static_cast<int64_t>(data.size()));

  // The peers reconnect; the same file is sent again as a new transfer.
  {
    std::lock_guard lock(b_bridge_->mu);
    b_bridge_->sessions[a_.self()] = {"sess-b2", true};
  }
  std::optional<landirect::ResumeState> resumed;
  a_bridge_->on_query = [&] {
    std::lock_guard lock(mu);
    if (resumed) return;
    auto states = landirect::ReadResumeStates(resume_dir);
    if (states.size() == 1 && states[0].transfer_id != checkpoint.transfer_id) resumed = states[0];
  };
  SubmissionResult second = SendFile("r-2", "movie.mkv", data);
  ASSERT_EQ(second.sync_disposition, "queued");
  Settle();
  EXPECT_EQ(Op(second).targets.at(0).state, "sent");
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->temporary_directory, checkpoint.temporary_directory);
    EXPECT_GE(resumed->verified_bytes, checkpoint.verified_bytes);
  }
  auto file = base::ReadFile(landing_ + "/movie.mkv", 64 << 20);
  ASSERT_TRUE(file);
  EXPECT_TRUE(*file == data);
  EXPECT_EQ(HistoryOfB().size(), 1u);
  EXPECT_TRUE(landirect::ReadResumeStates(resume_dir).empty()) << "the finished stage is gone";
}

// An offer from a as b's bridge would deliver it.
wire::LANControl OfferFromA(int64_t now_ms, std::string transfer) {
  wire::LANControl m;
  m.t = "lan_offer";
  m.transfer_id = std::move(transfer);
  m.root_name = "a.bin";
  m.file_count = 1;
  m.entry_count = 1;
  m.total_bytes = 10;
  m.chunk_size = landirect::kChunkSize;
  m.small_file_threshold = landirect::kSmallFileThreshold;
  m.sender_addrs = {"127.0.0.1:1"};
  m.sender_cert_fp = base::EncodeBase64(base::RandomBytes(32), base::kBase64RawUrl);
  m.session_token = base::EncodeBase64(base::RandomBytes(32), base::kBase64RawUrl);
  m.expires_at_ms = now_ms + kLanOfferTtlMs;
  return m;
}

// Holds the receiver's destination hook until opened; the hook then refuses.
struct HookGate {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool open = false;
  base::Result<LanDirectDestination> Pass() {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    return base::Err("no folder now");
  }
  void AwaitEntered(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST_F(LanDirectTest, OffersOutsideTheirWindowAreIgnored) {
  destination_ = []() -> base::Result<LanDirectDestination> { return base::Err("no folder"); };
  struct Case {
    int64_t expires_in_ms;
    bool answered;
  };
  const Case cases[] = {{-31000, false}, {51000, false}, {-30000, true}, {50000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_in_ms);
    const std::string id = wire::NewID();
    wire::LANControl offer = OfferFromA(clock_.Now(), id);
    offer.expires_at_ms = clock_.Now() + c.expires_in_ms;
    const size_t before = b_bridge_->Sent().size();
    b_bridge_->Deliver(a_.self(), offer);
    Settle();
    const auto sent = b_bridge_->Sent();
    if (!c.answered) {
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent[before].t, "lan_accept");
    EXPECT_EQ(sent[before].transfer_id, id);
    EXPECT_FALSE(sent[before].accept);
    EXPECT_EQ(sent[before].reason, "rejected");
  }
  EXPECT_TRUE(ReceivesOfB().empty());
}

TEST_F(LanDirectTest, SecondInboundTransferIsAnsweredBusy) {
  HookGate gate;
  destination_ = [&gate] { return gate.Pass(); };
  const std::string first = wire::NewID();
  b_bridge_->Deliver(a_.self(), OfferFromA(clock_.Now(), first));
  gate.AwaitEntered(1);
  EXPECT_EQ(Lan(b_).Active(), 1u);

  const std::string second = wire::NewID();
  b_bridge_->Deliver(a_.self(), OfferFromA(clock_.Now(), second));
  const wire::LANControl busy = b_bridge_->AwaitSent("lan_accept");
  EXPECT_EQ(busy.transfer_id, second);
  EXPECT_FALSE(busy.accept);
  EXPECT_EQ(busy.reason, "busy");

  gate.Open();
  Settle();
  EXPECT_EQ(Lan(b_).Active(), 0u);
  const auto sent = b_bridge_->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].transfer_id, first);
  EXPECT_EQ(sent[1].reason, "rejected");
  EXPECT_EQ(gate.entered, 1) << "the refused offer never reached the destination hook";
}

// While one busy answer is on its way, a further refused offer is dropped without an answer.
TEST_F(LanDirectTest, OneBusyAnswerAtATime) {
  HookGate gate;
  destination_ = [&gate] { return gate.Pass(); };
  b_bridge_->Deliver(a_.self(), OfferFromA(clock_.Now(), wire::NewID()));
  gate.AwaitEntered(1);

  // Holds the first busy answer in transit.
  std::mutex mu;
  std::condition_variable cv;
  bool in_transit = false;
  bool release = false;
  b_bridge_->rewrite = [&](wire::LANControl& m) {
    if (m.reason != "busy") return true;
    std::unique_lock lock(mu);
    in_transit = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return true;
  };
  const std::string second = wire::NewID();
  b_bridge_->Deliver(a_.self(), OfferFromA(clock_.Now(), second));
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return in_transit; });
  }
  b_bridge_->Deliver(a_.self(), OfferFromA(clock_.Now(), wire::NewID()));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  gate.Open();
  Settle();

  std::vector<std::string> busy;
  for (const wire::LANControl& m : b_bridge_->Sent()) {
    if (m.reason == "busy") busy.push_back(m.transfer_id);
  }
  EXPECT_EQ(busy, std::vector<std::string>{second});
  EXPECT_EQ(b_bridge_->Sent().size(), 2u) << "the busy answer and the first offer's refusal";
  EXPECT_EQ(gate.entered, 1);
}

// The peer's session is replaced once the pull has published the file: the commit no longer
// holds, nothing reaches history, and the published file stays where it is.
TEST_F(LanDirectTest, SessionReplacedBeforeTheCommitKeepsTheItemOutOfHistory) {
  const std::string data = Bytes(3 << 20, 'p');
  const std::string published = landing_ + "/late.bin";
  b_bridge_->on_query = [this, published] {
    if (!base::Lstat(published)) return;
    std::lock_guard lock(b_bridge_->mu);
    b_bridge_->sessions[a_.self()] = {"sess-b2", true};
  };
  SubmissionResult sent = SendFile("r-1", "late.bin", data);
  ASSERT_EQ(sent.sync_disposition, "queued");
  (void)b_bridge_->AwaitSent("lan_accept");  // b's transfer task runs from here on
  Lan(b_).WaitIdle();

  auto file = base::ReadFile(published, 64 << 20);
  ASSERT_TRUE(file) << "the pull published the file before the commit was refused";
  EXPECT_EQ(*file, data);
  EXPECT_TRUE(HistoryOfB().empty());
  auto receives = ReceivesOfB();
  ASSERT_EQ(receives.size(), 1u);
  EXPECT_EQ(receives[0].receive->state, "failed");
  for (const wire::LANControl& m : b_bridge_->Sent()) EXPECT_NE(m.t, "lan_complete");

  // The receiver's cancel went to the session that is gone; the sender ends with its own session.
  a_bridge_->EndSession("sess-a");
  Lan(a_).WaitIdle();
  EXPECT_EQ(FailedTargetError(sent).code, "cancelled");
  EXPECT_EQ(Lan(a_).Active(), 0u);
  EXPECT_EQ(Lan(b_).Active(), 0u);
}

TEST_F(LanDirectTest, EndedSessionCancelsTheTransfer) {
  HookGate gate;
  destination_ = [&gate] { return gate.Pass(); };
  b_bridge_->Deliver(a_.self(), OfferFromA(clock_.Now(), wire::NewID()));
  gate.AwaitEntered(1);
  b_bridge_->EndSession("sess-b");
  EXPECT_EQ(Lan(b_).Active(), 1u) << "the entry stays until its task ends";
  gate.Open();
  Settle();
  EXPECT_EQ(Lan(b_).Active(), 0u);
  EXPECT_TRUE(ReceivesOfB().empty());
}

TEST_F(LanDirectTest, AFifthOutboundTransferIsRefusedBusy) {
  a_bridge_->rewrite = [](wire::LANControl&) { return false; };  // answers never come
  std::vector<SubmissionResult> sent;
  for (int i = 0; i < kMaxLanOutbound; ++i) {
    sent.push_back(
        SendFile("r-" + std::to_string(i), "big.bin", Bytes(2 << 20, static_cast<char>('a' + i))));
    ASSERT_EQ(sent.back().sync_disposition, "queued");
  }
  ASSERT_EQ(Lan(a_).Active(), static_cast<size_t>(kMaxLanOutbound));
  SubmissionResult fifth = SendFile("r-5", "big.bin", Bytes(2 << 20, 'z'));
  Operation op = Op(fifth);
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "failed");
  ASSERT_TRUE(op.targets[0].error);
  EXPECT_EQ(op.targets[0].error->code, "resource_exhausted");
  EXPECT_TRUE(op.targets[0].error->retryable);
  EXPECT_EQ(Lan(a_).Active(), static_cast<size_t>(kMaxLanOutbound));

  // The inbound slot is apart from the outbound ones: an offer from b is still taken up.
  const size_t answered = a_bridge_->Sent().size();
  a_bridge_->Deliver(b_.self(), OfferFromA(clock_.Now(), wire::NewID()));
  const wire::LANControl answer = a_bridge_->AwaitSent("lan_accept");
  EXPECT_EQ(a_bridge_->Sent().size(), answered + 1);
  EXPECT_EQ(answer.reason, "unsupported") << "admitted, then refused for want of a destination";
  Lan(a_).Stop();
  Settle();
  EXPECT_EQ(Lan(a_).Active(), 0u);
}

// ---- catalogue ----

PartRec FilePart(std::string name, std::string data) {
  PartRec p;
  p.desc.kind = std::string(part_kinds::kFile);
  p.desc.mime = "application/octet-stream";
  p.desc.name = std::move(name);
  p.desc.size = static_cast<int64_t>(data.size());
  p.data = std::vector<uint8_t>(data.begin(), data.end());
  return p;
}

TEST(LanCatalogTest, RootsGetUniqueNamesAndFilesOpenAtOffsets) {
  auto c = std::make_shared<ContentObj>();
  c->parts.push_back(FilePart("Report.txt", "first"));
  c->parts.push_back(FilePart("report.TXT", "second!"));
  c->parts.push_back(FilePart("../../etc/passwd", "third"));
  const base::Context ctx = base::Context::Background();
  auto cat = PlanLANFiles(ctx, c);
  ASSERT_TRUE(cat) << cat.error().message();
  ASSERT_EQ(cat->entries.size(), 3u);
  EXPECT_EQ(cat->entries[0].Path, "Report.txt");
  EXPECT_EQ(cat->entries[1].Path, "1-report.TXT");
  EXPECT_EQ(cat->entries[2].Path, "passwd");
  EXPECT_EQ(cat->root, "Files");
  EXPECT_FALSE(cat->is_dir);
  EXPECT_EQ(cat->files, 3);
  EXPECT_EQ(cat->total, 17);
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_EQ(cat->entries[id - 1].ID, id);

  auto r = cat->Open(ctx, 2);
  ASSERT_TRUE(r);
  std::vector<uint8_t> buf(4);
  auto n = (*r)->ReadAt(buf, 3);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(*n)), "ond!");
  auto end = (*r)->ReadAt(buf, 7);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  EXPECT_TRUE(cat->Open(ctx, 9).error().Is(landirect::kErrInvalidPayload));
}

TEST(LanCatalogTest, SourceWithoutPositionalReadsFailsThePlan) {
  auto c = std::make_shared<ContentObj>();
  c->parts.push_back(FilePart("one.txt", "first"));
  PartRec host = FilePart("host.bin", "");
  host.data.reset();
  auto src = std::make_shared<engine::testing::FakeSource>("host bytes", "v1");
  host.src = src;
  host.meta = src->meta;
  host.desc.size = src->meta.size;
  host.desc.referenced = true;
  c->parts.push_back(std::move(host));
  auto cat = PlanLANFiles(base::Context::Background(), c);
  ASSERT_FALSE(cat);
  EXPECT_EQ(ErrorOf(cat.error()).code, "unsupported");
  EXPECT_EQ(src->opens, src->closes) << "the inspected file is closed";
}

TEST(LanCatalogTest, FolderReferenceWithoutFolderSourceFailsThePlan) {
  auto c = std::make_shared<ContentObj>();
  PartRec ref = FilePart("Photos", "");
  ref.data.reset();
  ref.desc.mime = std::string(kDirectoryReferenceMIME);
  ref.src = std::make_shared<engine::testing::FakeSource>("", "v1");
  c->parts.push_back(std::move(ref));
  auto cat = PlanLANFiles(base::Context::Background(), c);
  ASSERT_FALSE(cat);
  EXPECT_EQ(ErrorOf(cat.error()).code, "unsupported");
  EXPECT_EQ(ErrorOf(cat.error()).message, "LAN Direct directory source is unavailable");
}

// A host file held in memory whose streams read at any offset.
class PositionalFile final : public FileSource {
 public:
  PositionalFile(std::string bytes, int64_t listed_size)
      : bytes_(std::move(bytes)), meta_{listed_size, "v1"} {}
  base::Result<OpenedFile> Open(const base::Context&) override {
    return OpenedFile{std::make_unique<Stream>(bytes_), meta_};
  }

 private:
  class Stream final : public ReadCloser {
   public:
    explicit Stream(const std::string& b) : b_(b) {}
    base::Result<size_t> Read(std::span<uint8_t> buf) override { return ReadAt(buf, 0); }
    bool CanReadAt() const override { return true; }
    base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
      if (offset >= static_cast<int64_t>(b_.size())) return base::Err(base::kErrEOF);
      const size_t n = std::min(buf.size(), b_.size() - static_cast<size_t>(offset));
      std::memcpy(buf.data(), b_.data() + offset, n);
      return n;
    }
    base::Status Close() override { return {}; }

   private:
    const std::string& b_;
  };
  std::string bytes_;
  FileMeta meta_;
};

TEST(LanCatalogTest, FolderPartIsOfferedAsOneTree) {
  struct Case {
    std::string name;
    int64_t listed_size_of_b;  // what the listing says of sub/b.txt (its bytes are 6 long)
    bool verify_fails;
    std::string code;  // empty when the plan succeeds
  };
  const Case cases[] = {
      {"Whole", 6, false, ""},
      {"FileChangedSinceListing", 5, false, "source_changed"},
      {"TreeChangedWhileRead", 6, true, "source_changed"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto folder = std::make_shared<engine::testing::FakeFolder>();
    folder->entries.push_back({"a.txt", false, 3, std::make_shared<PositionalFile>("abc", 3)});
    folder->AddDir("sub");
    folder->entries.push_back(
        {"sub/b.txt", false, 6, std::make_shared<PositionalFile>("bbbbbb", tc.listed_size_of_b)});
    if (tc.verify_fails) folder->verify_error = Fail(codes::kSourceChanged, "tree moved").error();
    auto c = std::make_shared<ContentObj>();
    PartRec ref = FilePart("Album", "");
    ref.data.reset();
    ref.desc.mime = std::string(kDirectoryReferenceMIME);
    ref.src = folder;
    c->parts.push_back(std::move(ref));

    const base::Context ctx = base::Context::Background();
    auto cat = PlanLANFiles(ctx, c);
    if (!tc.code.empty()) {
      ASSERT_FALSE(cat);
      EXPECT_EQ(ErrorOf(cat.error()).code, tc.code);
      continue;
    }
    ASSERT_TRUE(cat) << cat.error().message();
    EXPECT_EQ(cat->root, "Album");
    EXPECT_TRUE(cat->is_dir);
    EXPECT_EQ(cat->files, 2);
    EXPECT_EQ(cat->total, 9);
    std::vector<std::string> paths;
    for (const landirect::Entry& e : cat->entries) paths.push_back(e.Path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"Album", "Album/a.txt", "Album/sub", "Album/sub/b.txt"}));
    EXPECT_EQ(folder->verifies, 1);
    auto r = cat->Open(ctx, 4);
    ASSERT_TRUE(r);
    std::vector<uint8_t> buf(8);
    auto n = (*r)->ReadAt(buf, 2);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 4u);
    EXPECT_FALSE(cat->Open(ctx, 3)) << "a folder entry has nothing to open";
  }
}

// Without a backend that has LAN direct, the large explicit send fails at dispatch.
TEST(LanDispatchTest, NoLanBackendFailsTheSend) {
  engine::testing::TempDir dir;
  base::ManualClock clock;
  const base::Context ctx = base::Context::Background();
  PeerEngine a, b;
  ASSERT_TRUE(a.Open(ctx, clock, dir.Sub("a")));
  ASSERT_TRUE(b.Open(ctx, clock, dir.Sub("b")));
  testing::Pair(a, b);
  const std::string data = Bytes(2 << 20, 'n');
  base::BytesReader reader(data);
  ContentInput in;
  in.files.push_back(
      {"big.bin", "application/octet-stream", static_cast<int64_t>(data.size()), &reader, {}});
  auto h = a.engine->ImportContent(ctx, in);
  ASSERT_TRUE(h);
  CommitRequest req;
  req.request_id = "r-1";
  req.lease_id = h->lease_id;
  req.device_ids = std::vector<std::string>{b.self()};
  SubmissionResult result;
  ASSERT_TRUE(a.engine->CommitContent(ctx, req, &result));
  EXPECT_EQ(result.sync_disposition, "failed");
  ASSERT_TRUE(result.sync_error);
  EXPECT_EQ(result.sync_error->code, "unsupported");
  EXPECT_EQ(result.sync_error->message, "no LAN Direct backend is available");
  EXPECT_TRUE(a.plugin->Sends().empty());
  a.Close(ctx);
  b.Close(ctx);
}

struct Refusal {
  std::string name;
  std::function<void(LanDirectTest&)> arrange;
  std::string code;
  bool retryable = false;
};

class LanRefusalTest : public LanDirectTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LanRefusalTest, FailsTheTargetWithItsReason) {
  GetParam().arrange(*this);
  SubmissionResult sent = SendFile("r-1", "big.bin", Bytes(2 << 20, 'q'));
  ASSERT_EQ(sent.sync_disposition, "queued");
  Settle();
  const Error err = FailedTargetError(sent);
  EXPECT_EQ(err.code, GetParam().code);
  EXPECT_EQ(err.retryable, GetParam().retryable);
  EXPECT_TRUE(HistoryOfB().empty());
  EXPECT_TRUE(ReceivesOfB().empty());
  EXPECT_EQ(Lan(a_).Active(), 0u);
  EXPECT_EQ(Lan(b_).Active(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanRefusalTest,
    ::testing::Values(
        Refusal{"RelativeDestination",
                [](LanDirectTest& t) {
                  t.destination_ = []() -> base::Result<LanDirectDestination> {
                    LanDirectDestination d;
                    d.directory = "landing";
                    d.adopt = [](const std::string&,
                                 bool) -> base::Result<std::shared_ptr<PersistentFileSource>> {
                      return nullptr;
                    };
                    return d;
                  };
                },
                "permission_denied"},
        Refusal{"DestinationHookFails",
                [](LanDirectTest& t) {
                  t.destination_ = []() -> base::Result<LanDirectDestination> {
                    return base::Err("no folder");
                  };
                },
                "permission_denied"},
        Refusal{"SessionWithoutLanDirect",
                [](LanDirectTest& t) { t.a_bridge_->sessions[t.b_.self()].second = false; },
                "unsupported"},
        Refusal{"NoSession", [](LanDirectTest& t) { t.a_bridge_->sessions.erase(t.b_.self()); },
                "lan_unreachable", true},
        Refusal{"ReceiverOnlySendsFiles",
                [](LanDirectTest& t) {
                  auto bind = t.b_.db().InstanceBinding(t.a_.self(), sync::kBuiltinP2P);
                  ASSERT_TRUE(bind);
                  store::BindingPolicy p{"bidirectional", "bidirectional", "send_only"};
                  ASSERT_TRUE(t.b_.db().SetBindingPolicy(bind->ID, bind->Revision, p));
                },
                "sync_disabled"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A change that takes LAN direct away from the peer ends its transfers at once, even one that
// waits for an answer that will never come (the clock stands still, so no timer ends it).
struct StopCase {
  std::string name;
  std::function<void(LanDirectTest&)> change;
};

class LanStopTest : public LanDirectTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LanStopTest, EndsTheSendWaitingForAnAnswer) {
  a_bridge_->rewrite = [](wire::LANControl&) { return false; };  // b never hears of it
  SubmissionResult sent = SendFile("r-1", "big.bin", Bytes(2 << 20, 's'));
  ASSERT_EQ(sent.sync_disposition, "queued");
  (void)a_bridge_->AwaitSent("lan_offer");
  ASSERT_EQ(Lan(a_).Active(), 1u);
  GetParam().change(*this);
  Lan(a_).WaitIdle();
  EXPECT_EQ(Lan(a_).Active(), 0u);
  Operation op = Op(sent);
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "failed");
}

// Cancelling the submission ends its transfer even after the submission's run is over.
TEST_F(LanDirectTest, CancelledSubmissionEndsItsTransfer) {
  a_bridge_->rewrite = [](wire::LANControl&) { return false; };  // b never hears of it
  SubmissionResult sent = SendFile("r-1", "big.bin", Bytes(2 << 20, 'c'));
  ASSERT_EQ(sent.sync_disposition, "queued");
  ASSERT_EQ(sent.phase, "committed");
  (void)a_bridge_->AwaitSent("lan_offer");
  ASSERT_EQ(Lan(a_).Active(), 1u);
  ASSERT_TRUE(a_.engine->CancelSubmission(ctx_, "r-1"));
  Lan(a_).WaitIdle();
  EXPECT_EQ(Lan(a_).Active(), 0u);
  Operation op = Op(sent);
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "failed");
  ASSERT_TRUE(op.targets[0].error);
  EXPECT_EQ(op.targets[0].error->code, "cancelled");
}

store::Binding BindingOfB(LanDirectTest& t) {
  auto bind = t.a_.db().InstanceBinding(t.b_.self(), sync::kBuiltinP2P);
  EXPECT_TRUE(bind);
  return bind ? *bind : store::Binding{};
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LanStopTest,
    ::testing::Values(
        StopCase{"LanDirectTurnedOff",
                 [](LanDirectTest& t) {
                   ASSERT_TRUE(t.a_.UpdateSettings(
                       t.ctx_, [](Settings& s) { s.sync.lan_direct.enabled = false; }));
                 }},
        StopCase{"FilesTurnedOff",
                 [](LanDirectTest& t) {
                   ASSERT_TRUE(
                       t.a_.UpdateSettings(t.ctx_, [](Settings& s) { s.sync.files = false; }));
                 }},
        StopCase{"BackendPolicyWithoutFiles",
                 [](LanDirectTest& t) {
                   ASSERT_TRUE(t.a_.UpdateSettings(t.ctx_, [](Settings& s) {
                     s.backend_policies[std::string(sync::kBuiltinP2P)].files = false;
                   }));
                 }},
        StopCase{"BindingSyncTurnedOff",
                 [](LanDirectTest& t) {
                   const store::Binding b = BindingOfB(t);
                   ASSERT_TRUE(t.a_.engine->SetBindingSync(t.ctx_, {b.ID, b.Revision, false}));
                 }},
        StopCase{"BindingRemoved",
                 [](LanDirectTest& t) {
                   const store::Binding b = BindingOfB(t);
                   ASSERT_TRUE(t.a_.engine->RemoveBinding(t.ctx_, b.ID, b.Revision));
                 }},
        StopCase{"DeviceUnpaired",
                 [](LanDirectTest& t) {
                   auto d = t.a_.engine->GetDevice(t.ctx_, t.b_.self());
                   ASSERT_TRUE(d);
                   ASSERT_TRUE(t.a_.engine->UnpairDevice(t.ctx_, {d->id, d->revision}));
                 }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zuvi::engine::peer
