// Listing, search pages (with previews) and counts over a few thousand generated items, for every
// kind of filter, against what the filters mean computed directly on the generated data.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

// Chinese, mixed-case Latin, emoji and a space; the common characters come several times so that
// some terms are dense enough to be answered by walking the newest items.
const std::vector<std::string> kWeightedAlphabet = {"天", "天", "天", "气", "很", "好", "我", "们",
                                                    "公", "园", "的", "的", "a",  "a",  "b",  "c",
                                                    "A",  "B",  "C",  "x",  "😀",  "🎉",  " ",  " "};
const std::vector<std::string> kKinds = {"text", "text", "text", "image", "files", "link"};
const std::vector<std::string> kOrigins = {"local_system",  "local_system", "explicit", "action",
                                           "remote_device", "external",     "migration"};
const std::vector<std::string> kDevices = {"phone", "tablet"};
const std::vector<std::string> kTags = {"work", "notes", "生活"};
const std::vector<std::string> kExtensions = {"pdf", "png", "txt"};

constexpr int64_t kNow = 1'700'000'500'000;

struct Doc {
  std::string body;
  std::string folded;
  std::string extension;
};

struct Model {
  std::string id;
  std::string kind;
  std::string origin;
  std::string device;
  int64_t created = 0;
  int64_t expires = 0;
  bool html = false;
  std::set<std::string> tags;
  std::vector<Doc> docs;
};

std::string RandomText(std::mt19937& rng, int max_len) {
  std::string text;
  const int len = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_len));
  for (int k = 0; k < len; ++k) text += kWeightedAlphabet[rng() % kWeightedAlphabet.size()];
  return text;
}

template <typename T>
const T& Pick(std::mt19937& rng, const std::vector<T>& from) {
  return from[rng() % from.size()];
}

Model RandomModel(std::mt19937& rng, int n) {
  Model m;
  m.id = "g" + std::to_string(n);
  m.kind = Pick(rng, kKinds);
  m.origin = Pick(rng, kOrigins);
  if (m.origin == "remote_device") m.device = Pick(rng, kDevices);
  // Not in insertion order, so the listing order is not the order of the sequence numbers.
  m.created = 1'700'000'000'000 + n * 100 + static_cast<int64_t>(rng() % 5000);
  if (rng() % 10 == 0) m.expires = kNow + (rng() % 2 == 0 ? -1000 : 1000);
  m.html = m.kind == "text" && rng() % 4 == 0;
  for (const std::string& t : kTags) {
    if (rng() % 3 == 0) m.tags.insert(t);
  }
  const int docs = 1 + static_cast<int>(rng() % 3);
  for (int d = 0; d < docs; ++d) {
    Doc doc;
    // Now and then a long body, so that previews start well inside it.
    doc.body = RandomText(rng, rng() % 20 == 0 ? 900 : 40);
    doc.folded = base::AsciiLower(doc.body);
    if (m.kind == "files" || rng() % 8 == 0) doc.extension = Pick(rng, kExtensions);
    m.docs.push_back(std::move(doc));
  }
  return m;
}

HistoryItem ToItem(const Model& m) {
  HistoryItem item;
  item.ID = m.id;
  item.Kind = m.kind;
  item.OriginKind = m.origin;
  item.DeviceID = m.device;
  item.CreatedMs = m.created;
  item.UpdatedMs = m.created;
  item.ExpiresMs = m.expires;
  item.Tags.assign(m.tags.begin(), m.tags.end());
  item.SearchReady = true;
  HistoryPart part;
  part.Kind = "rep";
  part.MIME = "text/plain";
  part.Size = 1;
  part.Inline = {'x'};
  item.Parts.push_back(part);
  if (m.html) item.Parts.push_back(HistoryPart{"rep", "text/html", "", 10, {}, "", "", ""});
  for (const Doc& d : m.docs) item.SearchDocs.push_back({d.body, d.folded, d.extension, ""});
  return item;
}

bool In(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool Matches(const Model& m, const SearchFilter& s, int64_t now) {
  const HistoryFilter& f = s.Filter;
  if (now > 0 && m.expires != 0 && m.expires <= now) return false;
  if (!f.Kinds.empty() && !In(f.Kinds, m.kind)) return false;
  if (!f.OriginKinds.empty() && !In(f.OriginKinds, m.origin)) return false;
  if (!f.DeviceID.empty() && !(m.origin == "remote_device" && m.device == f.DeviceID)) {
    return false;
  }
  if (f.FromMs > 0 && m.created < f.FromMs) return false;
  if (f.BeforeMs > 0 && m.created >= f.BeforeMs) return false;
  if (s.TagAny && !f.Tags.empty()) {
    if (std::none_of(f.Tags.begin(), f.Tags.end(),
                     [&](const auto& t) { return m.tags.count(t); })) {
      return false;
    }
  } else {
    for (const std::string& t : f.Tags) {
      if (!m.tags.count(t)) return false;
    }
  }
  if (!s.Types.empty() && std::none_of(s.Types.begin(), s.Types.end(), [&](const auto& t) {
        return t == "richtext" ? m.kind == "text" && m.html : m.kind == t;
      })) {
    return false;
  }
  if (!s.Sources.empty() && std::none_of(s.Sources.begin(), s.Sources.end(), [&](const auto& src) {
        if (src.Kind == "local") {
          return m.origin == "local_system" || m.origin == "explicit" || m.origin == "action";
        }
        if (src.Kind == "device") return m.origin == "remote_device" && m.device == src.DeviceID;
        return m.origin == src.Kind;
      })) {
    return false;
  }
  if (!s.Extensions.empty() && std::none_of(m.docs.begin(), m.docs.end(), [&](const Doc& d) {
        return In(s.Extensions, d.extension);
      })) {
    return false;
  }
  for (const std::string& term : s.Terms) {
    if (std::none_of(m.docs.begin(), m.docs.end(),
                     [&](const Doc& d) { return d.folded.find(term) != std::string::npos; })) {
      return false;
    }
  }
  return true;
}

// The preview of a hit: up to 512 characters of the body around the first match of the first
// term in the first document that has one (the item's first document without a match). A match
// at most 24 characters in shows the body from its start; else "…" stands for the character 24
// before the match and the preview goes on from the next, or, where that would show a word cut or
// begin with a blank, from the next word's start before the match (after a blank, else a letter
// after a sign).
std::string Preview(const Model& m, const std::vector<std::string>& terms) {
  const std::string term = terms.empty() ? std::string() : terms[0];
  const Doc* doc = &m.docs[0];
  size_t pos = 0;  // characters before the match
  for (const Doc& d : m.docs) {
    size_t at = d.folded.find(term);
    if (at != std::string::npos) {
      doc = &d;
      pos = base::RuneCount(d.folded.substr(0, at));
      break;
    }
  }
  // The store counts in characters; skip and take whole UTF-8 sequences.
  std::vector<std::string> chars;
  const std::string& b = doc->body;
  for (size_t i = 0; i < b.size();) {
    size_t n = 1;
    const auto c = static_cast<unsigned char>(b[i]);
    if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      n = 3;
    } else if (c >= 0xC0) {
      n = 2;
    }
    chars.push_back(b.substr(i, n));
    i += n;
  }
  std::string out;
  size_t start = 0;
  if (pos > 24) {
    const auto rune = [&](size_t k) {
      return k < chars.size() ? base::DecodeRune(chars[k]).rune : base::kRuneError;
    };
    const auto word = [&](size_t k) { return base::IsWordRune(rune(k)); };
    const auto blank = [&](size_t k) { return base::IsSpace(rune(k)); };
    const size_t hidden = pos - 24;
    start = hidden + 1;
    if ((word(hidden) && word(hidden + 1)) || blank(hidden + 1)) {
      std::optional<size_t> next;
      for (size_t k = hidden + 2; k <= pos && !next; ++k) {
        if (blank(k - 1) && !blank(k)) next = k;
      }
      for (size_t k = hidden + 2; k <= pos && !next; ++k) {
        if (!word(k - 1) && word(k)) next = k;
      }
      start = next.value_or(hidden + 1);
    }
    out = "…";
  }
  for (size_t k = start; k < chars.size() && k < start + (start > 0 ? 511 : 512); ++k) {
    out += chars[k];
  }
  return out;
}

class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshDir();
    OpenOptions options;
    options.build_short_index = false;
    auto s = Store::Open(dir_ / "zuvi.db", clock_, options);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    auto lease = store_->WriteHandle().Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(
        lease->conn().ExecScript(ctx_, "PRAGMA synchronous=OFF; PRAGMA short_idx.synchronous=OFF"));
  }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
    std::filesystem::remove_all(dir_);
  }

  // The store's own order of every item (listing without a filter), as model indexes.
  std::vector<size_t> ListedOrder() {
    std::map<std::string, size_t> by_id;
    for (size_t k = 0; k < models_.size(); ++k) by_id[models_[k].id] = k;
    std::vector<size_t> order;
    HistoryQuery q;
    q.Limit = 1000;
    for (;;) {
      auto page = store_->ListHistory(ctx_, q);
      EXPECT_TRUE(page) << page.error().message();
      if (!page || page->Items.empty()) break;
      for (const HistoryItem& item : page->Items) order.push_back(by_id.at(item.ID));
      q.After = page->Items.back().Seq;
      q.AfterTime = page->Items.back().OrderMs;
      q.Upper = page->Upper;
    }
    return order;
  }

  // A random filter using a few of the filter kinds at once.
  SearchFilter RandomFilter() {
    SearchFilter s;
    const unsigned kinds = rng_() % 0x800;
    auto some = [&](const std::vector<std::string>& from) {
      std::vector<std::string> out;
      for (const std::string& v : from) {
        if (rng_() % 2 == 0 && !In(out, v)) out.push_back(v);
      }
      if (out.empty()) out.push_back(Pick(rng_, from));
      return out;
    };
    if (kinds & 0x1) s.Filter.Kinds = some(kKinds);
    if (kinds & 0x2) s.Filter.OriginKinds = some(kOrigins);
    if ((kinds & 0x4) && rng_() % 3 == 0) s.Filter.DeviceID = Pick(rng_, kDevices);
    if (kinds & 0x8) s.Filter.FromMs = 1'700'000'000'000 + static_cast<int64_t>(rng_() % 300000);
    if (kinds & 0x10) s.Filter.BeforeMs = 1'700'000'100'000 + static_cast<int64_t>(rng_() % 300000);
    if (kinds & 0x20) {
      s.Filter.Tags = some(kTags);
      s.TagAny = rng_() % 2 == 0;
    }
    if (kinds & 0x40) s.Types = some({"text", "richtext", "image", "files", "link"});
    if (kinds & 0x80) {
      const int n = 1 + static_cast<int>(rng_() % 2);
      for (int k = 0; k < n; ++k) {
        const unsigned which = rng_() % 4;
        if (which == 0) s.Sources.push_back({"local", ""});
        if (which == 1) s.Sources.push_back({"device", Pick(rng_, kDevices)});
        if (which == 2) s.Sources.push_back({"external", ""});
        if (which == 3) s.Sources.push_back({"migration", ""});
      }
    }
    if (kinds & 0x100) s.Extensions = some(kExtensions);
    if (kinds & 0x600) {
      const int n = 1 + static_cast<int>(rng_() % 2);
      for (int k = 0; k < n; ++k) s.Terms.push_back(RandomTerm());
    }
    return s;
  }

  // Mostly a piece of a stored text (one to eight characters), so that terms hit.
  std::string RandomTerm() {
    if (rng_() % 5 == 0) return base::AsciiLower(RandomText(rng_, 3));
    const Doc& d = Pick(rng_, Pick(rng_, models_).docs);
    std::vector<std::string> chars;
    for (size_t i = 0; i < d.folded.size();) {
      size_t n = 1;
      const auto c = static_cast<unsigned char>(d.folded[i]);
      n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      chars.push_back(d.folded.substr(i, n));
      i += n;
    }
    const size_t len = std::min<size_t>(chars.size(), 1 + rng_() % 8);
    const size_t from = rng_() % (chars.size() - len + 1);
    std::string t;
    for (size_t k = from; k < from + len; ++k) t += chars[k];
    return t;
  }

  void CheckFilters(int count) {
    const std::vector<size_t> order = ListedOrder();
    ASSERT_EQ(order.size(), models_.size());
    std::vector<SearchFilter> filters;
    for (int k = 0; k < count; ++k) filters.push_back(RandomFilter());
    std::vector<std::vector<size_t>> want(filters.size());
    for (size_t k = 0; k < filters.size(); ++k) {
      for (size_t at : order) {
        if (Matches(models_[at], filters[k], kNow)) want[k].push_back(at);
      }
    }
    // Counts, a batch at a time.
    for (size_t at = 0; at < filters.size(); at += 16) {
      const std::vector<SearchFilter> part(
          filters.begin() + static_cast<ptrdiff_t>(at),
          filters.begin() + static_cast<ptrdiff_t>(std::min(at + 16, filters.size())));
      auto counts = store_->CountHistorySearches(ctx_, part, kNow);
      ASSERT_TRUE(counts) << counts.error().message();
      for (size_t k = 0; k < part.size(); ++k) {
        EXPECT_EQ(counts->Counts[k], want[at + k].size()) << "count of filter " << at + k;
      }
    }
    for (size_t k = 0; k < filters.size(); ++k) {
      SCOPED_TRACE("filter " + std::to_string(k));
      // Search pages through every hit, with its preview.
      std::vector<std::string> got;
      std::vector<std::string> previews;
      SearchRead read;
      read.Filter = filters[k];
      read.Limit = 97;
      read.NowMs = kNow;
      for (;;) {
        auto page = store_->SearchHistory(ctx_, read);
        ASSERT_TRUE(page) << page.error().message();
        for (const SearchHit& h : page->Hits) {
          got.push_back(h.Item.ID);
          previews.push_back(h.Preview);
        }
        if (static_cast<int>(page->Hits.size()) < read.Limit) break;
        read.After = page->Hits.back().Item.Seq;
        read.AfterTime = page->Hits.back().Item.OrderMs;
        read.Upper = page->Upper;
      }
      std::vector<std::string> ids;
      std::vector<std::string> want_previews;
      for (size_t at : want[k]) {
        ids.push_back(models_[at].id);
        want_previews.push_back(Preview(models_[at], filters[k].Terms));
      }
      ASSERT_EQ(got, ids);
      EXPECT_EQ(previews, want_previews);
      // The listing gives the same items for the filters it knows.
      const SearchFilter& s = filters[k];
      if (s.Terms.empty() && s.Types.empty() && s.Sources.empty() && s.Extensions.empty() &&
          !s.TagAny) {
        HistoryQuery q;
        q.Filter = s.Filter;
        q.Limit = 53;
        q.NowMs = kNow;
        std::vector<std::string> listed;
        for (;;) {
          auto page = store_->ListHistory(ctx_, q);
          ASSERT_TRUE(page) << page.error().message();
          for (const HistoryItem& item : page->Items) listed.push_back(item.ID);
          if (static_cast<int>(page->Items.size()) < q.Limit) break;
          q.After = page->Items.back().Seq;
          q.AfterTime = page->Items.back().OrderMs;
          q.Upper = page->Upper;
        }
        EXPECT_EQ(listed, ids);
      }
    }
  }

  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  std::mt19937 rng_{20261215};
  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
  std::vector<Model> models_;
};

TEST_F(CompareTest, EveryFilterKindAgreesWithTheGeneratedData) {
  for (int n = 0; n < 2000; ++n) {
    Model& m = models_.emplace_back(RandomModel(rng_, n));
    auto r = store_->InsertHistory(ToItem(m));
    ASSERT_TRUE(r) << r.error().message();
  }
  // Short terms by containment while the short-term index is not built, then through it.
  CheckFilters(80);
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  CheckFilters(160);
}

TEST_F(CompareTest, CountsLeaveOutDeletedAndExpiredItemsAndKeepPinnedOnes) {
  for (int n = 0; n < 600; ++n) {
    Model m = RandomModel(rng_, n);
    if (n % 5 == 0) m.tags.insert("favorite");
    // Two documents that share a term, so that an item matching twice is counted once.
    if (n % 6 == 0) m.docs.push_back(m.docs.front());
    auto r = store_->InsertHistory(ToItem(m));
    ASSERT_TRUE(r) << r.error().message();
    models_.push_back(std::move(m));
  }
  std::vector<Model> kept;
  for (size_t k = 0; k < models_.size(); ++k) {
    if (k % 4 == 1) {
      auto del = store_->DeleteHistory(models_[k].id, 0);
      ASSERT_TRUE(del) << del.error().message();
      ASSERT_NE(del->Revision, 0u);
    } else {
      kept.push_back(models_[k]);
    }
  }
  models_ = std::move(kept);
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  struct Case {
    std::vector<std::string> terms;
    std::vector<std::string> tags;
    std::vector<std::string> types;
    int64_t now = kNow;
  };
  const Case cases[] = {
      {{"天天天"}, {}, {}, kNow},
      {{"天天天"}, {}, {}, 0},
      {{"天天天"}, {"favorite"}, {}, kNow},
      {{"天天"}, {"favorite"}, {}, kNow},
      {{"天"}, {"favorite", "work"}, {}, kNow},
      {{"aa"}, {}, {"text"}, kNow},
      {{"天天天", "a"}, {}, {}, kNow},
      {{"a", "天天天"}, {"favorite"}, {}, kNow},
      {{"zzzz"}, {}, {}, kNow},
  };
  for (const Case& c : cases) {
    SearchFilter f;
    f.Terms = c.terms;
    f.Filter.Tags = c.tags;
    f.Types = c.types;
    SCOPED_TRACE(::testing::PrintToString(c.terms) + " " + ::testing::PrintToString(c.tags));
    uint64_t want = 0;
    for (const Model& m : models_) want += Matches(m, f, c.now) ? 1 : 0;
    auto counts = store_->CountHistorySearches(ctx_, {f}, c.now);
    ASSERT_TRUE(counts) << counts.error().message();
    EXPECT_EQ(counts->Counts[0], want);
    // The exact count: every page of the search.
    SearchRead read;
    read.Filter = f;
    read.Limit = 200;
    read.NowMs = c.now;
    uint64_t paged = 0;
    for (;;) {
      auto page = store_->SearchHistory(ctx_, read);
      ASSERT_TRUE(page) << page.error().message();
      paged += page->Hits.size();
      if (static_cast<int>(page->Hits.size()) < read.Limit) break;
      read.After = page->Hits.back().Item.Seq;
      read.AfterTime = page->Hits.back().Item.OrderMs;
      read.Upper = page->Upper;
    }
    EXPECT_EQ(paged, want);
  }
  CheckFilters(60);
}

// A search bar counts its term beside each type, source and tag in one call; the filters share
// the term's items, also when another term comes between them.
TEST_F(CompareTest, CountsOfOneCallThatShareATermAgreeWithTheModel) {
  for (int n = 0; n < 600; ++n) {
    Model& m = models_.emplace_back(RandomModel(rng_, n));
    auto r = store_->InsertHistory(ToItem(m));
    ASSERT_TRUE(r) << r.error().message();
  }
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  std::vector<SearchFilter> filters;
  for (const char* term : {"天", "天天天", "ab"}) {
    for (int k = 0; k < 5; ++k) {
      SearchFilter& f = filters.emplace_back();
      f.Terms = {term};
      if (k == 1) f.Types = {"text"};
      if (k == 2) f.Filter.Tags = {"work"};
      if (k == 3) f.Sources = {{"device", "phone"}};
      if (k == 4) f.Terms.push_back("a");
    }
  }
  // The first term again after the others.
  filters.push_back(filters[1]);
  filters.back().Types = {"image", "files"};
  auto counts = store_->CountHistorySearches(ctx_, filters, kNow);
  ASSERT_TRUE(counts) << counts.error().message();
  ASSERT_EQ(counts->Counts.size(), filters.size());
  for (size_t k = 0; k < filters.size(); ++k) {
    uint64_t want = 0;
    for (const Model& m : models_) want += Matches(m, filters[k], kNow) ? 1 : 0;
    EXPECT_EQ(counts->Counts[k], want) << "filter " << k;
  }
}

}  // namespace
}  // namespace zuvi::store
