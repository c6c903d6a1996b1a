#include <stdlib.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "internal/wire/wire.h"

namespace zuvi::wire {
namespace {

namespace fs = std::filesystem;

PartMeta BodyPart(std::string kind, std::string name, int64_t size, int64_t packed = 0) {
  return PartMeta{std::move(kind), std::move(name), size, packed};
}

Clip BodyHeader(std::vector<PartMeta> parts) {
  Clip c;
  c.t = "clip";
  c.id = NewID();
  c.parts = std::move(parts);
  return c;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ReadClipBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-wire-body-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    root_ = tmp_ / "zuvi-recv";
  }
  void TearDown() override { fs::remove_all(tmp_); }

  bool RootHasStaging() const {
    if (!fs::exists(root_)) return false;
    return fs::directory_iterator(root_) != fs::directory_iterator();
  }

  fs::path tmp_;
  fs::path root_;
};

TEST_F(ReadClipBodyTest, NoPartsReadsNothing) {
  base::BytesReader body("");
  clip::Snapshot s;
  auto dir = ReadClipBody(body, BodyHeader({}), root_, s);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->empty());
  EXPECT_TRUE(clip::Empty(s));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(ReadClipBodyTest, FormatsOnlyNeedNoStaging) {
  Clip h = BodyHeader({BodyPart("fmt", "text/plain", 3), BodyPart("fmt", "text/html", 4)});
  h.source_application = sourceapp::Application{"linux", "term", "", "foreground", {}};
  base::BytesReader body("abc<b/>");
  clip::Snapshot s;
  auto dir = ReadClipBody(body, h, root_, s);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_TRUE(dir->empty());
  ASSERT_EQ(s.parts.size(), 2u);
  EXPECT_EQ(std::string(s.parts[1].data.begin(), s.parts[1].data.end()), "<b/>");
  EXPECT_EQ(s.source_application, h.source_application);
  EXPECT_FALSE(fs::exists(root_));
}

// A file body the caller holds in a file of its own is not in the stream: that file is moved into
// the staging directory, and must have the part's size.
TEST_F(ReadClipBodyTest, HeldFileBodiesAreMovedIntoTheStaging) {
  const Clip h = BodyHeader(
      {BodyPart("file", "a.txt", 3), BodyPart("fmt", "text/plain", 2), BodyPart("file", "b", 2)});
  const std::string held = (tmp_ / "held").string();
  std::ofstream(held) << "aaa";
  const uint64_t inode = base::Stat(held).value().ino;
  base::BytesReader body("hibb");
  clip::Snapshot s;
  auto dir = ReadClipBody(body, h, root_, s, Limits{}, StagedBodies{{0, held}});
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(body.remaining(), 0u);
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(base::Stat(s.files[0].path).value().ino, inode);
  EXPECT_EQ(Slurp(s.files[0].path), "aaa");
  EXPECT_EQ(Slurp(s.files[1].path), "bb");
  EXPECT_FALSE(fs::exists(held));

  // One of another size fails as a body cut short and leaves no staging.
  std::ofstream(held) << "aaaa";
  base::BytesReader again("hibb");
  clip::Snapshot t;
  auto failed = ReadClipBody(again, h, root_, t, Limits{}, StagedBodies{{0, held}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(base::kErrEOF));
  ASSERT_TRUE(base::RemoveAll(dir->string()));
  EXPECT_FALSE(RootHasStaging());
}

TEST_F(ReadClipBodyTest, StagesFilesAndImages) {
  const std::string tiff(3000, 't');
  std::vector<uint8_t> packed(ZSTD_compressBound(tiff.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), tiff.data(), tiff.size(), 1));
  const std::string packed_text(packed.begin(), packed.end());
  Clip h = BodyHeader({BodyPart("file", "..\\secret\\same.txt", 2), BodyPart("file", "same.txt", 3),
                       BodyPart("image", "image/gif", 4), BodyPart("fmt", "text/plain", 1),
                       BodyPart("image", "image/tiff", 3000, static_cast<int64_t>(packed.size()))});
  const std::string stream = "aabbbGIF8x" + packed_text;
  base::BytesReader body(stream);
  clip::Snapshot s;
  auto dir = ReadClipBody(body, h, root_, s);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(body.remaining(), 0u);
  EXPECT_EQ(dir->parent_path(), root_);
  EXPECT_TRUE(dir->filename().string().starts_with("clip-"));
  ASSERT_TRUE(base::Stat(root_.string()));
  EXPECT_EQ(base::Stat(root_.string())->mode & 0777, 0700u);
  ASSERT_TRUE(base::Stat(dir->string()));
  EXPECT_EQ(base::Stat(dir->string())->mode & 0777, 0700u);

  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files[0].name, "same.txt");
  EXPECT_EQ(s.files[1].name, "same.txt");
  EXPECT_NE(fs::path(s.files[0].path).parent_path(), fs::path(s.files[1].path).parent_path());
  EXPECT_TRUE(fs::path(s.files[0].path).parent_path().filename().string().starts_with("f-"));
  EXPECT_EQ(Slurp(s.files[0].path), "aa");
  EXPECT_EQ(Slurp(s.files[1].path), "bbb");
  ASSERT_TRUE(base::Stat(s.files[0].path));
  EXPECT_EQ(base::Stat(s.files[0].path)->mode & 0777, 0600u);

  ASSERT_EQ(s.parts.size(), 3u);
  EXPECT_EQ(s.parts[0].format, "image/gif");
  EXPECT_EQ(Slurp(s.parts[0].path), "GIF8");
  EXPECT_EQ(s.parts[1].format, "text/plain");
  EXPECT_EQ(s.parts[2].format, "image/tiff");
  EXPECT_EQ(s.parts[2].size, 3000);
  EXPECT_EQ(Slurp(s.parts[2].path), tiff);

  // The receiver's content hash is taken over the staged names.
  clip::Snapshot sent;
  sent.files = {{"..\\secret\\same.txt", "", 2, false}, {"same.txt", "", 3, false}};
  clip::Snapshot received_names = sent;
  received_names.files[0].name = "same.txt";
  clip::Part gif, text, tiff_part;
  gif.format = "image/gif";
  gif.data = {'G', 'I', 'F', '8'};
  text.format = "text/plain";
  text.data = {'x'};
  tiff_part.format = "image/tiff";
  tiff_part.data.assign(tiff.begin(), tiff.end());
  sent.parts = received_names.parts = {gif, text, tiff_part};
  EXPECT_EQ(clip::Hash(s), clip::Hash(received_names));
  EXPECT_NE(clip::Hash(s), clip::Hash(sent));
}

TEST_F(ReadClipBodyTest, ShortStreamsFailAndLeaveNothing) {
  struct Case {
    std::string name;
    std::vector<PartMeta> parts;
    std::string stream;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fmt with no bytes", {BodyPart("fmt", "text/plain", 3)}, "", "EOF"},
      {"fmt cut short", {BodyPart("fmt", "text/plain", 3)}, "ab", "unexpected EOF"},
      {"file cut short", {BodyPart("file", "a.txt", 3)}, "ab", "EOF"},
      {"file after a staged image",
       {BodyPart("image", "image/gif", 2), BodyPart("file", "a.txt", 3)},
       "GIa",
       "EOF"},
      {"image cut short",
       {BodyPart("image", "image/gif", 4)},
       "GI",
       "wire: original image size mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::BytesReader body(c.stream);
    clip::Snapshot s;
    auto dir = ReadClipBody(body, BodyHeader(c.parts), root_, s);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), c.message);
    EXPECT_FALSE(RootHasStaging());
  }
}

TEST_F(ReadClipBodyTest, HeaderAndLimitsAreCheckedBeforeReading) {
  base::BytesReader body("0123456789");
  clip::Snapshot s;
  auto dir = ReadClipBody(body, BodyHeader({BodyPart("fmt", "image/jpeg", 1)}), root_, s);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "wire: original image requires the image part kind");

  const Limits limits{5, 100};
  dir = ReadClipBody(body, BodyHeader({BodyPart("file", "a.bin", 6)}), root_, s, limits);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "file a.bin is 6 bytes, over the configured limit");
  dir = ReadClipBody(body, BodyHeader({BodyPart("fmt", "text/plain", 101)}), root_, s, limits);
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().Is(kErrOverConfiguredSize));
  EXPECT_EQ(body.remaining(), 10u);
  EXPECT_FALSE(fs::exists(root_));
}

}  // namespace
}  // namespace zuvi::wire
