#include <functional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/directory/directory.h"

namespace zuvi::directory {
namespace {

const std::string kDigest(64, 'a');

Entry Dir(int64_t root, std::string path) { return Entry{root, std::move(path), true, 0, 0, ""}; }
Entry FileAt(int64_t root, std::string path, int64_t file, int64_t size) {
  return Entry{root, std::move(path), false, file, size, kDigest};
}

// A folder "docs" with a sub-folder and two files, and a single file "notes.txt" as a second root.
Manifest Sample() {
  Manifest m;
  m.roots = {{"docs", true}, {"notes.txt", false}};
  m.entries = {Dir(0, ""), Dir(0, "sub"), FileAt(0, "sub/a.txt", 0, 3), FileAt(0, "b.txt", 1, 4),
               FileAt(1, "", 2, 5)};
  return m;
}
const std::vector<int64_t> kSizes = {3, 4, 5};

TEST(ValidNameTest, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"report.pdf", true},
      {"COM10", true},
      {"console", true},
      {"nul_", true},
      {"Ünïcödé 名前", true},
      {std::string(255, 'x'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"name.", false},
      {"name ", false},
      {"con.txt", false},
      {"Lpt1", false},
      {"aux", false},
      {"CON.log", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\x01"
       "b",
       false},
      {"a\xc2\x9f", false},
      {"\xff", false},
      {std::string(256, 'x'), false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ValidName(name), want) << name;
}

TEST(KeyTest, ComposesAndFolds) {
  EXPECT_EQ(Key("Straße"), Key("STRASSE"));
  EXPECT_EQ(Key("Cafe\xcc\x81"), Key("Caf\xc3\xa9"));  // decomposed and composed é
  EXPECT_NE(Key("a"), Key("b"));
}

TEST(DecodeTest, RoundTripAndKeysInAnyCase) {
  const Manifest m = Sample();
  const std::string text = Encode(m);
  EXPECT_TRUE(text.starts_with(
      "{\"roots\":[{\"name\":\"docs\",\"directory\":true},{\"name\":\"notes.txt\","
      "\"directory\":false}],\"entries\":[{\"root\":0,\"path\":\"\",\"directory\":true,"
      "\"file\":0,\"size\":0},"))
      << text;
  EXPECT_EQ(text.find("\"sha256\":\"\""), std::string::npos);  // omitted for folders
  auto back = Decode(text, kSizes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
  EXPECT_TRUE(Decode(text + " \n\t\r\n", kSizes));
  auto upper = Decode(R"({"ROOTS":[{"Name":"x","Directory":true}],"Entries":[{"Root":0,"Path":"",
                         "Directory":true,"File":0,"Size":0}]})",
                      {});
  EXPECT_TRUE(upper) << upper.error().message();
}

TEST(DecodeTest, RefusalsTable) {
  const std::string good = Encode(Sample());
  std::string unknown = good;
  unknown.replace(unknown.find("\"path\""), 6, "\"pathx\"");
  std::string bad_utf8 = good;
  bad_utf8.replace(bad_utf8.find("docs"), 4,
                   "do\xff"
                   "s");
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "invalid manifest size"},
      {"too large", std::string(524289, ' '), "invalid manifest size"},
      {"invalid UTF-8", bad_utf8, "invalid manifest size"},
      {"unknown key in an entry", unknown, "invalid manifest"},
      {"unknown top-level key", "{\"roots\":[],\"entries\":[],\"x\":1}", "invalid manifest"},
      {"not JSON", "{", "invalid manifest"},
      {"second object", good + "{}", "invalid manifest suffix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Decode(c.text, kSizes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(ValidateTest, StructureTable) {
  struct Case {
    std::string name;
    std::function<void(Manifest&, std::vector<int64_t>&)> change;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"sample", [](Manifest&, std::vector<int64_t>&) {}, true},
      {"single file alone",
       [](Manifest& m, std::vector<int64_t>& s) {
         m.roots = {{"a.txt", false}};
         m.entries = {FileAt(0, "", 0, 9)};
         s = {9};
       },
       true},
      {"empty folder",
       [](Manifest& m, std::vector<int64_t>& s) {
         m.roots = {{"empty", true}};
         m.entries = {Dir(0, "")};
         s = {};
       },
       true},
      {"names differing in case collide",
       [](Manifest& m, std::vector<int64_t>& s) {
         m.entries.push_back(FileAt(0, "B.TXT", 3, 1));
         s.push_back(1);
       },
       false},
      {"composed and decomposed accents collide",
       [](Manifest& m, std::vector<int64_t>& s) {
         m.entries.push_back(FileAt(0, "caf\xc3\xa9", 3, 1));
         m.entries.push_back(FileAt(0, "cafe\xcc\x81", 4, 1));
         s.push_back(1);
         s.push_back(1);
       },
       false},
      {"file before its folder",
       [](Manifest& m, std::vector<int64_t>&) { std::swap(m.entries[1], m.entries[2]); }, false},
      {"parent is a file",
       [](Manifest& m, std::vector<int64_t>& s) {
         m.entries.push_back(FileAt(0, "b.txt/c", 3, 1));
         s.push_back(1);
       },
       false},
      {"root entry kind differs",
       [](Manifest& m, std::vector<int64_t>&) { m.roots[0].directory = false; }, false},
      {"unused file part", [](Manifest&, std::vector<int64_t>& s) { s.push_back(1); }, false},
      {"file part used twice",
       [](Manifest& m, std::vector<int64_t>&) {
         m.entries[3].file = 0;
         m.entries[3].size = 3;
       },
       false},
      {"upper-case digest",
       [](Manifest& m, std::vector<int64_t>&) { m.entries[2].sha256 = std::string(64, 'A'); },
       false},
      {"folder with size", [](Manifest& m, std::vector<int64_t>&) { m.entries[1].size = 1; },
       false},
      {"folder with digest",
       [](Manifest& m, std::vector<int64_t>&) { m.entries[1].sha256 = kDigest; }, false},
      {"size differs from the part",
       [](Manifest& m, std::vector<int64_t>&) { m.entries[2].size = 2; }, false},
      {"name ending in a dot", [](Manifest& m, std::vector<int64_t>&) { m.entries[3].path = "b."; },
       false},
      {"reserved name", [](Manifest& m, std::vector<int64_t>&) { m.entries[3].path = "CON.log"; },
       false},
      {"empty element",
       [](Manifest& m, std::vector<int64_t>&) { m.entries[2].path = "sub//a.txt"; }, false},
      {"leading slash", [](Manifest& m, std::vector<int64_t>&) { m.entries[3].path = "/b.txt"; },
       false},
      {"root index out of range", [](Manifest& m, std::vector<int64_t>&) { m.entries[3].root = 2; },
       false},
      {"unused root",
       [](Manifest& m, std::vector<int64_t>&) {
         m.roots.push_back({"extra", true});
       },
       false},
      {"invalid root name", [](Manifest& m, std::vector<int64_t>&) { m.roots[0].name = "a:b"; },
       false},
      // One folder spelled two ways: a view built from each entry's spelling would hold two.
      {"parent spelled in another case",
       [](Manifest& m, std::vector<int64_t>&) { m.entries[2].path = "SUB/a.txt"; }, false},
      {"parent spelled decomposed",
       [](Manifest& m, std::vector<int64_t>& s) {
         m.entries.push_back(Dir(0, "caf\xc3\xa9"));
         m.entries.push_back(FileAt(0, "cafe\xcc\x81/x", 3, 1));
         s.push_back(1);
       },
       false},
      {"parent spelled alike, composed",
       [](Manifest& m, std::vector<int64_t>& s) {
         m.entries.push_back(Dir(0, "caf\xc3\xa9"));
         m.entries.push_back(FileAt(0, "caf\xc3\xa9/x", 3, 1));
         s.push_back(1);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = Sample();
    std::vector<int64_t> sizes = kSizes;
    c.change(m, sizes);
    auto st = Validate(m, sizes);
    EXPECT_EQ(static_cast<bool>(st), c.ok);
    if (!st) {
      EXPECT_EQ(st.error().message(), "invalid directory structure");
    }
  }
}

TEST(ValidateTest, Limits) {
  const auto roots = [](size_t n) {
    Manifest m;
    for (size_t i = 0; i < n; ++i) {
      m.roots.push_back({fmt::format("r{}", i), true});
      m.entries.push_back(Dir(static_cast<int64_t>(i), ""));
    }
    return m;
  };
  EXPECT_TRUE(Validate(roots(128), {}));
  EXPECT_FALSE(Validate(roots(129), {}));

  const auto files = [](size_t n, std::vector<int64_t>& sizes) {
    Manifest m;
    m.roots = {{"d", true}};
    m.entries = {Dir(0, "")};
    sizes.clear();
    for (size_t i = 0; i < n; ++i) {
      m.entries.push_back(FileAt(0, fmt::format("f{}", i), static_cast<int64_t>(i), 1));
      sizes.push_back(1);
    }
    return m;
  };
  std::vector<int64_t> sizes;
  Manifest m = files(2048, sizes);
  EXPECT_TRUE(Validate(m, sizes));
  m = files(2049, sizes);
  EXPECT_FALSE(Validate(m, sizes));
}

}  // namespace
}  // namespace zuvi::directory
