#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/io.h"
#include "internal/cloudauth/http_client.h"
#include "platform/process.h"

namespace zuvi::cloudauth {
namespace {

TEST(CloudStandinProgramTest, PrintsItsURLAndServesUntilItsInputCloses) {
  const char* bin = getenv("ZUVI_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  platform::SpawnOptions opts;
  opts.argv = {std::string(bin) + "/zuvi-cloud-standin",
               "--auto-approve",
               "--relay-origin",
               "https://r.example.com",
               "--recommended",
               "https://r.example.com"};
  auto proc = platform::Spawn(opts);
  ASSERT_TRUE(proc) << proc.error().message();
  std::string line;
  uint8_t c = 0;
  while (line.size() < 200) {
    auto n = (*proc)->stdout_pipe().Read(std::span<uint8_t>(&c, 1));
    ASSERT_TRUE(n);
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
  HttpRequest req;
  req.url = line + "/api/relay/v2/usage";
  auto resp = NewCurlHttpClient(10'000)->Do(base::Context::Background(), req);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 401);
  EXPECT_EQ(resp->body, R"({"error":"invalid_token"})");
  ASSERT_TRUE((*proc)->stdin_pipe().Close());
  EXPECT_EQ((*proc)->Wait().value_or(-1), 0);
}

}  // namespace
}  // namespace zuvi::cloudauth
