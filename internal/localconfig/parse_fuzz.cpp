// Random configuration text: reading it never crashes or hangs, and it either fails with a
// message or gives a configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "internal/localconfig/parse.h"

namespace zuvi::config {
namespace {

namespace fuzz = base::fuzz;

TEST(ConfigFuzz, ParseSurvives) {
  const std::vector<std::string> corpus = {
      "[desktop]\ncolor_mode = \"dark\"\n",
      "[limits]\nmax_file_bytes = \"50MB\"\nmax_total_bytes = \"10MB\"\n",
      "[limits]\nmax_file_bytes = 1000\n[sync]\ncross_network_file_max_bytes = 2000\n",
      "[plugins]\norder = [\"owner.plugin\"]\n"
      "[plugins.instances.\"owner.plugin\".config]\nanything = 1\nwhen = 1979-05-27\n"
      "[plugins.instances.\"owner.plugin\".config.deep]\nx = [1, 2.5, \"s\"]\n",
      "[sync.relay]\naccess_key = \"\"\n[history]\nmax_bytes = \"16GiB\"\n",
      "# comment\na = { b = [ { c = 'lit' } ], d = \"\"\"multi\nline\"\"\" }\n[[x.y]]\nz = 0x1f\n",
  };
  fuzz::Options opt;
  opt.iterations = 6000;
  opt.dictionary = {"[[",  "]]",    "\"\"\"",  "'''",
                    " = ", "inf",   "nan",     "1979-05-27T07:32:00Z",
                    "0x",  "1e308", "\\u0000", "[plugins.instances.",
                    "{",   "}"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    auto r = ParseWithMeta(in);
    if (!r) {
      EXPECT_FALSE(r.error().message().empty()) << fuzz::CurrentInput();
    }
  });
}

}  // namespace
}  // namespace zuvi::config
