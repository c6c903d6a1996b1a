#include "app/desktop/internal/desktopprocess/endpoint_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/fs.h"
#include "platform/unix_socket.h"

namespace zuvi::desktopprocess {
namespace {

TEST(EndpointWatchTest, TellsWhenTheRolesPipeAppears) {
  char tmpl[] = "/tmp/zuvi-endpoint-XXXXXX";
  const std::string dir = base::Canonical(::mkdtemp(tmpl)).value();
  std::unique_ptr<EndpointWatch> watch = EndpointWatch::Start(dir, "quick-panel");
  ASSERT_NE(watch, nullptr);
  const std::string runtime = RuntimeDir(dir).value();

  // Another role's pipe beside it first.
  auto other = platform::UnixListener::Listen(Endpoint(runtime, "gui"));
  ASSERT_TRUE(other) << other.error().message();
  auto pipe = platform::UnixListener::Listen(Endpoint(runtime, "quick-panel"));
  ASSERT_TRUE(pipe) << pipe.error().message();

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30'000);
  EXPECT_TRUE(watch->appeared().Receive(ctx));
  watch.reset();
  (*other)->Close();
  (*pipe)->Close();
  (void)base::RemoveAll(dir);
}

}  // namespace
}  // namespace zuvi::desktopprocess
