#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "internal/clip/clip.h"

namespace zuvi::clip {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

Part Mem(std::string format, std::string_view data) {
  Part p;
  p.format = std::move(format);
  p.data = Bytes(data);
  return p;
}

Snapshot WithParts(std::vector<Part> parts) {
  Snapshot s;
  s.parts = std::move(parts);
  return s;
}

Snapshot WithFiles(std::vector<File> files) {
  Snapshot s;
  s.files = std::move(files);
  return s;
}

std::string Sha256Hex(std::string_view data) {
  std::array<uint8_t, 32> d;
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return base::EncodeHex(d);
}

TEST(OriginalImageTest, ExactTypes) {
  for (const char* t :
       {"image/tiff", "image/jpeg", "image/gif", "image/heic", "image/heif", "image/webp"}) {
    EXPECT_TRUE(IsOriginalImage(t)) << t;
  }
  for (const char* t : {"image/png", "IMAGE/TIFF", "image/tiff ", "text/plain", ""}) {
    EXPECT_FALSE(IsOriginalImage(t)) << t;
  }
}

TEST(HashTest, KnownAnswerAndEmpty) {
  Snapshot s;
  EXPECT_TRUE(Empty(s));
  EXPECT_EQ(Hash(s), "");
  EXPECT_EQ(ObservationHash(s), "");
  s.parts.push_back(Mem("text/plain", "abc"));
  EXPECT_FALSE(Empty(s));
  EXPECT_EQ(Hash(s), "798f6dd698e499a6bfc2e479f60fffd24c14a96af55109d5fe1e5455bb1b5e7b");
  EXPECT_EQ(Hash(s), Sha256Hex("P10:text/plain:3:abc"));
}

TEST(HashTest, PartOrderAndFileContentsDoNotMatter) {
  Snapshot a;
  a.parts = {Mem("text/plain", "x"), Mem("text/html", "<b>x</b>")};
  Snapshot b;
  b.parts = {a.parts[1], a.parts[0]};
  EXPECT_EQ(Hash(a), Hash(b));

  Snapshot f1, f2;
  f1.files = {{"b.txt", "/one/b.txt", 4, false}, {"a.txt", "/one/a.txt", 3, false}};
  f2.files = {{"a.txt", "/two/a.txt", 3, true}, {"b.txt", "/two/b.txt", 4, false}};
  EXPECT_EQ(Hash(f1), Hash(f2));
  EXPECT_EQ(Hash(f1), Sha256Hex("F5:a.txt:3:F5:b.txt:4:"));
}

TEST(HashTest, StagedAndInMemoryImagesHashAlike) {
  const std::string tiff = "II*\0 some tiff bytes";
  Snapshot mem;
  mem.parts = {Mem("image/tiff", tiff)};
  Snapshot staged;
  staged.parts = {Part{
      "image/tiff", {}, "/staged/image-1", static_cast<int64_t>(tiff.size()), Sha256Hex(tiff)}};
  EXPECT_EQ(Hash(mem), Hash(staged));
  // PNG is hashed by its bytes, not by digest.
  Snapshot png;
  png.parts = {Mem("image/png", "PNGDATA")};
  EXPECT_EQ(Hash(png), Sha256Hex("P9:image/png:7:PNGDATA"));
}

TEST(ObservationHashTest, FolderCopiesAndFileImages) {
  Snapshot folder;
  folder.copy_id = "copy-1";
  folder.files = {{"photos", "/home/u/photos", 0, true}};
  Snapshot again = folder;
  again.copy_id = "copy-2";
  EXPECT_EQ(Hash(folder), Hash(again));
  EXPECT_EQ(ObservationHash(folder), Hash(folder) + "/copy/copy-1");
  EXPECT_NE(ObservationHash(folder), ObservationHash(again));

  Snapshot with_image = folder;
  with_image.file_image_png = Bytes("icon");
  EXPECT_EQ(ObservationHash(with_image), Hash(folder) + "/image/" + Sha256Hex("icon"));

  Snapshot plain_file;
  plain_file.files = {{"a.txt", "/a.txt", 1, false}};
  EXPECT_EQ(ObservationHash(plain_file), Hash(plain_file));

  Snapshot only_image;
  only_image.file_image_png = Bytes("icon");
  EXPECT_EQ(ObservationHash(only_image), "/image/" + Sha256Hex("icon"));
}

TEST(SummaryTest, Table) {
  const std::string long_text(41, 'a');
  Snapshot text;
  text.parts = {Mem("text/plain", long_text)};
  struct Case {
    std::string name;
    Snapshot s;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "empty"},
      {"one file", WithFiles({{"a.txt", "/x/a.txt", 1, false}}), "file a.txt"},
      {"three files", WithFiles({{"a", "", 0, false}, {"b", "", 0, false}, {"c", "", 0, false}}),
       "3 files"},
      {"png by its bytes", WithParts({Mem("text/plain", "t"), Mem("image/png", "12345")}),
       "image (5 bytes)"},
      {"staged image by its size",
       WithParts({Part{"image/jpeg", {}, "/s/image-1", 3000, std::string(64, 'a')}}),
       "image (3000 bytes)"},
      {"text gives size and hash, never the text", text,
       "text (41 bytes, #" + Hash(text).substr(0, 12) + ")"},
      {"other format", WithParts({Mem("text/html", "<p>")}), "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Summary(c.s), c.want);
  }
  EXPECT_EQ(Summary(text).find("aaa"), std::string::npos);
}

TEST(ImageDigestTest, DigestTextOrData) {
  const std::string hex = Sha256Hex("zzz");
  EXPECT_EQ(base::EncodeHex(ImageDigest({}, hex)), hex);
  EXPECT_EQ(base::EncodeHex(ImageDigest(Bytes("zzz"), "")), hex);
}

TEST(ReleaseOriginalImagesTest, DeletesOnlyStagedOriginals) {
  char tmpl[] = "/tmp/zuvi-clip-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto make = [&](const char* name) {
    std::ofstream(dir / name) << "x";
    return (dir / name).string();
  };
  Snapshot s;
  s.parts = {Part{"image/gif", {}, make("image-1"), 1, ""},
             Part{"image/png", {}, make("png-1"), 1, ""},
             Part{"image/webp", {}, (dir / "missing").string(), 1, ""}};
  const Snapshot before = s;
  ReleaseOriginalImages(s);
  EXPECT_FALSE(std::filesystem::exists(dir / "image-1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "png-1"));
  EXPECT_EQ(s, before);
  std::filesystem::remove_all(dir);
}

TEST(JsonTest, KeysAndRoundTrip) {
  Snapshot s;
  s.copy_id = "c1";
  s.parts = {Part{"text/plain", Bytes("hi"), "/never", 9, "never"}};
  s.files = {{"a.txt", "/p/a.txt", 2, false}};
  s.file_image_png = Bytes("never");
  EXPECT_EQ(
      Encode(s),
      "{\"CopyID\":\"c1\",\"Parts\":[{\"Format\":\"text/plain\",\"Data\":\"aGk=\"}],"
      "\"Files\":[{\"Name\":\"a.txt\",\"Path\":\"/p/a.txt\",\"Size\":2,\"Directory\":false}]}");
  auto back = Decode(Encode(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->parts[0].data, s.parts[0].data);
  EXPECT_EQ(back->parts[0].path, "");
  EXPECT_EQ(back->files, s.files);
  EXPECT_EQ(Encode(Snapshot{}), "{\"Parts\":null,\"Files\":null}");
}

}  // namespace
}  // namespace zuvi::clip
