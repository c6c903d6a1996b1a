#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/secret_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/clipboard/formats.h"
#include "platform/clipboard/x11_reader.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi::desktopui::externalapi {
namespace {

namespace pc = platform::clipboard;
using platform::x11::testing::XvfbServer;

std::string AsText(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// What another client watching the clipboard (a clipboard history) is told.
class Watcher {
 public:
  explicit Watcher(const std::string& display) {
    pc::Options o;
    o.display = display;
    o.on_change = [this](pc::Snapshot s) {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(s));
      cv_.notify_all();
    };
    auto opened = pc::X11Clipboard::Open(std::move(o));
    EXPECT_TRUE(opened) << opened.error().message();
    if (opened) board_ = std::move(*opened);
  }
  ~Watcher() {
    if (board_) board_->Stop();
  }
  std::optional<pc::Snapshot> Next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(15), [&] { return !seen_.empty(); })) {
      return std::nullopt;
    }
    pc::Snapshot s = std::move(seen_.front());
    seen_.pop_front();
    return s;
  }
  bool ok() const { return board_ != nullptr; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<pc::Snapshot> seen_;
  std::unique_ptr<pc::X11Clipboard> board_;
};

TEST(SecretClipboardTest, OthersSeeOnlyTheHintButCanPasteTheText) {
  std::string why;
  std::unique_ptr<XvfbServer> server = XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  Watcher watcher(server->display());
  ASSERT_TRUE(watcher.ok());
  std::optional<pc::Snapshot> initial = watcher.Next();
  ASSERT_TRUE(initial && initial->initial);

  SecretClipboard secret(server->display());
  ASSERT_TRUE(secret.Copy("zuvi_ext_0123456789abcdef"));
  std::optional<pc::Snapshot> s = watcher.Next();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->concealed);
  EXPECT_FALSE(s->own);
  EXPECT_TRUE(s->parts.empty()) << "the secret is not read";

  // Pasting still gives the token.
  auto reader = pc::X11Reader::Open(server->display());
  ASSERT_TRUE(reader) << reader.error().message();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 15'000);
  auto text = (*reader)->Read(ctx, "UTF8_STRING", 1024);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(AsText(*text), "zuvi_ext_0123456789abcdef");
  auto hint = (*reader)->Read(ctx, std::string(pc::kConcealHintTarget), 1024);
  ASSERT_TRUE(hint) << hint.error().message();
  EXPECT_EQ(AsText(*hint), "secret");
  cancel();

  // A second copy takes the clipboard again.
  ASSERT_TRUE(secret.Copy("zuvi_ext_fedcba9876543210"));
  s = watcher.Next();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->concealed);
}

TEST(SecretClipboardTest, NoDisplayIsAnError) {
  SecretClipboard secret(":65000");
  EXPECT_FALSE(secret.Copy("zuvi_ext_0123456789abcdef"));
}

}  // namespace
}  // namespace zuvi::desktopui::externalapi
