// A storage PUT, or a direct create, whose access key is revoked while its body comes: refused
// once the body is in (403 key_revoked) and nothing of it kept, whether the store takes the body
// as it comes (SQLite) or whole (PostgreSQL).
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "internal/relaycrypto/frames.h"
#include "internal/relayserver/store_probe_test_util.h"

namespace zuvi::relay::testing {
namespace {

class RevokedPutTest : public StoreProbeTest {};

TEST_P(RevokedPutTest, APutWhoseKeyIsRevokedWhileItsBodyComesIsRefusedAndKeepsNothing) {
  // The put reached the store (its headers passed, its body may come): its first call there.
  std::mutex mu;
  std::condition_variable cv;
  bool admitted = false;
  StartHooked({}, [&](HookedStore& h) {
    h.before_upload = [&](const base::Context&) -> base::Status {
      std::lock_guard lock(mu);
      admitted = true;
      cv.notify_all();
      return {};
    };
  });
  auto owner = ProbeDevice(50);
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
  const std::string target = url.substr(url.find("/o/"));
  const std::string body(s.chunks[0].begin(), s.chunks[0].end());
  platform::TcpConn c = DialRaw(service_->storage_port());
  WriteAll(c, "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body.substr(0, body.size() / 2));
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return admitted; });
  }
  ASSERT_TRUE(store().RevokeKey(ctx_, relaycrypto::TokenHash("k1")).value());
  WriteAll(c, std::string_view(body).substr(body.size() / 2));
  const std::string answer = ReadToEnd(c);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_NE(answer.find("key_revoked"), std::string::npos) << answer;

  EXPECT_TRUE(store().ChunkSize(ctx_, row, 0).error().Is(kErrNotFound));
  const std::filesystem::path folder = dir_ / "data" / "chunks" / std::to_string(row);
  if (std::filesystem::exists(folder)) EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_P(RevokedPutTest, ADirectCreateWhoseKeyIsRevokedWhileItsBodyComesIsRefused) {
  StartRelay();
  auto owner = ProbeDevice(52);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const relaycrypto::testing::Sealed s =
      relaycrypto::testing::SealFor(*sender_, *owner, service_->origin(), ProbeTransferID(2),
                                    relaycrypto::Bytes(512 << 10, 'd'), kProbeNow);
  const relaycrypto::Bytes frame = relaycrypto::EncodeSingleFrame(s.chunks[0], s.envelope).value();
  const std::string body(frame.begin(), frame.end());
  platform::TcpConn c = DialRaw(service_->control_port());
  WriteAll(c, "POST /v1/relay/mailboxes/" + mailbox +
                  "/transfers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  "Content-Type: application/vnd.zuvi.relay-direct-v1\r\n"
                  "X-Zuvi-Relay-Key: k1\r\nAuthorization: Bearer " +
                  token_ + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body.substr(0, body.size() / 2));
  // Admitted: its body holds room of the budget while it comes.
  ASSERT_TRUE(Eventually([&] { return service_->control_server().InflightBodyBytes() > 0; }));
  ASSERT_TRUE(store().RevokeKey(ctx_, relaycrypto::TokenHash("k1")).value());
  WriteAll(c, std::string_view(body).substr(body.size() / 2));
  const std::string answer = ReadToEnd(c);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_NE(answer.find("key_revoked"), std::string::npos) << answer;
  EXPECT_TRUE(
      store().GetTransfer(ctx_, mailbox, s.transfer_id, Marks::kNone).error().Is(kErrNotFound));
}

INSTANTIATE_TEST_SUITE_P(Stores, RevokedPutTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zuvi::relay::testing
