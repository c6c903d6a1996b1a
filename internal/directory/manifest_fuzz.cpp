// Random folder manifests as a peer sends them: decoding and validating never crash or hang, and
// an accepted manifest encodes to text that decodes to the same manifest, with every name valid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "internal/directory/directory.h"

namespace zuvi::directory {
namespace {

namespace fuzz = base::fuzz;

TEST(ManifestFuzz, DecodeSurvivesAndRoundTrips) {
  const std::string digest(64, 'a');
  Manifest m;
  m.roots = {{"docs", true}, {"notes.txt", false}};
  m.entries = {{0, "", true, 0, 0, ""},
               {0, "sub", true, 0, 0, ""},
               {0, "sub/a.txt", false, 0, 3, digest},
               {0, "b.txt", false, 1, 4, digest},
               {1, "", false, 2, 5, digest}};
  Manifest accents;
  accents.roots = {{"caf\xc3\xa9", true}};
  accents.entries = {{0, "", true, 0, 0, ""},
                     {0, "\xe5\x90\x8d", true, 0, 0, ""},
                     {0, "\xe5\x90\x8d/x y.tar.gz", false, 0, 1, digest}};
  const std::vector<std::string> corpus = {Encode(m), Encode(accents)};
  const std::vector<int64_t> sizes_a = {3, 4, 5};
  const std::vector<int64_t> sizes_b = {1};
  fuzz::Options opt;
  opt.iterations = 8000;
  opt.dictionary = {
      "/",         "..",        "CON", "\\u202e",     "A/",  "\\u0301", "\"directory\":",
      "\"file\":", "\"root\":", "-1",  "\"path\":\"", "true"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    for (const std::vector<int64_t>* sizes : {&sizes_a, &sizes_b}) {
      auto got = Decode(in, *sizes);
      if (!got) continue;
      for (const Root& r : got->roots) EXPECT_TRUE(ValidName(r.name)) << fuzz::CurrentInput();
      auto again = Decode(Encode(*got), *sizes);
      ASSERT_TRUE(again) << fuzz::CurrentInput();
      EXPECT_EQ(*again, *got) << fuzz::CurrentInput();
    }
  });
}

}  // namespace
}  // namespace zuvi::directory
