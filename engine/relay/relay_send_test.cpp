// The relay's sending side against a real zuvi-relay: what engine A commits for B, which it
// reaches only through the relay, is sealed, created and uploaded by A and lands in B's history
// through B's own receiving side.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "engine/relay/relay_send_test_util.h"
#include "internal/relayclient/test_certificates.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;

class RelaySendTest : public testing::RelayPair {};

TEST_F(RelaySendTest, CommittedItemsReachThePeerThroughTheRelay) {
  struct Case {
    std::string name;
    std::string mime;
    std::string data;
    bool is_file = false;
  };
  const Case cases[] = {
      {"short text", "text/plain", "sent through the relay"},
      {"several chunks", "text/plain", std::string(2 * 1048576 + 1, 'x')},
      {"file", "application/octet-stream", std::string(70'000, 'f'), true},
  };
  size_t want = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::BytesReader reader(c.data);
    ContentInput in;
    if (c.is_file) {
      in.files.push_back({"notes.bin", c.mime, static_cast<int64_t>(c.data.size()), &reader, {}});
    } else {
      in.representations.push_back({c.mime, static_cast<int64_t>(c.data.size()), &reader});
    }
    SubmissionResult sent = Commit("r-" + c.name, in);
    ASSERT_EQ(sent.sync_disposition, "queued");
    a_.backend->WaitIdle();
    Operation op = Op(sent);
    ASSERT_EQ(op.targets.size(), 1u);
    EXPECT_EQ(op.targets[0].target_id, b_.self());
    EXPECT_EQ(op.targets[0].state, "sent")
        << (op.targets[0].error ? op.targets[0].error->Text() : "");
    EXPECT_EQ(op.targets[0].receipt_stage, "relay_stored");
    EXPECT_EQ(op.targets[0].transport_route, "relay");
    ++want;
    ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == want; }));
  }
}

// Passes requests on; the relay's answers to creates hand out upload URLs on a private address
// that is not the relay's host, as a relay behind a proxy that names its internal address does.
class PrivateUploadURLs final : public relayclient::Transport {
 public:
  PrivateUploadURLs(std::shared_ptr<relayclient::Transport> next, std::string origin)
      : next_(std::move(next)), origin_(std::move(origin)) {}
  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    auto resp = next_->RoundTrip(ctx, req);
    if (!resp || req.method != "POST" || !req.url.ends_with("/transfers")) return resp;
    for (size_t at = resp->body.find(origin_); at != std::string::npos;
         at = resp->body.find(origin_, at)) {
      resp->body.replace(at, origin_.size(), "https://10.9.9.9:8081");
    }
    return resp;
  }

 private:
  std::shared_ptr<relayclient::Transport> next_;
  const std::string origin_;  // the relay's storage origin
};

class RelayStorageRefusedTest : public testing::RelayPair {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relayclient::testing::MakeTestCertificates(dir_.path()));
    tls_cert_ = (dir_.path() / "server.pem").string();
    tls_key_ = (dir_.path() / "server.key").string();
    ca_file_ = (dir_.path() / "ca.pem").string();
    client_config_ = [this](const std::string& side, relayclient::Config& c) {
      if (side != "a") return;
      c.http = std::make_shared<PrivateUploadURLs>(
          relayclient::NewCurlTransport({c.ca_file}),
          "https://127.0.0.1:" + std::to_string(server_->storage_port()));
    };
    RelayPair::SetUp();
  }
};

// A refused storage URL fails the send with the reason, not only as a failed transfer.
TEST_F(RelayStorageRefusedTest, ASendToStorageElsewhereInAPrivateNetworkSaysWhyItFailed) {
  const std::string text(3 * 1048576, 'p');
  base::BytesReader reader(text);
  ContentInput in;
  in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
  SubmissionResult sent = Commit("r-private-storage", in);
  ASSERT_EQ(sent.sync_disposition, "queued");
  a_.backend->WaitIdle();
  Operation op = Op(sent);
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "failed");
  ASSERT_TRUE(op.targets[0].error.has_value());
  EXPECT_EQ(op.targets[0].error->Text(),
            "unavailable: the relay's storage address was refused: a private, local or wildcard "
            "address that is not the relay's own host");
}

// Passes requests on; the first one that matches finds the relay taken down just before it, or
// with answer_lost reaches the relay, which is taken down before its answer arrives.
class RelayStopsBefore final : public relayclient::Transport {
 public:
  using Match = std::function<bool(const relayclient::HttpRequest&)>;
  RelayStopsBefore(std::shared_ptr<relayclient::Transport> next, Match match,
                   std::function<void()> stop, bool answer_lost)
      : next_(std::move(next)),
        match_(std::move(match)),
        stop_(std::move(stop)),
        answer_lost_(answer_lost) {}
  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    if (!match_(req) || stopping_.exchange(true)) return next_->RoundTrip(ctx, req);
    if (answer_lost_) (void)next_->RoundTrip(ctx, req);
    stop_();
    stopped_ = true;
    if (answer_lost_) return base::Err(base::Error("connection reset before the answer"));
    return next_->RoundTrip(ctx, req);
  }
  // Once the relay is down.
  bool stopped() const { return stopped_.load(); }

 private:
  std::shared_ptr<relayclient::Transport> next_;
  Match match_;
  std::function<void()> stop_;
  const bool answer_lost_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stopped_{false};
};

// Passes requests on and tells the client that the relay takes no chunk with its create, so that
// even a single chunk is uploaded to storage.
class NoChunkWithCreate final : public relayclient::Transport {
 public:
  explicit NoChunkWithCreate(std::shared_ptr<relayclient::Transport> next)
      : next_(std::move(next)) {}
  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    auto resp = next_->RoundTrip(ctx, req);
    if (!resp) return resp;
    for (auto& [name, value] : resp->headers) {
      if (name == "X-Zuvi-Relay-Inline-Max-Bytes" || name == "X-Zuvi-Relay-Direct-Max-Bytes") {
        value = "0";
      }
    }
    return resp;
  }

 private:
  std::shared_ptr<relayclient::Transport> next_;
};

// A's relay goes down just before the first request that stop_before matches.
class RelayRestartFixture : public testing::RelayPair {
 protected:
  explicit RelayRestartFixture(RelayStopsBefore::Match stop_before, bool answer_lost = false,
                               bool through_storage = false)
      : stop_before_(std::move(stop_before)),
        answer_lost_(answer_lost),
        through_storage_(through_storage) {}

  void SetUp() override {
    client_config_ = [this](const std::string& side, relayclient::Config& c) {
      if (side != "a") return;
      std::shared_ptr<relayclient::Transport> http = relayclient::NewCurlTransport({c.ca_file});
      if (through_storage_) http = std::make_shared<NoChunkWithCreate>(std::move(http));
      auto stops = std::make_shared<RelayStopsBefore>(
          std::move(http), stop_before_, [this] { server_->Stop(); }, answer_lost_);
      stops_ = stops.get();
      c.http = stops;
    };
    RelayPair::SetUp();
  }

  // Commits data as text, restarts the relay on its data directory once it was taken down, and
  // checks that the send still reaches B.
  void SendThroughRestart(const std::string& data) {
    base::BytesReader reader(data);
    ContentInput in;
    in.representations.push_back({"text/plain", static_cast<int64_t>(data.size()), &reader});
    SubmissionResult sent = Commit("r-restart", in);
    ASSERT_EQ(sent.sync_disposition, "queued");
    ASSERT_TRUE(Eventually([&] { return stops_ != nullptr && stops_->stopped(); }));
    const std::string origin = server_->origin();
    server_.reset();
    ASSERT_TRUE(StartRelay());
    EXPECT_EQ(server_->origin(), origin);
    // The sender's wait, and the receiver's return to its event stream, run on the engines' clock.
    ASSERT_TRUE(Eventually(
        [&] {
          clock_.Advance(50);
          return HistoryOfBFromA() == 1;
        },
        60'000));
    a_.backend->WaitIdle();
    Operation op = Op(sent);
    ASSERT_EQ(op.targets.size(), 1u);
    EXPECT_EQ(op.targets[0].state, "sent")
        << (op.targets[0].error ? op.targets[0].error->Text() : "");
  }

  const RelayStopsBefore::Match stop_before_;
  const bool answer_lost_;
  const bool through_storage_;
  RelayStopsBefore* stops_ = nullptr;
};

class RelayRestartSendTest : public RelayRestartFixture {
 protected:
  RelayRestartSendTest()
      : RelayRestartFixture(
            [](const relayclient::HttpRequest& req) { return req.url.ends_with("/commit"); }) {}
};

// The first commit lands, but the relay goes down before answering it.
class RelayRestartCommitAnswerLostTest : public RelayRestartFixture {
 protected:
  RelayRestartCommitAnswerLostTest()
      : RelayRestartFixture(
            [](const relayclient::HttpRequest& req) { return req.url.ends_with("/commit"); },
            true) {}
};

class RelayRestartCreateTest : public RelayRestartFixture {
 protected:
  RelayRestartCreateTest()
      : RelayRestartFixture([](const relayclient::HttpRequest& req) {
          return req.method == "POST" && req.url.ends_with("/transfers");
        }) {}
};

// A single chunk uploaded to storage: the relay goes down just before its commit.
class RelayRestartOneChunkUploadTest : public RelayRestartFixture {
 protected:
  RelayRestartOneChunkUploadTest()
      : RelayRestartFixture(
            [](const relayclient::HttpRequest& req) { return req.url.ends_with("/commit"); }, false,
            true) {}
};

// The relay goes down after the transfer was created and comes back on its data directory: the
// sender goes on with what is pending instead of failing the send, and the receiver gets it.
TEST_F(RelayRestartSendTest, ASendOutlivesARelayRestart) {
  SendThroughRestart(std::string(2 * 1048576 + 1, 'r'));
}

// The chunk whose commit answer was lost goes again: the relay refuses its bytes as committed
// already, and the send takes the commit as done instead of failing and removing the transfer.
TEST_F(RelayRestartCommitAnswerLostTest, ACommitWhoseAnswerWasLostCountsAsDone) {
  SendThroughRestart(std::string(2 * 1048576 + 1, 'l'));
}

// A short text is one chunk, created with its bytes: the create that finds the relay down goes
// again once it is back instead of failing the send.
TEST_F(RelayRestartCreateTest, AShortTextOutlivesARelayRestart) {
  SendThroughRestart("a short text across a restart");
}

// A send of one chunk that goes to storage waits out the relay's restart before its upload, as a
// send of several chunks does, instead of failing at once.
TEST_F(RelayRestartOneChunkUploadTest, AOneChunkUploadOutlivesARelayRestart) {
  SendThroughRestart(std::string(300'000, 'u'));
}

}  // namespace
}  // namespace zuvi::engine::relay
