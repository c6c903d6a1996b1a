#include "engine/history/search_documents.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "engine/history/history_test_util.h"

namespace zuvi::engine {
namespace {

using testing::PutBlob;

store::HistoryPart Rep(std::string mime, std::string_view text) {
  store::HistoryPart p;
  p.Kind = "rep";
  p.MIME = std::move(mime);
  p.Size = static_cast<int64_t>(text.size());
  p.Inline.assign(text.begin(), text.end());
  return p;
}

store::HistoryPart FilePart(std::string name) {
  store::HistoryPart p;
  p.Kind = "file";
  p.MIME = "application/octet-stream";
  p.Name = std::move(name);
  p.Size = 3;
  p.Ref = "cache:00000000000000000000000000000000";
  return p;
}

store::HistoryItem Item(std::vector<store::HistoryPart> parts) {
  store::HistoryItem item;
  item.Parts = std::move(parts);
  return item;
}

TEST(HtmlSearchTextTest, WalksTheTreeAsSearchSeesIt) {
  struct Case {
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"<p>one</p><p>two</p>", "one two"},
      {"word<b>other</b>", "wordother"},
      {"<html><head><title>t</title></head><body>x</body></html>", "x"},
      {"a<style>s{}</style><script>var x;</script><template>tt</template>b", "ab"},
      {"<ul><li>1</li><li>2</li></ul>", "1 2"},
      {"  lots \n\t of   <br> space  ", "lots of space"},
      {"<!-- note --><!DOCTYPE html>中文<div>文本</div>", "中文 文本"},
      {"", ""},
      {"<table><tr><td>a</td><td>b</td></tr></table>c", "a b c"},
      {"<td>stray cell</td>inline", "stray cellinline"},  // no table: the cell tags are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    auto text = HtmlSearchText(c.html);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

TEST(HtmlSearchTextTest, DeepNestingDoesNotExhaustTheStack) {
  std::string html;
  for (int i = 0; i < 5000; ++i) html += "<span>";
  html += "deep";
  auto text = HtmlSearchText(html);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "deep");
}

TEST(FoldSearchTextTest, LowersEveryCharacterToOne) {
  EXPECT_EQ(FoldSearchText("Hello ÄÖÜ ΣΑΣ 中文"), "hello äöü σασ 中文");
  EXPECT_EQ(FoldSearchText("A\xff"
                           "B"),
            "a\xff"
            "b");
}

TEST(PrepareSearchTest, DocumentsFollowThePartTable) {
  struct Case {
    std::string name;
    std::vector<store::HistoryPart> parts;
    std::vector<std::pair<std::string, std::string>> docs;  // text, extension
    bool ready;
  };
  const Case cases[] = {
      {"plain wins over html",
       {Rep("text/plain", "Plain"), Rep("text/html", "<p>html</p>")},
       {{"Plain", ""}},
       true},
      {"html alone", {Rep("text/html", "<p>a</p><p>b</p>")}, {{"a b", ""}}, true},
      {"image only", {Rep("image/png", "\x89PNG")}, {{"", "png"}}, true},
      {"jpeg extension", {Rep("image/jpeg", "j")}, {{"", "jpg"}}, true},
      {"other representation", {Rep("application/rtf", "{}")}, {}, true},
      {"upper-case extension", {FilePart("Report.PDF")}, {{"Report.PDF", "pdf"}}, true},
      {"name ends with a dot", {FilePart("archive.")}, {{"archive.", ""}}, true},
      {"only a leading dot", {FilePart(".bashrc")}, {{".bashrc", "bashrc"}}, true},
      {"dot in a directory part", {FilePart("dir.d/name")}, {{"dir.d/name", ""}}, true},
      {"invalid utf-8", {Rep("text/plain", "\xff\xfe")}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::HistoryItem item = Item(c.parts);
    PrepareSearch(item, "/nonexistent", 777);
    EXPECT_EQ(item.SearchBudget, 777);
    EXPECT_EQ(item.SearchReady, c.ready);
    ASSERT_EQ(item.SearchDocs.size(), c.docs.size());
    for (size_t i = 0; i < c.docs.size(); ++i) {
      EXPECT_EQ(item.SearchDocs[i].Text, c.docs[i].first);
      EXPECT_EQ(item.SearchDocs[i].Folded, FoldSearchText(c.docs[i].first));
      EXPECT_EQ(item.SearchDocs[i].Extension, c.docs[i].second);
      EXPECT_EQ(item.SearchDocs[i].Kind, "");
    }
  }
}

TEST(PrepareSearchTest, HtmlIsIndexedUpToItsCap) {
  for (const int64_t size : {kMaxHtmlSearchBytes, kMaxHtmlSearchBytes + 1}) {
    SCOPED_TRACE(size);
    std::string html = "<p>" + std::string(static_cast<size_t>(size) - 7, 'w') + "</p>";
    ASSERT_EQ(static_cast<int64_t>(html.size()), size);
    store::HistoryItem item = Item({Rep("text/html", html)});
    PrepareSearch(item, "/nonexistent", 0);
    EXPECT_EQ(item.SearchReady, size == kMaxHtmlSearchBytes);
    EXPECT_EQ(item.SearchDocs.size(), size == kMaxHtmlSearchBytes ? 1u : 0u);
  }
}

TEST(PrepareSearchTest, PlainTextFromItsBlob) {
  testing::TempDir dir;
  const std::string blob(32, 'e');
  PutBlob(dir.path(), blob, "Stored Text");
  struct Case {
    int64_t declared;
    bool ready;
  };
  for (const Case& c : {Case{11, true}, Case{12, false}, Case{10, false}}) {
    SCOPED_TRACE(c.declared);
    store::HistoryPart part;
    part.Kind = "rep";
    part.MIME = "text/plain";
    part.Size = c.declared;
    part.Blob = blob;
    store::HistoryItem item = Item({part});
    PrepareSearch(item, dir.path(), 0);
    EXPECT_EQ(item.SearchReady, c.ready);
    if (c.ready) {
      ASSERT_EQ(item.SearchDocs.size(), 1u);
      EXPECT_EQ(item.SearchDocs[0].Folded, "stored text");
    }
  }
  store::HistoryPart missing;
  missing.Kind = "rep";
  missing.MIME = "text/plain";
  missing.Size = 4;
  missing.Blob = std::string(32, 'f');
  store::HistoryItem item = Item({missing});
  PrepareSearch(item, dir.path(), 0);
  EXPECT_FALSE(item.SearchReady);
}

// Words of lower- and upper-case letters, about size bytes, drawn from seed.
std::string WordsText(size_t size, uint32_t seed) {
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const size_t len = 2 + (seed >> 16) % 8;
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      const char c = static_cast<char>('a' + (seed >> 16) % 26);
      text.push_back(i == 0 && (seed & 0x100) ? static_cast<char>(c - 32) : c);
    }
    text.push_back((seed >> 20) % 16 == 0 ? '\n' : ' ');
  }
  text.resize(size);
  return text;
}

// Ideographs without spaces, about size bytes.
std::string CjkText(size_t size, uint32_t seed) {
  std::string text;
  text.reserve(size + 4);
  while (text.size() + 3 <= size) {
    seed = seed * 1103515245u + 12345u;
    base::AppendRune(text, 0x4e00 + (seed >> 16) % 3000);
  }
  return text;
}

// A history whose items are stored as a copy stores them: documents and sketches derived from the
// parts, large texts in blobs.
class LargeTextHistory {
 public:
  LargeTextHistory() : d_(clock_) {}

  // Stores text as item id, in a blob when it is larger than an inline part.
  int64_t Add(const std::string& id, int64_t created_ms, const std::string& text) {
    store::HistoryItem item = testing::BlobItem(id, created_ms, "", 0);
    store::HistoryPart& part = item.Parts[0];
    part.Size = static_cast<int64_t>(text.size());
    if (text.size() > 4096) {
      part.Blob = std::string(31, 'a') + static_cast<char>('a' + blobs_++);
      PutBlob(d_.history_dir(), part.Blob, text);
    } else {
      part.Inline.assign(text.begin(), text.end());
    }
    item.TotalBytes = part.Size;
    PrepareSearch(item, d_.history_dir(), 0);
    EXPECT_TRUE(item.SearchReady) << id;
    auto ins = d_.st().InsertHistory(item);
    EXPECT_TRUE(ins) << ins.error().message();
    return ins ? ins->Seq : 0;
  }

  store::SearchRead Read(std::vector<std::string> terms) const {
    store::SearchRead read;
    read.Filter.Terms = std::move(terms);
    read.Limit = 50;
    read.Derive = SearchDeriverFor(d_.history_dir());
    read.OpenText = SearchTextOpenerFor(d_.history_dir());
    return read;
  }

  // The IDs of the hits of terms, newest first, each with its preview; and the count of the
  // same filter, which must agree.
  std::vector<std::pair<std::string, std::string>> Search(std::vector<std::string> terms) {
    const store::SearchRead read = Read(terms);
    auto page = d_.st().SearchHistory(base::Context::Background(), read);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::pair<std::string, std::string>> out;
    if (!page) return out;
    EXPECT_TRUE(page->Ready);
    for (const store::SearchHit& hit : page->Hits) out.emplace_back(hit.Item.ID, hit.Preview);
    auto counts = d_.st().CountHistorySearches(base::Context::Background(), {read.Filter}, 0,
                                               read.Derive, read.OpenText);
    EXPECT_TRUE(counts) << counts.error().message();
    if (counts) EXPECT_EQ(counts->Counts, std::vector<uint64_t>{out.size()});
    return out;
  }

  int64_t Rows(const store::db::Sql& sql) {
    auto lease = d_.st().WriteHandle().Acquire();
    EXPECT_TRUE(lease);
    auto n = (*lease)->QueryInt64(base::Context::Background(), sql);
    EXPECT_TRUE(n) << n.error().message();
    return n ? *n : -1;
  }

  testing::StoreDir& d() { return d_; }

 private:
  base::ManualClock clock_;
  testing::StoreDir d_;
  int blobs_ = 0;
};

std::vector<std::string> Ids(const std::vector<std::pair<std::string, std::string>>& hits) {
  std::vector<std::string> ids;
  for (const auto& [id, preview] : hits) ids.push_back(id);
  return ids;
}

// A plain text over the trigram index's limit is kept as its sketch: the item is ready, and a
// search reads the text only where the sketch may hold the term, finding every term the text
// holds (at its end and across the pieces a scan reads) and no other.
TEST(LargeTextSearchTest, FindsWhatTheTextHoldsAndNothingElse) {
  LargeTextHistory h;
  std::string large = WordsText(static_cast<size_t>(kMaxIndexedPlainBytes) + (1 << 20), 7);
  // A word across the first 1 MiB piece's end, and words at the very end.
  large.replace((1 << 20) - 4, 9, " Spanning");
  large.replace(large.size() - 14, 14, " Zebra-Ending!");
  h.Add("large", 2, large);
  h.Add("small", 1, "a small note about zebra-ending and a qwxyzv token");
  EXPECT_EQ(h.Rows("SELECT count(*) FROM history_search_texts"), 1);
  EXPECT_GT(h.Rows("SELECT count(*) FROM history_search_sketch"), 0);
  auto unready = h.d().st().SearchUnready(0);
  ASSERT_TRUE(unready);
  EXPECT_TRUE(unready->empty());

  struct Case {
    std::vector<std::string> terms;
    std::vector<std::string> ids;
    std::string preview;  // in the preview of the large item's hit, when given
  } cases[] = {
      {{"qwxyzv"}, {"small"}, ""},                              // only in the small item
      {{"zebra-ending!"}, {"large"}, "Zebra-Ending!"},          // the text's last characters
      {{"zebra-ending"}, {"small", "large"}, "Zebra-Ending!"},  // the small one was stored last
      {{"spanning"}, {"large"}, "Spanning"},                    // across the pieces' boundary
      {{"zebra-ending!", "spanning"}, {"large"}, ""},           // two terms in one text
      {{"zebra-ending", "qwxyzv"}, {"small"}, ""},              // all terms of the small one only
      {{"no such words here"}, {}, ""},
      {{"0123456789"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terms.front());
    const auto hits = h.Search(c.terms);
    EXPECT_EQ(Ids(hits), c.ids);
    for (const auto& [id, preview] : hits) {
      if (id == "large" && !c.preview.empty()) {
        EXPECT_NE(preview.find(c.preview), std::string::npos) << preview;
      }
    }
  }
}

// A text in a script without spaces, and the folding of cased letters beyond ASCII: a term is
// found as its folded form occurs in the folded text.
TEST(LargeTextSearchTest, CjkAndFoldedTexts) {
  LargeTextHistory h;
  std::string cjk = CjkText(static_cast<size_t>(kMaxIndexedPlainBytes) + 300'000, 3);
  cjk += "末尾的词组";
  h.Add("cjk", 2, cjk);
  std::string cased = WordsText(static_cast<size_t>(kMaxIndexedPlainBytes) + 100'000, 11);
  cased += " STRAẞE ÄRGER Ωμέγα";
  h.Add("cased", 1, cased);
  struct Case {
    std::string term;
    std::vector<std::string> ids;
  } cases[] = {
      {"末尾的词组", {"cjk"}}, {"的词", {"cjk"}}, {"词组末尾", {}}, {"straße ärger", {"cased"}},
      {"ωμέγα", {"cased"}},    {"strasse", {}},  // lowered, not case-folded: ß stays ß
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(Ids(h.Search({FoldSearchText(c.term)})), c.ids);
  }
}

// Deleting an item takes its text's rows and sketch with it and gives its reservation back; the
// repair at opening builds what an item marked unready lacks again, sketch included.
TEST(LargeTextSearchTest, DeleteLeavesNothingAndRepairRebuilds) {
  LargeTextHistory h;
  std::string large = WordsText(static_cast<size_t>(kMaxIndexedPlainBytes) + 4096, 5);
  large += " lastword";
  h.Add("gone", 2, large);
  h.Add("kept", 1, large);
  const int64_t blocks = h.Rows("SELECT count(*) FROM history_search_sketch");
  const int64_t reserved = h.Rows("SELECT reserved FROM history_search_totals");
  EXPECT_GT(reserved, 0);
  auto gone = h.d().st().GetHistory("gone", 0, false);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(h.d().st().DeleteHistory("gone", gone->Revision));
  EXPECT_EQ(h.Rows("SELECT count(*) FROM history_search_texts"), 1);
  EXPECT_EQ(h.Rows("SELECT count(*) FROM history_search_sketch"), blocks / 2);
  EXPECT_EQ(h.Rows("SELECT reserved FROM history_search_totals"), reserved / 2);
  EXPECT_EQ(Ids(h.Search({"lastword"})), std::vector<std::string>{"kept"});

  // What a recovery leaves: the search rows gone and the item unready.
  {
    auto lease = h.d().st().WriteHandle().Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(
        (*lease)->ExecScript(base::Context::Background(),
                             "DELETE FROM history_search_texts; UPDATE history_search_state "
                             "SET ready = 0"));
  }
  ASSERT_TRUE(RepairSearch(h.d().st(), h.d().history_dir(), 0));
  EXPECT_EQ(h.Rows("SELECT count(*) FROM history_search_texts"), 1);
  EXPECT_EQ(h.Rows("SELECT count(*) FROM history_search_sketch"), blocks / 2);
  auto unready = h.d().st().SearchUnready(0);
  ASSERT_TRUE(unready);
  EXPECT_TRUE(unready->empty());
  EXPECT_EQ(Ids(h.Search({"lastword"})), std::vector<std::string>{"kept"});
}

// An item past the index's budget keeps no sketch: a search reads its large text through the
// deriver, checking it whole, and finds what it holds.
TEST(LargeTextSearchTest, UnreadyLargeTextIsReadAndChecked) {
  LargeTextHistory h;
  std::string large = WordsText(static_cast<size_t>(kMaxIndexedPlainBytes) + 4096, 9);
  large += " lastword";
  store::HistoryItem item =
      testing::BlobItem("big", 1, std::string(32, 'b'), static_cast<int64_t>(large.size()));
  PutBlob(h.d().history_dir(), item.Parts[0].Blob, large);
  PrepareSearch(item, h.d().history_dir(), 1000);  // a budget no sketch fits
  ASSERT_TRUE(h.d().st().InsertHistory(item));
  auto unready = h.d().st().SearchUnready(0);
  ASSERT_TRUE(unready);
  EXPECT_EQ(unready->size(), 1u);
  EXPECT_EQ(h.Rows("SELECT count(*) FROM history_search_texts"), 0);
  EXPECT_EQ(Ids(h.Search({"lastword"})), std::vector<std::string>{"big"});
  EXPECT_TRUE(h.Search({"qqqqqqqqqq"}).empty());
}

TEST(RepairSearchTest, UnreadyItemsBecomeSearchable) {
  base::ManualClock clock;
  testing::StoreDir d(clock);
  std::vector<store::HistoryItem> items;
  for (int i = 0; i < 40; ++i) {  // more than one batch
    store::HistoryItem item = Item({Rep("text/plain", "Word " + std::to_string(i))});
    item.ID = "h" + std::to_string(i);
    item.Kind = "text";
    item.OriginKind = "local_system";
    item.CreatedMs = 1 + i;
    item.UpdatedMs = 1 + i;
    item.SearchReady = false;
    ASSERT_TRUE(d.st().InsertHistory(item));
  }
  ASSERT_TRUE(RepairSearch(d.st(), d.history_dir(), 0));
  auto unready = d.st().SearchUnready(0);
  ASSERT_TRUE(unready);
  EXPECT_TRUE(unready->empty());
  store::SearchRead read;
  read.Filter.Terms = {"word 39"};
  read.Limit = 50;
  auto page = d.st().SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_TRUE(page->Ready);
  ASSERT_EQ(page->Hits.size(), 1u);
  EXPECT_EQ(page->Hits[0].Item.ID, "h39");
}

}  // namespace
}  // namespace zuvi::engine
