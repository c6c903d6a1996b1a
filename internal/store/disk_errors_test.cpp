// A disk that fills while the store runs: every write that cannot grow a file fails as the disk
// being full, however SQLite met it (a short write, or a write, size change or shared-memory growth
// the system refused).
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "internal/store/disk_errors.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"
#include "platform/file_size_limit_test_util.h"

namespace zuvi::store {
namespace {

class DiskFullTest : public testing::StoreTest {};

TEST_F(DiskFullTest, AWriteThatCannotGrowItsFileFailsAsTheDiskFull) {
  // Store's own rebuild thread stays off: the limit holds for every thread of the process.
  ASSERT_TRUE(store_->Close());
  auto reopened = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
  ASSERT_TRUE(reopened) << reopened.error().message();
  store_ = std::move(*reopened);
  MustInsert(TextItem("first", "a small text", 1000));
  // A write that starts at the limit is refused outright (EFBIG); one across it is cut short.
  for (int64_t slack : {int64_t{0}, int64_t{1000}}) {
    SCOPED_TRACE(slack);
    const int64_t end =
        std::max(base::Stat(path_.string())->size, base::Stat(path_.string() + "-wal")->size);
    auto inserted = [&] {
      platform::testing::FileSizeLimit limit(end + slack);
      EXPECT_TRUE(limit.set());
      return store_->InsertHistory(
          TextItem("big-" + std::to_string(slack), std::string(1 << 20, 'x'), 2000));
    }();
    ASSERT_FALSE(inserted) << "a write past the limit succeeded";
    EXPECT_TRUE(inserted.error().Is(sqldb::kErrFull)) << inserted.error().message();
    EXPECT_TRUE(DiskFull(inserted.error())) << inserted.error().message();
    // Nothing of it stayed, and the store goes on once there is room.
    EXPECT_FALSE(store_->GetHistory("big-" + std::to_string(slack), clock_.Now(), false));
    EXPECT_TRUE(store_->GetHistory("first", clock_.Now(), false));
  }
  MustInsert(TextItem("after", "room again", 3000));
}

}  // namespace
}  // namespace zuvi::store
