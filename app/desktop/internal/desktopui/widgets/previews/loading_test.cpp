#include "app/desktop/internal/desktopui/widgets/previews/loading.h"

#include <gtest/gtest.h>

#include <string>

#include "app/desktop/internal/desktopui/live/images/link_preview.h"
#include "internal/localapi/test_server.h"

namespace zuvi::desktopui::previews {
namespace {

using api::testing::JsonReply;
using api::testing::ScriptedReply;
using api::testing::ScriptedServer;

api::HistoryItem Item(std::string kind, int64_t bytes = 10) {
  api::HistoryItem it;
  it.id = "h1";
  it.revision = 7;
  it.kind = std::move(kind);
  it.total_bytes = bytes;
  return it;
}

Entry TextEntry(std::string text) {
  Entry e;
  e.id = "h1";
  e.text = std::move(text);
  return e;
}

std::string Annotation(std::string_view type, std::string_view payload, bool assets = false) {
  std::string out = R"({"plugin_id":"builtin.preview","type":")" + std::string(type) +
                    R"(","plugin_version":"1","payload":)" + std::string(payload);
  if (assets) out += R"(,"assets":[{"key":"a","mime":"image/png","size":3}])";
  return out + R"(,"updated_at_ms":1})";
}

std::string List(std::initializer_list<std::string> annotations) {
  std::string out = "[";
  for (const std::string& a : annotations) out += (out.size() > 1 ? "," : "") + a;
  return out + "]";
}

TEST(CanLoadPreviews, Bounds) {
  std::string at_limit(kMaxPreviewTextBytes, ' ');
  at_limit[0] = '{';
  struct Case {
    const char* name;
    api::HistoryItem item;
    Entry e;
    bool want;
  } cases[] = {
      {"RGB( in capitals", Item("text"), TextEntry("  RGB(1, 2, 3)"), true},
      {"hsl(", Item("text"), TextEntry("hsl(1, 2%, 3%)"), false},
      {"hex without hash", Item("text"), TextEntry("ff0000"), false},
      {"hash", Item("text"), TextEntry("#ff0000"), true},
      {"array", Item("text"), TextEntry("\n[1]"), true},
      {"blank", Item("text"), TextEntry(" \t "), false},
      {"32768 bytes", Item("text"), TextEntry(at_limit), true},
      {"32769 bytes", Item("text"), TextEntry(at_limit + " "), false},
      {"files", Item("files"), Entry{}, true},
      {"link tag",
       [] {
         api::HistoryItem it = Item("text");
         it.tags = {"builtin:link"};
         return it;
       }(),
       TextEntry("plain words"), true},
      {"other kind", Item("directory"), Entry{}, false},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(CanLoadPreviews(k.item, k.e), k.want);
  }
  Entry html = TextEntry("{\"a\":1}");
  html.rich = std::make_shared<RichDocument>();
  EXPECT_FALSE(CanLoadPreviews(Item("text"), html));
  Entry code = TextEntry("your code 123456");
  code.verification_candidate = {10, 16};
  EXPECT_TRUE(CanLoadPreviews(Item("text"), code));

  Entry picture;
  EXPECT_FALSE(CanLoadPreviews(Item("image", 100), picture));  // not decoded
  picture.picture = std::make_shared<HistoryImage>();
  EXPECT_TRUE(CanLoadPreviews(Item("image", kMaxPreviewImageBytes), picture));
  EXPECT_FALSE(CanLoadPreviews(Item("image", kMaxPreviewImageBytes + 1), picture));
}

class RefreshTest : public ::testing::Test {
 protected:
  void Serve(std::string body, int status = 200) {
    server.set_handler(
        [body, status](const api::testing::RecordedRequest&) { return JsonReply(status, body); });
  }
  void Refresh(const api::HistoryItem& item, Entry& e) {
    RefreshPreviews(base::Context::Background(), &client, 64, item, e);
  }
  ScriptedServer server{[](const api::testing::RecordedRequest&) { return JsonReply(200, "[]"); }};
  api::Client client{server.socket_path()};
};

TEST_F(RefreshTest, AcceptsOnlyWhatTheEntryConfirms) {
  // An image: the asset-carrying annotation and the invalid text are skipped, the first valid
  // QR text wins.
  Serve(List({Annotation("qr_preview.v1", R"("from asset")", true),
              Annotation("qr_preview.v1", R"("bad\u0001text")"),
              Annotation("qr_preview.v1", R"("https://example.com/a")"),
              Annotation("qr_preview.v1", R"("second")")}));
  Entry img;
  img.picture = std::make_shared<HistoryImage>();
  Refresh(Item("image"), img);
  EXPECT_EQ(img.qr_preview, "https://example.com/a");
  EXPECT_EQ(img.preview_revision, 7u);
  EXPECT_EQ(server.last().target, "/v1/history/h1/annotations");

  // A verification code counts only at exactly the range found locally.
  Entry code = TextEntry("code: 123456!");
  code.verification_candidate = {6, 12};
  Serve(List({Annotation("otp_preview.v1", R"({"start":6,"end":13})"),
              Annotation("otp_preview.v1", R"({"start":6,"end":12})")}));
  Refresh(Item("text"), code);
  EXPECT_EQ(code.verification_code, "123456");
  Entry no_candidate = TextEntry("code: 123456!");
  Refresh(Item("text"), no_candidate);  // not even asked: nothing to confirm
  EXPECT_EQ(no_candidate.verification_code, "");

  // JSON: a count that differs is refused; the matching one is taken from the local reading.
  Entry json = TextEntry(R"({"a":1,"b":2,"c":3,"d":4})");
  Serve(List({Annotation("json_preview.v1", R"({"kind":"object","count":3})"),
              Annotation("json_preview.v1", R"({"kind":"object","count":4})")}));
  Refresh(Item("text"), json);
  ASSERT_TRUE(json.json_preview);
  EXPECT_EQ(json.json_preview->Count, 4);
  Entry trailing = TextEntry(R"({"a":1} x)");
  Serve(List({Annotation("json_preview.v1", R"({"kind":"object","count":1})")}));
  Refresh(Item("text"), trailing);
  EXPECT_FALSE(trailing.json_preview);

  // Colour: equal to what the text parses as.
  Entry color = TextEntry("#ff0000");
  Serve(List(
      {Annotation("color_preview.v1", "[0,255,0]"), Annotation("color_preview.v1", "[255,0,0]")}));
  Refresh(Item("text"), color);
  ASSERT_TRUE(color.color_preview);
  EXPECT_EQ(color.color_preview->Hex(), "#FF0000");
}

TEST_F(RefreshTest, FileSummariesAndFailures) {
  Serve(List({Annotation("video_preview.v1", R"({"container":""})"),
              Annotation("video_preview.v1",
                         R"({"filename":"a.mkv","container":"MKV","duration_ms":61000})"),
              Annotation("archive_preview.v1", R"({"format":"ZIP","total_files":2})"),
              Annotation("table_preview.v1", R"({"format":" "})"),
              Annotation("table_preview.v1", R"({"format":"CSV","headers":["a"]})"),
              Annotation("color_preview.v1", "[255,0,0]")}));
  Entry files;
  Refresh(Item("files"), files);
  ASSERT_TRUE(files.video_preview);
  EXPECT_EQ(files.video_preview->Container, "MKV");
  ASSERT_TRUE(files.archive_preview);
  EXPECT_EQ(files.archive_preview->TotalFiles, 2);
  ASSERT_TRUE(files.table_preview);
  EXPECT_EQ(files.table_preview->Format, "CSV");
  EXPECT_FALSE(files.color_preview);  // not a text

  // An error answer clears what was there and keeps the revision, so it is not asked again.
  Serve(R"({"error":"boom"})", 500);
  Refresh(Item("files"), files);
  EXPECT_FALSE(files.video_preview);
  EXPECT_FALSE(files.table_preview);
  EXPECT_EQ(files.preview_revision, 7u);

  // A text the link plugin tagged gets its card from the same answer; the next revision without
  // the tag drops it.
  api::HistoryItem linked = Item("text");
  linked.tags = {"builtin:link"};
  Serve(List({Annotation("link_preview.v1", R"({"title":"Example","description":"d"})")}));
  Entry link = TextEntry("https://example.com/");
  Refresh(linked, link);
  ASSERT_TRUE(link.link_preview);
  EXPECT_EQ(link.link_preview->title, "Example");
  Refresh(Item("text"), link);
  EXPECT_FALSE(link.link_preview);

  // Without a client nothing is asked and the fields are cleared all the same.
  Entry color = TextEntry("#fff");
  color.color_preview = std::make_shared<builtinpreview::RGBColor>();
  size_t asked = server.requests().size();
  RefreshPreviews(base::Context::Background(), nullptr, 0, Item("text"), color);
  EXPECT_FALSE(color.color_preview);
  EXPECT_EQ(server.requests().size(), asked);
}

}  // namespace
}  // namespace zuvi::desktopui::previews
