#include "platform/clipboard/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/fs.h"

namespace zuvi::platform::clipboard {
namespace {

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PlanReads, ChoosesOneTargetPerFormat) {
  struct Case {
    std::vector<std::string> offered;
    std::vector<ReadStep> want;
  };
  const Case cases[] = {
      {{"TARGETS", "UTF8_STRING", "STRING", "TEXT"},
       {{"UTF8_STRING", "text/plain", Decode::kAsIs}}},
      {{"STRING", "TARGETS"}, {{"STRING", "text/plain", Decode::kLatin1}}},
      {{"text/plain", "text/plain;charset=utf-8"},
       {{"text/plain;charset=utf-8", "text/plain", Decode::kAsIs}}},
      {{"text/html", "UTF8_STRING"},
       {{"UTF8_STRING", "text/plain", Decode::kAsIs}, {"text/html", "text/html", Decode::kHtml}}},
      // PNG wins over other image types; without PNG the first image type offered is read.
      {{"image/bmp", "image/png", "image/jpeg"}, {{"image/png", "image/png", Decode::kAsIs}}},
      {{"image/jpeg", "image/bmp"}, {{"image/jpeg", "image/jpeg", Decode::kAsIs}}},
      {{"x-special/gnome-copied-files", "text/uri-list"},
       {{"text/uri-list", "text/uri-list", Decode::kAsIs}}},
      {{"x-special/gnome-copied-files"},
       {{"x-special/gnome-copied-files", "text/uri-list", Decode::kGnomeFiles}}},
      {{"TARGETS", "TIMESTAMP", "application/x-unknown"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanReads(c.offered), c.want) << (c.offered.empty() ? "" : c.offered[0]);
  }
}

TEST(ConcealHint, OnlyTheSecretValueMarksAnItem) {
  Item item = ConcealedTextItem("tok");
  EXPECT_TRUE(IsConcealedItem(item));
  std::vector<std::string> targets;
  for (const Offer& o : BuildOffers(item)) targets.push_back(o.target);
  EXPECT_NE(std::find(targets.begin(), targets.end(), "UTF8_STRING"), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), kConcealHintTarget), targets.end());
  EXPECT_FALSE(IsConcealHint({'S', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_FALSE(IsConcealHint({}));
  Item plain;
  plain.parts = {{"text/plain", {'t'}}, {std::string(kConcealHintTarget), {'n', 'o'}}};
  EXPECT_FALSE(IsConcealedItem(plain));
}

TEST(DecodeTarget, TextEncodings) {
  EXPECT_EQ(DecodeTarget(Decode::kLatin1, {'c', 'a', 'f', 0xE9}), B("caf\xC3\xA9"));
  // HTML in UTF-16 with either byte order (one pair of surrogates included), trailing NUL.
  EXPECT_EQ(DecodeTarget(Decode::kHtml, {0xFF, 0xFE, '<', 0, 'b', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}),
            B("<b\xF0\x9F\x98\x80"));
  EXPECT_EQ(DecodeTarget(Decode::kHtml, {0xFE, 0xFF, 0, '<', 0x4E, 0x2D}), B("<\xE4\xB8\xAD"));
  EXPECT_EQ(DecodeTarget(Decode::kHtml, B(std::string("<p>x</p>\0", 9))), B("<p>x</p>"));
  EXPECT_EQ(DecodeTarget(Decode::kGnomeFiles, B("copy\nfile:///a%20b\nfile:///c")),
            B("file:///a%20b\r\nfile:///c\r\n"));
}

// Text that is not valid UTF-8 is kept: decoded as its STRING type says, else with each invalid
// byte replaced; valid text stays as it is, whatever its type.
TEST(RepairText, MakesTextValidUtf8AsItsTypeSays) {
  struct Case {
    std::string in;
    bool typed_string;
    std::string out;
    TextRepair how;
  } cases[] = {
      {"caf\xC3\xA9", false, "caf\xC3\xA9", TextRepair::kNone},
      {"caf\xC3\xA9", true, "caf\xC3\xA9", TextRepair::kNone},
      {"caf\xE9", true, "caf\xC3\xA9", TextRepair::kLatin1},
      {"caf\xE9 \xFF!", false, "caf\xEF\xBF\xBD \xEF\xBF\xBD!", TextRepair::kReplaced},
      {"<b>\xC3</b>", false, "<b>\xEF\xBF\xBD</b>", TextRepair::kReplaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<uint8_t> bytes = B(c.in);
    EXPECT_EQ(RepairText(bytes, c.typed_string), c.how);
    EXPECT_EQ(bytes, B(c.out));
  }
  EXPECT_TRUE(IsUtf8TextFormat("text/plain"));
  EXPECT_TRUE(IsUtf8TextFormat("text/html"));
  EXPECT_FALSE(IsUtf8TextFormat("text/uri-list"));
}

TEST(UriList, ParseAndFormat) {
  EXPECT_EQ(ParseUriList("# comment\r\nfile:///tmp/a%20b.txt\r\n\r\nfile://localhost/etc/x\n"
                         "file://otherhost/y\nhttp://example.com/z\nfile:///bad%2\n"
                         "file:///nul%00\nfile:///%E4%B8%AD"),
            (std::vector<std::string>{"/tmp/a b.txt", "/etc/x", "/\xE4\xB8\xAD"}));
  EXPECT_EQ(FormatUriList({"/tmp/a b#%.txt", "relative/skipped", "/\xE4\xB8\xAD"}),
            "file:///tmp/a%20b%23%25.txt\r\nfile:///%E4%B8%AD\r\n");
  // A round trip keeps every path.
  std::vector<std::string> paths{"/x y/z", "/100%", "/a\nb"};
  EXPECT_EQ(ParseUriList(FormatUriList(paths)), paths);
}

std::string Text(const Offer& o) { return std::string(o.data->begin(), o.data->end()); }

TEST(BuildOffers, TextHtmlAndFiles) {
  Item item;
  item.parts = {{"text/plain", B("caf\xC3\xA9")},
                {"text/html", B("<i>x</i>")},
                {"text/plain", B("second text is ignored")}};
  item.file_paths = {"/tmp/f 1"};
  std::vector<Offer> offers = BuildOffers(item);
  std::vector<std::string> names;
  for (const Offer& o : offers) names.push_back(o.target);
  EXPECT_EQ(names, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8",
                                             "text/plain", "STRING", "TEXT", "text/html",
                                             "text/uri-list", "x-special/gnome-copied-files"}));
  EXPECT_EQ(Text(offers[0]), "caf\xC3\xA9");
  EXPECT_EQ(Text(offers[3]), "caf\xE9");  // STRING is Latin-1
  EXPECT_EQ(offers[4].type, "STRING");
  EXPECT_EQ(Text(offers[6]), "file:///tmp/f%201\r\n");
  EXPECT_EQ(Text(offers[7]), "copy\nfile:///tmp/f%201");

  // Text beyond Latin-1 has no STRING; TEXT is served as UTF-8.
  offers = BuildOffers(Item{{{"text/plain", B("\xE4\xB8\xAD")}}, {}});
  ASSERT_EQ(offers.size(), 4u);
  EXPECT_EQ(offers[3].target, "TEXT");
  EXPECT_EQ(offers[3].type, "UTF8_STRING");

  // A uri-list part also serves the file-manager list.
  offers = BuildOffers(Item{{{"text/uri-list", B("file:///a\r\n")}}, {}});
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(Text(offers[1]), "copy\nfile:///a");

  EXPECT_TRUE(BuildOffers(Item{}).empty());
  EXPECT_TRUE(BuildOffers(Item{{{"", B("x")}}, {"relative"}}).empty());
}

TEST(DescribeFiles, ReportsWhatIsThere) {
  std::string dir = ::testing::TempDir() + base::UniqueName("zuvi-clip-");
  ASSERT_TRUE(base::MkdirAll(dir + "/sub"));
  ASSERT_TRUE(base::AtomicReplace(dir + "/a.txt", std::string_view("hello")));
  std::vector<File> files = DescribeFiles({dir + "/a.txt", dir + "/sub/", dir + "/missing"});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (File{dir + "/a.txt", "a.txt", 5, false, true}));
  EXPECT_EQ(files[1], (File{dir + "/sub/", "sub", 0, true, true}));
  EXPECT_EQ(files[2], (File{dir + "/missing", "missing", 0, false, false}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::platform::clipboard
