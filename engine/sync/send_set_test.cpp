#include "engine/sync/send_set.h"

#include <gtest/gtest.h>

#include "engine/sync/sync_test_util.h"

namespace zuvi::engine::sync {
namespace {

using testing::MakeContent;
using testing::TestPart;

constexpr std::string_view kFile = part_kinds::kFile;

std::vector<std::string> Mimes(const SendSet& set) {
  std::vector<std::string> out;
  for (const PartRec* p : set.parts) out.push_back(p->desc.mime);
  return out;
}

TEST(SendSetTest, OnlyThePeerToPeerBackendCarriesOriginalImages) {
  auto c = MakeContent({{.mime = "image/jpeg", .data = "jj"},
                        {.mime = "image/png", .data = "pp"},
                        {.mime = "text/plain", .data = "t"}});
  SendSet p2p = BuildBackendSendSet(c, true, true, true, true);
  EXPECT_EQ(Mimes(p2p), (std::vector<std::string>{"image/jpeg", "image/png", "text/plain"}));
  EXPECT_EQ(p2p.total, 5);
  SendSet other = BuildBackendSendSet(c, true, true, true, false);
  EXPECT_EQ(Mimes(other), (std::vector<std::string>{"image/png", "text/plain"}));
  EXPECT_EQ(other.total, 3);
  EXPECT_NE(p2p.hash, other.hash);
}

TEST(SendSetTest, SwitchesSelectByClass) {
  auto c = MakeContent({{.mime = "text/plain", .data = "t"},
                        {.mime = "image/png", .data = "pp"},
                        {.kind = std::string(kFile), .mime = "application/octet-stream", .size = 9},
                        {.mime = std::string(kDirectoryManifestMIME), .data = "{}"}});
  struct Case {
    bool text, images, files;
    std::vector<std::string> want;
  } cases[] = {
      {true, false, false, {"text/plain"}},
      {false, true, false, {"image/png"}},
      {false, false, true, {"application/octet-stream", std::string(kDirectoryManifestMIME)}},
      {false, false, false, {}},
  };
  for (const Case& tc : cases) {
    SendSet set = BuildBackendSendSet(c, tc.text, tc.images, tc.files, false);
    EXPECT_EQ(Mimes(set), tc.want) << tc.text << tc.images << tc.files;
    EXPECT_EQ(set.empty(), tc.want.empty());
  }
}

TEST(SendSetTest, CrossNetworkLimit) {
  const std::string file(kFile);
  struct Case {
    std::vector<TestPart> parts;
    int64_t limit;
    bool exceeds;
  } cases[] = {
      {{{.kind = file, .size = 40}, {.kind = file, .size = 60}}, 100, false},
      {{{.kind = file, .size = 40}, {.kind = file, .size = 61}}, 100, true},
      {{{.kind = file, .size = 0}}, 0, true},
      {{{.mime = "text/plain", .data = "abc"}}, 0, false},
      {{{.mime = std::string(kDirectoryManifestMIME), .data = "{}"}}, 0, true},
      {{{.mime = std::string(kDirectoryManifestMIME), .data = "{}"}}, 1, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto c = MakeContent(cases[i].parts);
    EXPECT_EQ(ExceedsCrossNetwork(*c, cases[i].limit), cases[i].exceeds) << "case " << i;
  }
}

TEST(SendSetTest, AutomaticFileLimit) {
  const std::string file(kFile);
  auto one = MakeContent({{.kind = file, .size = 10}});
  SendSet set = BuildBackendSendSet(one, true, true, true, false);
  EXPECT_TRUE(FileTooLarge(set, 9));
  EXPECT_FALSE(FileTooLarge(set, 10));
  EXPECT_FALSE(FileTooLarge(set, 0));
  // With a folder manifest the files' sum counts as well.
  auto folder = MakeContent({{.mime = std::string(kDirectoryManifestMIME), .data = "{}"},
                             {.kind = file, .size = 6},
                             {.kind = file, .size = 6}});
  SendSet fs = BuildBackendSendSet(folder, true, true, true, false);
  EXPECT_TRUE(FileTooLarge(fs, 10));
  EXPECT_FALSE(FileTooLarge(fs, 12));
}

TEST(SendSetTest, ContentKind) {
  const std::string file(kFile);
  EXPECT_EQ(ContentKind(*MakeContent({})), "unknown");
  EXPECT_EQ(ContentKind(*MakeContent({{.data = "a"}, {.data = "b"}})), "text");
  EXPECT_EQ(ContentKind(*MakeContent({{.mime = "image/png", .data = "a"}})), "image");
  EXPECT_EQ(ContentKind(*MakeContent({{.kind = file, .size = 1}})), "files");
  EXPECT_EQ(ContentKind(*MakeContent({{.data = "a"}, {.kind = file, .size = 1}})), "mixed");
}

}  // namespace
}  // namespace zuvi::engine::sync
