#include "app/desktop/internal/desktopui/workspaces/settings/backup_format.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace zuvi::desktopui::settings {
namespace {

config::State Current(config::Config cfg = {}) {
  config::State st;
  st.revision = "r1";
  st.config = std::move(cfg);
  return st;
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A version 1 document over the shared rows of cfg with the four sizes given.
std::string V1(int64_t history, int64_t cache, int64_t file, int64_t total) {
  std::string doc = *EncodePortableSettings(config::Config{});
  doc = Replace(doc, "\"version\": 2", "\"version\": 1");
  size_t from = doc.find(",\n    \"sync.cross_network_file_max_bytes\"");
  size_t to = doc.find("\n  }");
  doc.replace(from, to - from,
              ",\n    \"history.max_bytes\": " + std::to_string(history) +
                  ",\n    \"file_cache.max_bytes\": " + std::to_string(cache) +
                  ",\n    \"limits.max_file_bytes\": " + std::to_string(file) +
                  ",\n    \"limits.max_total_bytes\": " + std::to_string(total));
  return doc;
}

TEST(BackupFormat, AFreshBackupPreviewsNoChange) {
  config::Config cfg;
  cfg.desktop.color_mode = "dark";
  cfg.history.retention_days = 30;
  base::Result<std::string> doc = EncodePortableSettings(cfg);
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(
      doc->starts_with("{\n  \"format\": \"zuvi-portable-preferences\",\n  \"version\": 2,\n"
                       "  \"preferences\": {\n    \"desktop.language\": \"\",\n"));
  EXPECT_TRUE(doc->ends_with("\n  }\n}\n"));
  EXPECT_FALSE(doc->ends_with("\n\n"));
  base::Result<BackupPreview> p = PreviewPortableSettings(*doc, Current(cfg));
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(p->changes.empty());
  EXPECT_EQ(p->revision, "r1");
}

TEST(BackupFormat, ChangesAreSortedCompactTextsAndOnlyPortableKeysMove) {
  config::Config mine;
  mine.device_name = "Desk";
  mine.sync.relay.url = "https://relay.example";
  config::Config theirs;
  theirs.desktop.color_mode = "light";
  theirs.history.max_items = 500;
  theirs.desktop.language = "de";
  base::Result<BackupPreview> p =
      PreviewPortableSettings(*EncodePortableSettings(theirs), Current(mine));
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->changes,
            (std::vector<BackupChange>{{"desktop.color_mode", "\"system\"", "\"light\""},
                                       {"desktop.language", "\"\"", "\"de\""},
                                       {"history.max_items", "0", "500"}}));
  EXPECT_EQ(p->config.device_name, "Desk");
  EXPECT_EQ(p->config.sync.relay.url, "https://relay.example");
  EXPECT_EQ(p->config.desktop.color_mode, "light");
}

TEST(BackupFormat, StrictReaderRefusesWhatIsNotExactlyABackup) {
  const std::string good = *EncodePortableSettings(config::Config{});
  struct Case {
    const char* name;
    std::string doc;
    const char* err;  // nullptr: accepted
  } cases[] = {
      {"trailing white space", good + "  \n\n", nullptr},
      {"a fourth member",
       Replace(good, "\"version\": 2,", "\"version\": 2,\n  \"comment\": \"x\","),
       "invalid settings backup"},
      {"an unknown preference",
       Replace(good, "\"desktop.language\": \"\",", "\"desktop.language\": \"\", \"x.y\": 1,"),
       "invalid settings backup"},
      {"a second value", good + "{}", "settings backup has trailing content"},
      {"a string for a boolean", Replace(good, "\"sync.files\": true", "\"sync.files\": \"yes\""),
       "invalid settings backup"},
      {"a fraction", Replace(good, "\"history.max_items\": 0", "\"history.max_items\": 1.5"),
       "invalid settings backup"},
      {"an int64 overflow",
       Replace(good, "\"history.max_items\": 0", "\"history.max_items\": 9223372036854775808"),
       "invalid settings backup"},
      {"missing member", Replace(good, ",\n    \"storage.max_bytes\": 4294967296", ""),
       "settings backup is incomplete"},
      {"null member",
       Replace(good, "\"storage.max_bytes\": 4294967296", "\"storage.max_bytes\": null"),
       "settings backup is incomplete"},
      {"other letter case", Replace(good, "\"desktop.language\"", "\"Desktop.language\""),
       "settings backup is incomplete"},
      {"format with a space",
       Replace(good, "zuvi-portable-preferences\"", "zuvi-portable-preferences \""),
       "unsupported settings backup"},
      {"version 3", Replace(good, "\"version\": 2", "\"version\": 3"),
       "unsupported settings backup"},
      {"version 0", Replace(good, "\"version\": 2", "\"version\": 0"),
       "unsupported settings backup"},
      {"no version", Replace(good, "\"version\": 2,", ""), "unsupported settings backup"},
      {"a value the configuration refuses",
       Replace(good, "\"desktop.color_mode\": \"system\"", "\"desktop.color_mode\": \"sepia\""),
       "settings backup values are invalid"},
      {"malformed", "{\"format\": ", "invalid settings backup"},
      {"empty", "", "settings backup or current configuration is unavailable"},
  };
  for (const Case& c : cases) {
    base::Result<BackupPreview> p = PreviewPortableSettings(c.doc, Current());
    if (!c.err) {
      EXPECT_TRUE(p.has_value()) << c.name << ": " << p.error().message();
    } else {
      ASSERT_FALSE(p.has_value()) << c.name;
      EXPECT_EQ(p.error().message(), c.err) << c.name;
    }
  }
  config::State broken = Current();
  broken.error = "toml: line 3";
  EXPECT_FALSE(PreviewPortableSettings(good, broken).has_value());
}

TEST(BackupFormat, VersionOneRangesAndConversion) {
  constexpr int64_t kMiB = config::kMiB, kGiB = config::kGiB;
  struct Case {
    const char* name;
    std::string doc;
    const char* err;
    int64_t cross, storage;
  } cases[] = {
      {"file limit 0 and total 50 MiB", V1(536870912, kGiB, 0, 50 * kMiB), nullptr, 50 * kMiB,
       kGiB},
      {"both above 100 MiB", V1(2 * kGiB, kGiB, 200 * kMiB, 300 * kMiB), nullptr, 100 * kMiB,
       2 * kGiB},
      {"total 0", V1(kGiB, kGiB, 0, 0), "settings backup values are invalid", 0, 0},
      {"history over 8 GiB", V1(8 * kGiB + 1, kGiB, 0, kGiB), "settings backup values are invalid",
       0, 0},
  };
  for (const Case& c : cases) {
    config::Config mine;
    mine.sync.lan_direct.enabled = false;
    base::Result<BackupPreview> p = PreviewPortableSettings(c.doc, Current(mine));
    if (c.err) {
      ASSERT_FALSE(p.has_value()) << c.name;
      EXPECT_EQ(p.error().message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().message();
    EXPECT_EQ(p->config.sync.cross_network_file_max_bytes.bytes, c.cross) << c.name;
    EXPECT_EQ(p->config.storage.max_bytes.bytes, c.storage) << c.name;
    EXPECT_FALSE(p->config.sync.lan_direct.enabled) << c.name << ": the local value stays";
    for (const BackupChange& ch : p->changes) EXPECT_NE(ch.key, "sync.lan_direct.enabled");
  }
}

}  // namespace
}  // namespace zuvi::desktopui::settings
