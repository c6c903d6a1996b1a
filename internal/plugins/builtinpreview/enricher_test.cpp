#include "internal/plugins/builtinpreview/builtinpreview.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/plugins/builtinpreview/fake_enrich_context.h"
#include "internal/plugins/builtinpreview/test_archives.h"
#include "internal/plugins/builtinpreview/test_http_server.h"
#include "internal/plugins/builtinpreview/test_images.h"

namespace zuvi::builtinpreview {
namespace {

using testing::FakeEnrichContext;

const testing::LoopbackTestPolicy kLoopbackPolicy;

class NullHost final : public plugin::Host {
 public:
  void Notify(const base::Context&, std::string_view) override {}
};

plugin::Item ItemOf(std::string type, std::string text = "") {
  plugin::Item item;
  item.id = "e-0000000000000001";
  item.type = std::move(type);
  item.text = std::move(text);
  return item;
}

FakeEnrichContext RunOn(Plugin& p, plugin::Item item) {
  FakeEnrichContext ec(std::move(item));
  auto st = p.Enrich(base::Context::Background(), ec);
  EXPECT_TRUE(st) << (st ? "" : st.error().message());
  return ec;
}

TEST(EnricherTest, SpecDeclaresEveryAnnotation) {
  Plugin p;
  plugin::Spec spec = p.Spec();
  EXPECT_EQ(spec.id, "builtin.preview");
  ASSERT_TRUE(spec.enricher);
  EXPECT_EQ(spec.enricher->annotations.size(), 8u);
  EXPECT_EQ(spec.enricher->accepts, (std::vector<std::string>{"text", "image", "files"}));
}

TEST(EnricherTest, TextPreviews) {
  Plugin p;
  auto otp = RunOn(p, ItemOf("text", "Your login code is 739201"));
  ASSERT_TRUE(otp.Annotation("otp_preview.v1"));
  EXPECT_EQ(otp.Annotation("otp_preview.v1")->payload_json, R"({"start":19,"end":25})");
  auto color = RunOn(p, ItemOf("text", "#0af"));
  ASSERT_TRUE(color.Annotation("color_preview.v1"));
  EXPECT_EQ(color.Annotation("color_preview.v1")->payload_json, "[0,170,255]");
  auto json = RunOn(p, ItemOf("text", R"({"a":1,"b":[2]})"));
  ASSERT_TRUE(json.Annotation("json_preview.v1"));
  EXPECT_EQ(json.Annotation("json_preview.v1")->payload_json, R"({"kind":"object","count":2})");
  auto plain = RunOn(p, ItemOf("text", "just words"));
  ASSERT_TRUE(plain.result());
  EXPECT_EQ(plain.result()->status, "ok");
  EXPECT_TRUE(plain.result()->annotations.empty());
}

TEST(EnricherTest, SwitchesTurnPreviewsOff) {
  Plugin p;
  NullHost host;
  auto v = base::json::Parse(R"({"otp_preview":false,"color_preview":false})");
  ASSERT_TRUE(v);
  ASSERT_TRUE(p.Init(base::Context::Background(), host, {{"preview", *v}}));
  EXPECT_FALSE(RunOn(p, ItemOf("text", "otp 1234")).Annotation("otp_preview.v1"));
  EXPECT_FALSE(RunOn(p, ItemOf("text", "#fff")).Annotation("color_preview.v1"));
  auto bad = base::json::Parse(R"({"request_timeout_sec":99})");
  auto st = p.Init(base::Context::Background(), host, {{"preview", *bad}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(plugin::kErrInvalidConfig));
}

TEST(EnricherTest, LinkPreviewFromLocalServer) {
  testing::TestHTTPServer server;
  server.Route("/p", {.body = "<title>Local page</title><meta name=description content=Hi>"});
  Plugin p(&kLoopbackPolicy);
  auto ec = RunOn(p, ItemOf("text", server.URL("/p")));
  const auto* ann = ec.Annotation("link_preview.v1");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->payload_json, R"({"title":"Local page","description":"Hi"})");
}

TEST(EnricherTest, DefaultPolicyNeverFetchesLoopback) {
  testing::TestHTTPServer server;
  server.Route("/p", {.body = "<title>Local page</title>"});
  Plugin p;
  auto ec = RunOn(p, ItemOf("text", server.URL("/p")));
  EXPECT_FALSE(ec.Annotation("link_preview.v1"));
  EXPECT_EQ(server.requests(), 0);
}

TEST(EnricherTest, ExcludedDomainIsNotFetched) {
  testing::TestHTTPServer server;
  server.Route("/p", {.body = "<title>Local page</title>"});
  Plugin p(&kLoopbackPolicy);
  Settings s;
  s.ExcludedDomains = {"127.0.0.1"};
  ASSERT_TRUE(p.Configure(s));
  auto ec = RunOn(p, ItemOf("text", server.URL("/p")));
  EXPECT_FALSE(ec.Annotation("link_preview.v1"));
  EXPECT_EQ(server.requests(), 0);
  // A link inside other text is no link entry.
  Plugin q(&kLoopbackPolicy);
  RunOn(q, ItemOf("text", "see " + server.URL("/p")));
  EXPECT_EQ(server.requests(), 0);
}

TEST(EnricherTest, FilePreviews) {
  Plugin p;
  FakeEnrichContext ec(ItemOf("files"));
  ec.AddPart({.mime = "application/octet-stream", .file = true, .name = "notes.zip"},
             testing::MakeArchive("zip", {{"a.txt", "hello"}}));
  ec.AddPart({.mime = "text/csv", .file = true, .name = "t.csv"}, "x,y\n1,2\n");
  ec.AddPart({.mime = "video/x-matroska", .file = true, .name = "clip.mkv"}, testing::MakeMKV());
  ec.AddPart({.mime = "text/plain", .file = true, .name = "readme.txt"}, "hi");
  ASSERT_TRUE(p.Enrich(base::Context::Background(), ec));
  const auto* archive = ec.Annotation("archive_preview.v1");
  ASSERT_TRUE(archive);
  auto parsed = ParseArchivePreview(archive->payload_json);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->FileCount, 4);
  EXPECT_EQ(parsed->ArchiveCount, 1);
  EXPECT_EQ(parsed->Entries.size(), 1u);
  const auto* table = ec.Annotation("table_preview.v1");
  ASSERT_TRUE(table);
  EXPECT_TRUE(ParseTablePreview(table->payload_json));
  const auto* video = ec.Annotation("video_preview.v1");
  ASSERT_TRUE(video);
  auto v = base::json::Unmarshal<VideoPreview>(video->payload_json);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Valid());
  EXPECT_EQ(v->VideoCount, 1);
  EXPECT_EQ(ec.result()->search_docs.size(), 2u);
}

TEST(EnricherTest, TablePreviewOfADelimitedFileOrASpreadsheet) {
  const std::string xlsx = testing::MakeXlsx(
      {{"Sheet1", R"(<row><c r="A1" t="s"><v>0</v></c></row><row><c r="A2"><v>5</v></c></row>)"}},
      {"Total"});
  struct Case {
    std::string settings;
    std::vector<std::string> files;  // in part order
    std::string format;              // of the table preview; empty: none
  };
  const std::vector<Case> cases = {
      {"{}", {"book.xlsx"}, "XLSX"},
      {"{}", {"t.csv", "book.xlsx"}, "CSV"},
      {"{}", {"book.xlsx", "t.csv"}, "XLSX"},
      {R"({"csv_preview":false})", {"t.csv", "book.xlsx"}, "XLSX"},
      {R"({"spreadsheet_preview":false})", {"book.xlsx", "t.csv"}, "CSV"},
      {R"({"spreadsheet_preview":false})", {"book.xlsx"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + " " + c.files[0]);
    Plugin p;
    NullHost host;
    auto v = base::json::Parse(c.settings);
    ASSERT_TRUE(v);
    ASSERT_TRUE(p.Init(base::Context::Background(), host, {{"preview", *v}}));
    FakeEnrichContext ec(ItemOf("files"));
    for (const std::string& f : c.files) {
      ec.AddPart({.mime = "application/octet-stream", .file = true, .name = f},
                 f.ends_with(".csv") ? std::string("x,y\n1,2\n") : xlsx);
    }
    ASSERT_TRUE(p.Enrich(base::Context::Background(), ec));
    const auto* table = ec.Annotation("table_preview.v1");
    if (c.format.empty()) {
      EXPECT_FALSE(table);
      continue;
    }
    ASSERT_TRUE(table);
    auto parsed = ParseTablePreview(table->payload_json);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Format, c.format);
    EXPECT_EQ(parsed->FileCount, static_cast<int64_t>(c.files.size()));
    if (c.format == "XLSX") {
      EXPECT_EQ(parsed->Headers, std::vector<std::string>{"Total"});
      EXPECT_EQ(parsed->Sheets, std::vector<std::string>{"Sheet1"});
      ASSERT_EQ(ec.result()->search_docs.size(), 1u);
      EXPECT_NE(ec.result()->search_docs[0].text.find("Sheet1"), std::string::npos);
    }
  }
}

TEST(EnricherTest, QRCodeInImage) {
  Plugin p;
  FakeEnrichContext ec(ItemOf("image"));
  ec.AddPart({.mime = "image/png", .file = false, .name = ""},
             testing::QRPNG("https://example.com/x"));
  ASSERT_TRUE(p.Enrich(base::Context::Background(), ec));
  const auto* qr = ec.Annotation("qr_preview.v1");
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->payload_json, R"("https://example.com/x")");
}

}  // namespace
}  // namespace zuvi::builtinpreview
