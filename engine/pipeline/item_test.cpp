#include "engine/pipeline/item.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "base/fs.h"

#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

TEST(DescribeItemTest, TypesTextAndFormats) {
  struct Case {
    std::string name;
    std::vector<TestPart> parts;
    std::string type;
    std::string text;
    Strings formats;
  } cases[] = {
      {"text", {Rep("text/plain", "hi")}, "text", "hi", {"text/plain"}},
      {"later text wins",
       {Rep("text/plain", "one"), Rep("text/plain", "two")},
       "text",
       "two",
       {"text/plain", "text/plain"}},
      {"png", {Rep("image/png", "x")}, "image", "", {"image/png"}},
      {"case differs", {Rep("IMAGE/PNG", "x")}, "text", "", {"IMAGE/PNG"}},
      {"jpg form", {Rep("image/jpg", "x")}, "text", "", {"image/jpg"}},
      {"file beats image",
       {FilePart("a.txt", 4), Rep("image/png", "x")},
       "files",
       "",
       {"image/png"}},
      {"directory",
       {Rep(std::string(kDirectoryManifestMIME), "{}"), FilePart("a", 1)},
       "directory",
       "",
       {std::string(kDirectoryManifestMIME)}},
      {"reference beats all",
       {FilePart("a", 1), Rep(std::string(kDirectoryReferenceMIME), "r"),
        Rep(std::string(kDirectoryManifestMIME), "{}")},
       "directory_reference",
       "",
       {std::string(kDirectoryReferenceMIME), std::string(kDirectoryManifestMIME)}},
  };
  for (const Case& c : cases) {
    auto obj = MakeContent(c.parts);
    Item item = DescribeItem("i", *obj, ItemOrigin{"explicit", "", ""});
    EXPECT_EQ(item.type, c.type) << c.name;
    EXPECT_EQ(item.text, c.text) << c.name;
    EXPECT_EQ(item.formats, c.formats) << c.name;
  }
}

// A text held in memory or stored in a file gives its first text_limit bytes, or all of itself;
// a stored file that is not the declared size gives no text.
TEST(DescribeItemTest, TextUpToTheLimitFromMemoryOrItsFile) {
  const std::string path = ::testing::TempDir() + "/describe-item-text";
  ASSERT_TRUE(base::AtomicReplace(path, std::string_view("hello world")));
  struct Case {
    std::string name;
    bool stored;
    int64_t declared;
    size_t limit;
    std::string text;
  } cases[] = {
      {"held, whole", false, 11, SIZE_MAX, "hello world"},
      {"held, prefix", false, 11, 5, "hello"},
      {"stored, whole", true, 11, SIZE_MAX, "hello world"},
      {"stored, exactly whole", true, 11, 11, "hello world"},
      {"stored, prefix", true, 11, 5, "hello"},
      {"stored, longer than declared", true, 10, SIZE_MAX, ""},
      {"stored, shorter than declared", true, 12, SIZE_MAX, ""},
  };
  for (const Case& c : cases) {
    auto obj = MakeContent({Rep("text/plain", "hello world")});
    if (c.stored) {
      obj->parts[0].data.reset();
      obj->parts[0].path = path;
    }
    obj->parts[0].desc.size = c.declared;
    EXPECT_EQ(DescribeItem("i", *obj, {}, c.limit).text, c.text) << c.name;
    EXPECT_EQ(ItemText(*obj, c.limit), c.text) << c.name;
  }
  std::filesystem::remove(path);
}

TEST(DescribeItemTest, FilesAndOrigin) {
  auto obj = MakeContent({FilePart("a.txt", 10), FilePart("b.bin", 20)});
  Item item = DescribeItem("id-1", *obj, ItemOrigin{"remote_device", "dev", ""});
  EXPECT_EQ(item.files, (std::vector<ItemFile>{{"a.txt", 10}, {"b.bin", 20}}));
  EXPECT_EQ(item.origin.device_id, "dev");
  EXPECT_EQ(item.id, "id-1");
}

TEST(PluginItemTest, OriginalImagesHiddenUnlessAllowed) {
  auto obj = MakeContent({Rep("text/plain", "t"), Rep("image/png", "p"), Rep("image/jpeg", "j")});
  Item item = DescribeItem("i", *obj, {});
  EXPECT_EQ(PluginItem(false, item).formats, (Strings{"text/plain", "image/png"}));
  EXPECT_EQ(PluginItem(true, item).formats, (Strings{"text/plain", "image/png", "image/jpeg"}));
}

TEST(ContentKindTest, Kinds) {
  EXPECT_EQ(ContentKind(*MakeContent({})), "unknown");
  EXPECT_EQ(ContentKind(*MakeContent({Rep("text/plain")})), "text");
  EXPECT_EQ(ContentKind(*MakeContent({Rep("image/png"), Rep("image/gif")})), "image");
  EXPECT_EQ(ContentKind(*MakeContent({Rep("image/png"), Rep("text/plain")})), "mixed");
  EXPECT_EQ(ContentKind(*MakeContent({FilePart("a", 0)})), "files");
}

}  // namespace
}  // namespace zuvi::engine::pipeline
