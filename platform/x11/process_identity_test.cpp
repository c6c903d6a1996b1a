#include "platform/x11/process_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "platform/process.h"

namespace zuvi::platform::x11 {
namespace {

TEST(ParseStatStartTicks, Fields) {
  struct Case {
    std::string_view line;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"42 (sh) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 98765 2 3\n", 98765},
      // The command name may hold spaces and parentheses; the last ")" ends it.
      {"7 (a) b (c) R 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 1234 5 6", 1234},
      {"7 (x) R 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0", std::nullopt},  // too short
      {"7 (x) R 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12z4 5", std::nullopt},
      {"no parenthesis here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStatStartTicks(c.line), c.want) << c.line;
}

TEST(IdentifyProcess, ThisProcess) {
  auto id = IdentifyProcess(::getpid());
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->pid, ::getpid());
  EXPECT_EQ(id->exe_path, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(id->name.empty());
  EXPECT_EQ(id->name.find('\n'), std::string::npos);
  auto stat = base::ReadFile("/proc/self/stat", 4096);
  ASSERT_TRUE(stat);
  EXPECT_EQ(id->start_ticks, ParseStatStartTicks(*stat));
  // A second reading of the same process gives the same identity.
  auto again = IdentifyProcess(::getpid());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
}

TEST(IdentifyProcess, InvalidOrEndedProcess) {
  EXPECT_FALSE(IdentifyProcess(0));
  EXPECT_FALSE(IdentifyProcess(-5));
  SpawnOptions options;
  options.argv = {"/bin/true"};
  auto child = Spawn(options);
  ASSERT_TRUE(child) << child.error().message();
  int pid = (*child)->pid();
  ASSERT_TRUE((*child)->Wait());
  EXPECT_FALSE(IdentifyProcess(pid));
}

}  // namespace
}  // namespace zuvi::platform::x11
