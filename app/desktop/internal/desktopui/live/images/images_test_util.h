// Test helpers: picture fixtures encoded by the tests, readers that fail or watch the staging
// directory, and a private temporary directory set as the system's one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "internal/imagepreview/encoders_test_util.h"

namespace zuvi::desktopui::images::testing {

using imagepreview::testing::RGBA;

// A 32-bit bottom-up BMP of img.
inline std::string EncodeBMP(const imagepreview::Image& img) {
  const uint32_t data = uint32_t(img.width) * uint32_t(img.height) * 4;
  std::string out;
  auto u16 = [&](uint32_t v) { out.push_back(char(v & 0xFF)), out.push_back(char(v >> 8 & 0xFF)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  out += "BM";
  u32(14 + 40 + data), u32(0), u32(14 + 40);
  u32(40), u32(uint32_t(img.width)), u32(uint32_t(img.height)), u16(1), u16(32), u32(0), u32(data);
  u32(2835), u32(2835), u32(0), u32(0);
  for (int y = img.height - 1; y >= 0; --y) {
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.Pixel(x, y);
      out.push_back(char(p[2])), out.push_back(char(p[1])), out.push_back(char(p[0]));
      out.push_back(char(p[3]));
    }
  }
  return out;
}

// png followed by zero bytes up to exactly total bytes (decoders stop at the image's end).
inline std::string PadPNG(const std::string& png, size_t total) {
  std::string out = png;
  out.resize(total, '\0');
  return out;
}

// A reader over bytes that fails after the first `fail_after` bytes.
class FailingReader final : public base::Reader {
 public:
  FailingReader(std::string bytes, size_t fail_after)
      : bytes_(std::move(bytes)), fail_after_(fail_after) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (at_ >= fail_after_) return base::Err("connection reset");
    const size_t n = std::min({buf.size(), bytes_.size() - at_, fail_after_ - at_});
    if (n == 0) return base::Err(base::kErrEOF);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t fail_after_;
  size_t at_ = 0;
};

// A private directory as TMPDIR for the test's life, so staged files can be counted.
class ScopedTempDir {
 public:
  ScopedTempDir()
      : path_(::testing::TempDir() + base::UniqueName("zuvi-images-test-")),
        old_(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
    EXPECT_TRUE(base::MkdirAll(path_));
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~ScopedTempDir() {
    if (old_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_.c_str(), 1);
    }
    (void)base::RemoveAll(path_);
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    auto entries = base::ReadDir(path_);
    if (entries) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }

 private:
  std::string path_;
  std::string old_;
};

}  // namespace zuvi::desktopui::images::testing
