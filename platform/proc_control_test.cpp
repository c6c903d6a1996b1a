#include "platform/proc_control.h"

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace zuvi::platform {
namespace {

TEST(ProcControlTest, ReadsExecutablesAndEndsProcesses) {
  auto self = ProcessExecutable(CurrentPid());
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_EQ(*self, ExecutablePath().value());

  SpawnOptions o;
  o.argv = {"/bin/sleep", "30"};
  auto child = Spawn(o);
  ASSERT_TRUE(child);
  auto h = ProcessHandle::Open((*child)->pid());
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ((*h)->Executable().value(), "/usr/bin/sleep");
  EXPECT_FALSE((*h)->WaitExited(0));
  ASSERT_TRUE((*h)->Kill());
  EXPECT_TRUE((*h)->WaitExited(5000));
  EXPECT_EQ((*child)->Wait().value(), -9);
  EXPECT_TRUE((*h)->Kill());  // ended already: not an error
  EXPECT_FALSE(ProcessHandle::Open(0));
}

}  // namespace
}  // namespace zuvi::platform
