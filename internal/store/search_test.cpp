#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/text.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::RawOne;

class SearchTest : public testing::StoreTest {
 protected:
  // Saves an OCR enricher's result for item id at now_ms: one document of the text and its fold.
  bool SaveOcr(const std::string& id, const std::string& text, const std::string& folded,
               int64_t now_ms) {
    SaveEnrichmentInput in;
    in.ItemID = id;
    in.PluginID = "ocr";
    in.PluginVersion = "1";
    in.Status = "ok";
    in.NowMs = now_ms;
    in.SearchDocs = {SearchDocument{text, folded, "", "ocr_text"}};
    return static_cast<bool>(store_->SaveEnrichment(in));
  }

  void SetUp() override {
    StoreTest::SetUp();
    // Newest first in every listing: c3, c2, c1, ...
    HistoryItem zh = TextItem("zh", "今天天气很好，我们去公园散步吧", 1000);
    zh.Tags = {"生活"};
    MustInsert(zh);
    HistoryItem en = TextItem("en", "meeting notes: the quarterly \"plan\" review", 2000);
    en.Tags = {"work", "notes"};
    MustInsert(en);
    HistoryItem rich = TextItem("rich", "rich text with 天气 inside", 3000);
    rich.Parts.push_back(HistoryPart{"rep", "text/html", "", 10, {}, "", "", ""});
    rich.OriginKind = "remote_device";
    rich.DeviceID = "phone";
    MustInsert(rich);
    HistoryItem file;
    file.ID = "file";
    file.Kind = "files";
    file.OriginKind = "external";
    file.CreatedMs = 4000;
    file.UpdatedMs = 4000;
    file.Parts.push_back(HistoryPart{"file", "", "Report.PDF", 10, {}, "b1", "", ""});
    file.SearchDocs = {SearchDocument{"Report.PDF", "report.pdf", "pdf", ""}};
    file.SearchReady = true;
    file.Tags = {"work"};
    MustInsert(file);
  }

  std::vector<std::string> Search(SearchFilter f) {
    SearchRead read;
    read.Filter = std::move(f);
    read.Limit = 50;
    auto page = store_->SearchHistory(base::Context::Background(), read);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> ids;
    if (page) {
      for (const auto& hit : page->Hits) ids.push_back(hit.Item.ID);
    }
    return ids;
  }

  static SearchFilter Terms(std::vector<std::string> terms) {
    SearchFilter f;
    f.Terms = std::move(terms);
    return f;
  }
};

TEST_F(SearchTest, TermsOfEveryLengthInBothScripts) {
  struct Case {
    const char* name;
    std::vector<std::string> terms;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"one Chinese character", {"天"}, {"rich", "zh"}},
      {"two Chinese characters", {"天气"}, {"rich", "zh"}},
      {"three Chinese characters", {"天气很"}, {"zh"}},
      {"long Chinese term", {"我们去公园散步"}, {"zh"}},
      {"one Latin letter", {"q"}, {"en"}},
      {"two Latin letters", {"re"}, {"file", "en"}},
      {"three Latin letters", {"rep"}, {"file"}},
      {"long Latin term", {"quarterly"}, {"en"}},
      {"every term required, each in any document", {"meeting", "plan"}, {"en"}},
      {"term with a double quote", {"\"plan\""}, {"en"}},
      {"no match", {"xyzzy"}, {}},
      {"empty term matches items with documents", {""}, {"file", "rich", "en", "zh"}},
      {"matching is on the folded text", {"Report"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Search(Terms(c.terms)), c.want);
  }
}

TEST_F(SearchTest, TypeSourceTagAndExtensionFilters) {
  struct Case {
    const char* name;
    SearchFilter filter;
    std::vector<std::string> want;
  };
  auto f = [](auto fill) {
    SearchFilter s;
    fill(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"no condition lists everything", {}, {"file", "rich", "en", "zh"}},
      {"text includes rich text",
       f([](SearchFilter& s) { s.Types = {"text"}; }),
       {"rich", "en", "zh"}},
      {"richtext only with an html part",
       f([](SearchFilter& s) { s.Types = {"richtext"}; }),
       {"rich"}},
      {"any of several types",
       f([](SearchFilter& s) {
         s.Types = {"files", "richtext"};
       }),
       {"file", "rich"}},
      {"local source",
       f([](SearchFilter& s) {
         s.Sources = {{"local", ""}};
       }),
       {"en", "zh"}},
      {"device source",
       f([](SearchFilter& s) {
         s.Sources = {{"device", "phone"}};
       }),
       {"rich"}},
      {"device without id",
       f([](SearchFilter& s) {
         s.Sources = {{"device", ""}};
       }),
       {}},
      {"origin kind source",
       f([](SearchFilter& s) {
         s.Sources = {{"external", ""}};
       }),
       {"file"}},
      {"all tags",
       f([](SearchFilter& s) {
         s.Filter.Tags = {"work", "notes"};
       }),
       {"en"}},
      {"any tag",
       f([](SearchFilter& s) {
         s.Filter.Tags = {"生活", "notes"};
         s.TagAny = true;
       }),
       {"en", "zh"}},
      {"any tag of none adds nothing",
       f([](SearchFilter& s) { s.TagAny = true; }),
       {"file", "rich", "en", "zh"}},
      {"extension", f([](SearchFilter& s) { s.Extensions = {"pdf"}; }), {"file"}},
      {"extension is exact", f([](SearchFilter& s) { s.Extensions = {"PDF"}; }), {}},
      {"term and type",
       f([](SearchFilter& s) {
         s.Terms = {"天气"};
         s.Types = {"richtext"};
       }),
       {"rich"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Search(c.filter), c.want);
  }
}

// A page of a term is found by walking the newest items while the term is common among them, and
// through the indexes once it turns out rare; either way it is the same page.
TEST_F(SearchTest, PagesOfATermThatIsCommonOnlyAmongTheNewest) {
  // Oldest first: 30 items with the term, 300 without, then the 20 newest with it.
  std::vector<std::string> with_term;  // newest first
  int64_t t = 10'000;
  auto add = [&](int n, bool term) {
    for (int k = 0; k < n; ++k, ++t) {
      const std::string id = (term ? "w" : "o") + std::to_string(t);
      MustInsert(TextItem(id, term ? "雨 and 晴 " + id : "晴 " + id, t));
      if (term) with_term.insert(with_term.begin(), id);
    }
  };
  add(30, true);
  add(300, false);
  add(20, true);
  for (const char* term : {"雨", "雨 a", "雨 and 晴"}) {
    SCOPED_TRACE(term);
    for (int limit : {5, 20, 21, 40, 50, 51}) {
      SCOPED_TRACE(limit);
      SearchRead read;
      read.Filter = Terms({term});
      read.Limit = limit;
      auto page = store_->SearchHistory(base::Context::Background(), read);
      ASSERT_TRUE(page) << page.error().message();
      std::vector<std::string> got;
      for (const auto& hit : page->Hits) got.push_back(hit.Item.ID);
      const std::vector<std::string> want(
          with_term.begin(), with_term.begin() + std::min<size_t>(limit, with_term.size()));
      EXPECT_EQ(got, want);
    }
  }
  // A term on every item but the seeded ones: the walk reaches the oldest item.
  SearchRead read;
  read.Filter = Terms({"晴"});
  read.Limit = 1000;
  auto page = store_->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Hits.size(), 350u);
}

TEST_F(SearchTest, PreviewsStartNearTheFirstMatch) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "字";
  body += "目标";
  for (int i = 0; i < 600; ++i) body += "尾";
  MustInsert(TextItem("long", body, 5000));
  SearchRead read;
  read.Filter = Terms({"目标"});
  read.Limit = 10;
  auto page = store_->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Hits.size(), 1u);
  const SearchHit& hit = page->Hits[0];
  EXPECT_EQ(hit.MatchKind, "base");
  // The term is the 41st character: the preview begins 24 characters before it with "…" in
  // place of the first of them (ideographs are words of their own, so none is cut), 512 long.
  std::string want = "…";
  for (int i = 0; i < 23; ++i) want += "字";
  want += "目标";
  for (int i = 0; i < 512 - 26; ++i) want += "尾";
  EXPECT_EQ(hit.Preview, want);
  // Without terms the preview is the start of the first base document.
  read.Filter = Terms({});
  read.Limit = 1;
  page = store_->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Hits[0].Preview.substr(0, 3 * 24), want.substr(0, 0) + body.substr(0, 3 * 24));
  EXPECT_EQ(page->Hits[0].Preview.size(), 512u * 3);
}

struct PreviewCase {
  std::string name, body, term, preview;
};

// A preview begins at most 24 characters before the match, so that the match shows near a row's
// start: a match further in than that is preceded by "…" standing for the first of those 24
// characters. Where the characters after the ellipsis would show a word cut (or begin with a
// blank) the preview begins at the next word's start instead (after a blank, else after a sign
// in a link), never earlier; a match inside the cut word itself keeps the 23.
TEST_F(SearchTest, APreviewBeginsAtMost24CharactersBeforeTheMatchAtAWordsStart) {
  const std::string run(60, 'x');
  const std::vector<PreviewCase> cases = {
      {"a JSON value", R"({"config":{"key":"value","mode":"fast"},"animals":["quokka","wombat"]})",
       "wombat", R"(…},"animals":["quokka","wombat"]})"},
      {"prose",
       "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
       "incididunt ut labore et dolore magna aliqua.",
       "magna", "…ut labore et dolore magna aliqua."},
      {"a long link",
       "see https://example.net/some/very/long/path/to/the/resource?query=needle&page=2", "needle",
       "…/to/the/resource?query=needle&page=2"},
      {"Chinese without spaces",
       "今天天气很好我们去公园散步吧然后一起吃午饭再去图书馆看书最后回家做晚饭准备明天的会议材料",
       "会议", "…起吃午饭再去图书馆看书最后回家做晚饭准备明天的会议材料"},
      {"the match at the text's start",
       "needle in the haystack of a long line of words that goes on and on", "needle",
       "needle in the haystack of a long line of words that goes on and on"},
      {"the match at the text's end",
       "a long line of words that goes on and on before it ends with the needle", "needle",
       "…it ends with the needle"},
      {"a link whose match is the 26th character", "https://example.net/page/1997", "1997",
       "…example.net/page/1997"},
      {"words", "alpha bravo charlie deltaecho foxtrot golf hotel needle", "needle",
       "…foxtrot golf hotel needle"},
      {"the match inside the cut word", run + "needle", "needle",
       "…" + std::string(23, 'x') + "needle"},
      {"blanks after the cut", std::string(34, 'a') + " bb  needle", "needle", "…bb  needle"},
      {"near the start", "short needle", "needle", "short needle"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const PreviewCase& c = cases[i];
    SCOPED_TRACE(c.name);
    MustInsert(TextItem("p" + std::to_string(i), c.body, 6000 + static_cast<int64_t>(i)));
    SearchRead read;
    read.Filter = Terms({c.term});
    read.Limit = 10;
    auto page = store_->SearchHistory(base::Context::Background(), read);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_FALSE(page->Hits.empty());
    const std::string& preview = page->Hits[0].Preview;
    EXPECT_EQ(preview, c.preview);
    const size_t at = preview.find(c.term);
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(base::RuneCount(std::string_view(preview).substr(0, at)), 25u)
        << "the match begins past the preview's 25th character";
  }
}

// The preview comes from the item's first document holding the first term, base documents
// first: an enricher's document gives it, with its kind, only when the base text lacks the term.
TEST_F(SearchTest, APreviewFromAnEnrichersDocumentNamesItsKind) {
  MustInsert(TextItem("pic", "photo of the harbour", 5000));
  ASSERT_TRUE(SaveOcr("pic", "Harbour Ferry Timetable", "harbour ferry timetable", 5001));
  struct Case {
    const char* term;
    const char* kind;
    const char* preview;
  };
  for (const Case& c : {Case{"ferry", "ocr_text", "Harbour Ferry Timetable"},
                        Case{"harbour", "base", "photo of the harbour"}}) {
    SCOPED_TRACE(c.term);
    SearchRead read;
    read.Filter = Terms({c.term});
    read.Limit = 10;
    auto page = store_->SearchHistory(base::Context::Background(), read);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Hits.size(), 1u);
    EXPECT_EQ(page->Hits[0].Item.ID, "pic");
    EXPECT_EQ(page->Hits[0].MatchKind, c.kind);
    EXPECT_EQ(page->Hits[0].Preview, c.preview);
  }
}

// Every field a page returns, in one line, so that a difference shows where it is.
std::string PageFields(const HistoryItem& item) {
  std::string out = item.ID + " rev " + std::to_string(item.Revision) + " " + item.Kind + " " +
                    item.OriginKind + " " + item.DeviceID + " " + item.PluginID + " " +
                    std::to_string(item.SourceApplication.size()) + " " +
                    std::to_string(item.CreatedMs) + " " + std::to_string(item.UpdatedMs) + " " +
                    std::to_string(item.ExpiresMs) + " " + item.SyncState + " " +
                    std::to_string(item.TotalBytes) + " " + std::to_string(item.OrderMs) +
                    (item.SyncBlocked ? " blocked" : "") + " | tags";
  for (const std::string& t : item.Tags) out += " " + t;
  out += " | parts";
  for (const HistoryPart& p : item.Parts) {
    out += " (" + p.Kind + " " + p.MIME + " " + p.Name + " " + std::to_string(p.Size) + " " +
           std::to_string(p.Inline.size()) + " " + p.Blob + " " + p.Ref + " " + p.Version + ")";
  }
  out += item.BackendStates ? " | backends" : " | no backends";
  if (item.BackendStates) {
    for (const auto& [id, b] : *item.BackendStates) {
      out += " (" + id + " " + b.State + " " + b.Disposition + " " + b.ErrorCode + ")";
    }
  }
  out += " | targets";
  for (const TargetSync& t : item.SyncTargets) {
    out += " (" + t.BackendID + " " + t.TargetKind + " " + t.TargetID + " " + t.State + " " +
           t.ReceiptStage + " " + t.TransportRoute + " " + t.ErrorCode + " " +
           std::to_string(t.UpdatedMs) + ")";
  }
  return out;
}

// A search page's items carry every field of the item as reading it alone gives it (tags in
// order, parts in their order without inline bytes, backend and target rows), and the preview of
// the first document that holds the term, for terms with no match, one match, matches on
// neighbouring items and matches far apart, and on items with several documents.
TEST_F(SearchTest, APageCarriesEveryFieldOfItsItemsAndThePreviewOfItsMatchingDocument) {
  struct Want {
    std::string rows;  // tags, parts, backends and targets, as PageFields renders them
    std::vector<std::string> docs;
  };
  std::map<std::string, Want> wants;
  for (int n = 1; n <= 12; ++n) {
    const std::string k = std::to_string(n);
    // Every item holds "harbour"; "ferry" only the oldest and the newest; "solo" only the
    // second document of f7; "鱼" the even items.
    std::vector<std::string> docs = {"harbour " + k + (n == 1 || n == 12 ? " ferry" : "") +
                                     (n % 2 == 0 ? " 鱼汤" : "")};
    if (n % 3 == 1) docs.push_back("second text of " + k + (n == 7 ? " solo" : "") + " harbour");
    HistoryItem item = TextItem("f" + k, docs[0], 1000 + n);
    item.SearchDocs.clear();
    for (const std::string& d : docs) item.SearchDocs.push_back({d, d, "", ""});
    item.Tags = {"t" + k, "all"};
    if (n % 2 == 0) item.Tags.push_back("even");
    if (n % 2 == 1) {
      item.Parts.push_back(
          HistoryPart{"file", "", "f" + k + ".txt", n, {}, "blob" + k, "ref" + k, "v1"});
    }
    if (n % 3 != 0) {
      item.BackendStates = std::map<std::string, BackendSync>{{"relay", {"pending", "", "E" + k}},
                                                              {"peer", {"sent", "first", ""}}};
    }
    if (n % 2 == 0) {
      item.SyncTargets = {{"peer", "device", "d2", "queued", "", "", "", n},
                          {"peer", "device", "d1", "sent", "recv", "lan", "", n + 1}};
    }
    MustInsert(item);
    auto alone = store_->GetHistory(base::Context::Background(), item.ID, 0, false);
    ASSERT_TRUE(alone) << alone.error().message();
    const std::string fields = PageFields(*alone);
    wants[item.ID] = Want{fields.substr(fields.find(" | tags")), docs};
    // The rows as they were written, in the order a page gives them.
    std::sort(item.Tags.begin(), item.Tags.end());
    for (HistoryPart& p : item.Parts) p.Inline.clear();
    std::reverse(item.SyncTargets.begin(), item.SyncTargets.end());
    const std::string written = PageFields(item);
    EXPECT_EQ(wants[item.ID].rows, written.substr(written.find(" | tags")));
  }
  struct Case {
    const char* name;
    std::string term;
    std::vector<int> want;  // newest first
    int second_doc = 0;     // the item whose preview comes from its second document
  };
  const std::vector<Case> cases = {
      {"no match", "zqxv", {}},
      {"one match, in a second document", "solo", {7}, 7},
      {"every item", "harbour", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"far apart", "ferry", {12, 1}},
      {"one character, every other item", "鱼", {12, 10, 8, 6, 4, 2}},
  };
  for (bool short_index : {false, true}) {
    if (short_index) ASSERT_TRUE(store_->BuildShortIndex(base::Context::Background()));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (short_index ? ", short-term index" : ""));
      SearchRead read;
      read.Filter = Terms({c.term});
      read.Limit = 50;
      auto page = store_->SearchHistory(base::Context::Background(), read);
      ASSERT_TRUE(page) << page.error().message();
      ASSERT_EQ(page->Hits.size(), c.want.size());
      for (size_t k = 0; k < c.want.size(); ++k) {
        const SearchHit& hit = page->Hits[k];
        const std::string id = "f" + std::to_string(c.want[k]);
        ASSERT_EQ(hit.Item.ID, id);
        auto alone = store_->GetHistory(base::Context::Background(), id, 0, false);
        ASSERT_TRUE(alone) << alone.error().message();
        EXPECT_EQ(PageFields(hit.Item), PageFields(*alone));
        const std::string fields = PageFields(hit.Item);
        EXPECT_EQ(fields.substr(fields.find(" | tags")), wants[id].rows);
        EXPECT_EQ(hit.Item.Seq, alone->Seq);
        EXPECT_EQ(hit.MatchKind, "base");
        EXPECT_EQ(hit.Preview, wants[id].docs[c.want[k] == c.second_doc ? 1 : 0]);
      }
    }
  }
}

// A term of every newest item is found by walking them: an item with an enricher's document
// beside its base one still gets its preview from where the base text holds the term, wherever
// the other document holds it.
TEST_F(SearchTest, AWalkedPageTakesThePreviewFromTheBaseDocument) {
  for (int k = 0; k < 6; ++k) {
    MustInsert(TextItem("n" + std::to_string(k), "harbour " + std::to_string(k), 5000 + k));
  }
  MustInsert(TextItem("pic", "harbour photo", 6000));
  const std::string ocr = std::string(40, 'x') + " harbour";
  ASSERT_TRUE(SaveOcr("pic", ocr, ocr, 6001));
  SearchRead read;
  read.Filter = Terms({"harbour"});
  read.Limit = 3;
  auto page = store_->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Hits.size(), 3u);
  EXPECT_EQ(page->Hits[0].Item.ID, "pic");
  EXPECT_EQ(page->Hits[0].MatchKind, "base");
  EXPECT_EQ(page->Hits[0].Preview, "harbour photo");
  EXPECT_EQ(page->Hits[1].Preview, "harbour 5");
  EXPECT_EQ(page->Hits[2].Preview, "harbour 4");
}

// A walk with several terms keeps the items that hold every one, newest first, each previewed
// from its first term.
TEST_F(SearchTest, AWalkedPageOfSeveralTermsHoldsEveryTerm) {
  std::vector<std::string> both;
  for (int k = 0; k < 12; ++k) {
    const std::string id = "n" + std::to_string(k);
    // Every other item: the walk meets enough of them to go on to the oldest.
    const bool ferry = k % 2 == 0;
    MustInsert(TextItem(id, (ferry ? "ferry to the harbour " : "the harbour ") + id, 5000 + k));
    if (ferry) both.insert(both.begin(), id);
  }
  for (const auto& [terms, preview] : {std::pair<std::vector<std::string>, std::string>{
                                           {"harbour", "ferry"}, "ferry to the harbour n10"},
                                       {{"ferry", "harbour"}, "ferry to the harbour n10"}}) {
    SCOPED_TRACE(terms[0]);
    SearchRead read;
    read.Filter = Terms(terms);
    read.Limit = 10;
    auto page = store_->SearchHistory(base::Context::Background(), read);
    ASSERT_TRUE(page) << page.error().message();
    std::vector<std::string> got;
    for (const auto& hit : page->Hits) got.push_back(hit.Item.ID);
    EXPECT_EQ(got, both);
    ASSERT_FALSE(page->Hits.empty());
    EXPECT_EQ(page->Hits[0].Preview, preview);
  }
}

// A page found by walking the newest items gives the same hits, previews and match kinds as the
// page the indexes plan once newer items without the term make the walk give way: for Chinese
// and Latin texts, a match deep in a long text, a word start, and an item whose base text lacks
// the term or whose documents both hold it.
TEST_F(SearchTest, AWalkedPageAgreesWithThePlannedOne) {
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "字";
  deep += "鱼 needle";
  for (int i = 0; i < 600; ++i) deep += "尾";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"zh-deep", deep},
      {"long", std::string(5000, 'a') + " 鱼 needle " + std::string(3000, 'b')},
      {"link", "https://example.net/page/needle鱼"},
      {"words", "alpha bravo charlie deltaecho foxtrot golf hotel 鱼needle"},
      {"short", "鱼 needle"},
      {"both", "needle and 鱼 in the base text"},
      {"other", "photo of the harbour"},
  };
  for (size_t k = 0; k < texts.size(); ++k) {
    MustInsert(TextItem(texts[k].first, texts[k].second, 5000 + static_cast<int64_t>(k)));
  }
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"both", "ocr 鱼 needle"},
                                 {"other", std::string(30, 'x') + " 鱼 needle"}}) {
    ASSERT_TRUE(SaveOcr(id, text, text, 6000));
  }
  ASSERT_TRUE(store_->BuildShortIndex(base::Context::Background()));
  auto search = [&](const std::string& term) {
    SearchRead read;
    read.Filter = Terms({term});
    read.Limit = 50;
    std::vector<std::string> hits;
    auto page = store_->SearchHistory(base::Context::Background(), read);
    EXPECT_TRUE(page) << page.error().message();
    if (!page) return hits;
    for (const SearchHit& hit : page->Hits) {
      hits.push_back(hit.Item.ID + " " + hit.MatchKind + " " + hit.Preview);
    }
    return hits;
  };
  const std::vector<std::string> terms = {"鱼", "needle"};
  std::vector<std::vector<std::string>> walked;
  for (const std::string& term : terms) walked.push_back(search(term));
  ASSERT_EQ(walked[0].size(), texts.size());
  // The match is the 32nd character, after a word the preview would cut: it begins after it.
  EXPECT_EQ(walked[0][0], "other ocr_text …鱼 needle");
  EXPECT_EQ(walked[0][1], "both base needle and 鱼 in the base text");
  EXPECT_TRUE(walked[0].back().starts_with("zh-deep base …")) << walked[0].back();
  for (int k = 0; k < 8; ++k) {
    MustInsert(TextItem("newer" + std::to_string(k), "no match here", 7000 + k));
  }
  for (size_t t = 0; t < terms.size(); ++t) {
    SCOPED_TRACE(terms[t]);
    EXPECT_EQ(search(terms[t]), walked[t]);
  }
}

TEST_F(SearchTest, CountsPerFilterAndTheirMemo) {
  std::vector<SearchFilter> filters = {Terms({"天"}), Terms({"天气很"}), Terms({"天"}), {}};
  filters[3].Types = {"text"};
  auto counts = store_->CountHistorySearches(base::Context::Background(), filters, 0);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(counts->Counts, (std::vector<uint64_t>{2, 1, 2, 3}));
  EXPECT_EQ(counts->Revision, 4u);
}

TEST_F(SearchTest, UnreadyItemsFailTextSearchesUntilRepaired) {
  HistoryItem item = TextItem("big", "too big to index", 6000);
  item.SearchReady = false;
  auto ins = MustInsert(item);
  EXPECT_EQ(RawOne(path_, "SELECT ready, reserved FROM history_search_state WHERE item_seq = " +
                              std::to_string(ins.Seq)),
            "0|0");
  SearchRead read;
  read.Limit = 10;
  auto plain = store_->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Ready);
  EXPECT_EQ(plain->Hits.size(), 5u);
  read.Filter = Terms({"big"});
  auto text = store_->SearchHistory(base::Context::Background(), read);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().Is(kErrSearchIncomplete));
  auto ext = store_->SearchCandidates(base::Context::Background(), "extension", "", "", "", 10, 0);
  ASSERT_FALSE(ext);
  EXPECT_TRUE(ext.error().Is(kErrSearchIncomplete));
  // A filter that leaves the unready item out is answered.
  read.Filter.Types = {"files"};
  EXPECT_TRUE(store_->SearchHistory(base::Context::Background(), read));

  auto unready = store_->SearchUnready(0);
  ASSERT_TRUE(unready);
  ASSERT_EQ(unready->size(), 1u);
  EXPECT_EQ(std::string((*unready)[0].Parts[0].Inline.begin(), (*unready)[0].Parts[0].Inline.end()),
            "too big to index");
  HistoryItem repaired_item;
  repaired_item.Seq = ins.Seq;
  repaired_item.SearchDocs = item.SearchDocs;
  repaired_item.SearchReady = true;
  ASSERT_TRUE(store_->RepairSearch(repaired_item));
  EXPECT_TRUE(store_->SearchUnready(0)->empty());
  read.Filter = Terms({"big"});
  auto repaired = store_->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_TRUE(repaired->Ready);
  ASSERT_EQ(repaired->Hits.size(), 1u);
}

TEST_F(SearchTest, BudgetIsEnforcedToTheByte) {
  const std::string reserved = RawOne(path_, "SELECT reserved FROM history_search_totals");
  const int64_t used = std::stoll(reserved);
  HistoryItem item = TextItem("b1", "abcd", 7000);  // cost 8 * (4 + 4) + 256 = 320
  item.SearchBudget = used + 319;
  auto over = MustInsert(item);
  EXPECT_EQ(RawOne(path_, "SELECT ready, reserved FROM history_search_state WHERE item_seq = " +
                              std::to_string(over.Seq)),
            "0|0");
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM history_search_docs WHERE item_seq = " +
                              std::to_string(over.Seq)),
            "0");
  item.ID = "b2";
  item.SearchBudget = used + 320;
  auto exact = MustInsert(item);
  EXPECT_EQ(RawOne(path_, "SELECT ready, reserved FROM history_search_state WHERE item_seq = " +
                              std::to_string(exact.Seq)),
            "1|320");
  EXPECT_EQ(RawOne(path_, "SELECT reserved FROM history_search_totals"),
            std::to_string(used + 320));
  // Deleting the item releases exactly its reservation and its index entries.
  ASSERT_TRUE(store_->DeleteHistory("b2", 0));
  EXPECT_EQ(RawOne(path_, "SELECT reserved FROM history_search_totals"), reserved);
  EXPECT_EQ(RawOne(path_,
                   "SELECT count(*) FROM history_search_fts WHERE history_search_fts MATCH "
                   "'\"abcd\"'"),
            "0");
}

TEST_F(SearchTest, Catalogues) {
  auto ctx = base::Context::Background();
  auto sources = store_->SearchCandidates(ctx, "source", "", "", "", 10, 0);
  ASSERT_TRUE(sources);
  std::vector<std::string> keys;
  for (const auto& r : sources->Rows) keys.push_back(r.Key + "=" + r.Label);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"device:phone=phone", "external=外部来源", "local=本机"}));
  auto tags = store_->SearchCandidates(ctx, "tag", "", "", "work", 10, 0);
  ASSERT_TRUE(tags);
  keys.clear();
  for (const auto& r : tags->Rows) keys.push_back(r.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"notes", "生活"}));
  auto paged = store_->SearchCandidates(ctx, "tag", "", "notes", "", 1, 0);
  ASSERT_TRUE(paged);
  ASSERT_EQ(paged->Rows.size(), 1u);
  EXPECT_EQ(paged->Rows[0].Key, "work");
  auto ext = store_->SearchCandidates(ctx, "extension", "p", "", "", 10, 0);
  ASSERT_TRUE(ext);
  ASSERT_EQ(ext->Rows.size(), 1u);
  EXPECT_EQ(ext->Rows[0].Value, "pdf");
  auto bad = store_->SearchCandidates(ctx, "colour", "", "", "", 10, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid catalogue field");
}

TEST_F(SearchTest, CancelledContextEndsTheSearch) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  SearchRead read;
  read.Limit = 10;
  auto page = store_->SearchHistory(ctx, read);
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().Is(base::kCanceled));
}

}  // namespace
}  // namespace zuvi::store

namespace zuvi::store {
namespace {

// Items written before the search tables existed have no ready mark; with more than the store
// binds as a list, the readiness check tests the marks in its query instead.
TEST(SearchReadiness, ManyUnreadyItemsFromAnOlderFile) {
  const auto dir = testing::FreshDir();
  const auto path = dir / "zuvi.db";
  {
    auto store = Store::Open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Close());
  }
  testing::RawExec(path,
                   "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 700) "
                   "INSERT INTO clip_items (id, revision, kind, origin_kind, created_ms, "
                   "updated_ms, total_bytes) SELECT 'old' || x, 1, CASE WHEN x % 2 THEN 'text' "
                   "ELSE 'image' END, 'local_system', x, x, 0 FROM n;");
  auto store = Store::Open(path);
  ASSERT_TRUE(store) << store.error().message();
  SearchRead read;
  read.Limit = 5;
  auto plain = (*store)->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Ready);
  EXPECT_EQ(plain->Hits.size(), 5u);
  EXPECT_EQ(plain->Hits[0].Item.ID, "old700");  // order rows were added from creation times
  read.Filter.Terms = {"x"};
  auto text = (*store)->SearchHistory(base::Context::Background(), read);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().Is(kErrSearchIncomplete));
  // Repair every image item: a filter on images becomes ready, text items still are not.
  int64_t after = 0;
  for (;;) {
    auto page = (*store)->SearchUnready(after);
    ASSERT_TRUE(page);
    if (page->empty()) break;
    for (const HistoryItem& item : *page) {
      if (item.Kind == "image") {
        HistoryItem indexed;
        indexed.Seq = item.Seq;
        indexed.SearchReady = true;
        ASSERT_TRUE((*store)->RepairSearch(indexed));
      }
      after = item.Seq;
    }
  }
  read.Filter.Types = {"image"};
  auto images = (*store)->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(images) << images.error().message();
  EXPECT_TRUE(images->Ready);
  EXPECT_TRUE(images->Hits.empty());  // repaired without documents: nothing contains "x"
  ASSERT_TRUE((*store)->Close());
  std::filesystem::remove_all(dir);
}

// A store over many items written straight into the file, so that a query that finds nothing
// walks every one of them.
class LongScanTest : public ::testing::Test {
 protected:
  static constexpr int kItems = 150'000;

  void SetUp() override {
    dir_ = testing::FreshDir();
    path_ = dir_ / "zuvi.db";
    {
      auto store = Store::Open(path_);
      ASSERT_TRUE(store);
      ASSERT_TRUE((*store)->Close());
    }
    testing::RawExec(
        path_,
        "BEGIN; WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
            std::to_string(kItems) +
            ") INSERT INTO clip_items (id, revision, kind, origin_kind, created_ms, updated_ms, "
            "total_bytes) SELECT 'i' || x, 1, 'text', 'local_system', x, x, 0 FROM n; "
            "INSERT INTO clip_item_order (item_seq, order_ms) SELECT seq, created_ms FROM "
            "clip_items; UPDATE history_state SET "
            "revision = revision + 1; COMMIT;");
    auto store = Store::Open(path_);
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
  }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::unique_ptr<Store> store_;
};

// Each call is cancelled from another thread while it walks the items; it must give up promptly
// with the context's error instead of finishing the walk. Promptly is measured against the whole
// walk on the same machine, so that a busy machine slows both alike.
TEST_F(LongScanTest, CancelledWhileScanningEndsLongBeforeTheWalkWould) {
  // No item is rich text and none came from a device: nothing matches.
  SearchFilter nothing;
  nothing.Types = {"richtext"};
  struct Case {
    const char* name;
    std::function<base::Status(const base::Context&)> call;
  };
  const std::vector<Case> cases = {
      {"search",
       [&](const base::Context& ctx) -> base::Status {
         SearchRead read;
         read.Filter = nothing;
         read.Limit = 10;
         auto r = store_->SearchHistory(ctx, read);
         if (!r) return base::Err(std::move(r).error());
         return {};
       }},
      {"counts",
       [&](const base::Context& ctx) -> base::Status {
         std::vector<SearchFilter> filters(3, nothing);
         filters[1].Sources = {SearchSource{"device", "phone"}};
         filters[2].Filter.Kinds = {"text"};
         auto r = store_->CountHistorySearches(ctx, filters, 0);
         if (!r) return base::Err(std::move(r).error());
         return {};
       }},
      {"listing",
       [&](const base::Context& ctx) -> base::Status {
         HistoryQuery q;
         q.Limit = 10;
         q.Filter.DeviceID = "nobody";
         auto r = store_->ListHistory(ctx, q);
         if (!r) return base::Err(std::move(r).error());
         return {};
       }},
  };
  using Clock = std::chrono::steady_clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(c.call(base::Context::Background()));
    const Clock::duration whole = Clock::now() - started;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    base::Status result;
    Clock::time_point returned;
    std::thread call([&, ctx = ctx] {
      result = c.call(ctx);
      returned = Clock::now();
    });
    // Long enough for the statement to be well into its walk, far shorter than the walk itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point cancelled = Clock::now();
    cancel();
    call.join();
    ASSERT_FALSE(result) << "the walk ended before the cancel; it needs more items";
    EXPECT_TRUE(result.error().Is(base::kCanceled)) << result.error().message();
    EXPECT_LT(returned - cancelled, whole / 4)
        << "the whole walk took " << std::chrono::duration<double, std::milli>(whole).count()
        << " ms";
  }
}

TEST_F(SearchTest, SearchDoesNotWaitForTheWriter) {
  auto lease = store_->WriteHandle().Acquire();  // the single write connection, held
  ASSERT_TRUE(lease);
  auto tx = db::Tx::Begin(lease->conn(), base::Context::Background(), /*immediate=*/true);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(lease->conn().Exec(base::Context::Background(), "DELETE FROM clip_items"));
  SearchRead read;
  read.Limit = 10;
  auto page = store_->SearchHistory(base::Context::Background(), read);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Hits.size(), 4u);  // the last committed state
}

}  // namespace
}  // namespace zuvi::store
