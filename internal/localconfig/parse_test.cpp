#include "internal/localconfig/parse.h"

#include <gtest/gtest.h>

namespace zuvi::config {
namespace {

ParseResult MustParse(std::string_view text) {
  auto r = ParseWithMeta(text);
  EXPECT_TRUE(r.has_value()) << text << "\n-> " << r.error().message();
  return r.has_value() ? *r : ParseResult{};
}

std::string ErrorOf(std::string_view text) {
  auto r = ParseWithMeta(text);
  return r.has_value() ? std::string("<parsed>") : r.error().message();
}

TEST(Parse, EmptyTextIsDefault) {
  ParseResult r = MustParse("");
  EXPECT_EQ(r.config, Default());
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_FALSE(r.has_access_key);
}

TEST(Parse, RefusedTexts) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[desktop]\ncolour_mode = \"dark\"\n", "unknown key(s): desktop.colour_mode"},
      {"zzz = 1\n[desktop]\ncolour_mode = \"dark\"\n", "unknown key(s): zzz, desktop.colour_mode"},
      {"[plugins.instances.\"builtin.preview\".preview]\nbogus = true\n",
       "unknown key(s): plugins.instances.\"builtin.preview\".preview.bogus"},
      {"[sync.relay]\naccess_key_set = true\n", "unknown key(s): sync.relay.access_key_set"},
      {"[desktop]\nmode = 3\n",
       "toml: line 2 (last key \"desktop.mode\"): incompatible types: TOML value has type "
       "integer; destination has type string"},
      {"[storage]\nmax_bytes = true\n",
       "toml: line 2 (last key \"storage.max_bytes\"): must be a number of bytes or a string like "
       "\"512MB\""},
      {"[storage]\nmax_bytes = \"lots\"\n",
       "toml: line 2 (last key \"storage.max_bytes\"): invalid size \"lots\""},
      {"[limits]\nmax_file_bytes = -1\n", "deprecated file size limits must be nonnegative"},
      {"[history]\nmax_bytes = \"16GiB\"\n",
       "deprecated storage budgets must be between 0 and 8GiB"},
      {"[desktop]\ncolor_mode = \"blue\"\n", "desktop.color_mode: must be system, light or dark"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
  EXPECT_TRUE(ErrorOf("[desktop\n").starts_with("toml: line 1: ")) << ErrorOf("[desktop\n");
}

TEST(Parse, PluginConfigIsFreeForm) {
  ParseResult r = MustParse(
      "[plugins]\norder = [\"owner.plugin\"]\n"
      "[plugins.instances.\"owner.plugin\".config]\nanything = 1\nwhen = 1979-05-27\n"
      "[plugins.instances.\"owner.plugin\".config.deep]\nx = [1, 2.5, \"s\"]\n");
  const PluginConfig& pc = *r.config.plugins.instances.at("owner.plugin").config;
  EXPECT_EQ(pc.values.at("anything").ToJson(), "1");
  EXPECT_EQ(pc.values.at("when").ToJson(), "\"1979-05-27\"");
  EXPECT_EQ(pc.values.at("deep").ToJson(), "{\"x\":[1,2.5,\"s\"]}");
}

TEST(Parse, LegacyFileLimits) {
  ParseResult one = MustParse("[limits]\nmax_file_bytes = \"50MB\"\n");
  EXPECT_EQ(one.config.sync.cross_network_file_max_bytes, 52428800);
  EXPECT_EQ(one.warnings,
            std::vector<std::string>{"limits.max_file_bytes -> sync.cross_network_file_max_bytes"});

  ParseResult two = MustParse("[limits]\nmax_file_bytes = \"50MB\"\nmax_total_bytes = \"10MB\"\n");
  EXPECT_EQ(two.config.sync.cross_network_file_max_bytes, 10485760);
  EXPECT_EQ(two.warnings, (std::vector<std::string>{
                              "limits.max_file_bytes -> sync.cross_network_file_max_bytes",
                              "limits.max_total_bytes -> sync.cross_network_file_max_bytes"}));

  ParseResult kept =
      MustParse("[limits]\nmax_file_bytes = 1000\n[sync]\ncross_network_file_max_bytes = 2000\n");
  EXPECT_EQ(kept.config.sync.cross_network_file_max_bytes, 2000);
  EXPECT_EQ(kept.warnings.size(), 1u);

  ParseResult zero = MustParse("[limits]\nmax_file_bytes = 0\n");
  EXPECT_EQ(zero.config.sync.cross_network_file_max_bytes, 100 * kMiB);
  EXPECT_EQ(zero.warnings.size(), 1u);

  ParseResult p2p = MustParse(
      "[plugins.instances.\"builtin.p2p\".sync]\nauto_file_max_bytes = 1000\nimages = false\n");
  EXPECT_EQ(p2p.config.sync.cross_network_file_max_bytes, 1000);
  const Instance& inst = p2p.config.plugins.instances.at("builtin.p2p");
  EXPECT_EQ(inst.sync.auto_file_max_bytes, 0);
  EXPECT_EQ(inst.sync.images, std::optional<bool>(false));
  EXPECT_EQ(p2p.warnings,
            std::vector<std::string>{"plugins.instances.\"builtin.p2p\".sync.auto_file_max_bytes "
                                     "-> sync.cross_network_file_max_bytes"});
}

TEST(Parse, LegacyStorageBudgets) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"[history]\nmax_bytes = \"512MB\"\n", kGiB},
      {"[history]\nmax_bytes = \"3GiB\"\n[file_cache]\nmax_bytes = \"2GiB\"\n", 3 * kGiB},
      {"[file_cache]\nmax_bytes = \"2GiB\"\n", 2 * kGiB},
      {"[file_cache]\nmax_bytes = \"512MB\"\n", 4 * kGiB},
      {"[history]\nmax_bytes = \"1GiB\"\n[storage]\nmax_bytes = \"2GiB\"\n", 2 * kGiB},
      {"[storage]\nmax_bytes = 0\n", 4 * kGiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustParse(c.text).config.storage.max_bytes, c.want) << c.text;
  }
  EXPECT_EQ(MustParse("[history]\nmax_bytes = 1\n[file_cache]\nmax_bytes = 1\n").warnings,
            (std::vector<std::string>{"history.max_bytes -> storage.max_bytes",
                                      "file_cache.max_bytes -> storage.max_bytes"}));
}

TEST(Parse, LegacyInboxAndRelayCap) {
  ParseResult inbox = MustParse("inbox = \"/old\"\n");
  EXPECT_EQ(inbox.config.storage.inbox, "/old");
  EXPECT_EQ(inbox.warnings, std::vector<std::string>{"inbox -> storage.inbox"});
  ParseResult both = MustParse("inbox = \"/old\"\n[storage]\ninbox = \"/new\"\n");
  EXPECT_EQ(both.config.storage.inbox, "/new");
  EXPECT_EQ(both.warnings.size(), 1u);

  ParseResult capped = MustParse("[sync.relay]\nmax_bytes = \"200MiB\"\n");
  EXPECT_EQ(capped.config.sync.relay.max_bytes, 104857600);
  EXPECT_EQ(capped.warnings, std::vector<std::string>{"sync.relay.max_bytes -> maximum 100 MiB"});
  EXPECT_TRUE(MustParse("[sync.relay]\nmax_bytes = \"100MiB\"\n").warnings.empty());
}

TEST(Parse, RetiredTextPluginIsDropped) {
  ParseResult r = MustParse(
      "[plugins]\norder = [\"builtin.text\", \"owner.plugin\"]\n"
      "[plugins.instances.\"builtin.text\"]\nenabled = true\n");
  EXPECT_FALSE(r.config.plugins.instances.contains("builtin.text"));
  EXPECT_EQ(r.config.plugins.order, std::vector<std::string>{"owner.plugin"});
}

TEST(Parse, AccessKeyPresenceCountsEvenWhenEmpty) {
  EXPECT_TRUE(MustParse("[sync.relay]\naccess_key = \"\"\n").has_access_key);
  ParseResult r = MustParse("[sync.relay]\naccess_key = \"abc\"\n");
  EXPECT_TRUE(r.has_access_key);
  EXPECT_EQ(r.config.sync.relay.access_key, "abc");
}

TEST(Parse, NegativeIntegerSizeDecodesAndIsRefusedByItsRange) {
  EXPECT_EQ(ErrorOf("[sync]\ncross_network_file_max_bytes = -1\n"),
            "invalid_argument: sync.cross_network_file_max_bytes: must be between 0 and 100MiB");
}

}  // namespace
}  // namespace zuvi::config
