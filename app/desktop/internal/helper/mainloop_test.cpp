#include "app/desktop/internal/helper/mainloop.h"

#include <gtest/gtest.h>

#include <thread>

namespace zuvi::helper {
namespace {

TEST(MainLoopTest, PostedWorkRunsOnTheLoopThreadAndQuitRunsTheHandlersInOrder) {
  MainLoop loop;
  std::vector<std::string> order;
  loop.OnWillQuit([&] { order.push_back("will-quit 1"); });
  loop.OnWillQuit([&] { order.push_back("will-quit 2"); });
  loop.OnFinished([&] { order.push_back("finished"); });
  std::thread::id loop_thread;
  std::optional<int> got;
  std::thread caller([&] {
    got = loop.Invoke<int>(base::Context::Background(), [&] {
      loop_thread = std::this_thread::get_id();
      return 42;
    });
    loop.Quit();
  });
  loop.Run();
  caller.join();
  EXPECT_EQ(got, 42);
  EXPECT_EQ(loop_thread, std::this_thread::get_id());
  EXPECT_EQ(order, (std::vector<std::string>{"will-quit 1", "will-quit 2", "finished"}));
}

TEST(MainLoopTest, InvokeAfterTheLoopEndedGivesUpWithItsContext) {
  MainLoop loop;
  loop.Quit();
  loop.Run();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20);
  EXPECT_EQ(loop.Invoke<int>(ctx, [] { return 1; }), std::nullopt);
}

}  // namespace
}  // namespace zuvi::helper
