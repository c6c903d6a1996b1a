#include "platform/file_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

class DirWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuvi-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_TRUE(base::RemoveAll(dir_)); }

  // Collects names until want shows up (or the watcher returns nothing new many times).
  bool SeeName(DirWatcher& w, const std::string& want) {
    for (int i = 0; i < 100; ++i) {
      auto names = w.Next();
      if (!names) return false;
      if (std::find(names->begin(), names->end(), want) != names->end()) return true;
    }
    return false;
  }

  std::string dir_;
};

TEST_F(DirWatcherTest, ReportsWritesAndRenamesByName) {
  auto w = DirWatcher::Open(dir_);
  ASSERT_TRUE(w.has_value()) << w.error().message();
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/config.toml", "a"));  // staged, then renamed in
  EXPECT_TRUE(SeeName(**w, "config.toml"));
}

TEST_F(DirWatcherTest, ReportsAWrittenFileWhenItIsClosed) {
  auto w = DirWatcher::Open(dir_);
  ASSERT_TRUE(w.has_value()) << w.error().message();
  const std::string path = dir_ + "/zuvi.db-wal";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SeeName(**w, "zuvi.db-wal"));  // created
  for (int i = 0; i < 100; ++i) ASSERT_EQ(::pwrite(fd, "page", 4, i * 4), 4);
  (*w)->Wake();
  auto names = (*w)->Next();  // the writes are in no event
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(SeeName(**w, "zuvi.db-wal"));
}

TEST_F(DirWatcherTest, WakeReturnsAnEmptyList) {
  auto w = DirWatcher::Open(dir_);
  ASSERT_TRUE(w.has_value());
  std::thread waker([&] { (*w)->Wake(); });
  auto names = (*w)->Next();
  waker.join();
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
}

TEST_F(DirWatcherTest, MissingDirectoryFails) {
  EXPECT_FALSE(DirWatcher::Open(dir_ + "/missing").has_value());
}

}  // namespace
}  // namespace zuvi::platform
