#include "internal/quickopen/quickopen.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/dbus_test_util.h"
#include "platform/desktop_open_test_util.h"

namespace zuvi::quickopen {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

TEST(QuickOpenURITest, AcceptsWebMailAndAllowedAppLinksOnly) {
  struct Case {
    std::string uri;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://example.com/page?q=1", true},
      {"HTTP://Example.com", true},
      {"https:///no-host", false},
      {"http://", false},
      {"mailto:someone@example.com", true},
      {"MAILTO:someone@example.com", true},
      {"mailto:@example.com", false},
      {"mailto:someone@", false},
      {"vscode://file/home/u/notes.md", true},
      {"VSCode://file/home/u/notes.md", true},
      {"obsidian://open?vault=v", true},
      {"zed:/home/u/x", true},         // a path
      {"tg:resolve", true},            // an opaque part
      {"vscode-insiders:///x", true},  // no host, a path
      {"vscode:", false},              // nothing after the colon
      {"vscode:?x=1", false},          // only a query
      {"slack://", false},             // neither host nor path
      {"slack:///", false},
      {"javascript:alert(1)", false},  // not listed
      {"file:///etc/passwd", false},
      {"vbscript://x", false},
      {"vscode://host:notaport/x", false},
      {"vscode://file/a%zz", false},  // broken escape
      {"vscode://file/a b", false},
      {"https://example.com/a\tb", false},
      {"https://example.com/\n", false},
      {"vscode://file/x\u00a0y", false},  // non-ASCII white space
      {"vscode://file/x\u0085", false},   // C1 control
      {"", false},
      {"example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(ValidateURI(c.uri)), c.ok) << c.uri;
  }
}

TEST(QuickOpenURITest, LengthLimitIsInBytes) {
  const std::string prefix = "vscode://file/";
  std::string at_limit = prefix + std::string(8192 - prefix.size(), 'a');
  EXPECT_TRUE(ValidateURI(at_limit));
  EXPECT_FALSE(ValidateURI(at_limit + "a"));
  std::string web = "https://example.com/" + std::string(8193 - 20, 'a');
  ASSERT_EQ(web.size(), 8193u);
  EXPECT_FALSE(ValidateURI(web));
}

TEST(QuickOpenURITest, AppSchemesCompareWithoutCase) {
  for (std::string_view s : {"vscode", "ZED", "Weixin", "iterm2", "zoommtg"}) {
    EXPECT_TRUE(AllowedAppURIScheme(s)) << s;
  }
  for (std::string_view s : {"", "javascript", "file", "vscodex", "http"}) {
    EXPECT_FALSE(AllowedAppURIScheme(s)) << s;
  }
}

class QuickOpenPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zuvi_quickopen_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "docs");
    Write("docs/report.pdf", 0644);
    Write("docs/My Notes.TXT", 0644);
    Write("docs/tool.SH", 0644);
    Write("docs/Setup.Exe", 0644);
    Write("docs/app.desktop", 0644);
    Write("docs/App.DESKTOP", 0644);
    Write("docs/runme", 0755);
    Write("docs/runme.pdf", 0744);
    Write("docs/script.py", 0644);
    fs::create_symlink(dir_ / "docs/script.py", dir_ / "docs/notes.txt");
    fs::create_symlink(dir_ / "docs/report.pdf", dir_ / "docs/link-to-report.pdf");
    fs::create_symlink(dir_ / "docs/missing", dir_ / "docs/dangling.txt");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& rel, fs::perms perms) {
    std::ofstream(dir_ / rel) << "x";
    fs::permissions(dir_ / rel, perms);
  }
  void Write(const std::string& rel, int mode) { Write(rel, static_cast<fs::perms>(mode)); }
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }

  fs::path dir_;
};

TEST_F(QuickOpenPathTest, FileAndRevealChecks) {
  struct Case {
    std::string path;
    bool file;
    bool reveal;
  };
  const std::vector<Case> cases = {
      {P("docs/report.pdf"), true, true},
      {P("docs/My Notes.TXT"), true, true},  // spaces are allowed in paths
      {P("docs/link-to-report.pdf"), true, true},
      {P("docs") + "//./sub/../report.pdf", true, true},  // cleaned lexically
      {P("docs"), false, true},                           // a folder is only revealed
      {"/dev/null", false, true},                         // not a regular file
      {P("docs/tool.SH"), false, true},                   // denied extension, any case
      {P("docs/Setup.Exe"), false, true},
      {P("docs/script.py"), false, true},
      {P("docs/app.desktop"), false, true},  // a launcher entry
      {P("docs/App.DESKTOP"), false, true},
      {P("docs/runme"), false, true},  // an execute bit
      {P("docs/runme.pdf"), false, true},
      {P("docs/notes.txt"), false, true},  // named like a document, leads to a script
      {P("docs/dangling.txt"), false, false},
      {P("docs/missing.pdf"), false, false},
      {"docs/report.pdf", false, false},  // relative
      {"./report.pdf", false, false},
      {"", false, false},
      {P("docs/report.pdf") + "\n", false, false},  // control characters
      {P("docs") + "/\x01report.pdf", false, false},
      {"/" + std::string(8192, 'a'), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(ValidateFilePath(c.path)), c.file) << "file " << c.path;
    EXPECT_EQ(static_cast<bool>(ValidateRevealPath(c.path)), c.reveal) << "reveal " << c.path;
  }
  base::Status refused = ValidateFilePath(P("docs/tool.SH"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kErrInvalidTarget));
  EXPECT_EQ(refused.error().message(), "invalid or disallowed quick open target");
}

class QuickOpenExecuteTest : public QuickOpenPathTest {
 protected:
  void SetUp() override {
    QuickOpenPathTest::SetUp();
    launcher_ = std::make_unique<platform::testing::FakeXdgOpen>(dir_ / "bin");
    session_.search_path = (dir_ / "bin").string() + ":/usr/bin:/bin";
    session_.bus_address = bus_.address();
  }
  platform::testing::TestSessionBus bus_;
  std::unique_ptr<platform::testing::FakeXdgOpen> launcher_;
  platform::DesktopSession session_;
};

TEST_F(QuickOpenExecuteTest, RefusalsStartNothing) {
  struct Case {
    std::string target;
    std::string value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"uri", "javascript:alert(1)", "unsupported or invalid URI"},
      {"uri", "https://example.com/a b", "unsupported or invalid URI"},
      {"file", P("docs/tool.SH"), "file cannot be opened directly"},
      {"file", P("docs/notes.txt"), "file cannot be opened directly"},
      {"file", P("docs"), "file cannot be opened directly"},
      {"file", "docs/report.pdf", "file cannot be opened directly"},
      {"reveal", P("docs/missing.pdf"), "path to reveal does not exist or is invalid"},
      {"reveal", "relative/x", "path to reveal does not exist or is invalid"},
      {"app", "vscode://file/x", "unknown open effect target"},
      {"email", "a@b.example", "unknown open effect target"},
  };
  for (const Case& c : cases) {
    base::Status s = ExecuteOpenEffect(c.target, c.value, session_);
    ASSERT_FALSE(s) << c.target << " " << c.value;
    EXPECT_EQ(s.error().message(), c.error) << c.target << " " << c.value;
  }
  EXPECT_TRUE(launcher_->Calls().empty());
}

TEST_F(QuickOpenExecuteTest, OpensLinksAsGivenAndFilesCleaned) {
  ASSERT_TRUE(ExecuteOpenEffect("uri", "VSCode://file/home/u/a.md", session_));
  ASSERT_TRUE(ExecuteOpenEffect("file", P("docs") + "/./x/../report.pdf", session_));
  Calls calls = launcher_->WaitCalls(2);
  std::sort(calls.begin(), calls.end());
  Calls want = {{P("docs/report.pdf")}, {"VSCode://file/home/u/a.md"}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(calls, want);
}

TEST_F(QuickOpenExecuteTest, RevealGoesToTheFileManagerElseToTheFolder) {
  ASSERT_TRUE(ExecuteOpenEffect("reveal", P("docs/report.pdf"), session_));
  EXPECT_EQ(launcher_->WaitCalls(1), (Calls{{P("docs")}}));  // nobody owns the name yet
  {
    platform::testing::TestFileManager manager(bus_.address());
    ASSERT_TRUE(ExecuteOpenEffect("reveal", P("docs") + "//My Notes.TXT", session_));
    EXPECT_EQ(manager.Shown(), (Calls{{platform::FileUri(P("docs/My Notes.TXT"))}}));
  }
  EXPECT_EQ(launcher_->Calls().size(), 1u);
}

TEST_F(QuickOpenExecuteTest, ActionOutputPrefersHostOpenAndIgnoresOtherEffects) {
  auto effect = [](std::string kind, std::string url) {
    return base::json::Value::Object({{"kind", base::json::Value::String(std::move(kind))},
                                      {"url", base::json::Value::String(std::move(url))}});
  };
  EXPECT_TRUE(ExecuteActionOutput(std::nullopt, session_));
  api::ActionOutput notice;
  notice.effect = effect("notify", "https://ignored.example");
  EXPECT_TRUE(ExecuteActionOutput(notice, session_));
  api::ActionOutput nothing;
  EXPECT_TRUE(ExecuteActionOutput(nothing, session_));

  api::ActionOutput both;
  both.host_open = api::HostOpenEffect{"uri", "https://host-open.example/"};
  both.effect = effect("open_url", "https://effect.example/");
  ASSERT_TRUE(ExecuteActionOutput(both, session_));
  EXPECT_EQ(launcher_->WaitCalls(1), (Calls{{"https://host-open.example/"}}));

  api::ActionOutput bad_host_open;
  bad_host_open.host_open = api::HostOpenEffect{"app", "x"};
  bad_host_open.effect = effect("open_url", "https://effect.example/");
  base::Status s = ExecuteActionOutput(bad_host_open, session_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "unknown open effect target");

  api::ActionOutput open_url;
  open_url.effect = effect("open_url", "https://effect.example/");
  ASSERT_TRUE(ExecuteActionOutput(open_url, session_));
  Calls calls = launcher_->WaitCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0] == std::vector<std::string>{"https://effect.example/"} ||
              calls[1] == std::vector<std::string>{"https://effect.example/"});
}

}  // namespace
}  // namespace zuvi::quickopen
