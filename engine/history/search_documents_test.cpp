#include "engine/history/search_documents.h"

#include <gtest/gtest.h>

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

// A plain text longer than the index takes stays out of it, the repair at opening included, and a
// search still finds a term at its very end by reading it back.
TEST(PrepareSearchTest, PlainTextPastTheIndexIsFoundByReadingItBack) {
  for (const int64_t size : {kMaxIndexedPlainBytes, kMaxIndexedPlainBytes + 1}) {
    SCOPED_TRACE(size);
    const bool indexed = size == kMaxIndexedPlainBytes;
    base::ManualClock clock;
    testing::StoreDir d(clock);
    const std::string blob(32, 'a');
    std::string text(static_cast<size_t>(size), 'x');
    text.replace(text.size() - 8, 8, " Needle!");
    PutBlob(d.history_dir(), blob, text);
    store::HistoryItem item;
    store::HistoryPart& part = item.Parts.emplace_back();
    part.Kind = "rep";
    part.MIME = "text/plain";
    part.Size = size;
    part.Blob = blob;
    item.ID = "big";
    item.Kind = "text";
    item.OriginKind = "local_system";
    item.CreatedMs = item.UpdatedMs = 1;
    item.TotalBytes = size;
    PrepareSearch(item, d.history_dir(), 0);
    EXPECT_EQ(item.SearchReady, indexed);
    EXPECT_EQ(item.SearchDocs.size(), indexed ? 1u : 0u);
    ASSERT_TRUE(d.st().InsertHistory(item));
    ASSERT_TRUE(RepairSearch(d.st(), d.history_dir(), 0));
    auto unready = d.st().SearchUnready(0);
    ASSERT_TRUE(unready);
    EXPECT_EQ(unready->size(), indexed ? 0u : 1u);

    store::SearchRead read;
    read.Filter.Terms = {"needle!"};
    read.Limit = 10;
    read.Derive = SearchDeriverFor(d.history_dir());
    auto page = d.st().SearchHistory(base::Context::Background(), read);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_TRUE(page->Ready);
    ASSERT_EQ(page->Hits.size(), 1u);
    EXPECT_EQ(page->Hits[0].Item.ID, "big");
  }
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
