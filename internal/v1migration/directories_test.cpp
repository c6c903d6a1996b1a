#include "internal/v1migration/directories.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::v1migration {
namespace {

TEST(ContainsDirectoryTest, Table) {
  struct Case {
    const char* parent;
    const char* child;
    bool want;
  } cases[] = {
      {"/a/b", "/a/b", true},        {"/a/b", "/a/b/c", true}, {"/a/b", "/a/b/..c", true},
      {"/a/b", "/a/bc", false},      {"/a/b", "/a", false},    {"/a/b", "/x/y", false},
      {"/a/b", "/a/b/c/../d", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " " + c.child);
    EXPECT_EQ(ContainsDirectory(c.parent, c.child), c.want);
  }
}

TEST(ValidateDirectoriesTest, Table) {
  testing::TempDir dir;
  const std::string src = dir.path() + "/src";
  const std::string other = dir.path() + "/other";
  ASSERT_TRUE(base::MkdirAll(src + "/inner"));
  ASSERT_TRUE(base::MkdirAll(other));
  // A link beside the source that points into it.
  std::filesystem::create_directory_symlink(src + "/inner", dir.path() + "/into");
  struct Case {
    const char* name;
    std::string source, target;
    const base::ErrorKind* err;
  } cases[] = {
      {"separate", src, other + "/new/profile", nullptr},
      {"empty source", "", other, &kErrSourceFormat},
      {"empty target", src, "", &kErrTargetRequired},
      {"same", src, src + "/.", &kErrNotSeparate},
      {"target inside", src, src + "/inner/new", &kErrNotSeparate},
      {"target with two dots inside", src, src + "/..data", &kErrNotSeparate},
      {"source inside target", src, dir.path(), &kErrNotSeparate},
      {"missing target through a link into the source", src, dir.path() + "/into/new/x",
       &kErrNotSeparate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = ValidateDirectories(c.source, c.target);
    if (c.err == nullptr) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(*c.err)) << st.error().message();
      EXPECT_EQ(st.error().message(), c.err->text());
    }
  }
  auto canon = CanonicalDirectory(dir.path() + "/into/a/b");
  ASSERT_TRUE(canon);
  EXPECT_EQ(*canon, *base::Canonical(src + "/inner") + "/a/b");
}

}  // namespace
}  // namespace zuvi::v1migration
