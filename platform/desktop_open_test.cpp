#include "platform/desktop_open.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dbus_test_util.h"
#include "platform/desktop_open_test_util.h"

namespace zuvi::platform {
namespace {

using Calls = std::vector<std::vector<std::string>>;

class DesktopOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zuvi_desktop_open_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    fake_ = std::make_unique<testing::FakeXdgOpen>(dir_ / "bin");
    session_.search_path = "relative:" + (dir_ / "bin").string() + ":/usr/bin:/bin";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::unique_ptr<testing::FakeXdgOpen> fake_;
  DesktopSession session_;
};

TEST_F(DesktopOpenTest, OpenPassesTheTargetAsTheOneArgument) {
  // Shell syntax in a target stays one argument and is never interpreted.
  const std::string target = "https://example.com/a b?q=$(touch x);`id`";
  ASSERT_TRUE(OpenWithDefaultApp(target, session_));
  EXPECT_EQ(fake_->WaitCalls(1), (Calls{{target}}));
}

TEST_F(DesktopOpenTest, OpenFailsWithoutALauncher) {
  session_.search_path = (dir_ / "nothing-here").string();
  base::Status s = OpenWithDefaultApp("https://example.com", session_);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("xdg-open"), std::string::npos);
}

TEST_F(DesktopOpenTest, ProgramsAreFoundOnTheSearchPathOnly) {
  // The stand-in launcher is a program like any other.
  constexpr std::string_view kNames[] = {"no-such-settings-program", "xdg-open", "sh"};
  EXPECT_EQ(FindFirstProgram(kNames, session_), "xdg-open");
  EXPECT_EQ(FindFirstProgram(std::span(kNames, 1), session_), "");
  ASSERT_TRUE(StartProgram({"xdg-open", "notifications", "two words"}, session_).has_value());
  std::vector<std::vector<std::string>> calls = fake_->WaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"notifications", "two words"}));
  EXPECT_FALSE(StartProgram({"no-such-settings-program"}, session_).has_value());
  EXPECT_FALSE(StartProgram({}, session_).has_value());
}

TEST_F(DesktopOpenTest, RevealAsksTheFileManagerForTheItemsUri) {
  testing::TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  testing::TestFileManager manager(bus.address());
  session_.bus_address = bus.address();
  ASSERT_TRUE(RevealInFileManager("/home/u/My File#1.txt", session_));
  EXPECT_EQ(manager.Shown(), (Calls{{"file:///home/u/My%20File%231.txt"}}));
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(DesktopOpenTest, RevealOpensTheFolderWhenNoFileManagerAnswers) {
  testing::TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  struct Case {
    std::string bus;
    std::string path;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {bus.address(), "/srv/data/report.pdf", "/srv/data"},  // a bus, but nobody owns the name
      {"unix:path=" + (dir_ / "no-bus").string(), "/top.txt", "/"},  // no bus at all
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    session_.bus_address = cases[i].bus;
    ASSERT_TRUE(RevealInFileManager(cases[i].path, session_)) << cases[i].path;
    Calls calls = fake_->WaitCalls(i + 1);
    ASSERT_EQ(calls.size(), i + 1);
    bool found = false;
    for (const auto& c : calls) found = found || c == std::vector<std::string>{cases[i].folder};
    EXPECT_TRUE(found) << cases[i].path;
  }
}

TEST(FileUriTest, EncodesEverythingButUnreservedBytesAndSlashes) {
  EXPECT_EQ(FileUri("/a/b-c_d.e~f"), "file:///a/b-c_d.e~f");
  EXPECT_EQ(FileUri("/x y/%/?#"), "file:///x%20y/%25/%3F%23");
  EXPECT_EQ(FileUri("/文"), "file:///%E6%96%87");
}

}  // namespace
}  // namespace zuvi::platform
