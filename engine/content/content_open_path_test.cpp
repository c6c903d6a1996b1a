#include "engine/content/content_open_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_test_util.h"

namespace zuvi::engine {
namespace {

PartRec Part(std::string path = "", std::vector<std::string> roots = {},
             std::shared_ptr<FileSource> src = nullptr) {
  PartRec p;
  p.desc.kind = "file";
  p.path = std::move(path);
  p.tree_roots = std::move(roots);
  p.src = std::move(src);
  return p;
}

TEST(ContentOpenPathTest, FirstAbsolutePathCleaned) {
  struct Case {
    std::string name;
    std::vector<std::string> trees;
    std::vector<PartRec> parts;
    std::string want;
  } cases[] = {
      {"held in memory", {}, {Part()}, ""},
      {"no parts", {}, {}, ""},
      {"materialised tree first", {"/inbox/t1/./photos/"}, {Part("/blobs/b1")}, "/inbox/t1/photos"},
      {"relative tree skipped", {"t1"}, {Part("/blobs//b1")}, "/blobs/b1"},
      {"tree root before the part's file",
       {},
       {Part("/blobs/b1", {"/home/u/a/../b", "/c"})},
       "/home/u/b"},
      {"relative root, then the file",
       {},
       {Part("/cache/x/photo.png", {"rel"})},
       "/cache/x/photo.png"},
      {"persistent host reference",
       {},
       {Part("", {}, std::make_shared<testing::FakeSource>("b", "v1", "/mnt/share/doc.odt"))},
       "/mnt/share/doc.odt"},
      {"host reference that is no path",
       {},
       {Part("", {}, std::make_shared<testing::FakeSource>("b", "v1", "host:doc")),
        Part("/blobs/b2")},
       "/blobs/b2"},
      {"root directory", {"/"}, {}, "/"},
  };
  for (Case& c : cases) {
    ContentObj obj;
    obj.tree_paths = c.trees;
    obj.parts = c.parts;
    EXPECT_EQ(ContentOpenPath(obj), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zuvi::engine
