#include <gtest/gtest.h>

#include <filesystem>

#include "app/desktop/internal/board/qelt.h"
#include "base/fs.h"
#include "base/sync.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/x11/xvfb_test_util.h"
#include "sourceapp/testing.h"

namespace zuvi::board {
namespace {

using platform::x11::testing::XvfbServer;

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

class X11QeltTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XvfbServer::Start(*why_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << *why_;
    auto fw = OpenX11FrameworkClipboard(server_->display());
    ASSERT_TRUE(fw) << fw.error().message();
    qelt_.emplace(*fw, NativeFor(server_->display()));
  }
  static XvfbServer* server_;
  static std::string* why_;
  std::optional<Qelt> qelt_;
};

XvfbServer* X11QeltTest::server_ = nullptr;
std::string* X11QeltTest::why_ = new std::string();

TEST_F(X11QeltTest, WrittenSnapshotReadsBackWithItsOwner) {
  std::vector<uint8_t> png = sourceapp::testing::MakePng(3, 3);
  clip::Snapshot s;
  s.parts = {clip::Part{"text/plain", B("hello"), "", 0, ""},
             clip::Part{"text/html", B("<b>hello</b>"), "", 0, ""},
             clip::Part{"image/png", png, "", 0, ""}};
  base::Event released;
  ASSERT_TRUE(qelt_->WriteWithRelease(s, [&] { released.Set(); }));

  auto back = qelt_->Read();
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->parts.size(), 3u);
  EXPECT_EQ(back->parts[0].data, B("hello"));
  EXPECT_EQ(back->parts[1].data, B("<b>hello</b>"));
  EXPECT_EQ(back->parts[2].format, "image/png");
  EXPECT_EQ(back->parts[2].data, png);
  EXPECT_TRUE(back->copy_id.starts_with("x11:")) << back->copy_id;
  ASSERT_TRUE(back->source_application);
  std::error_code ec;
  EXPECT_EQ(back->source_application->identifier,
            std::filesystem::read_symlink("/proc/self/exe", ec).filename().string());

  // Another client taking the clipboard lets go of what was written.
  platform::clipboard::Options o;
  o.display = server_->display();
  auto other = platform::clipboard::X11Clipboard::Open(std::move(o));
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->Apply(base::Context::Background(),
                              platform::clipboard::Item{{{"text/plain", B("other")}}, {}}));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 15000);
  EXPECT_TRUE(released.Wait(ctx));
}

TEST_F(X11QeltTest, FilesReadBackAsFiles) {
  std::string dir = ::testing::TempDir() + base::UniqueName("zuvi-x11qelt-");
  ASSERT_TRUE(base::MkdirAll(dir));
  ASSERT_TRUE(base::AtomicReplace(dir + "/a.txt", "abc"));
  clip::Snapshot s;
  s.files = {clip::File{"a.txt", dir + "/a.txt", 3, false}};
  s.parts = {clip::Part{"text/plain", B("not written"), "", 0, ""}};
  ASSERT_TRUE(qelt_->Write(s));
  auto back = qelt_->Read();
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->parts.empty());
  ASSERT_EQ(back->files.size(), 1u);
  EXPECT_EQ(back->files[0], (clip::File{"a.txt", dir + "/a.txt", 3, false}));
  (void)base::RemoveAll(dir);
}

}  // namespace
}  // namespace zuvi::board
