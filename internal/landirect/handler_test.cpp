#include <gtest/gtest.h>

#include "internal/blake3/blake3.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/protocol.h"
#include "internal/landirect/test_util.h"

namespace zuvi::landirect {
namespace {

using testutil::kToken;
using testutil::kTransferID;
using testutil::MemorySource;

const std::string kPrefix = "/v1/transfers/" + std::string(kTransferID);

struct Answer {
  int status = 0;
  Headers headers;
  std::string body;
  Headers trailers;
};

class HandlerTest : public ::testing::Test {
 protected:
  void Build() {
    auto h = NewHandler(kTransferID, kToken, src_.MakeSource());
    ASSERT_TRUE(h) << h.error().message();
    handler_ = *h;
    client_ = NewInMemoryClient(handler_);
  }
  Answer Call(std::string method, std::string path, Headers extra = {}, std::string body = {},
              bool auth = true) {
    Request req;
    req.method = std::move(method);
    req.path = kPrefix + path;
    if (auth) req.headers.push_back({"authorization", "Bearer " + std::string(kToken)});
    for (auto& h : extra) req.headers.push_back(h);
    req.body = std::move(body);
    auto resp = client_->Do(std::move(req));
    EXPECT_TRUE(resp);
    Answer a;
    a.status = resp->status;
    a.headers = resp->headers;
    std::string buf(1 << 16, '\0');
    while (true) {
      auto n = resp->body->Read({reinterpret_cast<uint8_t*>(buf.data()), buf.size()});
      if (!n || *n == 0) break;
      a.body.append(buf.data(), *n);
    }
    a.trailers = resp->body->trailers();
    return a;
  }
  Headers Verified(std::string v) { return {{"x-zuvi-verified-bytes", std::move(v)}}; }

  MemorySource src_;
  std::shared_ptr<Handler> handler_;
  std::unique_ptr<HTTPClient> client_;
};

TEST(NewHandlerTest, RefusesInvalidManifests) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"case clash", {{1, "a.txt", 1, 0, 0, false}, {2, "A.TXT", 1, 0, 0, false}}},
      {"parent is a file", {{1, "a", 1, 0, 0, false}, {2, "a/b", 1, 0, 0, false}}},
      {"parent in other case", {{1, "dir", 0, 0, 0, true}, {2, "DIR/b", 1, 0, 0, false}}},
      {"missing parent", {{2, "dir/b", 1, 0, 0, false}}},
      {"stage name", {{1, ".ZUVI-LAN-x", 0, 0, 0, true}}},
      {"id 0", {{0, "a", 1, 0, 0, false}}},
      {"repeated id", {{1, "a", 1, 0, 0, false}, {1, "b", 1, 0, 0, false}}},
      {"sized directory", {{1, "d", 5, 0, 0, true}}},
      {"negative size", {{1, "a", -1, 0, 0, false}}},
      {"dot dot", {{1, "..", 0, 0, 0, true}, {2, "../x", 1, 0, 0, false}}},
      {"traversal", {{1, "../x", 1, 0, 0, false}}},
      {"absolute", {{1, "/etc/passwd", 1, 0, 0, false}}},
      {"reserved device", {{1, "CON.txt", 1, 0, 0, false}}},
      {"trailing slash", {{1, "d/", 0, 0, 0, true}}},
      {"long path", {{1, std::string(4097, 'a'), 1, 0, 0, false}}},
  };
  for (const Case& c : cases) {
    Source s;
    s.Entries = c.entries;
    s.Open = [](const base::Context&, uint32_t) -> base::Result<std::unique_ptr<ReadAtCloser>> {
      return nullptr;
    };
    s.Verify = [](const base::Context&, uint32_t) -> base::Status { return {}; };
    auto h = NewHandler(kTransferID, kToken, s);
    ASSERT_FALSE(h) << c.name;
    EXPECT_TRUE(h.error().Is(kErrInvalidPayload)) << c.name;
  }
  // 65 components, each a valid directory.
  Source deep;
  std::string path;
  for (uint32_t i = 1; i <= 65; ++i) {
    path += (i > 1 ? "/d" : "d");
    deep.Entries.push_back({i, path, 0, 0, 0, true});
  }
  deep.Open = [](const base::Context&, uint32_t) -> base::Result<std::unique_ptr<ReadAtCloser>> {
    return nullptr;
  };
  deep.Verify = [](const base::Context&, uint32_t) -> base::Status { return {}; };
  EXPECT_FALSE(NewHandler(kTransferID, kToken, deep));
  deep.Entries.pop_back();
  EXPECT_TRUE(NewHandler(kTransferID, kToken, deep));
  // Bad transfer IDs, tokens and callbacks.
  EXPECT_FALSE(NewHandler("0123", kToken, deep));
  EXPECT_FALSE(NewHandler(kTransferID, "", deep));
  deep.Verify = nullptr;
  EXPECT_FALSE(NewHandler(kTransferID, kToken, deep));
}

TEST_F(HandlerTest, ManifestPagesAreSortedAndPaged) {
  src_.AddFile(3, "b.txt", "bb");
  src_.AddFile(2, "a/x.txt", "x");  // child before its parent: sorting puts the parent first
  src_.AddDir(1, "a");
  Build();
  Answer a = Call("GET", "/manifest?cursor=0&limit=1000");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(HeaderValue(a.headers, "content-type"), "application/json");
  auto page = DecodePage(a.body);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 3u);
  EXPECT_EQ(page->entries[0].Path, "a");
  EXPECT_EQ(page->entries[1].Path, "a/x.txt");
  EXPECT_EQ(page->entries[2].Path, "b.txt");
  EXPECT_EQ(page->next_cursor, 0);
}

TEST_F(HandlerTest, ManifestCursorAndLimit) {
  for (uint32_t i = 1; i <= 2500; ++i) src_.AddFile(i, "f" + std::to_string(100000 + i), "");
  Build();
  std::vector<std::pair<int64_t, int64_t>> want = {{1000, 1000}, {1000, 2000}, {500, 0}};
  int64_t cursor = 0;
  for (auto [count, next] : want) {
    Answer a = Call("GET", "/manifest?cursor=" + std::to_string(cursor) + "&limit=1000");
    ASSERT_EQ(a.status, 200);
    auto page = DecodePage(a.body);
    ASSERT_TRUE(page);
    EXPECT_EQ(static_cast<int64_t>(page->entries.size()), count);
    EXPECT_EQ(page->next_cursor, next);
    EXPECT_EQ(a.body.find("next_cursor") != std::string::npos, next != 0);
    cursor = next;
  }
  Answer end = Call("GET", "/manifest?cursor=2500&limit=1000");
  EXPECT_EQ(end.status, 200);
  EXPECT_TRUE(DecodePage(end.body)->entries.empty());
  for (const char* q : {"cursor=2501&limit=1000", "cursor=0&limit=0", "cursor=0&limit=1001",
                        "cursor=-1&limit=10", "limit=10", "cursor=0", "cursor=x&limit=1"}) {
    EXPECT_EQ(Call("GET", std::string("/manifest?") + q).status, 400) << q;
  }
}

TEST_F(HandlerTest, AuthorizationAndRoutes) {
  src_.AddFile(1, "a", "abc");
  Build();
  EXPECT_EQ(Call("GET", "/manifest?cursor=0&limit=1", {}, {}, false).status, 401);
  std::string lower(kToken);
  lower[0] = static_cast<char>(std::toupper(lower[0]));  // letter case matters
  EXPECT_EQ(
      Call("GET", "/manifest?cursor=0&limit=1", {{"authorization", "Bearer " + lower}}, {}, false)
          .status,
      401);
  EXPECT_EQ(Call("GET", "/manifest?cursor=0&limit=1",
                 {{"authorization", "bearer " + std::string(kToken)}}, {}, false)
                .status,
            401);
  EXPECT_EQ(Call("POST", "/manifest").status, 404);
  EXPECT_EQ(Call("GET", "/batch").status, 404);
  EXPECT_EQ(Call("GET", "x/manifest?cursor=0&limit=1").status, 404);
  EXPECT_EQ(Call("DELETE", "/files/1/chunks/0").status, 404);
}

TEST_F(HandlerTest, ChunksOfLargeFiles) {
  const std::string small = testutil::Content(kChunkSize, 1);
  const std::string large = testutil::Content(kChunkSize + 1, 2);
  src_.AddFile(1, "small", small);
  src_.AddFile(2, "large", large);
  src_.AddDir(3, "dir");
  Build();
  const std::string total = std::to_string(src_.TotalBytes());
  EXPECT_EQ(Call("GET", "/files/1/chunks/0", Verified("0")).status, 404);
  Answer head = Call("HEAD", "/files/1/chunks/0");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(HeaderValue(head.headers, "x-chunk-blake3"), blake3::Hex(blake3::Sum(small)));
  Answer c1 = Call("GET", "/files/2/chunks/1", Verified("7"));
  ASSERT_EQ(c1.status, 200);
  EXPECT_EQ(c1.body, large.substr(kChunkSize));
  EXPECT_EQ(HeaderValue(c1.trailers, "x-chunk-blake3"),
            blake3::Hex(blake3::Sum(large.substr(kChunkSize))));
  EXPECT_EQ(src_.last_progress, 7);
  EXPECT_EQ(src_.activity, 1);
  Answer c0 = Call("GET", "/files/2/chunks/0", Verified(total));
  EXPECT_EQ(c0.body.size(), static_cast<size_t>(kChunkSize));
  for (const char* p : {"/files/2/chunks/2", "/files/3/chunks/0", "/files/9/chunks/0",
                        "/files/2/chunks/-1", "/files/2", "/files/x/chunks/0"}) {
    EXPECT_EQ(Call("GET", p, Verified("0")).status, 404) << p;
  }
  // The progress header: required once, decimal, within the total.
  EXPECT_EQ(Call("GET", "/files/2/chunks/0").status, 400);
  EXPECT_EQ(Call("GET", "/files/2/chunks/0",
                 {{"x-zuvi-verified-bytes", "1"}, {"x-zuvi-verified-bytes", "1"}})
                .status,
            400);
  EXPECT_EQ(Call("GET", "/files/2/chunks/0", Verified("-1")).status, 400);
  EXPECT_EQ(
      Call("GET", "/files/2/chunks/0", Verified(std::to_string(src_.TotalBytes() + 1))).status,
      400);
}

TEST_F(HandlerTest, ChangedSourceIsReported) {
  src_.AddFile(1, "large", testutil::Content(kChunkSize + 10, 3));
  src_.AddFile(2, "a", "aaaa");
  src_.AddFile(3, "b", "bbbb");
  Build();
  src_.SetChanged(1, true);
  Answer refused = Call("GET", "/files/1/chunks/0", Verified("0"));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(HeaderValue(refused.headers, "x-zuvi-error"), "source_changed");
  EXPECT_EQ(Call("HEAD", "/files/1/chunks/0").status, 409);
  src_.SetChanged(1, false);
  // A file that shrank ends its chunk early, with the code as a trailer and no digest.
  src_.Truncate(1, 100);
  Answer shrunk = Call("GET", "/files/1/chunks/0", Verified("0"));
  EXPECT_EQ(shrunk.status, 200);
  EXPECT_EQ(shrunk.body.size(), 100u);
  EXPECT_EQ(HeaderValue(shrunk.trailers, "x-zuvi-error"), "source_changed");
  EXPECT_FALSE(HeaderValue(shrunk.trailers, "x-chunk-blake3"));
  // In a batch: a status 1 record with 32 zero bytes, then nothing.
  src_.SetChanged(2, true);
  Answer batch =
      Call("POST", "/batch", Verified("0"), EncodeBatchRequest(std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(batch.status, 200);
  ASSERT_EQ(batch.body.size(), 13u + 4 + 32 + 13 + 32);
  const std::string second = batch.body.substr(13 + 4 + 32);
  auto h = DecodeBatchRecordHeader(
      std::span<const uint8_t, 13>(reinterpret_cast<const uint8_t*>(second.data()), 13));
  EXPECT_EQ(h.file_id, 2u);
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.size, 0);
  EXPECT_EQ(second.substr(13), std::string(32, '\0'));
  EXPECT_EQ(HeaderValue(batch.trailers, "x-zuvi-error"), "source_changed");
}

TEST_F(HandlerTest, BatchLimits) {
  src_.AddFile(1, "empty", "");
  src_.AddFile(2, "big", testutil::Content(kChunkSize + 1, 4));
  src_.AddDir(3, "d");
  for (uint32_t i = 0; i < 256; ++i) {
    src_.AddFile(100 + i, "d/f" + std::to_string(i), testutil::Content(65536, i));
  }
  src_.AddFile(400, "one-more", "x");
  Build();
  auto batch = [&](std::vector<uint32_t> ids) {
    return Call("POST", "/batch", Verified("0"), EncodeBatchRequest(ids));
  };
  Answer empty = batch({1});
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body.substr(13),
            std::string(reinterpret_cast<const char*>(blake3::Sum(std::string_view()).data()), 32));
  std::vector<uint32_t> all;
  for (uint32_t i = 0; i < 256; ++i) all.push_back(100 + i);
  Answer full = batch(all);  // exactly 16 MiB
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body.size(), 256u * (13 + 65536 + 32));
  EXPECT_FALSE(HeaderValue(full.trailers, "x-zuvi-error"));
  all.push_back(400);
  EXPECT_EQ(batch(all).status, 400);  // 257 files
  all.pop_back();
  all.back() = 1;
  all.push_back(400);
  EXPECT_EQ(batch(all).status, 400);  // more than 16 MiB
  EXPECT_EQ(batch({}).status, 400);
  EXPECT_EQ(batch({1, 1}).status, 400);
  EXPECT_EQ(batch({3}).status, 400);
  EXPECT_EQ(batch({2}).status, 400);
  EXPECT_EQ(batch({999}).status, 400);
  EXPECT_EQ(Call("POST", "/batch", Verified("0"), R"({"file_ids":[1],"x":1})").status, 400);
  EXPECT_EQ(Call("POST", "/batch", Verified("0"), R"({"file_ids":[1]} x)").status, 400);
  EXPECT_EQ(Call("POST", "/batch", {}, EncodeBatchRequest(std::vector<uint32_t>{1})).status, 400);
}

}  // namespace
}  // namespace zuvi::landirect
