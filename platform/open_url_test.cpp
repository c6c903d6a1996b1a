#include "platform/open_url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "base/fs.h"
#include "base/random.h"

namespace zuvi::platform {
namespace {

// A stand-in xdg-open first on PATH writes the arguments it got, one a line, to a file, then a
// line into a FIFO that the test reads to know it is done.
TEST(OpenWithDesktopTest, PassesTheTargetAsOneArgumentWithoutAShell) {
  const std::string dir = ::testing::TempDir() + "open-url-" + base::RandomHex(8);
  ASSERT_TRUE(base::MkdirAll(dir, 0700));
  const std::string out = dir + "/args";
  const std::string fifo = dir + "/done";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + out +
                             "\necho done > " + fifo + "\n";
  ASSERT_TRUE(base::AtomicReplace(dir + "/xdg-open", script, 0700));
  const char* old = getenv("PATH");
  const std::string saved = old == nullptr ? "" : old;
  setenv("PATH", (dir + ":" + saved).c_str(), 1);
  const std::string url = "https://example.com/a b?x=1&y=$(touch " + dir + "/pwned);z";
  auto st = OpenWithDesktop(url);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(st) << st.error().message();
  // Opening the FIFO for reading blocks until the script writes its last line.
  auto done = base::ReadFile(fifo, 64);
  ASSERT_TRUE(done);
  EXPECT_EQ(*base::ReadFile(out, 4096), url + "\n");
  EXPECT_FALSE(base::Stat(dir + "/pwned"));
  (void)base::RemoveAll(dir);
}

TEST(OpenWithDesktopTest, AMissingOpenerIsAnError) {
  const char* old = getenv("PATH");
  const std::string saved = old == nullptr ? "" : old;
  setenv("PATH", "/nonexistent-dir", 1);
  auto st = OpenWithDesktop("https://example.com");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(st);
}

}  // namespace
}  // namespace zuvi::platform
