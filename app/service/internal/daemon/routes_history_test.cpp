// Deleting history items in batches over the socket: each item as the one-item delete takes it,
// in the batch's order up to the first changed item, and bodies that name an item badly are
// refused with nothing deleted. Tags an update names are refused when they hold a control
// character; an update keeps the item's kind tags and answers with the item as a GET shows it.
// A body with a key its record does not have is refused: a search never widens because of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/json.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

// The snapshot of a submission: one text part holding "x".
constexpr std::string_view kTextSnapshot = R"({"Parts":[{"Format":"text/plain","Data":"eA=="}]})";

class HistoryDeletionsTest : public testing::ServiceTest {
 protected:
  std::vector<std::string> Listed() {
    api::HistoryQuery q;
    q.limit = 50;
    auto page = client_.QueryHistory(ctx_, q);
    EXPECT_TRUE(page.ok()) << page.error().message();
    std::vector<std::string> ids;
    for (const api::HistoryItem& item : page->items) ids.push_back(item.id);
    return ids;
  }
};

TEST_F(HistoryDeletionsTest, EachItemIsDeletedAtItsRevisionUpToTheFirstChangedOne) {
  const std::string a = StoreText("alpha"), b = StoreText("bravo"), c = StoreText("charlie"),
                    d = StoreText("delta");
  api::HistoryUpdate edit;
  edit.revision = 1;
  edit.tags = std::vector<std::string>{"kept"};
  ASSERT_TRUE(client_.UpdateHistory(ctx_, c, edit).ok());

  auto out = client_.DeleteHistoryItems(
      ctx_, {.items = {{a, 1}, {std::string(32, 'f'), 1}, {b, 1}, {b, 1}, {c, 1}, {d, 1}}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->outcomes,
            (std::vector<std::string>{"deleted", "not_found", "deleted", "not_found", "conflict"}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{d, c}));

  // The changed item at its new revision, then nothing left to do; the one-item route is as it was.
  out = client_.DeleteHistoryItems(ctx_, {.items = {{c, 2}}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->outcomes, std::vector<std::string>{"deleted"});
  out = client_.DeleteHistoryItems(ctx_, {.items = {}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->outcomes.empty());
  EXPECT_TRUE(client_.DeleteHistory(ctx_, d, 1));
  EXPECT_TRUE(Listed().empty());
}

TEST_F(HistoryDeletionsTest, ABodyThatNamesAnItemBadlyDeletesNothing) {
  const std::string a = StoreText("alpha");
  const std::string item = "{\"id\":\"" + a + "\",\"revision\":1}";
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no items", "{}", "invalid request body: items is required"},
      {"not an object", "[" + item + "]", "invalid request body: json: the body must be"},
      {"a zero revision", "{\"items\":[" + item + ",{\"id\":\"" + a + "\",\"revision\":0}]}",
       "every item needs an id and the revision it was read at"},
      {"no ID", "{\"items\":[" + item + ",{\"revision\":1}]}",
       "every item needs an id and the revision it was read at"},
      {"a revision that is not a number", "{\"items\":[{\"id\":\"" + a + "\",\"revision\":\"x\"}]}",
       "invalid request body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const api::Error e = Refusal("POST", "/v1/history/deletions", c.body);
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.reason, "invalid_argument");
    EXPECT_TRUE(e.message.starts_with(c.message)) << c.name << ": " << e.message;
  }
  EXPECT_EQ(Listed(), std::vector<std::string>{a});
}

class HistoryTagsTest : public testing::ServiceTest {};

// A tag with a control character in it (NUL among them) is refused and the item keeps its tags.
TEST_F(HistoryTagsTest, AnUpdateWithAControlCharacterInATagChangesNothing) {
  const std::string a = StoreText("alpha");
  auto before = client_.HistoryTags(ctx_);
  ASSERT_TRUE(before.ok()) << before.error().message();
  for (const char* tag : {"a\\u0000b", "a\\u0007", "\\u007f", "x\\u0085y"}) {
    SCOPED_TRACE(tag);
    const api::Error e =
        Refusal("PATCH", "/v1/history/" + a,
                std::string("{\"revision\":1,\"tags\":[\"kept\",\"") + tag + "\"]}");
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.reason, "invalid_argument");
    EXPECT_EQ(e.message, "a tag must not contain control characters");
  }
  auto after = client_.HistoryTags(ctx_);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(*after, *before);
  api::HistoryUpdate edit;
  edit.revision = 1;
  edit.tags = std::vector<std::string>{"a b"};
  EXPECT_TRUE(client_.UpdateHistory(ctx_, a, edit).ok());
}

// The reply of an update is the item as it is afterwards, exactly as a GET straight after shows
// it: its content available, its tags as stored.
TEST_F(HistoryTagsTest, AnUpdateAnswersWithTheItemAsAGetShowsIt) {
  const std::string a = StoreText("alpha");
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"tags", "{\"revision\":1,\"tags\":[\"mine\"]}"},
      {"no tags", "{\"revision\":2,\"tags\":[]}"},
      {"an expiry", "{\"revision\":3,\"expires_at_ms\":0}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::HistoryItem replied;
    base::Status st = client_.DoWithStatus(
        ctx_, "PATCH", "/v1/history/" + a, c.body,
        [&](std::string_view text) -> base::Status {
          ZUVI_ASSIGN_OR_RETURN(replied, base::json::Unmarshal<api::HistoryItem>(text));
          return {};
        },
        200);
    ASSERT_TRUE(st) << st.error().message();
    auto got = client_.GetHistory(ctx_, a);
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_FALSE(replied.parts.empty());
    EXPECT_TRUE(replied.parts[0].available);
    EXPECT_EQ(*base::json::Marshal(replied), *base::json::Marshal(got.value));
  }
}

// Kind tags are the service's: an update's list keeps them whether it names them or not, and
// cannot give an item one its content does not have. The user's own tags come and go.
TEST_F(HistoryTagsTest, AnUpdateKeepsTheKindTagsAndAddsNone) {
  const std::string a = StoreText("alpha");
  auto item = client_.GetHistory(ctx_, a);
  ASSERT_TRUE(item.ok()) << item.error().message();
  std::vector<std::string> kinds;
  for (const std::string& t : item->tags) {
    if (t.starts_with("builtin:")) kinds.push_back(t);
  }
  ASSERT_NE(std::ranges::find(kinds, "builtin:text"), kinds.end()) << "no kind tag to keep";
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    std::vector<std::string> user_tags;  // the user's tags afterwards
  } cases[] = {
      {"named with the user's", {"builtin:text", "mine"}, {"mine"}},
      {"left out", {"mine", "also"}, {"also", "mine"}},
      {"no tags", {}, {}},
  };
  uint64_t revision = item->revision;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::HistoryUpdate edit;
    edit.revision = revision;
    edit.tags = c.tags;
    auto updated = client_.UpdateHistory(ctx_, a, edit);
    ASSERT_TRUE(updated.ok()) << updated.error().message();
    revision = updated->revision;
    std::vector<std::string> user, kept;
    for (const std::string& t : updated->tags)
      (t.starts_with("builtin:") ? kept : user).push_back(t);
    std::ranges::sort(user);
    std::ranges::sort(kept);
    std::ranges::sort(kinds);
    EXPECT_EQ(user, c.user_tags);
    EXPECT_EQ(kept, kinds);
    api::HistoryQuery q;
    q.tags = {"builtin:text"};
    auto page = client_.QueryHistory(ctx_, q);
    ASSERT_TRUE(page.ok()) << page.error().message();
    ASSERT_EQ(page->items.size(), 1u);
  }
  api::HistoryUpdate add;
  add.revision = revision;
  add.tags = std::vector<std::string>{"mine", "builtin:image"};
  auto refused = client_.UpdateHistory(ctx_, a, add);
  ASSERT_FALSE(refused.ok());
  const api::Error* e = api::FindError(refused.status.error());
  ASSERT_NE(e, nullptr) << refused.error().message();
  EXPECT_EQ(e->status, 400);
  EXPECT_EQ(e->message,
            "the tag \"builtin:image\" is given by the content of an item and cannot be added");
  auto after = client_.GetHistory(ctx_, a);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->revision, revision);
}

// Refusals name what the request holds, by its own keys.
TEST_F(HistoryTagsTest, RefusalsNameTheRequestsKeys) {
  const std::string a = StoreText("alpha");
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::string message;
  } cases[] = {
      {"no revision", "PATCH", "/v1/history/" + a, "{\"tags\":[]}",
       "revision: the item's revision is required"},
      {"an expiry in the past", "PATCH", "/v1/history/" + a,
       "{\"revision\":1,\"expires_at_ms\":1000}",
       "expires_at_ms: 0 (no expiry) or a time in the future, in milliseconds since 1970"},
      {"a submission without a request ID", "POST", "/v1/submissions",
       "{\"local_only\":true,\"snapshot\":" + std::string(kTextSnapshot) + "}",
       "request_id: a request ID is required, and it must not begin with \"obs:\" or \"recv:\""},
      {"content that is not Base64", "POST", "/v1/submissions",
       R"({"request_id":"r","snapshot":{"Parts":[{"Format":"text/plain","Data":"!!"}]}})",
       "invalid request body: key \"snapshot.Parts[0].Data\": invalid base64: bad character at "
       "offset 0"},
      {"a tag that is not text", "PATCH", "/v1/history/" + a, R"({"revision":1,"tags":[7]})",
       "invalid request body: key \"tags[0]\": expected string, got number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const api::Error e = Refusal(c.method, c.target, c.body);
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.reason, "invalid_argument");
    EXPECT_EQ(e.message, c.message);
  }
}

class RequestKeysTest : public testing::ServiceTest {};

// A key a request's record does not have is refused and named, and nothing is done: a search never
// widens because of one, a change never does something else.
TEST_F(RequestKeysTest, AKeyTheRecordDoesNotHaveIsRefusedAndNamed) {
  StoreText("item 1");
  const std::string a = StoreText("item 2");
  const std::string snapshot(kTextSnapshot);
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::string unknown;  // the key named in the refusal; empty: answered
    int hits = 0;         // of a search answered
  } cases[] = {
      {"a search", "POST", "/v1/history/search", R"({"query":{"text_terms":["zzzz-not-there"]}})",
       "", 0},
      {"a search that matches", "POST", "/v1/history/search", R"({"query":{"text_terms":["2"]}})",
       "", 1},
      {"a misspelt term list", "POST", "/v1/history/search",
       R"({"query":{"txt_terms":["zzzz-not-there"]}})", "query.txt_terms"},
      {"a key of another record", "POST", "/v1/history/search", R"({"query":{"text":"item 2"}})",
       "query.text"},
      {"a misspelt query", "POST", "/v1/history/search", R"({"qeury":{"text_terms":["2"]}})",
       "qeury"},
      {"a misspelt source key", "POST", "/v1/history/search",
       R"({"query":{"sources":[{"kind":"device","device":"x"}]}})", "query.sources[0].device"},
      {"counts", "POST", "/v1/history/search/counts", R"({"queries":[{"tgas":["a"]}]})",
       "queries[0].tgas"},
      {"candidates", "POST", "/v1/history/search/candidates", R"({"field":"tag","prefx":"a"})",
       "prefx"},
      {"an update", "PATCH", "/v1/history/" + a, R"({"revision":1,"tagz":["x"]})", "tagz"},
      {"an update with one more key", "PATCH", "/v1/history/" + a,
       R"({"revision":1,"tags":["x"],"pinned":true})", "pinned"},
      {"a deletion", "POST", "/v1/history/deletions",
       "{\"items\":[{\"id\":\"" + a + "\",\"revison\":1}]}", "items[0].revison"},
      {"a submission meant to stay here", "POST", "/v1/submissions",
       "{\"request_id\":\"typo\",\"local_onyl\":true,\"snapshot\":" + snapshot + "}", "local_onyl"},
      {"an action", "POST", "/v1/history/" + a + "/actions/builtin.none/none",
       R"({"request_id":"a","aply":true})", "aply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply;
    base::Status st = client_.DoWithStatus(
        ctx_, c.method, c.target, c.body,
        [&](std::string_view text) -> base::Status {
          reply = text;
          return {};
        },
        200);
    if (c.unknown.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      auto page = base::json::Unmarshal<api::HistorySearchPage>(reply);
      ASSERT_TRUE(page) << page.error().message();
      EXPECT_EQ(page->hits.size(), static_cast<size_t>(c.hits)) << reply;
      continue;
    }
    ASSERT_FALSE(st) << reply;
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, 400);
    EXPECT_EQ(e->reason, "invalid_argument");
    EXPECT_EQ(e->message, "invalid request body: unknown key \"" + c.unknown + "\"");
  }
  api::HistoryQuery q;
  auto page = client_.QueryHistory(ctx_, q);
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->items.size(), 2u) << "a refused request stored or deleted an item";
  auto item = client_.GetHistory(ctx_, a);
  ASSERT_TRUE(item.ok()) << item.error().message();
  EXPECT_EQ(item->revision, 1u) << "a refused update changed the item";
}

}  // namespace
}  // namespace zuvi::daemon
