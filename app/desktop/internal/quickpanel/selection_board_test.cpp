#include "app/desktop/internal/quickpanel/selection_board.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "base/random.h"
#include "internal/localapi/test_server.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi::quickpanel {
namespace {

using api::testing::JsonReply;
using api::testing::RecordedRequest;
using api::testing::ScriptedReply;
using api::testing::ScriptedServer;
using platform::x11::testing::FindProgram;
using platform::x11::testing::XvfbServer;

class SelectionBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xvfb_ = XvfbServer::Start(why);
    if (!xvfb_) GTEST_SKIP() << why;
    xclip_ = FindProgram("xclip");
    if (xclip_.empty()) GTEST_SKIP() << "xclip is not installed";
    dir_ = ::testing::TempDir() + base::UniqueName("zuvi-qpboard-");
    ASSERT_TRUE(base::MkdirAll(dir_));
    auto board = SelectionBoard::Open(xvfb_->display());
    ASSERT_TRUE(board) << board.error().message();
    board_ = *board;
  }
  void TearDown() override {
    if (board_) board_->Close();
    for (auto& p : owners_) {
      (void)p->Kill();
      (void)p->Wait();
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string Xclip(std::vector<std::string> args) {
    platform::SpawnOptions o;
    o.argv = {xclip_};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = xvfb_->ChildEnv();
    o.stderr_to_null = true;
    auto p = platform::Spawn(o);
    EXPECT_TRUE(p);
    if (!p) return {};
    std::string out;
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
      auto n = (*p)->stdout_pipe().Read(buf);
      if (!n) break;
      out.append(buf.begin(), buf.begin() + static_cast<long>(*n));
    }
    (void)(*p)->Wait();
    return out;
  }
  // xclip takes the clipboard with text, in the foreground until the test ends.
  void CopyElsewhere(std::string_view text) {
    const std::string file = dir_ + "/" + base::UniqueName("in-");
    ASSERT_TRUE(base::AtomicReplace(file, text));
    platform::SpawnOptions o;
    o.argv = {xclip_, "-quiet", "-selection", "clipboard", "-i", file};
    o.env = xvfb_->ChildEnv();
    o.stderr_to_null = true;
    auto p = platform::Spawn(o);
    ASSERT_TRUE(p);
    owners_.push_back(std::move(*p));
  }

  std::unique_ptr<XvfbServer> xvfb_;
  std::string xclip_;
  std::string dir_;
  std::shared_ptr<SelectionBoard> board_;
  std::vector<std::unique_ptr<platform::Process>> owners_;
};

TEST_F(SelectionBoardTest, AppliedItemsLandOnTheSelectionAndCopiedFilesAreReleased) {
  const std::string file = dir_ + "/report.txt";
  ASSERT_TRUE(base::AtomicReplace(file, "x"));
  clip::Snapshot text;
  clip::Part part;
  part.format = "text/plain";
  const std::string hello = "hello from history";
  part.data.assign(hello.begin(), hello.end());
  text.parts.push_back(part);
  clip::Snapshot files;
  clip::File f;
  f.name = "report.txt";
  f.path = file;
  f.size = 1;
  files.files.push_back(f);

  std::string grant;
  ScriptedServer service([&](const RecordedRequest& r) -> ScriptedReply {
    if (r.target == "/v1/desktop/panel-apply/begin") return JsonReply(200, grant);
    if (r.target == "/v1/desktop/panel-apply/complete")
      return JsonReply(200, R"({"applied":true})");
    return JsonReply(200, "{}");
  });
  api::Client client(service.socket_path());
  auto applier = PanelClipboard::Create("/profile", board_);

  grant = R"({"service_id":"s","token":"t1","snapshot":)" + clip::Encode(text) + "}";
  auto [mark, err] = applier->Apply(base::Context::Background(), &client, "h1", false);
  ASSERT_TRUE(err) << err.error().message();
  EXPECT_EQ(Xclip({"-o", "-selection", "clipboard"}), hello);
  EXPECT_TRUE(applier->Matches(mark));

  grant =
      R"({"service_id":"s","token":"t2","has_files":true,"snapshot":)" + clip::Encode(files) + "}";
  auto [file_mark, file_err] = applier->Apply(base::Context::Background(), &client, "h2", false);
  ASSERT_TRUE(file_err) << file_err.error().message();
  EXPECT_FALSE(applier->Matches(mark));

  CopyElsewhere("something else");
  service.WaitForRequests(5);  // begin, complete, begin, complete, release
  std::vector<RecordedRequest> all = service.requests();
  ASSERT_EQ(all.back().target, "/v1/desktop/panel-apply/release");
  EXPECT_NE(all.back().body.find(R"("token":"t2")"), std::string::npos);
  applier->Close();
}

}  // namespace
}  // namespace zuvi::quickpanel
