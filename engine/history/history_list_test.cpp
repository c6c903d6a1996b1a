#include "engine/history/history_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/history/history_cursor.h"
#include "engine/history_items_test_util.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::HistID;
using testing::MessageOf;
using testing::StoredText;

class HistoryListTest : public testing::EngineHistoryTest {
 protected:
  // Items 1..n, created one second apart (n newest).
  void Fill(int n, int first = 1) {
    for (int i = first; i < first + n; ++i) {
      Insert(StoredText(HistID(i), "item " + std::to_string(i), 1'000'000 + i * 1000));
    }
  }
  std::vector<std::string> IDs(const HistoryPage& page) {
    std::vector<std::string> ids;
    for (const HistoryItem& it : page.items) ids.push_back(it.id);
    return ids;
  }
  HistoryPage MustList(ListHistoryRequest req) {
    auto page = E().ListHistory(ctx_, req);
    EXPECT_TRUE(page) << page.error().message();
    return page ? *page : HistoryPage{};
  }
};

TEST_F(HistoryListTest, LimitsAndTheLastPage) {
  Fill(60);
  struct Case {
    int limit;
    size_t want;  // items on the first page; 0 = refused
  };
  for (const Case& c : std::vector<Case>{{0, 50}, {1, 1}, {60, 60}, {200, 60}, {201, 0}, {-1, 0}}) {
    SCOPED_TRACE(c.limit);
    auto page = E().ListHistory(ctx_, {c.limit, "", {}});
    if (c.want == 0) {
      ASSERT_FALSE(page);
      EXPECT_EQ(ErrorOf(page.error()),
                (Error{"invalid_argument", "Limit must be between 1 and 200"}));
      continue;
    }
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->items.size(), c.want);
    EXPECT_EQ(page->next_cursor.empty(), c.want == 60);  // exactly all: no cursor
  }
  // Limit + 1 items: the cursor's page holds the oldest one only.
  HistoryPage first = MustList({59, "", {}});
  ASSERT_FALSE(first.next_cursor.empty());
  HistoryPage last = MustList({59, first.next_cursor, {}});
  EXPECT_EQ(IDs(last), std::vector<std::string>{HistID(1)});
  EXPECT_TRUE(last.next_cursor.empty());
}

TEST_F(HistoryListTest, PagingOverAChangingHistorySkipsAndRepeatsNothing) {
  Fill(25);
  std::vector<std::string> seen;
  std::string cursor;
  int page_no = 0;
  std::set<std::string> deleted;
  do {
    HistoryPage page = MustList({7, cursor, {}});
    for (const std::string& id : IDs(page)) seen.push_back(id);
    cursor = page.next_cursor;
    // Between pages: new items arrive, and an item further down is deleted.
    Insert(StoredText(HistID(1000 + page_no), "late", 9'000'000 + page_no));
    const std::string victim = HistID(3 + page_no);
    if (std::find(seen.begin(), seen.end(), victim) == seen.end()) {
      auto item = E().GetItem(ctx_, victim);
      ASSERT_TRUE(item);
      ASSERT_TRUE(E().DeleteItem(ctx_, {victim, item->revision}));
      deleted.insert(victim);
    }
    ++page_no;
  } while (!cursor.empty());
  std::vector<std::string> want;
  for (int i = 25; i >= 1; --i) {
    if (!deleted.contains(HistID(i))) want.push_back(HistID(i));
  }
  EXPECT_EQ(seen, want);  // newest first, no late item, no repeat, nothing skipped
}

TEST_F(HistoryListTest, CursorsAreBoundToTheFilterAndTheInstance) {
  Fill(5);
  HistoryFilter text_only{{"text"}, {}, {}, "", 0, 0};
  HistoryPage page = MustList({2, "", text_only});
  ASSERT_FALSE(page.next_cursor.empty());

  // The same filter with kinds repeated and reordered is the same filter.
  HistoryFilter same{{"text", "text"}, {}, {}, "", 0, 0};
  EXPECT_TRUE(E().ListHistory(ctx_, {2, page.next_cursor, same}));

  struct Case {
    std::string name;
    std::string cursor;
    HistoryFilter filter;
    Error want;
  };
  std::string cut = page.next_cursor.substr(0, page.next_cursor.size() - 3);
  std::string flipped = page.next_cursor;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  const std::vector<Case> cases = {
      {"another filter",
       page.next_cursor,
       {{"text", "image"}, {}, {}, "", 0, 0},
       {"conflict", "the filter differs from the one the cursor was made with"}},
      {"no filter",
       page.next_cursor,
       {},
       {"conflict", "the filter differs from the one the cursor was made with"}},
      {"signature changed", flipped, text_only, {"invalid_argument", "malformed cursor"}},
      {"cut", cut, text_only, {"invalid_argument", "malformed cursor"}},
      {"not a cursor", "abc", text_only, {"invalid_argument", "malformed cursor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = E().ListHistory(ctx_, {2, c.cursor, c.filter});
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorOf(r.error()), c.want);
  }

  // A new instance refuses the cursor before comparing filters.
  Reopen();
  for (const HistoryFilter& f : {text_only, HistoryFilter{}}) {
    auto r = E().ListHistory(ctx_, {2, page.next_cursor, f});
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorOf(r.error()),
              (Error{"resource_expired", "the cursor belongs to an earlier instance"}));
  }
}

TEST_F(HistoryListTest, FilterRules) {
  Insert(StoredText(HistID(1), "a", 1000, {"work"}));
  store::HistoryItem remote = StoredText(HistID(2), "b", 2000, {"work", "家"});
  remote.OriginKind = "remote_device";
  remote.DeviceID = "phone";
  Insert(remote);
  store::HistoryItem image = StoredText(HistID(3), "c", 3000);
  image.Kind = "image";
  Insert(image);

  struct Case {
    std::string name;
    HistoryFilter filter;
    std::vector<std::string> want;  // empty with error set: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {"all", {}, {HistID(3), HistID(2), HistID(1)}, ""},
      {"kind", {{"image"}, {}, {}, "", 0, 0}, {HistID(3)}, ""},
      {"every tag", {{}, {"work", "家"}, {}, "", 0, 0}, {HistID(2)}, ""},
      {"origin", {{}, {}, {"local_system"}, "", 0, 0}, {HistID(3), HistID(1)}, ""},
      {"device", {{}, {}, {}, "phone", 0, 0}, {HistID(2)}, ""},
      {"from only", {{}, {}, {}, "", 2000, 0}, {HistID(3), HistID(2)}, ""},
      {"before only", {{}, {}, {}, "", 0, 2000}, {HistID(1)}, ""},
      {"range", {{}, {}, {}, "", 1500, 2500}, {HistID(2)}, ""},
      {"empty range", {{}, {}, {}, "", 2000, 2000}, {}, "invalid created time range"},
      {"negative", {{}, {}, {}, "", -1, 0}, {}, "invalid created time range"},
      {"unknown kind", {{"text", "video"}, {}, {}, "", 0, 0}, {}, "unknown history kind"},
      {"unknown origin", {{}, {}, {"cloud"}, "", 0, 0}, {}, "unknown origin kind"},
      {"bad tag",
       {{}, {""}, {}, "", 0, 0},
       {},
       "a tag must be 1..64 characters of the universal character set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = E().ListHistory(ctx_, {0, "", c.filter});
    if (!c.error.empty()) {
      ASSERT_FALSE(page);
      EXPECT_EQ(ErrorOf(page.error()), (Error{"invalid_argument", c.error}));
      continue;
    }
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(IDs(*page), c.want);
  }
}

TEST_F(HistoryListTest, TagRules) {
  Insert(StoredText(HistID(1), "a", 1000));
  const std::string zh64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "字";
    return s;
  }();
  std::vector<std::string> distinct1001;
  for (int i = 0; i < 1001; ++i) distinct1001.push_back("t" + std::to_string(i));
  struct Case {
    std::string name;
    std::vector<std::string> tags;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"64 multi-byte characters", {zh64}, ""},
      {"65 characters",
       {zh64 + "a"},
       "a tag must be 1..64 characters of the universal character set"},
      {"empty", {""}, "a tag must be 1..64 characters of the universal character set"},
      {"invalid UTF-8", {"\xff"}, "a tag must be 1..64 characters of the universal character set"},
      {"1001 distinct", distinct1001, "at most 1000 tags"},
      {"4001 equal", std::vector<std::string>(4001, "x"), "too many tags"},
      {"4000 equal", std::vector<std::string>(4000, "x"), ""},
  };
  uint64_t rev = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = E().UpdateItem(ctx_, {HistID(1), rev, c.tags, std::nullopt});
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(ErrorOf(r.error()), (Error{"invalid_argument", c.error}));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    rev = r->revision;
  }
  // Duplicates dropped, sorted by bytes, neither trimmed nor folded.
  auto r = E().UpdateItem(
      ctx_, {HistID(1), rev, std::vector<std::string>{"b", " a", "B", "b"}, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tags, (std::vector<std::string>{" a", "B", "b"}));
}

TEST_F(HistoryListTest, UpdateItem) {
  const int64_t now = clock_.Now();
  Insert(StoredText(HistID(1), "a", 1000, {"x"}));
  auto item = E().GetItem(ctx_, HistID(1));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->revision, 1u);

  struct Case {
    std::string name;
    UpdateItemRequest req;
    std::string code;  // empty: accepted
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no ID",
       {"", 1, std::vector<std::string>{}, std::nullopt},
       "invalid_argument",
       "ID and a non-zero ExpectedRevision are required"},
      {"revision 0",
       {HistID(1), 0, std::vector<std::string>{}, std::nullopt},
       "invalid_argument",
       "ID and a non-zero ExpectedRevision are required"},
      {"nothing",
       {HistID(1), 1, std::nullopt, std::nullopt},
       "invalid_argument",
       "nothing to update"},
      {"past expiry",
       {HistID(1), 1, std::nullopt, now},
       "invalid_argument",
       "ExpiresAtMs must be 0 or in the future"},
      {"negative expiry",
       {HistID(1), 1, std::nullopt, -5},
       "invalid_argument",
       "ExpiresAtMs must be 0 or in the future"},
      {"stale",
       {HistID(1), 7, std::vector<std::string>{"y"}, std::nullopt},
       "conflict",
       "the history item changed; reload it"},
      {"missing",
       {HistID(9), 1, std::vector<std::string>{"y"}, std::nullopt},
       "not_found",
       "no such history item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = E().UpdateItem(ctx_, c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorOf(r.error()).code, c.code);
    EXPECT_EQ(ErrorOf(r.error()).message, c.message);
  }

  // The current tags and expiry: nothing written, no event.
  uint64_t events = EventRevision();
  auto same = E().UpdateItem(ctx_, {HistID(1), 1, std::vector<std::string>{"x"}, 0});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->revision, 1u);
  EXPECT_EQ(EventRevision(), events);

  // A change: new revision, updated time, one event; parts read unavailable in the answer.
  clock_.Advance(5);
  auto changed =
      E().UpdateItem(ctx_, {HistID(1), 1, std::vector<std::string>{"y", "x"}, now + 60'000});
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(changed->revision, 2u);
  EXPECT_EQ(changed->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(changed->expires_at_ms, now + 60'000);
  EXPECT_EQ(changed->updated_at_ms, now + 5);
  ASSERT_EQ(changed->parts.size(), 1u);
  EXPECT_FALSE(changed->parts[0].available);
  EXPECT_EQ(EventRevision(), events + 1);

  // Expiry 0 removes it; GetItem reports the part available.
  auto cleared = E().UpdateItem(ctx_, {HistID(1), 2, std::nullopt, 0});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->expires_at_ms, 0);
  auto got = E().GetItem(ctx_, HistID(1));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->revision, 3u);
  EXPECT_TRUE(got->parts[0].available);
}

TEST_F(HistoryListTest, DeleteAndExpiry) {
  const int64_t now = clock_.Now();
  store::HistoryItem soon = StoredText(HistID(1), "a", 1000);
  soon.ExpiresMs = now + 10;
  Insert(soon);
  Insert(StoredText(HistID(2), "b", 2000));

  // An item whose expiry has passed is gone for reads before any sweep, but can be deleted.
  clock_.Advance(10);
  EXPECT_EQ(CodeOf(E().GetItem(ctx_, HistID(1))), "not_found");
  EXPECT_EQ(MustList({0, "", {}}).items.size(), 1u);

  EXPECT_EQ(CodeOf(E().DeleteItem(ctx_, {HistID(2), 5})), "conflict");
  EXPECT_EQ(CodeOf(E().DeleteItem(ctx_, {HistID(7), 1})), "not_found");
  EXPECT_EQ(CodeOf(E().DeleteItem(ctx_, {HistID(2), 0})), "invalid_argument");
  const uint64_t events = EventRevision();
  EXPECT_TRUE(E().DeleteItem(ctx_, {HistID(1), 1}));
  EXPECT_TRUE(E().DeleteItem(ctx_, {HistID(2), 1}));
  EXPECT_EQ(EventRevision(), events + 2);
  EXPECT_EQ(CodeOf(E().GetItem(ctx_, HistID(2))), "not_found");
}

TEST_F(HistoryListTest, ConversionAndJson) {
  store::HistoryItem item = StoredText(HistID(1), "hello", 1000, {"b", "a"});
  item.OriginKind = "remote_device";
  item.DeviceID = "dev1";
  item.SourceApplication = {'{', 'b', 'a', 'd'};  // does not decode: left out
  store::HistoryPart cached;
  cached.Kind = "file";
  cached.Name = "a.txt";
  cached.Size = 3;
  cached.Ref = "cache:" + std::string(32, 'c');
  item.Parts.push_back(cached);
  item.BackendStates = std::map<std::string, store::BackendSync>{
      {"zeta", {"sent", "queued", ""}}, {"alpha", {"failed", "failed", "unavailable"}}};
  item.SyncTargets = {{"alpha", "device", "dev2", "failed", "", "", "unavailable", 5},
                      {"alpha", "mailbox", "m1", "sent", "remote_received", "relay", "", 6}};
  Insert(item);

  auto got = E().GetItem(ctx_, HistID(1));
  ASSERT_TRUE(got) << got.error().message();
  // A cached file the cache does not have is unavailable; the inline part is available.
  ASSERT_EQ(got->parts.size(), 2u);
  EXPECT_TRUE(got->parts[0].available);
  EXPECT_FALSE(got->parts[1].available);
  EXPECT_EQ(got->parts[1].kind, "file");

  auto json = base::json::Marshal(*got);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            "{\"id\":\"00000000000000000000000000000001\",\"revision\":\"1\",\"kind\":\"text\","
            "\"origin\":{\"kind\":\"remote_device\",\"device_id\":\"dev1\"},"
            "\"created_at_ms\":1000,\"updated_at_ms\":1000,\"expires_at_ms\":0,"
            "\"tags\":[\"a\",\"b\"],"
            "\"parts\":[{\"available\":true,\"kind\":\"representation\",\"mime\":\"text/plain\","
            "\"size\":5},{\"available\":false,\"kind\":\"file\",\"size\":3}],"
            "\"total_bytes\":5,\"sync_state\":\"not_requested\","
            "\"backend_sync_states\":[{\"backend_id\":\"alpha\",\"state\":\"failed\","
            "\"disposition\":\"failed\",\"error_code\":\"unavailable\"},{\"backend_id\":\"zeta\","
            "\"state\":\"sent\",\"disposition\":\"queued\"}],"
            "\"sync_targets\":[{\"backend_id\":\"alpha\",\"target_kind\":\"device\","
            "\"target_id\":\"dev2\",\"peer_id\":\"dev2\",\"state\":\"failed\","
            "\"error_code\":\"unavailable\",\"updated_at_ms\":5},{\"backend_id\":\"alpha\","
            "\"target_kind\":\"mailbox\",\"target_id\":\"m1\",\"state\":\"sent\","
            "\"receipt_stage\":\"remote_received\",\"transport_route\":\"relay\","
            "\"updated_at_ms\":6}]}");

  // With a cache that still has the file, the part is available.
  Core& core = E().core();
  HistoryItemService items(
      core.storage->Db(), *core.hist, *core.clock, core.instance_id, *core.history_gate,
      *core.history_neighbours,
      {[](std::string_view id) { return id == std::string(32, 'c'); }, nullptr});
  auto with_cache = items.GetItem(ctx_, HistID(1));
  ASSERT_TRUE(with_cache);
  EXPECT_TRUE(with_cache->parts[1].available);
}

TEST_F(HistoryListTest, GateByLifecycle) {
  Insert(StoredText(HistID(1), "a", 1000));
  ASSERT_TRUE(E().Stop(ctx_));  // a migration engine goes from created to stopped
  EXPECT_TRUE(E().GetItem(ctx_, HistID(1)));
  EXPECT_TRUE(E().ListHistory(ctx_, {}));
  const Error refused{"invalid_state", "the engine is not in a state that allows this"};
  auto upd = E().UpdateItem(ctx_, {HistID(1), 1, std::vector<std::string>{"x"}, std::nullopt});
  ASSERT_FALSE(upd);
  EXPECT_EQ(ErrorOf(upd.error()), refused);
  auto del = E().DeleteItem(ctx_, {HistID(1), 1});
  ASSERT_FALSE(del);
  EXPECT_EQ(ErrorOf(del.error()), refused);
  ASSERT_TRUE(E().Close(ctx_));
  EXPECT_EQ(CodeOf(E().GetItem(ctx_, HistID(1))), "closed");
}

}  // namespace
}  // namespace zuvi::engine
