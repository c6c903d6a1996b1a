#include "app/desktop/internal/i18n/i18n.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zuvi::i18n {
namespace {

TEST(I18nTest, ResolveLanguage) {
  struct Case {
    const char* configured;
    std::vector<std::string> preferred;
    const char* want;
  } cases[] = {
      {"ja", {"de-DE"}, "ja"}, {"fr", {"de-DE"}, "fr"},  // configured is not checked
      {"", {}, "zh-CN"},       {"", {"fr-FR", "de-AT"}, "de"}, {"", {"fr-FR"}, "en"},
      {"", {"", "  "}, "en"},  {"", {"pt_PT"}, "pt-BR"},       {"", {"zh-Hant-TW", "en"}, "zh-CN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveLanguage(c.configured, c.preferred), c.want) << c.configured;
  }
}

TEST(I18nTest, MatchSupportedLanguage) {
  struct Case {
    const char* tag;
    const char* want;  // nullptr: no match
  } cases[] = {{"en-GB", "en"}, {"pt_PT", "pt-BR"}, {"zh-Hant-TW", "zh-CN"}, {" RU ", "ru"},
               {"DE_ch", "de"}, {"ja", "ja"},       {"fr-FR", nullptr},      {"", nullptr},
               {"  ", nullptr}, {"-en", nullptr},   {"english", nullptr}};
  for (const Case& c : cases) {
    auto got = MatchSupportedLanguage(c.tag);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.tag;
    } else {
      ASSERT_TRUE(got.has_value()) << c.tag;
      EXPECT_EQ(*got, c.want) << c.tag;
    }
  }
  EXPECT_EQ(SupportedLanguages().size(), 6u);
  EXPECT_EQ(SupportedLanguages()[3].Label, "Português (Brasil)");
}

TEST(I18nTest, TranslateFallsBackToTheSource) {
  EXPECT_EQ(Translate("en", "关闭"), "Close");
  EXPECT_EQ(Translate("de", "最小化"), "Minimieren");
  EXPECT_EQ(Translate("zh-CN", "关闭"), "关闭");
  EXPECT_EQ(Translate("fr", "关闭"), "关闭");
  EXPECT_EQ(Translate("en", "不在目录里"), "不在目录里");

  auto cat = LoadCatalogue(R"({"甲": {"en": "", "ja": "乙"}})");
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(Translate(*cat, "en", "甲"), "甲");  // an empty translation shows the source
  EXPECT_EQ(Translate(*cat, "ja", "甲"), "乙");
}

// The embedded catalogue, looked up through its own index, answers as a copy of it does, for
// every entry, every language and a text it does not hold.
TEST(I18nTest, TheEmbeddedCatalogueAnswersAsACopyOfIt) {
  const Catalogue copy = Embedded();
  for (const auto& [source, texts] : copy) {
    for (const SupportedLanguage& l : SupportedLanguages()) {
      ASSERT_EQ(Translate(l.Code, source), Translate(copy, l.Code, source)) << source;
      ASSERT_EQ(TranslateCount(l.Code, source, 2), TranslateCount(copy, l.Code, source, 2));
    }
  }
  EXPECT_EQ(Translate("en", "不在目录里"), Translate(copy, "en", "不在目录里"));
}

// The program's catalogue holds catalogue.json (this test's directory) as its decoder reads it:
// every entry and every text byte for byte, quotes and question marks (which its C++ literals
// escape) included.
TEST(I18nTest, TheProgramHoldsTheCatalogueDocument) {
  std::ifstream f("catalogue.json", std::ios::binary);
  ASSERT_TRUE(f) << std::filesystem::current_path();
  std::stringstream ss;
  ss << f.rdbuf();
  base::Result<Catalogue> decoded = LoadCatalogue(ss.str());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_TRUE(*decoded == Embedded());
  for (const auto& [source, texts] : *decoded) {
    for (const auto& [key, text] : texts) {
      if (key.find('.') != std::string::npos) continue;  // plural forms: below
      ASSERT_EQ(Translate(key, source), text) << source << " " << key;
    }
  }
}

// A state and an action that Chinese writes alike are separate entries elsewhere.
// The quick panel has one name in each translation: the tray's menu, the settings section and the
// performance page call it the same, and the German texts that name it use that name.
TEST(I18nTest, TheQuickPanelHasOneNameInEachLanguage) {
  // The Chinese process list names each process by its component's name beside its own.
  for (const SupportedLanguage& l : SupportedLanguages()) {
    if (l.Code == "zh-CN") continue;
    EXPECT_EQ(Translate(l.Code, "Quick Panel 快捷面板"), Translate(l.Code, "快捷面板")) << l.Code;
  }
  const std::string name(Translate("de", "快捷面板"));
  for (const auto& [source, translations] : Embedded()) {
    if (source.find("快捷面板") == std::string::npos) continue;
    EXPECT_NE(std::string(Translate("de", source)).find(name), std::string::npos) << source;
  }
}

TEST(I18nTest, TranslateInTakesTheEntryOfTheUse) {
  EXPECT_EQ(TranslateIn("en", "state", "关闭"), "Off");
  EXPECT_EQ(Translate("en", "关闭"), "Close");
  EXPECT_EQ(TranslateIn("zh-CN", "state", "关闭"), "关闭");
  auto cat = LoadCatalogue(R"({"甲": {"en": "A"}, "甲|state": {"en": "A state", "de": ""}})");
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(TranslateIn(*cat, "en", "state", "甲"), "A state");
  EXPECT_EQ(TranslateIn(*cat, "de", "state", "甲"), "甲");  // no text for the use: the plain entry
  EXPECT_EQ(TranslateIn(*cat, "en", "action", "甲"), "A");  // no entry for the use
}

// Counts take the form their language gives them; a language without forms, its one text.
TEST(I18nTest, CountsTakeTheirLanguagesPluralForm) {
  struct Case {
    const char* language;
    int64_t n;
    const char* category;
  } cases[] = {
      {"en", 1, "one"},    {"en", 0, "other"},    {"en", 2, "other"},  {"de", 1, "one"},
      {"de", 11, "other"}, {"pt-BR", 0, "one"},   {"pt-BR", 1, "one"}, {"pt-BR", 2, "other"},
      {"ru", 1, "one"},    {"ru", 21, "one"},     {"ru", 11, "many"},  {"ru", 3, "few"},
      {"ru", 24, "few"},   {"ru", 13, "many"},    {"ru", 5, "many"},   {"ru", 0, "many"},
      {"ja", 1, "other"},  {"zh-CN", 1, "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PluralCategory(c.language, c.n), c.category) << c.language << " " << c.n;
  }
  auto cat =
      LoadCatalogue(R"({"%d 项": {"en": "%d items", "en.one": "%d item", "ru": "%d элементов",)"
                    R"( "ru.one": "%d элемент", "ru.few": "%d элемента", "ja": "%d 件"}})");
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(TranslateCount(*cat, "en", "%d 项", 1), "%d item");
  EXPECT_EQ(TranslateCount(*cat, "en", "%d 项", 2), "%d items");
  EXPECT_EQ(TranslateCount(*cat, "ru", "%d 项", 22), "%d элемента");
  EXPECT_EQ(TranslateCount(*cat, "ru", "%d 项", 12), "%d элементов");  // many: the plain text
  EXPECT_EQ(TranslateCount(*cat, "ja", "%d 项", 1), "%d 件");
  EXPECT_EQ(TranslateCount(*cat, "zh-CN", "%d 项", 1), "%d 项");
  EXPECT_EQ(TranslateCount("en", "%d 项", 1), "%d item");
}

TEST(I18nTest, DecimalsAreWrittenAsTheLanguageWritesThem) {
  struct Case {
    std::string language, text, want;
  } cases[] = {
      {"de", "60.0 MiB", "60,0 MiB"},
      {"de", "CPU 31.3% / 2.25%", "CPU 31,3% / 2,25%"},
      {"pt-BR", "1.5 GiB", "1,5 GiB"},
      {"ru", "0.4 s", "0,4 s"},
      {"en", "60.0 MiB", "60.0 MiB"},
      {"zh-CN", "31.3%", "31.3%"},
      // Versions, addresses, names and sentence ends stay as they are.
      {"de", "Version 1.2.3 auf 10.0.0.1", "Version 1.2.3 auf 10.0.0.1"},
      {"de", "v1.2 und a1.5", "v1.2 und a1.5"},
      {"de", "Ende 5. Weiter", "Ende 5. Weiter"},
      {"de", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalizeDecimals(c.language, c.text), c.want) << c.text;
}

TEST(I18nTest, CatalogueDecodingRefusesBadDocuments) {
  EXPECT_FALSE(LoadCatalogue("[]").has_value());
  EXPECT_FALSE(LoadCatalogue(R"({"甲": {"en": 1}})").has_value());
  EXPECT_FALSE(LoadCatalogue(R"({"甲": {"en": "a"}, "甲": {"en": "b"}})").has_value());
  EXPECT_FALSE(LoadCatalogue(R"({"甲": {"en": "a"})").has_value());
  EXPECT_FALSE(Embedded().empty());
}

TEST(I18nTest, ChineseLiteralsSkipsCommentsAndEscapes) {
  std::string src = R"cpp(
    // "注释里的" is not a view text
    /* "块注释" neither */
    Show("保存", 'x', '"', "plain", "已复制 %d 项");
  )cpp";
  EXPECT_EQ(ChineseLiterals(src), (std::vector<std::string>{"保存", "已复制 %d 项"}));
}

// Every Chinese literal of the desktop views and kits has a catalogue entry.
TEST(I18nTest, EveryViewLiteralIsInTheCatalogue) {
  namespace fs = std::filesystem;
  fs::path root = fs::path("..") / "..";  // app/desktop, from this test's directory
  ASSERT_TRUE(fs::exists(root / "vadorir")) << fs::current_path();
  std::set<std::string> missing;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    if (e.path().extension() != ".cpp" || name.ends_with("_test.cpp")) continue;
    if (e.path().string().find("/i18n/") != std::string::npos) continue;
    // The kit gallery and the GUI demo are developers' tools showing sample clipboard content,
    // not product texts.
    if (e.path().string().find("/zuvi-kit-gallery/") != std::string::npos) continue;
    if (e.path().string().find("/zuvi-gui-demo/") != std::string::npos) continue;
    // The search matcher's words are what users type in every language, not texts it shows.
    if (e.path().string().find("/searchmatcher/") != std::string::npos) continue;
    std::ifstream f(e.path());
    std::stringstream ss;
    ss << f.rdbuf();
    for (const std::string& lit : ChineseLiterals(ss.str())) {
      if (!Embedded().contains(lit)) missing.insert(e.path().filename().string() + ": " + lit);
    }
  }
  std::string list;
  for (const std::string& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "view texts missing from catalogue.json:" << list;
}

}  // namespace
}  // namespace zuvi::i18n
