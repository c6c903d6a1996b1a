// A stored item's parts over the socket: each part's bytes and headers, and the refusals of a part
// or an item that does not exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/io.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

using ContentRoutesTest = testing::ServiceTest;

TEST_F(ContentRoutesTest, EachPartIsStreamedAndMissingOnesAreNotFound) {
  api::SubmitInput in;
  in.request_id = "req-content";
  const std::string id =
      CommitLocal(in, {{"text/plain", "plain words"}, {"text/html", "<p>marked words</p>"}});
  auto item = client_.GetHistory(ctx_, id);
  ASSERT_TRUE(item.ok()) << item.error().message();
  ASSERT_EQ(item->parts.size(), 2u);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    auto content = client_.HistoryContent(ctx_, id, n);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->MIME, item->parts[static_cast<size_t>(n)].mime);
    EXPECT_EQ(content->Size, item->parts[static_cast<size_t>(n)].size);
    base::StringWriter w;
    ASSERT_TRUE(base::Copy(w, *content));
    EXPECT_EQ(w.str(), n == 0 ? "plain words" : "<p>marked words</p>");
  }

  struct Refusal {
    std::string path, message;
  };
  const std::vector<Refusal> refusals = {
      {"/v1/history/" + id + "/content?part=2", "no such part"},
      {"/v1/history/" + id + "/content?part=18446744073709551615", "no such part"},
      {"/v1/history/" + std::string(32, 'f') + "/content?part=0", "no such history item"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.path);
    base::Status st = client_.DoWithStatus(ctx_, "GET", r.path, std::nullopt, nullptr, 200);
    ASSERT_FALSE(st);
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, 404);
    EXPECT_EQ(e->reason, "not_found");
    EXPECT_EQ(e->message, r.message);
  }
}

}  // namespace
}  // namespace zuvi::daemon
