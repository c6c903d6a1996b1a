// A chunk sent again while its first upload's connection lingers (its client gave up on it): the
// new upload is taken and supersedes the old, whether the store takes the body as it comes
// (SQLite) or whole (PostgreSQL); a committed chunk stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "internal/relayserver/store_probe_test_util.h"

namespace zuvi::relay::testing {
namespace {

class ChunkResendTest : public StoreProbeTest {};

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST_P(ChunkResendTest, AChunkSentAgainSupersedesTheUploadStillComing) {
  StartRelay();
  auto owner = ProbeDevice(51);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const relaycrypto::testing::Sealed s =
      relaycrypto::testing::SealFor(*sender_, *owner, service_->origin(), ProbeTransferID(1),
                                    relaycrypto::Bytes(2 * relaycrypto::kMinMultiChunkBytes, 'r'),
                                    kProbeNow, relaycrypto::kMinMultiChunkBytes);
  auto created = client->CreateTransfer(ctx_, mailbox, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const int64_t row = store().GetTransfer(ctx_, mailbox, s.transfer_id, Marks::kNone)->row;
  const std::string& url = created->upload_urls[0].url;
  const std::string head = "PUT " + url.substr(url.find("/o/")) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                           "Content-Length: " + std::to_string(s.chunks[0].size()) + "\r\n\r\n";
  const std::string body(s.chunks[0].begin(), s.chunks[0].end());

  // The first upload's body is being read when the chunk is sent again.
  platform::TcpConn first = DialRaw(service_->storage_port());
  WriteAll(first, head + body.substr(0, body.size() / 2));
  ASSERT_TRUE(Eventually([&] { return service_->storage_server().InflightBodyBytes() > 0; }));
  EXPECT_EQ(StatusLine(AskOnce(service_->storage_port(), head + body)), "HTTP/1.1 201 Created");
  EXPECT_EQ(store().ChunkSize(ctx_, row, 0).value(), static_cast<int64_t>(body.size()));

  // The first, its body done after all, is told it was superseded or takes the same place; the
  // chunk is the one sent again either way.
  WriteAll(first, std::string_view(body).substr(body.size() / 2));
  const std::string late = StatusLine(ReadToEnd(first));
  EXPECT_TRUE(late == "HTTP/1.1 409 Conflict" || late == "HTTP/1.1 201 Created") << late;
  ASSERT_TRUE(client->CommitChunk(ctx_, mailbox, token_, s.transfer_id, 0));
  // Committed: sent again, it is refused and kept as it was.
  EXPECT_EQ(StatusLine(AskOnce(service_->storage_port(), head + body)), "HTTP/1.1 409 Conflict");
  EXPECT_EQ(store().ChunkSize(ctx_, row, 0).value(), static_cast<int64_t>(body.size()));
}

INSTANTIATE_TEST_SUITE_P(Stores, ChunkResendTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zuvi::relay::testing
