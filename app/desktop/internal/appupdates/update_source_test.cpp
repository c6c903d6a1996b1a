#include "app/desktop/internal/appupdates/update_source.h"

#include <gtest/gtest.h>

#include "base/fs.h"

namespace zuvi::appupdates {
namespace {

class PreparedSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-prepared-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  PreparedSource Make(base::Status prepared, int* prepares) {
    return PreparedSource(
        [](const base::Context&, bool) -> base::Result<std::string> { return std::string("{}"); },
        [this](const base::Context&,
               std::string_view url) -> base::Result<std::unique_ptr<desktopupdate::ArchiveFile>> {
          if (url != "https://releases.invalid/a.tar.gz") {
            return base::Err(desktopupdate::kErrNotSelected);
          }
          return desktopupdate::ArchiveFile::Create(dir_);
        },
        [prepared, prepares](const base::Context&) {
          ++*prepares;
          return prepared;
        });
  }
  size_t Staged() {
    base::Result<std::vector<base::DirEntry>> e = base::ReadDir(dir_);
    return e ? e->size() : 0;
  }
  std::string dir_;
};

TEST_F(PreparedSourceTest, TheArchiveIsHandedOverOnlyAfterThePreparation) {
  int prepares = 0;
  PreparedSource ok = Make({}, &prepares);
  EXPECT_EQ(*ok.Manifest(base::Context::Background(), false), "{}");
  auto archive = ok.Open(base::Context::Background(), "https://releases.invalid/a.tar.gz");
  ASSERT_TRUE(archive);
  EXPECT_EQ(prepares, 1);
  EXPECT_EQ(Staged(), 1u);
  ASSERT_TRUE((*archive)->Close());

  PreparedSource refused = Make(base::Err("desktop integration is paused"), &prepares);
  auto none = refused.Open(base::Context::Background(), "https://releases.invalid/a.tar.gz");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "desktop integration is paused");
  EXPECT_EQ(Staged(), 0u);  // the opened archive was closed

  // A failed open is returned without preparing anything.
  prepares = 0;
  auto unselected = ok.Open(base::Context::Background(), "https://releases.invalid/b");
  ASSERT_FALSE(unselected);
  EXPECT_EQ(prepares, 0);
}

}  // namespace
}  // namespace zuvi::appupdates
