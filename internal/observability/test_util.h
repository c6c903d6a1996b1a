// Helpers shared by the observability tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/rooted_dir.h"

namespace zuvi::observability::testing {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "zuvi-obs-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~TempDir() {
    if (!path_.empty()) (void)base::RemoveAll(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Sub(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Spins until pred holds, for at most 10 s: for states a test cannot wait on, so that a fault
// fails the test instead of hanging it.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The names in dir (sorted), or an empty list when it cannot be read.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  auto root = base::RootedDir::Open(dir);
  if (!root) return out;
  auto entries = root->ReadDirBeneath(".");
  if (!entries) return out;
  for (const auto& e : *entries) out.push_back(e.name);
  return out;
}

// The whole content of the regular files named like segments in dir, in name order (files that
// begin with a zero byte, the sparse fillers of tests, are left out).
inline std::string ReadSegments(const std::string& dir) {
  std::string all;
  for (const std::string& n : Names(dir)) {
    if (n.rfind("segment-", 0) != 0) continue;
    auto info = base::Lstat(dir + "/" + n);
    if (!info || !info->IsRegular()) continue;
    auto text = base::ReadFile(dir + "/" + n, 64 << 20);
    if (text && !text->empty() && (*text)[0] != '\0') all += *text;
  }
  return all;
}

}  // namespace zuvi::observability::testing
