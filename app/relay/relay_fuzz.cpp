// Requests as any client may send them to the relay: targets, headers and bodies of the control
// and storage origins, and admin lines. Nothing may crash, and no answer may be a server error
// for a malformed request.
#include <gtest/gtest.h>

#include "app/relay/relay.h"
#include "base/fuzz.h"

namespace zuvi::relay {
namespace {

namespace fuzz = base::fuzz;

// "METHOD target\nheader: value\n...\n\nbody" into a request.
httpd::Request Parse(std::string_view in) {
  httpd::Request req;
  const size_t head_end = in.find("\n\n");
  std::string_view head = in.substr(0, head_end);
  req.body = head_end == std::string_view::npos ? "" : std::string(in.substr(head_end + 2));
  const size_t nl = head.find('\n');
  std::string_view line = head.substr(0, nl);
  const size_t sp = line.find(' ');
  req.method = std::string(line.substr(0, sp));
  req.target = sp == std::string_view::npos ? "/" : std::string(line.substr(sp + 1));
  head = nl == std::string_view::npos ? "" : head.substr(nl + 1);
  while (!head.empty()) {
    const size_t e = head.find('\n');
    std::string_view h = head.substr(0, e);
    head = e == std::string_view::npos ? "" : head.substr(e + 1);
    const size_t c = h.find(':');
    if (c == std::string_view::npos) continue;
    req.headers.push_back({std::string(h.substr(0, c)), std::string(h.substr(c + 1))});
  }
  return req;
}

TEST(RelayFuzz, RequestsAndAdminLines) {
  char tmpl[] = "/tmp/zuvi-relay-fuzz-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  base::ManualClock clock(1700000000000);
  Settings s;
  s.origin = "http://127.0.0.1:1";
  s.storage_origin = "http://127.0.0.1:2";
  s.data_dir = tmpl;
  s.clock = &clock;
  auto relay = Relay::Open(s, OpenSqliteStore(std::string(tmpl) + "/relay.db").value()).value();
  const auto ctx = base::Context::Background();
  ASSERT_NE(relay->HandleAdmin(ctx, "{\"op\":\"add_key\",\"key\":\"k\"}").find("true"),
            std::string::npos);
  const std::vector<std::string> corpus = {
      "POST /v1/relay/mailboxes/m/transfers\nX-Zuvi-Relay-Key: k\nAuthorization: Bearer t\n"
      "Content-Type: application/json\n\n{\"v\":1}",
      "POST /v1/relay/mailboxes/m/transfers\nX-Zuvi-Relay-Key: k\n"
      "Content-Type: application/vnd.zuvi.relay-inline-v1\n\n\x00\x00\x00\x02{}abc",
      "GET /v1/relay/mailboxes/m/transfers\nX-Zuvi-Relay-Key: k\nX-Zuvi-PubKey: AAAA\n"
      "X-Zuvi-Timestamp: 1700000000\nX-Zuvi-Nonce: n\nX-Zuvi-Sig: AAAA\n\n",
      "PUT /o/1/0?m=PUT&e=1700000100000&s=AAAA\n\nbytes",
      "{\"op\":\"knob\",\"name\":\"redirect\",\"count\":1}",
  };
  fuzz::Options opt;
  opt.iterations = 1500;
  opt.dictionary = {"/v1/relay/mailboxes/",
                    "/chunks/",
                    "/commit",
                    "/upload-url",
                    "%2e%2e",
                    "X-Zuvi-Relay-Key: k\n",
                    "-1",
                    "99999999999999999999"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    if (in.starts_with("{")) {
      const std::string answer = relay->HandleAdmin(ctx, in);
      EXPECT_NE(answer.find("\"ok\":"), std::string::npos);
      return;
    }
    httpd::Request req = Parse(in);
    if (!httpd::ParseTarget(req.target, req)) return;
    const int control = relay->HandleControl(ctx, req).status;
    const int storage = relay->HandleStorage(ctx, req).status;
    EXPECT_TRUE(control >= 200 && control < 500) << control << " " << fuzz::CurrentInput();
    EXPECT_TRUE(storage >= 200 && storage < 500) << storage << " " << fuzz::CurrentInput();
  });
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace zuvi::relay
