#include "platform/clipboard/x11_clipboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/fs.h"
#include "platform/clipboard/formats.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros (None, Status, Bool) would otherwise reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zuvi::platform::clipboard {
namespace {

using x11::testing::FindProgram;
using x11::testing::XvfbServer;

constexpr int64_t kWaitMs = 15000;  // an upper bound for slow sanitizer runs, never slept

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

// Snapshots as the watcher delivers them.
class Inbox {
 public:
  void Push(Snapshot s) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(s));
    cv_.notify_all();
  }
  // The first snapshot not yet taken that pred accepts; earlier ones are dropped.
  template <typename Pred>
  std::optional<Snapshot> Next(Pred pred) {
    std::unique_lock<std::mutex> lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      while (!items_.empty()) {
        Snapshot s = std::move(items_.front());
        items_.pop_front();
        if (pred(s)) return s;
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && items_.empty()) {
        return std::nullopt;
      }
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Snapshot> items_;
};

const Part* FindPart(const Snapshot& s, std::string_view format) {
  for (const Part& p : s.parts) {
    if (p.format == format) return &p;
  }
  return nullptr;
}

// An owner of the clipboard that offers text through INCR without announcing its size (as xclip
// does) and writes one more chunk each time the requestor deletes the property, for as long as it
// lives, even after it lost the selection: what it served shows where a reader stopped. Its
// "text/html" is small.
class EndlessTextOwner {
 public:
  static constexpr size_t kChunk = size_t{64} << 10;

  explicit EndlessTextOwner(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ == nullptr) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, Intern("CLIPBOARD"), win_, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EndlessTextOwner() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  ::Window window() const { return win_; }
  size_t served() const { return served_.load(); }

 private:
  ::Atom Intern(const char* name) { return XInternAtom(dpy_, name, False); }

  void Serve() {
    while (!stop_.load()) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == SelectionRequest) Answer(ev.xselectionrequest);
        if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete &&
            ev.xproperty.window == requestor_ && ev.xproperty.atom == property_) {
          const std::string chunk(kChunk, 'x');
          XChangeProperty(dpy_, requestor_, property_, Intern("UTF8_STRING"), 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(chunk.data()),
                          static_cast<int>(chunk.size()));
          XFlush(dpy_);
          served_ += kChunk;
        }
      }
      pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&fd, 1, 20);  // the stop flag is looked at between waits
    }
  }

  void Answer(const XSelectionRequestEvent& r) {
    ::Atom prop = r.property;
    if (r.target == Intern("TARGETS")) {
      ::Atom list[] = {Intern("TARGETS"), Intern("UTF8_STRING"), Intern("text/html")};
      XChangeProperty(dpy_, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 3);
    } else if (r.target == Intern("UTF8_STRING")) {
      XSelectInput(dpy_, r.requestor, PropertyChangeMask);
      XChangeProperty(dpy_, r.requestor, prop, Intern("INCR"), 32, PropModeReplace, nullptr, 0);
      requestor_ = r.requestor;
      property_ = prop;
    } else if (r.target == Intern("text/html")) {
      const std::string html = "<b>small</b>";
      XChangeProperty(dpy_, r.requestor, prop, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(html.data()),
                      static_cast<int>(html.size()));
    } else {
      prop = None;
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = prop;
    reply.xselection.time = r.time;
    XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
  }

  Display* dpy_;
  ::Window win_ = None;
  ::Window requestor_ = None;
  ::Atom property_ = None;
  std::atomic<size_t> served_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xclip_ = new std::string(FindProgram("xclip"));
    server_ = XvfbServer::Start(*why_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete xclip_;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << *why_;
    if (xclip_->empty()) GTEST_SKIP() << "xclip is not installed";
    dir_ = ::testing::TempDir() + base::UniqueName("zuvi-x11clip-");
    ASSERT_TRUE(base::MkdirAll(dir_));
    auto cb = X11Clipboard::Open(WatcherOptions());
    ASSERT_TRUE(cb) << cb.error().message();
    clip_ = std::move(*cb);
    ASSERT_TRUE(inbox_.Next([](const Snapshot& s) { return s.initial; }));
  }

  void TearDown() override {
    clip_.reset();
    for (auto& p : owners_) {
      (void)p->Kill();
      (void)p->Wait();
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The options of the watcher whose snapshots go to inbox_. Owners (xclip, the tests' own
  // threads) answer at a loaded machine's pace: a read waits for them as long as a test waits for
  // a snapshot.
  Options WatcherOptions() {
    Options options;
    options.display = server_->display();
    options.read_timeout_ms = static_cast<int>(kWaitMs);
    options.on_change = [this](Snapshot s) { inbox_.Push(std::move(s)); };
    return options;
  }

  // xclip owning the clipboard with data under target, in the foreground so that its PID is the
  // selection owner's.
  Process& CopyWithXclip(std::string_view target, std::string_view data) {
    std::string file = dir_ + "/" + base::UniqueName("in-");
    EXPECT_TRUE(base::AtomicReplace(file, data));
    SpawnOptions o;
    o.argv = {*xclip_, "-quiet", "-selection", "clipboard", "-t", std::string(target), "-i", file};
    o.env = server_->ChildEnv();
    o.stderr_to_null = true;
    auto p = Spawn(o);
    EXPECT_TRUE(p) << p.error().message();
    owners_.push_back(std::move(*p));
    return *owners_.back();
  }

  // The clipboard under target as `xclip -o` reads it.
  std::string PasteWithXclip(std::string_view target) {
    SpawnOptions o;
    o.argv = {*xclip_, "-o", "-selection", "clipboard", "-t", std::string(target)};
    o.env = server_->ChildEnv();
    o.stderr_to_null = true;
    auto p = Spawn(o);
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return {};
    std::string out;
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
      auto n = (*p)->stdout_pipe().Read(buf);
      if (!n) break;
      out.append(buf.begin(), buf.begin() + static_cast<long>(*n));
    }
    auto rc = (*p)->Wait();
    EXPECT_TRUE(rc && *rc == 0) << "xclip -o -t " << target;
    return out;
  }

  // The snapshot of the copy made by xclip process p.
  std::optional<Snapshot> SnapshotOf(const Process& p) {
    int pid = p.pid();
    return inbox_.Next([pid](const Snapshot& s) { return s.source && s.source->pid == pid; });
  }

  static void ExpectXclipSource(const Snapshot& s, const Process& p) {
    ASSERT_TRUE(s.source);
    EXPECT_EQ(s.source->pid, p.pid());
    EXPECT_EQ(s.source->via, "x-resource");
    EXPECT_TRUE(s.source->exe_path.ends_with("/xclip")) << s.source->exe_path;
    EXPECT_EQ(s.source->name, "xclip");
    EXPECT_GT(s.source->start_ticks, 0u);
    EXPECT_FALSE(s.own);
    EXPECT_TRUE(s.copy_id.starts_with("x11:")) << s.copy_id;
  }

  static XvfbServer* server_;
  static std::string* why_;
  static std::string* xclip_;
  std::string dir_;
  Inbox inbox_;
  std::unique_ptr<X11Clipboard> clip_;
  std::vector<std::unique_ptr<Process>> owners_;
};
XvfbServer* X11ClipboardTest::server_ = nullptr;
std::string* X11ClipboardTest::why_ = new std::string();
std::string* X11ClipboardTest::xclip_ = nullptr;

TEST_F(X11ClipboardTest, SeesTextHtmlImageAndFilesWithTheirSource) {
  Process& text = CopyWithXclip("UTF8_STRING", "h\xC3\xA9llo \xE4\xB8\xAD");
  auto s = SnapshotOf(text);
  ASSERT_TRUE(s);
  ExpectXclipSource(*s, text);
  ASSERT_NE(FindPart(*s, "text/plain"), nullptr);
  EXPECT_EQ(FindPart(*s, "text/plain")->data, B("h\xC3\xA9llo \xE4\xB8\xAD"));
  EXPECT_TRUE(s->failed.empty());

  Process& html = CopyWithXclip("text/html", "<b>bold</b>");
  s = SnapshotOf(html);
  ASSERT_TRUE(s);
  ExpectXclipSource(*s, html);
  ASSERT_NE(FindPart(*s, "text/html"), nullptr);
  EXPECT_EQ(FindPart(*s, "text/html")->data, B("<b>bold</b>"));

  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 29);
  Process& image = CopyWithXclip("image/png", png);
  s = SnapshotOf(image);
  ASSERT_TRUE(s);
  ExpectXclipSource(*s, image);
  ASSERT_NE(FindPart(*s, "image/png"), nullptr);
  EXPECT_EQ(FindPart(*s, "image/png")->data, B(png));

  ASSERT_TRUE(base::AtomicReplace(dir_ + "/a b.txt", std::string_view("12345")));
  ASSERT_TRUE(base::MkdirAll(dir_ + "/folder"));
  std::string list = FormatUriList({dir_ + "/a b.txt", dir_ + "/folder"});
  Process& files = CopyWithXclip("text/uri-list", list);
  s = SnapshotOf(files);
  ASSERT_TRUE(s);
  ExpectXclipSource(*s, files);
  ASSERT_NE(FindPart(*s, "text/uri-list"), nullptr);
  EXPECT_EQ(FindPart(*s, "text/uri-list")->data, B(list));
  ASSERT_EQ(s->files.size(), 2u);
  EXPECT_EQ(s->files[0], (File{dir_ + "/a b.txt", "a b.txt", 5, false, true}));
  EXPECT_EQ(s->files[1], (File{dir_ + "/folder", "folder", 0, true, true}));
}

TEST_F(X11ClipboardTest, ContentMarkedSecretIsLeftUnread) {
  // xclip offers one target only: the hint, which here is all the owner has.
  Process& secret = CopyWithXclip(kConcealHintTarget, "secret");
  auto s = SnapshotOf(secret);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->concealed);
  EXPECT_TRUE(s->parts.empty());
  EXPECT_TRUE(s->source);

  // Another value of the hint marks nothing.
  Process& other = CopyWithXclip(kConcealHintTarget, "accepted");
  s = SnapshotOf(other);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->concealed);

  // Our own concealed write is reported without its parts.
  auto applied = clip_->Apply(base::Context::Background(), ConcealedTextItem("tok-123"));
  ASSERT_TRUE(applied) << applied.error().message();
  s = inbox_.Next([](const Snapshot& x) { return x.own; });
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->concealed);
  EXPECT_TRUE(s->parts.empty());
  EXPECT_EQ(PasteWithXclip("UTF8_STRING"), "tok-123");
  EXPECT_EQ(PasteWithXclip(kConcealHintTarget), "secret");
}

TEST_F(X11ClipboardTest, OwnerGoneGivesAnEmptyClipboard) {
  Process& text = CopyWithXclip("UTF8_STRING", "short lived");
  ASSERT_TRUE(SnapshotOf(text));
  ASSERT_TRUE(text.Kill());
  auto s = inbox_.Next([](const Snapshot&) { return true; });
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->parts.empty());
  EXPECT_FALSE(s->source);
  EXPECT_EQ(s->copy_id, "");
}

TEST_F(X11ClipboardTest, AppliedItemIsServedAndReportedAsOwnWrite) {
  Item item;
  item.parts = {{"text/plain", B("caf\xC3\xA9 \xE4\xB8\xAD")}, {"text/html", B("<i>caf</i>")}};
  auto applied = clip_->Apply(base::Context::Background(), item);
  ASSERT_TRUE(applied) << applied.error().message();
  auto own = inbox_.Next([](const Snapshot& s) { return s.own; });
  ASSERT_TRUE(own);
  EXPECT_EQ(own->copy_id, applied->copy_id);
  EXPECT_EQ(own->parts, item.parts);
  EXPECT_EQ(own->sequence > 1, true);

  EXPECT_EQ(PasteWithXclip("UTF8_STRING"), "caf\xC3\xA9 \xE4\xB8\xAD");
  EXPECT_EQ(PasteWithXclip("text/html"), "<i>caf</i>");
  std::string targets = PasteWithXclip("TARGETS");
  for (std::string_view t : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain", "text/html"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << t << " in " << targets;
  }

  // Files are served as a uri-list.
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/f.txt", std::string_view("x")));
  applied = clip_->Apply(base::Context::Background(), Item{{}, {dir_ + "/f.txt"}});
  ASSERT_TRUE(applied) << applied.error().message();
  own = inbox_.Next([&](const Snapshot& s) { return s.own && s.copy_id == applied->copy_id; });
  ASSERT_TRUE(own);
  ASSERT_EQ(own->files.size(), 1u);
  EXPECT_EQ(own->files[0].size, 1);
  EXPECT_EQ(PasteWithXclip("text/uri-list"), FormatUriList({dir_ + "/f.txt"}));

  // Another owner takes over; what this process applied is no longer served.
  Process& text = CopyWithXclip("UTF8_STRING", "theirs");
  ASSERT_TRUE(SnapshotOf(text));
  EXPECT_EQ(PasteWithXclip("UTF8_STRING"), "theirs");
}

TEST_F(X11ClipboardTest, LargeItemsTravelIncrementallyBothWays) {
  std::string big(3 << 20, '\0');  // above both sides' single-property limit of 1 MiB
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);

  Process& copy = CopyWithXclip("UTF8_STRING", big);
  auto s = SnapshotOf(copy);
  ASSERT_TRUE(s);
  ASSERT_NE(FindPart(*s, "text/plain"), nullptr);
  EXPECT_EQ(FindPart(*s, "text/plain")->data.size(), big.size());
  EXPECT_TRUE(FindPart(*s, "text/plain")->data == B(big));

  std::string other = big;
  other[0] = 'Z';
  other.back() = 'Z';
  auto applied = clip_->Apply(base::Context::Background(), Item{{{"text/plain", B(other)}}, {}});
  ASSERT_TRUE(applied) << applied.error().message();
  std::string pasted = PasteWithXclip("UTF8_STRING");
  EXPECT_EQ(pasted.size(), other.size());
  EXPECT_TRUE(pasted == other);
  // Two readers one after the other each get the whole item.
  EXPECT_TRUE(PasteWithXclip("text/plain") == other);
}

TEST_F(X11ClipboardTest, PartsOverTheLimitAreNamedNotRead) {
  clip_.reset();
  Options options = WatcherOptions();
  options.max_part_bytes = 1000;
  auto cb = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(cb) << cb.error().message();
  clip_ = std::move(*cb);
  Process& copy = CopyWithXclip("text/html", std::string(5000, 'h'));
  auto s = SnapshotOf(copy);
  ASSERT_TRUE(s);
  EXPECT_EQ(FindPart(*s, "text/html"), nullptr);
  EXPECT_EQ(s->oversized, (std::vector<std::string>{"text/html"}));
}

TEST_F(X11ClipboardTest, AnIncrementalTransferPastItsLimitIsAbandonedThere) {
  constexpr size_t kTextLimit = size_t{1} << 20;
  clip_.reset();
  Options options = WatcherOptions();
  options.part_limit = [](std::string_view format) {
    return format == "text/plain" ? kTextLimit : size_t{64} << 20;
  };
  auto cb = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(cb) << cb.error().message();
  clip_ = std::move(*cb);
  ASSERT_TRUE(inbox_.Next([](const Snapshot& s) { return s.initial; }));

  EndlessTextOwner endless(server_->display());
  ASSERT_TRUE(endless.ok());
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "x11:%lx:", endless.window());
  auto s = inbox_.Next([&](const Snapshot& x) { return x.copy_id.starts_with(prefix); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->oversized, (std::vector<std::string>{"text/plain"}));
  EXPECT_EQ(FindPart(*s, "text/plain"), nullptr);
  ASSERT_NE(FindPart(*s, "text/html"), nullptr);  // its own limit is another
  EXPECT_EQ(FindPart(*s, "text/html")->data, B("<b>small</b>"));
  // Read up to the limit, and not much further, of all the owner would have sent.
  EXPECT_GE(endless.served(), kTextLimit);
  EXPECT_LE(endless.served(), kTextLimit + 4 * EndlessTextOwner::kChunk);

  // The next copy is read whole, with nothing of the abandoned transfer mixed into it.
  Options writer_options;
  writer_options.display = server_->display();
  auto writer = X11Clipboard::Open(std::move(writer_options));
  ASSERT_TRUE(writer) << writer.error().message();
  std::vector<uint8_t> image(3 << 20);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
  auto applied = (*writer)->Apply(base::Context::Background(), Item{{{"image/x-test", image}}, {}});
  ASSERT_TRUE(applied) << applied.error().message();
  s = inbox_.Next([&](const Snapshot& x) { return x.copy_id == applied->copy_id; });
  ASSERT_TRUE(s);
  ASSERT_NE(FindPart(*s, "image/x-test"), nullptr);
  EXPECT_TRUE(FindPart(*s, "image/x-test")->data == image);
}

TEST_F(X11ClipboardTest, ApplyErrors) {
  auto r = clip_->Apply(base::Context::Background(), Item{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "nothing to put on the clipboard");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  r = clip_->Apply(ctx, Item{{{"text/plain", B("x")}}, {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCanceled));
  clip_->Stop();
  r = clip_->Apply(base::Context::Background(), Item{{{"text/plain", B("x")}}, {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrClosed));
}

TEST_F(X11ClipboardTest, InitialSnapshotAndAnotherWritersCopy) {
  Process& text = CopyWithXclip("UTF8_STRING", "already there");
  ASSERT_TRUE(SnapshotOf(text));

  // A second watcher finds the content as its initial state.
  Inbox second_inbox;
  Options options;
  options.display = server_->display();
  options.on_change = [&](Snapshot s) { second_inbox.Push(std::move(s)); };
  auto second = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(second) << second.error().message();
  auto initial = second_inbox.Next([](const Snapshot&) { return true; });
  ASSERT_TRUE(initial);
  EXPECT_TRUE(initial->initial);
  EXPECT_EQ(initial->sequence, 1u);
  ExpectXclipSource(*initial, text);
  ASSERT_NE(FindPart(*initial, "text/plain"), nullptr);
  EXPECT_EQ(FindPart(*initial, "text/plain")->data, B("already there"));

  // What the second one applies, the first sees as any other application's copy: read from the
  // selection, with this process as its source.
  auto applied = (*second)->Apply(base::Context::Background(),
                                  Item{{{"text/plain", B("from the other")}}, {}});
  ASSERT_TRUE(applied) << applied.error().message();
  auto seen = inbox_.Next([&](const Snapshot& s) { return s.copy_id == applied->copy_id; });
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->own);
  ASSERT_TRUE(seen->source);
  EXPECT_EQ(seen->source->pid, ::getpid());
  ASSERT_NE(FindPart(*seen, "text/plain"), nullptr);
  EXPECT_EQ(FindPart(*seen, "text/plain")->data, B("from the other"));
  auto own = second_inbox.Next([](const Snapshot& s) { return s.own; });
  ASSERT_TRUE(own);
  EXPECT_GT(own->sequence, initial->sequence);
}

// Another application's text that is not valid UTF-8 is kept with the rest of its copy: decoded as
// its target says (STRING is ISO 8859-1), or with each invalid byte replaced, and the snapshot
// says which part was repaired and how; valid parts are kept as they were. A part whose decoding
// lengthened it says how many bytes the owner gave.
TEST_F(X11ClipboardTest, TextThatIsNotValidUtf8IsKeptRepairedWithTheOtherParts) {
  Options options;
  options.display = server_->display();
  options.on_change = [](Snapshot) {};
  auto owner = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(owner) << owner.error().message();
  struct Case {
    std::string name;
    std::vector<Part> offered;  // what the other application serves
    std::vector<Part> read;
    std::vector<RepairedText> repaired;
  } cases[] = {
      {"invalid UTF8_STRING beside HTML",
       {{"text/plain", B("caf\xE9 \xFF")}, {"text/html", B("<b>caf\xC3\xA9</b>")}},
       {{"text/plain", B("caf\xEF\xBF\xBD \xEF\xBF\xBD"), 6},
        {"text/html", B("<b>caf\xC3\xA9</b>")}},
       {{"text/plain", TextRepair::kReplaced}}},
      {"invalid HTML beside text",
       {{"text/plain", B("fine")}, {"text/html", B("<i>\xFF</i>")}},
       {{"text/plain", B("fine")}, {"text/html", B("<i>\xEF\xBF\xBD</i>"), 8}},
       {{"text/html", TextRepair::kReplaced}}},
      {"Latin-1 under STRING",
       {{"STRING", B("caf\xE9")}},
       {{"text/plain", B("caf\xC3\xA9"), 4}},
       {}},
      {"ASCII under STRING", {{"STRING", B("cafe")}}, {{"text/plain", B("cafe")}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = (*owner)->Apply(base::Context::Background(), Item{c.offered, {}});
    ASSERT_TRUE(applied) << applied.error().message();
    auto seen = inbox_.Next([&](const Snapshot& s) { return s.copy_id == applied->copy_id; });
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->own);
    EXPECT_EQ(seen->parts, c.read);
    EXPECT_EQ(seen->repaired, c.repaired);
  }
}

// A copy whose owner was replaced before the watcher could read it (the watcher was still busy
// with the copy before) is told as missed, with its copy ID and owner and no content, and never
// delivered; the copy that replaced it is read as usual.
TEST_F(X11ClipboardTest, ACopyReplacedBeforeItIsReadIsToldAsMissed) {
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;
  bool go_on = false;
  std::vector<std::pair<Snapshot, MissReason>> missed;  // guarded by mu
  std::vector<std::string> copies;                      // delivered, guarded by mu
  Inbox seen;
  Options options;
  options.display = server_->display();
  // The owners answer on threads of their own, which a loaded machine may leave waiting for
  // seconds: the third copy is read whatever their pace.
  options.read_timeout_ms = static_cast<int>(kWaitMs);
  options.on_change = [&](Snapshot s) {
    const Part* text = FindPart(s, "text/plain");
    if (text != nullptr && text->data == B("first")) {
      std::unique_lock lock(mu);
      busy = true;
      cv.notify_all();
      cv.wait(lock, [&] { return go_on; });
    }
    {
      std::lock_guard lock(mu);
      copies.push_back(s.copy_id);
    }
    seen.Push(std::move(s));
  };
  options.on_missed = [&](const Snapshot& s, MissReason why) {
    std::lock_guard lock(mu);
    missed.emplace_back(s, why);
  };
  auto watcher = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(watcher) << watcher.error().message();
  std::unique_ptr<X11Clipboard> owners[2];
  for (auto& owner : owners) {
    Options o;
    o.display = server_->display();
    auto opened = X11Clipboard::Open(std::move(o));
    ASSERT_TRUE(opened) << opened.error().message();
    owner = std::move(*opened);
  }
  const auto copy = [](X11Clipboard& owner, std::string_view text) {
    auto applied = owner.Apply(base::Context::Background(), Item{{{"text/plain", B(text)}}, {}});
    EXPECT_TRUE(applied) << applied.error().message();
    return applied ? applied->copy_id : std::string();
  };
  const std::string first = copy(*owners[0], "first");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return busy; });
  }
  // Both owner changes reach the watcher while it is still busy with the first copy.
  const std::string second = copy(*owners[1], "second");
  const std::string third = copy(*owners[0], "third");
  {
    std::lock_guard lock(mu);
    go_on = true;
    cv.notify_all();
  }
  // Called with mu held.
  const auto told = [&] {
    std::string told =
        "first " + first + ", second " + second + ", third " + third + "; told as missed:";
    for (const auto& [m, why] : missed) {
      told += " " + m.copy_id + " (reason " + std::to_string(static_cast<int>(why)) + ")";
    }
    return told;
  };
  auto read = seen.Next([&](const Snapshot& s) { return s.copy_id == third; });
  ASSERT_TRUE(read) << [&] {
    std::lock_guard lock(mu);
    return "the third copy was not read; " + told();
  }();
  ASSERT_NE(FindPart(*read, "text/plain"), nullptr);
  EXPECT_EQ(FindPart(*read, "text/plain")->data, B("third"));
  std::lock_guard lock(mu);
  // The clipboard this watcher found as it opened may be an earlier test's, whose owner is going
  // away: only the test's own copies count.
  std::erase_if(missed, [&](const auto& m) {
    return m.first.copy_id != first && m.first.copy_id != second && m.first.copy_id != third;
  });
  ASSERT_EQ(missed.size(), 1u) << told();
  const auto& [gone, why] = missed[0];
  EXPECT_EQ(gone.copy_id, second);
  EXPECT_EQ(why, MissReason::kReplaced);
  EXPECT_TRUE(gone.parts.empty());
  ASSERT_TRUE(gone.source);
  EXPECT_EQ(gone.source->pid, ::getpid());
  EXPECT_EQ(std::find(copies.begin(), copies.end(), second), copies.end());
}

// Two owners taking the clipboard in one millisecond of the server's clock: the first, taking it
// back, may read the clear of its loss only afterwards, with the time of its own new ownership.
// Such a clear, like one another client sends, ends nothing: the copy is still served.
TEST_F(X11ClipboardTest, AClearThatEndsNoOwnershipLeavesTheCopyServed) {
  Options o;
  o.display = server_->display();
  auto owner = X11Clipboard::Open(std::move(o));
  ASSERT_TRUE(owner) << owner.error().message();
  auto applied =
      (*owner)->Apply(base::Context::Background(), Item{{{"text/plain", B("kept")}}, {}});
  ASSERT_TRUE(applied) << applied.error().message();
  unsigned long win = 0, time = 0;
  ASSERT_EQ(std::sscanf(applied->copy_id.c_str(), "x11:%lx:%lu", &win, &time), 2)
      << applied->copy_id;

  Display* dpy = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(dpy, nullptr);
  XEvent clear{};
  clear.xselectionclear.type = SelectionClear;
  clear.xselectionclear.window = win;
  clear.xselectionclear.selection = XInternAtom(dpy, "CLIPBOARD", False);
  clear.xselectionclear.time = time;
  XSendEvent(dpy, win, False, NoEventMask, &clear);
  XSync(dpy, False);
  XCloseDisplay(dpy);

  // The paste's request reaches the owner after the clear.
  EXPECT_EQ(PasteWithXclip("UTF8_STRING"), "kept");
}

// A client that takes the clipboard and tells nothing of what it holds: it answers no request,
// or refuses every one.
class OwnerTellingNothing {
 public:
  OwnerTellingNothing(const std::string& display, bool refuses)
      : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ == nullptr) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), win_, CurrentTime);
    XSync(dpy_, False);
    if (refuses && ::pipe(stop_) == 0) thread_ = std::thread([this] { RefuseAll(); });
  }
  ~OwnerTellingNothing() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  ::Window window() const { return win_; }
  // The one that answers nothing: whether a request for the clipboard came within timeout_ms.
  bool AwaitRequest(int64_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    XEvent ev;
    while (XCheckTypedEvent(dpy_, SelectionRequest, &ev) == False) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
    return true;
  }

 private:
  void RefuseAll() {
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.property = None;
        reply.xselection.time = r.time;
        XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
      }
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if ((fds[1].revents & POLLIN) != 0) return;
    }
  }

  Display* dpy_;
  ::Window win_ = None;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A copy whose owner does not say what it offers, within the read timeout or at all, gave
// nothing to read: it is told as missed with that reason, and never delivered as a copy without
// content.
TEST_F(X11ClipboardTest, ACopyWhoseOwnerTellsNothingIsToldAsMissedWithTheReason) {
  struct Case {
    bool refuses;
    int read_timeout_ms;  // the silent owner's copy ends with it; a refusal is waited for
    MissReason why;
  };
  for (const Case& c : {Case{false, 50, MissReason::kUnanswered},
                        Case{true, static_cast<int>(kWaitMs), MissReason::kRefused}}) {
    SCOPED_TRACE(c.refuses ? "refuses" : "never answers");
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<Snapshot, MissReason>> missed;  // guarded by mu
    Inbox seen;
    Options options;
    options.display = server_->display();
    options.read_timeout_ms = c.read_timeout_ms;
    options.on_change = [&](Snapshot s) { seen.Push(std::move(s)); };
    options.on_missed = [&](const Snapshot& s, MissReason why) {
      std::lock_guard lock(mu);
      missed.emplace_back(s, why);
      cv.notify_all();
    };
    auto watcher = X11Clipboard::Open(std::move(options));
    ASSERT_TRUE(watcher) << watcher.error().message();
    ASSERT_TRUE(seen.Next([](const Snapshot& s) { return s.initial; }));
    OwnerTellingNothing owner(server_->display(), c.refuses);
    ASSERT_TRUE(owner.ok());
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(
          cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !missed.empty(); }));
      const auto& [gone, why] = missed[0];
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "x11:%lx:", owner.window());
      EXPECT_TRUE(gone.copy_id.starts_with(prefix)) << gone.copy_id;
      EXPECT_EQ(why, c.why);
      EXPECT_TRUE(gone.parts.empty());
      ASSERT_TRUE(gone.source);
      EXPECT_EQ(gone.source->pid, ::getpid());
    }
    // Callbacks come in order: by the time the watcher's own next copy is seen, the owner's
    // copy would have been delivered.
    auto applied =
        (*watcher)->Apply(base::Context::Background(), Item{{{"text/plain", B("after")}}, {}});
    ASSERT_TRUE(applied) << applied.error().message();
    ASSERT_TRUE(seen.Next([&](const Snapshot& s) {
      EXPECT_TRUE(s.own) << "delivered: " << s.copy_id;
      return s.copy_id == applied->copy_id;
    }));
  }
}

// A stop while the watcher waits for an owner's answer ends the wait: the copy is told as missed
// for that reason, not as one whose owner was slow.
TEST_F(X11ClipboardTest, AStopWhileAnOwnerIsAwaitedTellsItsCopyAsMissedForTheStop) {
  clip_.reset();  // the watcher below is the owner's only reader
  std::mutex mu;
  std::vector<MissReason> missed;  // guarded by mu
  Inbox seen;
  Options options;
  options.display = server_->display();
  options.read_timeout_ms = static_cast<int>(kWaitMs);
  options.on_change = [&](Snapshot s) { seen.Push(std::move(s)); };
  options.on_missed = [&](const Snapshot&, MissReason why) {
    std::lock_guard lock(mu);
    missed.push_back(why);
  };
  auto watcher = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(watcher) << watcher.error().message();
  ASSERT_TRUE(seen.Next([](const Snapshot& s) { return s.initial; }));
  OwnerTellingNothing owner(server_->display(), /*refuses=*/false);
  ASSERT_TRUE(owner.ok());
  ASSERT_TRUE(owner.AwaitRequest(kWaitMs)) << "the watcher never asked the owner";
  (*watcher)->Stop();
  std::lock_guard lock(mu);
  EXPECT_EQ(missed, std::vector<MissReason>{MissReason::kStopped});
}

TEST_F(X11ClipboardTest, BurstOfOwnersNeverMixesContentAndCopy) {
  Inbox writer_inbox;
  Options options;
  options.display = server_->display();
  options.on_change = [&](Snapshot s) { writer_inbox.Push(std::move(s)); };
  auto writer = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(writer) << writer.error().message();
  std::map<std::string, std::vector<uint8_t>> by_copy;
  std::string last;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> data = B("burst item " + std::to_string(i));
    auto applied = (*writer)->Apply(base::Context::Background(), Item{{{"text/plain", data}}, {}});
    ASSERT_TRUE(applied) << applied.error().message();
    by_copy[applied->copy_id] = data;
    last = applied->copy_id;
  }
  uint64_t sequence = 0;
  auto final = inbox_.Next([&](const Snapshot& s) {
    EXPECT_GT(s.sequence, sequence);
    sequence = s.sequence;
    auto it = by_copy.find(s.copy_id);
    EXPECT_NE(it, by_copy.end()) << s.copy_id;
    const Part* text = FindPart(s, "text/plain");
    EXPECT_NE(text, nullptr) << s.copy_id;
    if (it != by_copy.end() && text != nullptr) {
      EXPECT_EQ(text->data, it->second) << s.copy_id;
    }
    return s.copy_id == last;
  });
  ASSERT_TRUE(final);
}

TEST_F(X11ClipboardTest, StalledIncrementalReaderDoesNotBlockOthers) {
  clip_.reset();
  Options options = WatcherOptions();
  options.transfer_timeout_ms = 200;
  auto cb = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(cb) << cb.error().message();
  clip_ = std::move(*cb);
  std::string big(2 << 20, 'q');
  ASSERT_TRUE(clip_->Apply(base::Context::Background(), Item{{{"text/plain", B(big)}}, {}}));

  // A requestor that starts an incremental transfer and never takes a chunk.
  Display* dpy = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(dpy, nullptr);
  ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  ::Atom prop = XInternAtom(dpy, "STALLED", False);
  XConvertSelection(dpy, XInternAtom(dpy, "CLIPBOARD", False),
                    XInternAtom(dpy, "UTF8_STRING", False), prop, w, CurrentTime);
  XEvent ev;
  do {
    XNextEvent(dpy, &ev);
  } while (ev.type != SelectionNotify);
  ::Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(dpy, w, prop, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                     &data);
  if (data != nullptr) XFree(data);
  EXPECT_EQ(type, XInternAtom(dpy, "INCR", False));

  // Others are served meanwhile, the whole item each time.
  EXPECT_TRUE(PasteWithXclip("UTF8_STRING") == big);
  EXPECT_TRUE(PasteWithXclip("text/plain") == big);
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
}

TEST(X11ClipboardServerLoss, WatcherEndsWithoutEndingTheProcess) {
  std::string why;
  std::unique_ptr<XvfbServer> server = XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  Inbox inbox;
  Options options;
  options.display = server->display();
  options.on_change = [&](Snapshot s) { inbox.Push(std::move(s)); };
  auto cb = X11Clipboard::Open(std::move(options));
  ASSERT_TRUE(cb) << cb.error().message();
  ASSERT_TRUE(inbox.Next([](const Snapshot& s) { return s.initial; }));
  server.reset();  // the server dies under the open connection
  base::Result<Applied> r = Applied{};
  for (int i = 0; i < 1000 && r; ++i) {  // until the watcher has noticed; each call waits on it
    r = (*cb)->Apply(base::Context::Background(), Item{{{"text/plain", B("x")}}, {}});
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrClosed)) << r.error().message();
  (*cb)->Stop();
}

TEST(X11ClipboardOpen, UnsupportedWithoutAServer) {
  Options options;
  options.display = ":9998";
  auto cb = X11Clipboard::Open(std::move(options));
  ASSERT_FALSE(cb);
  EXPECT_TRUE(cb.error().Is(base::kErrUnsupported));
}

}  // namespace
}  // namespace zuvi::platform::clipboard
