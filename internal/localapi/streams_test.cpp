#include <gtest/gtest.h>

#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"

namespace zuvi::api {
namespace {

using testing::ChunkedReply;
using testing::Ctx;
using testing::JsonReply;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;

std::string ReadAllOf(base::Reader& r) { return *base::ReadAll(r, 1 << 20); }

HistoryItem Item(std::string kind, std::vector<HistoryPart> parts) {
  HistoryItem item;
  item.id = "h1";
  item.kind = std::move(kind);
  item.parts = std::move(parts);
  return item;
}

TEST(DispositionTest, FilenameParameter) {
  struct Case {
    std::string header;
    std::string name;
  };
  const std::vector<Case> cases = {
      {R"(attachment; filename="a b.txt")", "a b.txt"},
      {"attachment; filename=x.png", "x.png"},
      {"ATTACHMENT; FileName=x.png; size=3", "x.png"},
      {R"(attachment; filename="q\"uote")", "q\"uote"},
      {"attachment; filename*=UTF-8''%E4%BD%A0.txt; filename=fallback", "你.txt"},
      {"attachment", ""},
      {"", ""},
      {"; filename=x", ""},
      {R"(attachment; filename="unterminated)", ""},
      {"attachment; filename=a; filename=b", ""},
      {"attachment filename=x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DispositionFilename(c.header), c.name) << c.header;
}

TEST(StreamsTest, HistoryContentCarriesTypeNameAndSize) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.target == "/v1/history/h%2F1/content?part=2") {
      return JsonReply(200, "hello",
                       "Content-Type: text/plain; charset=utf-8\r\n"
                       "Content-Disposition: attachment; filename=\"note.txt\"\r\n");
    }
    return ChunkedReply(200, {"ab", "cd"}, {}, "Content-Type: application/octet-stream\r\n");
  });
  Client client(server.socket_path());
  base::Result<HistoryContent> c = client.HistoryContent(Ctx(), "h/1", 2);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->MIME, "text/plain; charset=utf-8");
  EXPECT_EQ(c->Name, "note.txt");
  EXPECT_EQ(c->Size, 5);
  EXPECT_EQ(ReadAllOf(*c), "hello");
  c->Close();

  base::Result<HistoryContent> chunked = client.HistoryContent(Ctx(), "h2", 0);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->Name, "");
  EXPECT_EQ(chunked->Size, -1);
  EXPECT_EQ(ReadAllOf(*chunked), "abcd");

  base::StringWriter w;
  ASSERT_TRUE(client.CopyHistoryContent(Ctx(), "h2", 0, w));
  EXPECT_EQ(w.str(), "abcd");
}

TEST(StreamsTest, FailureRepliesOfEachStreamOperation) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(404, ""); });
  Client client(server.socket_path());
  base::Result<HistoryContent> c = client.HistoryContent(Ctx(), "h", 0);
  ASSERT_FALSE(c);
  EXPECT_EQ(FindError(c.error())->status, 404);
  EXPECT_EQ(FindError(c.error())->message, "");

  base::StringWriter w;
  base::Status copy = client.CopyHistoryContent(Ctx(), "h", 0, w);
  ASSERT_FALSE(copy);
  EXPECT_EQ(FindError(copy.error())->status, 0);
  EXPECT_EQ(FindError(copy.error())->message, "404 Not Found");

  server.set_handler([](const RecordedRequest&) {
    return JsonReply(404, R"({"error":"gone","reason":"not_found"})");
  });
  base::Status received = client.CopyReceivedContent(Ctx(), "r", 1, w);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().message(), "gone");
  EXPECT_EQ(FindError(received.error())->status, 0);

  base::Result<std::unique_ptr<Response>> adapter = client.AdapterContent(Ctx(), "a", "l", "p");
  ASSERT_FALSE(adapter);
  ASSERT_NE(FindEngineError(adapter.error()), nullptr);
  EXPECT_EQ(FindEngineError(adapter.error())->code, "not_found");
  EXPECT_EQ(FindEngineError(adapter.error())->message, "adapter content unavailable");

  base::Result<HistoryAnnotationAsset> asset =
      client.HistoryAnnotationAsset(Ctx(), "h", "p", "t", "k");
  ASSERT_FALSE(asset);
  EXPECT_EQ(ReasonOf(asset.error()), "not_found");
  EXPECT_EQ(FindError(asset.error())->status, 404);
}

TEST(StreamsTest, RequestsOfAssetsAndAdapterContent) {
  ScriptedServer server(
      [](const RecordedRequest&) { return JsonReply(200, "PNG", "Content-Type: image/png\r\n"); });
  Client client(server.socket_path());
  base::Result<HistoryAnnotationAsset> asset =
      client.HistoryAnnotationAsset(Ctx(), "h/1", "link preview", "og:image", "a/b");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->MIME, "image/png");
  EXPECT_EQ(asset->Size, 3);
  EXPECT_EQ(server.last().target,
            "/v1/history/h%2F1/annotations/link%20preview/og:image/assets/a%2Fb");

  base::Result<std::unique_ptr<Response>> body = client.AdapterContent(Ctx(), "web", "l 1", "p&2");
  ASSERT_TRUE(body);
  EXPECT_EQ(ReadAllOf(**body), "PNG");
  EXPECT_EQ(server.last().target, "/v1/adapter/content?lease=l+1&part=p%262");
  EXPECT_EQ(server.last().header("X-Zuvi-Adapter"), "web");
}

TEST(StreamsTest, DialFailuresPerOperation) {
  Client client("/nonexistent-dir-for-zuvi-tests/zuvi.sock");
  base::StringWriter w;
  EXPECT_TRUE(client.HistoryContent(Ctx(), "h", 0).error().Is(kErrServiceNotRunning));
  EXPECT_TRUE(client.CopyHistoryContent(Ctx(), "h", 0, w).error().Is(kErrServiceNotRunning));
  EXPECT_TRUE(
      client.HistoryAnnotationAsset(Ctx(), "h", "p", "t", "k").error().Is(kErrServiceNotRunning));
  EXPECT_TRUE(client.AcquireLease(Ctx(), "g").error().Is(kErrServiceNotRunning));
  base::Status received = client.CopyReceivedContent(Ctx(), "r", 0, w);
  EXPECT_FALSE(received.error().Is(kErrServiceNotRunning));
  EXPECT_TRUE(received.error().Is(kErrDial));
  EXPECT_TRUE(client.AdapterContent(Ctx(), "a", "l", "p").error().Is(kErrDial));
  EXPECT_FALSE(client.OpenDesktopUpdate(Ctx(), "t").error().Is(kErrServiceNotRunning));
  EXPECT_EQ(client.HistoryPreview(Ctx(), Item("text", {{true, "text", "text/plain", 1}}))
                .error()
                .message(),
            "cannot read history preview");
}

TEST(StreamsTest, DesktopUpdateArchive) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(404, R"({"error":"x"})"); });
  Client client(server.socket_path());
  base::Result<std::unique_ptr<Response>> missing = client.OpenDesktopUpdate(Ctx(), "t/1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "desktop update archive is unavailable");
  EXPECT_EQ(FindError(missing.error())->status, 0);
  EXPECT_EQ(server.last().target, "/v1/desktop/update/archive/t%2F1");

  server.set_handler([](const RecordedRequest&) { return JsonReply(200, "ZIP"); });
  base::Result<std::unique_ptr<Response>> archive = client.OpenDesktopUpdate(Ctx(), "t");
  ASSERT_TRUE(archive);
  EXPECT_EQ(ReadAllOf(**archive), "ZIP");
}

TEST(PreviewTest, FixedTextsNeedNoRequest) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(200, "text"); });
  Client client(server.socket_path());
  const HistoryPart plain{true, "text", "text/plain", 4};
  const HistoryPart with_charset{true, "text", "text/plain; charset=utf-8", 4};
  EXPECT_EQ(*client.HistoryPreview(Ctx(), Item("directory", {plain})), "目录快照");
  EXPECT_EQ(*client.HistoryPreview(Ctx(), Item("directory_reference", {})),
            "源目录引用；发送时读取当前内容");
  EXPECT_EQ(*client.HistoryPreview(Ctx(), Item("text", {with_charset})), "富文本");
  EXPECT_EQ(*client.HistoryPreview(Ctx(), Item("image", {})), "图片");
  EXPECT_EQ(*client.HistoryPreview(Ctx(), Item("files", {})), "");
  EXPECT_TRUE(server.requests().empty());
}

TEST(PreviewTest, TextIsCutAt1KiBAndFilesShowTheirName) {
  // 1023 ASCII bytes, then a three-byte character cut by the limit.
  std::string text = "  " + std::string(1021, 'a') + "中文";
  const std::string file_bytes(100000, 'x');
  ScriptedServer server([&](const RecordedRequest& r) {
    if (r.target == "/v1/history/h1/content?part=2") {
      return JsonReply(200, file_bytes,
                       "Content-Disposition: attachment; filename=\"report.pdf\"\r\n");
    }
    return JsonReply(200, text);
  });
  Client client(server.socket_path());
  base::Result<std::string> p = client.HistoryPreview(
      Ctx(), Item("text", {{true, "text", "text/html", 1}, {true, "text", "text/plain", 1}}));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, std::string(1021, 'a') + "\uFFFD");
  EXPECT_EQ(server.last().target, "/v1/history/h1/content?part=1");

  base::Result<std::string> name =
      client.HistoryPreview(Ctx(), Item("files", {{true, "icon", "image/png", 1},
                                                  {true, "text", "text/html", 1},
                                                  {true, "file", "", 100000}}));
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "report.pdf");

  server.set_handler([](const RecordedRequest&) { return JsonReply(404, ""); });
  EXPECT_EQ(client.HistoryPreview(Ctx(), Item("text", {{true, "text", "text/plain", 1}}))
                .error()
                .message(),
            "history content unavailable");
}

ScriptedReply LeaseGranted(std::string id) {
  std::string body = R"({"lease":")" + id + R"("})";
  char len[16];
  std::snprintf(len, sizeof len, "%zx", body.size());
  ScriptedReply r;
  r.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(len) + "\r\n" +
          body + "\r\n";
  r.keep_open = true;
  return r;
}

TEST(LeaseTest, HeldOnItsOwnConnectionAndReleased) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.method == "POST") return LeaseGranted("L1");
    return JsonReply(200, R"({"last":true})");
  });
  Client client(server.socket_path());
  base::Result<std::unique_ptr<Lease>> lease = client.AcquireLease(Ctx(), "gen-1");
  ASSERT_TRUE(lease) << lease.error().message();
  EXPECT_EQ((*lease)->ID(), "L1");
  RecordedRequest acquire = server.last();
  EXPECT_EQ(acquire.target, "/v1/service/leases");
  EXPECT_EQ(acquire.body, R"({"id":"gen-1"})");
  EXPECT_FALSE(acquire.has_header("Content-Type"));
  server.WaitForHeld(1);

  Reply<bool> last = (*lease)->Release(Ctx());
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_TRUE(last.value);
  RecordedRequest release = server.last();
  EXPECT_EQ(release.method, "DELETE");
  EXPECT_EQ(release.target, "/v1/service/leases/L1");
  EXPECT_EQ(release.body, R"({"id":"gen-1"})");
  server.WaitForClientClosed(1);  // the lease's connection ended
  EXPECT_EQ(server.accepted(), 2);
}

TEST(LeaseTest, ReleaseClosesEvenWhenTheRequestFails) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.method == "POST") return LeaseGranted("L2");
    return JsonReply(500, "");
  });
  Client client(server.socket_path());
  base::Result<std::unique_ptr<Lease>> lease = client.AcquireLease(Ctx(), "g");
  ASSERT_TRUE(lease);
  EXPECT_FALSE((*lease)->Release(Ctx()));
  server.WaitForClientClosed(1);
}

TEST(LeaseTest, RefusalsAndUnacknowledgedLeases) {
  ScriptedServer server([](const RecordedRequest&) { return LeaseGranted(""); });
  Client client(server.socket_path());
  base::Result<std::unique_ptr<Lease>> empty = client.AcquireLease(Ctx(), "g");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "service did not acknowledge usage");
  server.WaitForClientClosed(1);

  struct Case {
    std::string body;
    const base::ErrorKind* kind;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"({"error":"bye","reason":"retiring"})", &kErrServiceRetiring, "retiring"},
      {R"({"error":"new","reason":"generation_changed"})", &kErrServiceReplaced,
       "generation_changed"},
      {R"({"error":"nope","reason":"unavailable"})", nullptr, "unavailable"},
  };
  for (const Case& c : cases) {
    server.set_handler([&](const RecordedRequest&) { return JsonReply(409, c.body); });
    base::Result<std::unique_ptr<Lease>> refused = client.AcquireLease(Ctx(), "g");
    ASSERT_FALSE(refused) << c.body;
    if (c.kind != nullptr) {
      EXPECT_TRUE(refused.error().Is(*c.kind)) << c.body;
    } else {
      EXPECT_EQ(ReasonOf(refused.error()), c.reason);
      EXPECT_EQ(refused.error().message(), "nope");
      EXPECT_EQ(FindError(refused.error())->status, 0);
    }
  }
}

}  // namespace
}  // namespace zuvi::api
