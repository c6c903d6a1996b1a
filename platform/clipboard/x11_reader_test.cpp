#include "platform/clipboard/x11_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "base/fs.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuvi::platform::clipboard {
namespace {

using x11::testing::FindProgram;
using x11::testing::XvfbServer;

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

bool Has(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class X11ReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XvfbServer::Start(*why_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << *why_;
    Options options;
    options.display = server_->display();
    auto cb = X11Clipboard::Open(std::move(options));
    ASSERT_TRUE(cb) << cb.error().message();
    owner_ = std::move(*cb);
    // The owner answers on a thread of its own, at a loaded machine's pace: a read waits for it.
    auto r = X11Reader::Open(server_->display(), /*read_timeout_ms=*/15000);
    ASSERT_TRUE(r) << r.error().message();
    reader_ = std::move(*r);
  }

  static XvfbServer* server_;
  static std::string* why_;
  std::unique_ptr<X11Clipboard> owner_;
  std::unique_ptr<X11Reader> reader_;
  base::Context ctx_ = base::Context::Background();
};

XvfbServer* X11ReaderTest::server_ = nullptr;
std::string* X11ReaderTest::why_ = new std::string();

TEST_F(X11ReaderTest, ReadsChosenTargetsWithinTheirLimits) {
  std::vector<uint8_t> big(3 << 20);  // served incrementally
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  Item item;
  item.parts = {{"text/plain", B("hello reader")}, {"image/x-test", big}};
  auto applied = owner_->Apply(ctx_, item);
  ASSERT_TRUE(applied) << applied.error().message();

  auto targets = reader_->Targets(ctx_);
  ASSERT_TRUE(targets);
  EXPECT_TRUE(Has(*targets, "UTF8_STRING"));
  EXPECT_TRUE(Has(*targets, "image/x-test"));
  EXPECT_FALSE(Has(*targets, "TARGETS"));

  auto text = reader_->Read(ctx_, "UTF8_STRING", 12);  // exactly at the limit
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, B("hello reader"));
  auto short_limit = reader_->Read(ctx_, "UTF8_STRING", 11);
  ASSERT_FALSE(short_limit);
  EXPECT_TRUE(short_limit.error().Is(kErrTooLarge));

  auto whole = reader_->Read(ctx_, "image/x-test", big.size());
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(*whole, big);
  auto cut = reader_->Read(ctx_, "image/x-test", big.size() - 1);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(kErrTooLarge));
  // The refused transfer leaves the reader usable.
  auto again = reader_->Read(ctx_, "UTF8_STRING", 64);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, B("hello reader"));

  auto absent = reader_->Read(ctx_, "text/html", 1 << 20);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().Is(kErrNoData));
}

TEST_F(X11ReaderTest, OwnerNamesTheCopyAndItsProcess) {
  auto applied = owner_->Apply(ctx_, Item{{{"text/plain", B("one")}}, {}});
  ASSERT_TRUE(applied);
  auto owner = reader_->Owner(ctx_);
  ASSERT_TRUE(owner && *owner);
  EXPECT_EQ((*owner)->copy_id, applied->copy_id);
  ASSERT_TRUE((*owner)->source);
  std::error_code ec;
  EXPECT_EQ((*owner)->source->exe_path, std::filesystem::read_symlink("/proc/self/exe", ec));
  auto bare = reader_->Owner(ctx_, /*with_source=*/false);
  ASSERT_TRUE(bare && *bare);
  EXPECT_FALSE((*bare)->source);
}

// A toolkit owns the clipboard with a hidden window of no class of its own: the class comes from
// its client leader, the program's main window (how a desktop names the program).
TEST_F(X11ReaderTest, OwnerNamesItsWindowClassOrItsLeaders) {
  auto conn = x11::Connection::Open(server_->display());
  ASSERT_TRUE(conn) << conn.error().message();
  Display* dpy = (*conn)->native();
  const ::Window leader = XCreateSimpleWindow(dpy, (*conn)->root(), 0, 0, 10, 10, 0, 0, 0);
  XClassHint cls{const_cast<char*>("zenity"), const_cast<char*>("Zenity")};
  XSetClassHint(dpy, leader, &cls);
  for (bool by_leader : {true, false}) {
    const ::Window owner = XCreateSimpleWindow(dpy, (*conn)->root(), 0, 0, 1, 1, 0, 0, 0);
    if (by_leader) {
      XChangeProperty(dpy, owner, XInternAtom(dpy, "WM_CLIENT_LEADER", False), XA_WINDOW, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&leader), 1);
    } else {
      XClassHint own{const_cast<char*>("xterm"), const_cast<char*>("XTerm")};
      XSetClassHint(dpy, owner, &own);
    }
    XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), owner, CurrentTime);
    XSync(dpy, False);
    auto state = reader_->Owner(ctx_);
    ASSERT_TRUE(state && *state);
    ASSERT_TRUE((*state)->source);
    EXPECT_EQ((*state)->source->window_class, by_leader ? "Zenity" : "XTerm");
  }
}

TEST_F(X11ReaderTest, ChangesCountEveryNewOwnership) {
  ASSERT_TRUE(owner_->Apply(ctx_, Item{{{"text/plain", B("one")}}, {}}));
  uint64_t before = reader_->Changes();
  auto first = reader_->Owner(ctx_);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(reader_->Changes(), before);  // looking changes nothing

  // The same window taking the selection again is a change too.
  ASSERT_TRUE(owner_->Apply(ctx_, Item{{{"text/plain", B("two")}}, {}}));
  EXPECT_GT(reader_->Changes(), before);
  auto second = reader_->Owner(ctx_);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->window, (*first)->window);
  EXPECT_NE((*second)->copy_id, (*first)->copy_id);
}

TEST_F(X11ReaderTest, CopiesBackToBackKeepApartIDs) {
  // Far more copies than the server's millisecond clock moves in the time they take.
  std::set<std::string> ids;
  std::string last;
  for (int i = 0; i < 20; ++i) {
    auto applied = owner_->Apply(ctx_, Item{{{"text/plain", B("copy " + std::to_string(i))}}, {}});
    ASSERT_TRUE(applied);
    last = applied->copy_id;
    ids.insert(last);
  }
  EXPECT_EQ(ids.size(), 20u);
  auto owner = reader_->Owner(ctx_);
  ASSERT_TRUE(owner && *owner);
  EXPECT_EQ((*owner)->copy_id, last);
}

TEST_F(X11ReaderTest, EmptyClipboardHasNoOwnerAndNoData) {
  owner_.reset();  // the only owner goes away
  auto owner = reader_->Owner(ctx_);
  ASSERT_TRUE(owner);
  EXPECT_FALSE(*owner);
  auto targets = reader_->Targets(ctx_);
  ASSERT_TRUE(targets);
  EXPECT_TRUE(targets->empty());
  auto data = reader_->Read(ctx_, "UTF8_STRING", 10);
  ASSERT_FALSE(data);
  EXPECT_TRUE(data.error().Is(kErrNoData));
}

TEST_F(X11ReaderTest, ForeignOwnerIsResolvedToItsExecutable) {
  std::string xclip = FindProgram("xclip");
  if (xclip.empty()) GTEST_SKIP() << "xclip is not installed";
  std::string dir = ::testing::TempDir() + base::UniqueName("zuvi-x11reader-");
  ASSERT_TRUE(base::MkdirAll(dir));
  std::string file = dir + "/in";
  ASSERT_TRUE(base::AtomicReplace(file, "from xclip"));
  SpawnOptions o;
  o.argv = {xclip, "-quiet", "-selection", "clipboard", "-t", "text/plain", "-i", file};
  o.env = server_->ChildEnv();
  o.stderr_to_null = true;
  // A watcher tells when xclip has taken the selection.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> owner_pids;
  Options watch;
  watch.display = server_->display();
  watch.on_change = [&](Snapshot s) {
    std::lock_guard lock(mu);
    if (s.source) owner_pids.push_back(s.source->pid);
    cv.notify_all();
  };
  auto watcher = X11Clipboard::Open(std::move(watch));
  ASSERT_TRUE(watcher) << watcher.error().message();
  auto p = Spawn(o);
  ASSERT_TRUE(p) << p.error().message();
  {
    int pid = (*p)->pid();
    auto [wait_ctx, cancel] = base::WithTimeout(ctx_, 15000);
    std::unique_lock lock(mu);
    ASSERT_TRUE(wait_ctx.Wait(lock, cv, [&] {
      return std::find(owner_pids.begin(), owner_pids.end(), pid) != owner_pids.end();
    })) << "xclip never took the clipboard";
  }
  auto owner = reader_->Owner(ctx_);
  ASSERT_TRUE(owner && *owner);
  ASSERT_TRUE((*owner)->source);
  EXPECT_EQ((*owner)->source->pid, (*p)->pid());
  EXPECT_TRUE((*owner)->source->exe_path.ends_with("/xclip")) << (*owner)->source->exe_path;
  auto data = reader_->Read(ctx_, "text/plain", 64);
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(*data, B("from xclip"));
  (void)(*p)->Kill();
  (void)(*p)->Wait();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::platform::clipboard
