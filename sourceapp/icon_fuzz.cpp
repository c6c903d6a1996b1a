// Random source-application icons and records as a peer or a plugin sends them: checking an icon
// never crashes or hangs and accepts only what fits the icon limits, and a record that decodes
// encodes back to itself.
#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "base/io.h"
#include "sourceapp/sourceapp.h"
#include "sourceapp/testing.h"

namespace zuvi::sourceapp {
namespace {

namespace fuzz = base::fuzz;
using sourceapp::testing::MakePng;

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(IconFuzz, IconsAndRecordsSurvive) {
  const std::vector<std::vector<uint8_t>> icons = {
      MakePng(1, 1),
      MakePng(16, 16),
      MakePng(128, 128, PNG_FORMAT_GRAY),
      MakePng(3, 7, PNG_FORMAT_RGB),
      MakePng(129, 2),
      MakePng(2, 129, PNG_FORMAT_GA),
  };
  std::vector<std::string> corpus;
  for (const auto& icon : icons) {
    ASSERT_FALSE(icon.empty());
    corpus.push_back(Text(icon));
  }
  fuzz::Options opt;
  opt.iterations = 3000;
  opt.max_size = kMaxIconBytes + 64;
  opt.dictionary = {"IHDR",
                    "IDAT",
                    "IEND",
                    "PLTE",
                    "tRNS",
                    "gAMA",
                    "iCCP",
                    "acTL",
                    std::string("\x00\x00\x00\x80", 4),
                    std::string("\xff\xff\xff\xff", 4)};
  fuzz::Run(corpus, opt, [](std::string_view in) {
    if (ValidIcon(base::AsBytes(in))) {
      EXPECT_LE(in.size(), kMaxIconBytes);
    }
  });

  std::vector<std::string> records;
  for (const auto& icon : icons) {
    records.push_back(
        Encode(Application{"linux", "org.example.Edit", "Edit", "clipboard_owner", icon}));
  }
  records.push_back(R"({"PLATFORM":"ios","Identifier":"com.app","attribution":"source_marker"})");
  fuzz::Options rec;
  rec.iterations = 2000;
  rec.dictionary = {"\"icon_png\":\"",
                    "iVBORw0KGgo",
                    "==",
                    "\"platform\":\"windows\"",
                    "\"attribution\":\"foreground\"",
                    "\\u002f",
                    "\\u0085"};
  fuzz::Run(records, rec, [](std::string_view in) {
    auto app = Decode(in);
    if (!app) return;
    EXPECT_TRUE(Validate(*app)) << fuzz::CurrentInput();
    EXPECT_EQ(Decode(Encode(*app)), app) << fuzz::CurrentInput();
  });
}

}  // namespace
}  // namespace zuvi::sourceapp
