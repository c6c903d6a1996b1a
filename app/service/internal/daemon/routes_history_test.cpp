// Deleting history items in batches over the socket: each item as the one-item delete takes it,
// in the batch's order up to the first changed item, and bodies that name an item badly are
// refused with nothing deleted. Tags an update names are refused when they hold a control
// character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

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
       "every item needs an ID and a non-zero ExpectedRevision"},
      {"no ID", "{\"items\":[" + item + ",{\"revision\":1}]}",
       "every item needs an ID and a non-zero ExpectedRevision"},
      {"a revision that is not a number", "{\"items\":[{\"id\":\"" + a + "\",\"revision\":\"x\"}]}",
       "invalid request body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status st =
        client_.DoWithStatus(ctx_, "POST", "/v1/history/deletions", c.body, nullptr, 200);
    ASSERT_FALSE(st);
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, 400);
    EXPECT_EQ(e->reason, "invalid_argument");
    EXPECT_TRUE(e->message.starts_with(c.message)) << c.name << ": " << e->message;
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
    base::Status st = client_.DoWithStatus(
        ctx_, "PATCH", "/v1/history/" + a,
        std::string("{\"revision\":1,\"tags\":[\"kept\",\"") + tag + "\"]}", nullptr, 200);
    ASSERT_FALSE(st) << "the tag was stored";
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, 400);
    EXPECT_EQ(e->reason, "invalid_argument");
    EXPECT_EQ(e->message, "a tag must not contain control characters");
  }
  auto after = client_.HistoryTags(ctx_);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(*after, *before);
  api::HistoryUpdate edit;
  edit.revision = 1;
  edit.tags = std::vector<std::string>{"a b"};
  EXPECT_TRUE(client_.UpdateHistory(ctx_, a, edit).ok());
}

}  // namespace
}  // namespace zuvi::daemon
