// Random configuration text: reading it never crashes or hangs, and it either fails with a
// message or gives a configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "internal/localconfig/parse.h"
#include "internal/localconfig/toml_read.h"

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

// Keys made deep or long by the mutations (repeated ranges multiply ".a" and "[a."): the reader
// refuses them with a line, or reads the text, and never crashes on its way to the parser.
TEST(ConfigFuzz, TomlReaderSurvivesDeepKeys) {
  std::string near_bound = "a";
  for (size_t i = 1; i < kMaxTomlKeyParts; ++i) near_bound += ".a";
  const std::vector<std::string> corpus = {
      near_bound + " = 1\n",
      "[" + near_bound + "]\nx = 1\n",
      "[[a.b.c]]\nd.e.f = { g.h = [1.5, \"i.j\"] }\n",
      "s = \"\"\"\na.b.c\n\"\"\"\nt = 'x.y'\n\"q.r\".s = 2\n",
      "# a.b.c.d\n[plugins.instances.\"owner.plugin\".config.deep]\nk = 1979-05-27\n",
  };
  fuzz::Options opt;
  opt.iterations = 4000;
  opt.dictionary = {".a",  ".a.a.a.a", "[a.", "[[", "]]", "\"", "'",      "\"\"\"",
                    "'''", " = ",      "{",   "}",  "#",  "\n", ".\"q\"", "\\"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    base::Result<toml::table> t = ReadToml(in);
    if (!t) {
      EXPECT_TRUE(t.error().message().starts_with("toml: line ")) << fuzz::CurrentInput();
    }
  });
}

}  // namespace
}  // namespace zuvi::config
