#include "platform/error_window.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"

namespace zuvi::platform {
namespace {

namespace fs = std::filesystem;

// Sets a variable of this process for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (was_) {
      ::setenv(name_, was_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The window's texts reach zenity as they are, with a UTF-8 character set whatever the session's
// locale says (zenity refuses arguments it cannot read in its own), and the session's languages
// kept.
TEST(ErrorWindowTest, ZenityGetsTheTextsInAUtf8Locale) {
  const fs::path dir =
      fs::temp_directory_path() / ("zuvi_error_window_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string out = (dir / "seen").string();
  ASSERT_TRUE(base::AtomicReplace(
      (dir / "zenity").string(),
      "#!/bin/sh\n"
      "{ printf '%s|' \"$@\"; echo; echo \"LC_ALL=$LC_ALL LC_CTYPE=$LC_CTYPE LANG=$LANG\"; } > \"" +
          out + ".tmp\"\nmv \"" + out + ".tmp\" \"" + out + "\"\n",
      0700));
  ScopedEnv path("PATH", dir.string() + ":/usr/bin:/bin");
  struct Case {
    std::optional<std::string> all, ctype, lang;
    std::string seen;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "LC_ALL= LC_CTYPE=C.UTF-8 LANG="},
      {"C", std::nullopt, "de_DE.UTF-8", "LC_ALL= LC_CTYPE=C.UTF-8 LANG=C"},
      {std::nullopt, std::nullopt, "de_DE.UTF-8", "LC_ALL= LC_CTYPE= LANG=de_DE.UTF-8"},
      {std::nullopt, "en_US.utf8", "C", "LC_ALL= LC_CTYPE=en_US.utf8 LANG=C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    ScopedEnv all("LC_ALL", c.all), ctype("LC_CTYPE", c.ctype), lang("LANG", c.lang);
    ASSERT_TRUE(ShowErrorWindow("Zuvi", "无法启动应用。\n\nmkdir /p: read-only file system"));
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
    while (!fs::exists(out) && ctx.SleepFor(10)) {
    }
    EXPECT_EQ(base::ReadFile(out, 1 << 16).value_or(""),
              "--error|--no-markup|--width=480|--title=Zuvi|--text=无法启动应用。\n\nmkdir /p: "
              "read-only file system|\n" +
                  c.seen + "\n");
    fs::remove(out);
  }
  fs::remove_all(dir);
}

TEST(ErrorWindowTest, WithoutZenityNoWindowIsClaimed) {
  ScopedEnv path("PATH", "/nonexistent");
  base::Status shown = ShowErrorWindow("Zuvi", "text");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message(), "no error window: zenity is not on PATH");
}

}  // namespace
}  // namespace zuvi::platform
