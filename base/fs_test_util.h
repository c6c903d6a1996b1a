// The fixture of the file tests: a fresh temporary directory per test and small readers of what
// lies in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/rooted_dir.h"

namespace zuvi::base {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuvi-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_TRUE(RemoveAll(dir_)); }

  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  void WriteRaw(std::string_view name, std::string_view text) {
    Result<File> f =
        File::Open(Path(name), OpenMode::kWrite | OpenMode::kCreate | OpenMode::kTruncate, 0644);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->WriteString(text));
  }
  std::string Read(std::string_view path) {
    Result<std::string> data = ReadFile(path, 1 << 20);
    return data ? *data : "<" + data.error().message() + ">";
  }
  std::vector<std::string> Names(std::string_view dir) {
    std::vector<std::string> names;
    Result<RootedDir> root = RootedDir::Open(dir);
    if (!root) return {"<" + root.error().message() + ">"};
    Result<std::vector<DirEntry>> entries = root->ReadDirBeneath();
    if (!entries) return {"<" + entries.error().message() + ">"};
    for (const DirEntry& e : *entries) names.push_back(e.name);
    return names;
  }
  uint32_t ModeOf(std::string_view path) { return Lstat(path)->mode; }

  std::string dir_;
};

}  // namespace zuvi::base
