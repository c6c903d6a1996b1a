#include "internal/httprouter/router.h"

#include <gtest/gtest.h>

namespace zuvi::httpd {
namespace {

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string route;  // the pattern expected to win
  std::string id;
};

TEST(RouterTest, LiteralSegmentsWinOverParameters) {
  Router r;
  std::vector<std::string> patterns = {
      "/v1/history/{id}",         "/v1/history/tags",     "/v1/history/search",
      "/v1/history/{id}/content", "/v1/service/leases",   "/v1/service/stop",
      "/v1/service/leases/{id}",  "/v1/history/{id}/use", "/v1/history/search/counts"};
  for (const std::string& p : patterns) {
    std::string method = p.find("search") != std::string::npos || p.ends_with("/use") ||
                                 p.ends_with("leases") || p.ends_with("stop")
                             ? "POST"
                             : "GET";
    r.Handle(method, p, [p](const base::Context&, const Request&, const Params& params) {
      Response resp;
      resp.body = p + "|" + params.Get("id");
      return resp;
    });
  }
  r.Handle("DELETE", "/v1/service/leases/{id}",
           [](const base::Context&, const Request&, const Params& params) {
             Response resp;
             resp.body = "delete|" + params.Get("id");
             return resp;
           });
  const RouteCase cases[] = {
      {"GET", "/v1/history/tags", 200, "/v1/history/tags", ""},
      {"GET", "/v1/history/abc", 200, "/v1/history/{id}", "abc"},
      {"GET", "/v1/history/a%2Fb%20c/content?part=1", 200, "/v1/history/{id}/content", "a/b c"},
      {"POST", "/v1/history/search", 200, "/v1/history/search", ""},
      {"POST", "/v1/history/search/counts", 200, "/v1/history/search/counts", ""},
      {"POST", "/v1/history/search/use", 200, "/v1/history/{id}/use", "search"},
      {"POST", "/v1/service/stop", 200, "/v1/service/stop", ""},
      {"POST", "/v1/service/leases", 200, "/v1/service/leases", ""},
      {"DELETE", "/v1/service/leases/l1", 200, "delete", "l1"},
      {"DELETE", "/v1/history/tags", 405, "", ""},
      {"GET", "/v1/nothing", 404, "", ""},
      {"GET", "/v1/history/", 404, "", ""},
  };
  for (const RouteCase& c : cases) {
    Request req;
    ASSERT_TRUE(ParseTarget(c.target, req)) << c.target;
    Match m = r.Find(c.method, req.segments);
    EXPECT_EQ(m.status, c.status) << c.method << " " << c.target;
    if (c.status != 200) continue;
    ASSERT_NE(m.route, nullptr);
    Response resp = m.route->handler(base::Context::Background(), req, m.params);
    EXPECT_EQ(resp.body, c.route + "|" + c.id) << c.target;
  }
}

TEST(RouterTest, ParsesQueryAndRefusesBadEscapes) {
  Request req;
  ASSERT_TRUE(ParseTarget("/v1/history?kind=text&kind=image&q=a+b%2Bc&flag&empty=", req));
  EXPECT_TRUE(req.has_query);
  EXPECT_EQ(req.QueryAll("kind"), (std::vector<std::string>{"text", "image"}));
  EXPECT_EQ(req.Query("q"), "a b+c");
  EXPECT_TRUE(req.HasQuery("flag"));
  EXPECT_TRUE(req.HasQuery("empty"));
  EXPECT_FALSE(req.HasQuery("none"));

  Request plain;
  ASSERT_TRUE(ParseTarget("/v1/history?", plain));
  EXPECT_TRUE(plain.has_query);
  EXPECT_TRUE(plain.query.empty());

  for (std::string_view bad : {"/v1/a%2", "/v1/a%zz", "/v1/a%00b", "v1/a", "", "/v1?x=%g0"}) {
    Request r;
    EXPECT_FALSE(ParseTarget(bad, r)) << bad;
  }
}

TEST(RouterTest, ErrorBodyLeavesOutAnEmptyReason) {
  EXPECT_EQ(ErrorResponse(404, "no such item", "not_found").body,
            R"({"error":"no such item","reason":"not_found"})");
  Response r = ErrorResponse(500, "boom <x>");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, R"({"error":"boom \u003cx\u003e"})");
}

}  // namespace
}  // namespace zuvi::httpd
