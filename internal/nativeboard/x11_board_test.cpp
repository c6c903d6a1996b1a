#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/fs.h"
#include "internal/imagecapture/imagecapture.h"
#include "internal/nativeboard/nativeboard.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/x11/xvfb_test_util.h"
#include "sourceapp/testing.h"

namespace zuvi::nativeboard {
namespace {

namespace pc = platform::clipboard;
using platform::x11::testing::XvfbServer;

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

// The test process owns the clipboard through the watcher's Apply, and has a desktop entry of its
// own in a private data folder, so the owner resolves to this executable.
class X11BoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new std::string(::testing::TempDir() + base::UniqueName("zuvi-x11board-"));
    std::error_code ec;
    exe_ = new std::string(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    ASSERT_TRUE(base::MkdirAll(*data_ + "/applications"));
    ASSERT_TRUE(base::MkdirAll(*data_ + "/icons/hicolor/64x64/apps"));
    ASSERT_TRUE(base::AtomicReplace(
        *data_ + "/applications/boardtest.desktop",
        "[Desktop Entry]\nName=Board Test\nExec=" + *exe_ + "\nIcon=boardtest\n"));
    ASSERT_TRUE(base::AtomicReplace(*data_ + "/icons/hicolor/64x64/apps/boardtest.png",
                                    sourceapp::testing::MakePng(64, 64)));
    // Before any thread of the suite starts.
    ::setenv("XDG_DATA_HOME", data_->c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data_->c_str(), 1);
    server_ = XvfbServer::Start(*why_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    (void)base::RemoveAll(*data_);
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << *why_;
    pc::Options options;
    options.display = server_->display();
    auto cb = pc::X11Clipboard::Open(std::move(options));
    ASSERT_TRUE(cb) << cb.error().message();
    owner_ = std::move(*cb);
    auto board = Board::New(server_->display());
    ASSERT_TRUE(board) << board.error().message();
    board_.emplace(std::move(*board));
  }

  static XvfbServer* server_;
  static std::string* why_;
  static std::string* data_;
  static std::string* exe_;
  std::unique_ptr<pc::X11Clipboard> owner_;
  std::optional<Board> board_;
  base::Context ctx_ = base::Context::Background();
};

XvfbServer* X11BoardTest::server_ = nullptr;
std::string* X11BoardTest::why_ = new std::string();
std::string* X11BoardTest::data_ = nullptr;
std::string* X11BoardTest::exe_ = nullptr;

TEST_F(X11BoardTest, ReadsOfferedFormatsWithTheOwnersApplication) {
  std::vector<uint8_t> png = sourceapp::testing::MakePng(5, 3);
  pc::Item item;
  item.parts = {{"image/png", png}, {"text/html", B("<b>hi</b>")}, {"text/plain", B("hi")}};
  auto applied = owner_->Apply(ctx_, item);
  ASSERT_TRUE(applied) << applied.error().message();

  auto s = board_->Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->copy_id, applied->copy_id);
  ASSERT_EQ(s->parts.size(), 3u);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> want = {
      {"text/plain", B("hi")}, {"text/html", B("<b>hi</b>")}, {"image/png", png}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s->parts[i].format, want[i].first);
    EXPECT_EQ(s->parts[i].data, want[i].second) << want[i].first;
  }
  ASSERT_TRUE(s->source_application);
  const sourceapp::Application& app = *s->source_application;
  EXPECT_EQ(app.identifier, std::filesystem::path(*exe_).filename().string());
  EXPECT_EQ(app.name, "Board Test");
  EXPECT_EQ(app.platform, "linux");
  EXPECT_TRUE(sourceapp::ValidIcon(app.icon_png));
  EXPECT_FALSE(app.icon_png.empty());

  auto gen = board_->ClipboardGeneration();
  ASSERT_TRUE(gen);
  EXPECT_EQ(*gen, applied->copy_id);
}

TEST_F(X11BoardTest, ImageOverItsLimitIsRefused) {
  std::vector<uint8_t> huge((size_t{64} << 20) + 1, 0);
  std::vector<uint8_t> png = sourceapp::testing::MakePng(2, 2);
  std::copy(png.begin(), png.end(), huge.begin());
  pc::Item item;
  item.parts = {{"text/plain", B("caption")}, {"image/png", std::move(huge)}};
  ASSERT_TRUE(owner_->Apply(ctx_, item));
  auto s = board_->Read();
  ASSERT_FALSE(s);
  EXPECT_EQ(imagecapture::CodeOf(s.error()), "limit_exceeded") << s.error().message();
}

TEST_F(X11BoardTest, FileListReadsAsFiles) {
  std::string dir = *data_ + "/files";
  ASSERT_TRUE(base::MkdirAll(dir));
  ASSERT_TRUE(base::AtomicReplace(dir + "/one.txt", "abc"));
  pc::Item item;
  item.file_paths = {dir + "/one.txt"};
  ASSERT_TRUE(owner_->Apply(ctx_, item));
  auto s = board_->Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->parts.empty());
  ASSERT_EQ(s->files.size(), 1u);
  EXPECT_EQ(s->files[0], (clip::File{"one.txt", dir + "/one.txt", 3, false}));
}

TEST_F(X11BoardTest, EmptyClipboardReadsEmpty) {
  owner_.reset();
  auto s = board_->Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(clip::Empty(*s));
  EXPECT_FALSE(s->source_application);
  EXPECT_EQ(s->copy_id, "");
}

}  // namespace
}  // namespace zuvi::nativeboard
