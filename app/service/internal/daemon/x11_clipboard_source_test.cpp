#include "app/service/internal/daemon/x11_clipboard_source.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/fs.h"
#include "platform/clipboard/formats.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi::daemon {
namespace {

namespace xc = platform::clipboard;

xc::Part Text(std::string format, std::string_view text) {
  return xc::Part{std::move(format), std::vector<uint8_t>(text.begin(), text.end())};
}

// The service's X source on a display, watched on a thread of its own until Stop: every refusal
// lands in blocks and every observed snapshot goes to on_snapshot, both under mu, with cv told.
struct WatchedSource {
  WatchedSource(const std::string& display, base::Logger& log,
                std::function<void(const clip::Snapshot&)> on_snapshot) {
    auto opened = OpenX11Clipboard(display, log, spool);
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return;
    source = std::move(*opened);
    source->SetRefusalHandler([this](const engine::CaptureBlockReport& r) {
      std::lock_guard lock(mu);
      blocks.push_back(r);
      cv.notify_all();
    });
    watcher = std::thread([this, on_snapshot = std::move(on_snapshot), ctx = run.first] {
      (void)source->Watch(ctx, [&](clip::Snapshot s) {
        std::lock_guard lock(mu);
        on_snapshot(s);
        cv.notify_all();
        return ClipboardSource::Outcome{ClipboardSource::Outcome::Fate::kKept, ""};
      });
    });
  }
  ~WatchedSource() {
    Stop();
    // The source's own workers still tidy its spool until it is gone.
    source.reset();
    std::filesystem::remove_all(spool);
  }
  void Stop() {
    run.second();
    if (watcher.joinable()) watcher.join();
  }

  const std::string spool = ::testing::TempDir() + base::UniqueName("zuvi-spool-");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<engine::CaptureBlockReport> blocks;  // REQUIRES: mu held
  std::unique_ptr<ClipboardSource> source;
  std::pair<base::Context, base::CancelFunc> run = base::WithCancel(base::Context::Background());
  std::thread watcher;
};

TEST(X11ClipboardSourceTest, SnapshotKeepsPartsAndTheFilesThatExist) {
  xc::Snapshot s;
  s.copy_id = "0x400001:1234";
  s.parts = {Text("text/plain", "hello"), Text("text/uri-list", "file:///tmp/a\r\n")};
  s.parts[0].given = 4;  // as a text made valid UTF-8 says
  s.files = {xc::File{"/tmp/a", "a", 5, false, true},
             xc::File{"/tmp/gone", "gone", 0, false, false},
             xc::File{"/tmp/dir", "dir", 4096, true, true}};
  clip::Snapshot out = SnapshotFromX11(s);
  EXPECT_EQ(out.copy_id, "0x400001:1234");
  ASSERT_EQ(out.parts.size(), 1u);  // the file list travels as files, not as its text form
  EXPECT_EQ(out.parts[0].format, "text/plain");
  EXPECT_EQ(out.parts[0].given, 4);
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_EQ(out.files[0], (clip::File{"a", "/tmp/a", 5, false}));
  EXPECT_EQ(out.files[1], (clip::File{"dir", "/tmp/dir", 0, true}));
  EXPECT_FALSE(out.source_application);

  // Without files a text/uri-list is an ordinary part.
  xc::Snapshot list;
  list.parts = {Text("text/uri-list", "https://example.org/\r\n")};
  EXPECT_EQ(SnapshotFromX11(list).parts.size(), 1u);
}

// The copying program is shown as the desktop names it: its desktop entry's name, else its
// window class, else its executable's (or command's) name.
TEST(X11ClipboardSourceTest, ApplicationIsNamedAsTheDesktopNamesIt) {
  char tmpl[] = "/tmp/zuvi-apps-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string data = tmpl;
  ASSERT_TRUE(base::MkdirAll(data + "/applications", 0700));
  ASSERT_TRUE(base::AtomicReplace(data + "/applications/org.example.editor.desktop",
                                  "[Desktop Entry]\nName=Text Editor\nExec=gedit %U\n"));
  const std::vector<std::string> dirs = {data};
  struct Case {
    std::string exe_path;
    std::string name;
    std::string window_class;
    std::optional<std::string> identifier;  // none: no record
    std::string shown;
  };
  const Case cases[] = {
      {"/usr/bin/gedit", "gedit", "Gedit", "gedit", "Text Editor"},
      {"/usr/bin/zenity", "zenity", "Zenity", "zenity", "Zenity"},
      {"/opt/tool", "tool", "", "tool", "tool"},
      {"", "xterm", "XTerm", "xterm", "XTerm"},  // another user's process
      {"", "xterm", "", "xterm", "xterm"},
      {"/opt/app/bin/editor", "bad\x01name", "", "editor", "editor"},
      {"", "xterm", "bad\x01", "xterm", ""},  // an unusable name is left out
      {"", "", "", std::nullopt, ""},
      {"", "bad\x01", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    xc::SourceApp app;
    app.pid = 42;
    app.exe_path = c.exe_path;
    app.name = c.name;
    app.window_class = c.window_class;
    std::optional<sourceapp::Application> a = ApplicationOf(app, dirs);
    if (!c.identifier) {
      EXPECT_FALSE(a) << c.name;
      continue;
    }
    ASSERT_TRUE(a) << c.exe_path;
    EXPECT_EQ(a->platform, "linux");
    EXPECT_EQ(a->attribution, "clipboard_owner");
    EXPECT_EQ(a->identifier, *c.identifier);
    EXPECT_EQ(a->name, c.shown) << c.exe_path << " " << c.window_class;
  }
  std::filesystem::remove_all(data);
}

TEST(X11ClipboardSourceTest, CapabilitiesOfferObserveAndApply) {
  engine::HostCapabilities caps = X11Capabilities();
  EXPECT_EQ(caps.observe, "available");
  EXPECT_EQ(caps.apply, "available");
  EXPECT_TRUE(caps.read_files);
  EXPECT_TRUE(caps.write_files);
  base::Result<engine::HostCapabilities> normal = engine::NormalizeHost(caps);
  ASSERT_TRUE(normal) << normal.error().message();
}

// A state of which nothing could be read is reported with its reason instead of vanishing.
TEST(X11ClipboardSourceTest, AStateOfWhichNothingWasReadIsReported) {
  const xc::File gone{"/tmp/gone", "gone", 0, false, false};
  struct Case {
    std::string name;
    std::function<void(xc::Snapshot&)> state;
    std::string reason;  // empty: no report
  } cases[] = {
      {"an empty clipboard", [](xc::Snapshot&) {}, ""},
      {"every format too large", [](xc::Snapshot& s) { s.oversized = {"image/png"}; },
       "size_limit"},
      {"every format refused", [](xc::Snapshot& s) { s.failed = {"text/plain"}; },
       "source_changed"},
      {"every file gone",
       [&](xc::Snapshot& s) {
         s.parts = {Text("text/uri-list", "file:///tmp/gone")};
         s.files = {gone};
       },
       "source_changed"},
      {"something read",
       [](xc::Snapshot& s) {
         s.parts = {Text("text/plain", "x")};
         s.oversized = {"image/png"};
       },
       ""},
      {"our own write",
       [](xc::Snapshot& s) {
         s.own = true;
         s.failed = {"text/plain"};
       },
       ""},
      {"a secret",
       [](xc::Snapshot& s) {
         s.concealed = true;
         s.failed = {"text/plain"};
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xc::Snapshot s;
    c.state(s);
    std::optional<engine::CaptureBlockReport> r = UnreadReport(s, SnapshotFromX11(s));
    EXPECT_EQ(r ? r->reason_code : "", c.reason);
  }
}

// What is left out of a copy that is otherwise taken in says so in the log: which format or
// which file of the list, and why, but nothing of the content, names or paths.
TEST(X11ClipboardSourceTest, EachLeftOutPartIsLoggedWithItsReasonAndNoContent) {
  xc::Snapshot s;
  s.copy_id = "x11:400001:77";
  s.parts = {Text("text/plain", "visible words"),
             Text("text/uri-list", "file:///tmp/kept.txt\r\nfile:///tmp/private-plan.txt\r\n")};
  s.files = {xc::File{"/tmp/kept.txt", "kept.txt", 5, false, true},
             xc::File{"/tmp/private-plan.txt", "private-plan.txt", 0, false, false}};
  s.oversized = {"image/png"};
  s.failed = {"text/html"};
  testing::LinesLogger log;
  LogLeftOutParts(log, s);
  EXPECT_TRUE(log.Has("format=image/png", "reason=larger than the clipboard's part limit"));
  EXPECT_TRUE(log.Has("format=text/html", "reason=the owner did not deliver it"));
  EXPECT_TRUE(log.Has("copy=x11:400001:77", "reason=the file is gone or cannot be reached"));
  // A copy never read says so too, with the reason.
  for (auto [why, reason] : {
           std::pair{xc::MissReason::kReplaced,
                     "reason=the clipboard changed again before it could be read"},
           std::pair{xc::MissReason::kUnanswered,
                     "reason=its owner did not answer in time for what it holds"},
           std::pair{xc::MissReason::kRefused, "reason=its owner would not tell what it holds"},
           std::pair{xc::MissReason::kStopped,
                     "reason=the clipboard's watch ended before it could be read"},
       }) {
    LogMissedCopy(log, s, why);
    EXPECT_TRUE(log.Has("copy=x11:400001:77", reason)) << reason;
  }
  for (std::string_view leak : {"private-plan", "kept.txt", "/tmp", "visible words"}) {
    EXPECT_FALSE(log.Mentions(leak)) << leak;
  }

  // Nothing is left out of a whole copy, of our own write or of a secret left unread.
  xc::Snapshot whole;
  whole.parts = {Text("text/plain", "x")};
  xc::Snapshot own = s;
  own.own = true;
  xc::Snapshot secret = s;
  secret.concealed = true;
  for (const xc::Snapshot* quiet : {&whole, &own, &secret}) {
    testing::LinesLogger none;
    LogLeftOutParts(none, *quiet);
    EXPECT_FALSE(none.Mentions("left out"));
  }
}

// A text made valid UTF-8 says so in the log, with its format and how, what became of its copy
// and nothing of its content: never "kept" for a copy that was refused. Our own write and a secret
// say nothing.
TEST(X11ClipboardSourceTest, EachRepairedTextIsLoggedWithWhatBecameOfItsCopy) {
  xc::Snapshot s;
  s.copy_id = "x11:400001:78";
  s.parts = {Text("text/plain", "caf\xEF\xBF\xBD words"), Text("text/html", "<b>caf\xC3\xA9</b>")};
  s.repaired = {{"text/plain", xc::TextRepair::kReplaced}, {"text/html", xc::TextRepair::kLatin1}};
  struct Case {
    std::string name;
    ClipboardSource::Outcome outcome;
    std::string said;
  };
  using Fate = ClipboardSource::Outcome::Fate;
  const Case cases[] = {
      {"kept", {Fate::kKept, ""}, "outcome=kept"},
      {"refused",
       {Fate::kRefused, "a representation is over the size limit"},
       "outcome=refused: a representation is over the size limit"},
      {"being taken in", {Fate::kTakingIn, ""}, "outcome=being taken in"},
      {"nothing new", {Fate::kNothingNew, ""}, "outcome=not kept: nothing new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LinesLogger log;
    LogRepairedText(log, s, c.outcome);
    EXPECT_TRUE(log.Has("a text of a copy was not valid UTF-8 copy=x11:400001:78 format=text/plain",
                        "repair=each invalid sequence replaced by U+FFFD " + c.said));
    EXPECT_TRUE(log.Has("format=text/html",
                        "repair=read as ISO 8859-1, as its type STRING says " + c.said));
    if (c.outcome.fate != Fate::kKept) EXPECT_FALSE(log.Mentions("=kept"));
    EXPECT_FALSE(log.Mentions("words"));
  }

  xc::Snapshot own = s;
  own.own = true;
  xc::Snapshot secret = s;
  secret.concealed = true;
  for (const xc::Snapshot* quiet : {&own, &secret}) {
    testing::LinesLogger none;
    LogRepairedText(none, *quiet, {Fate::kKept, ""});
    EXPECT_FALSE(none.Mentions("UTF-8"));
  }
}

TEST(X11ClipboardSourceTest, ConcealedReportNamesTheOwner) {
  xc::Snapshot s;
  s.concealed = true;
  s.source.emplace();
  s.source->pid = 7;
  s.source->exe_path = "/usr/bin/keepass";
  s.source->name = "keepass";
  engine::CaptureBlockReport r = ConcealedReport(s);
  EXPECT_EQ(r.os_marker, "concealed");
  ASSERT_TRUE(r.source_application);
  EXPECT_EQ(r.source_application->identifier, "keepass");
  EXPECT_FALSE(ConcealedReport(xc::Snapshot{}).source_application);
}

// A copy marked secret by another client reaches the handler and never the observation; the
// plain copy after it is observed as usual.
TEST(X11ClipboardSourceTest, ConcealedCopyIsReportedInsteadOfObserved) {
  std::string why;
  auto server = platform::x11::testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  testing::LinesLogger log;
  std::vector<std::string> texts;
  WatchedSource w(server->display(), log, [&](const clip::Snapshot& s) {
    for (const clip::Part& p : s.parts) {
      if (p.format == "text/plain") texts.emplace_back(p.data.begin(), p.data.end());
    }
  });
  ASSERT_NE(w.source, nullptr);
  std::mutex& mu = w.mu;
  std::condition_variable& cv = w.cv;
  std::vector<engine::CaptureBlockReport>& blocks = w.blocks;
  xc::Options o;
  o.display = server->display();
  auto other = xc::X11Clipboard::Open(std::move(o));
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE((*other)->Apply(base::Context::Background(), xc::ConcealedTextItem("tok-secret")));
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return !blocks.empty(); }));
  }
  xc::Item plain;
  plain.parts = {Text("text/plain", "plain text")};
  ASSERT_TRUE((*other)->Apply(base::Context::Background(), plain));
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] {
      return std::find(texts.begin(), texts.end(), "plain text") != texts.end();
    }));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].os_marker, "concealed");
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "tok-secret"), texts.end());
  }
  w.Stop();
  (*other)->Stop();
}

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::daemon {
namespace {

// The copies a service that was killed left waiting, on disk or in memory (marked), are not
// recovered: the next start removes what they left and says how many were lost, and that they are
// not recovered. A start that finds none says nothing.
TEST(X11ClipboardSourceTest, CopiesLeftWaitingByAKilledServiceAreCountedAtTheNextStart) {
  std::string why;
  auto server = platform::x11::testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  const std::string spool = ::testing::TempDir() + base::UniqueName("zuvi-spool-left-");
  ASSERT_TRUE(base::MkdirAll(spool + "/held", 0700));
  // Three copies on disk, the first of two parts and marked (it was in memory when it was set
  // aside), and one in memory, as a burst left them.
  for (std::string_view name :
       {"part-1111111111111111-aaaaaaaaaaaaaaaa", "part-1111111111111111-bbbbbbbbbbbbbbbb",
        "part-2222222222222222-cccccccccccccccc", "part-3333333333333333-dddddddddddddddd"}) {
    ASSERT_TRUE(base::AtomicReplace(spool + "/" + std::string(name), std::string(1000, 'x')));
  }
  for (std::string_view name : {"part-1111111111111111", "part-4444444444444444"}) {
    ASSERT_TRUE(base::AtomicReplace(spool + "/held/" + std::string(name), std::string_view()));
  }
  testing::LinesLogger log;
  {
    auto source = OpenX11Clipboard(server->display(), log, spool);
    ASSERT_TRUE(source) << source.error().message();
  }
  EXPECT_TRUE(log.Has("copies waiting to be taken in were lost", "copies=4 bytes=4000"));
  EXPECT_TRUE(log.Mentions("not recovered"));
  EXPECT_TRUE(std::filesystem::is_empty(spool + "/held"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spool),
                          std::filesystem::directory_iterator()),
            1)
      << "only held/ is left";

  testing::LinesLogger again;
  {
    auto source = OpenX11Clipboard(server->display(), again, spool);
    ASSERT_TRUE(source) << source.error().message();
  }
  EXPECT_FALSE(again.Mentions("were lost"));
  std::filesystem::remove_all(spool);
}

// A copy of two files of which one is gone is taken in with the other, and the gone one is
// logged as left out.
TEST(X11ClipboardSourceTest, AFileGoneFromACopyIsLoggedAndTheRestObserved) {
  std::string why;
  auto server = platform::x11::testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  char tmpl[] = "/tmp/zuvi-x11-source-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_TRUE(base::AtomicReplace(dir + "/kept.txt", std::string_view("kept")));
  testing::LinesLogger log;
  auto source = OpenX11Clipboard(server->display(), log, dir + "/spool");
  ASSERT_TRUE(source) << source.error().message();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;  // the names of the files of each observed copy
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread watcher([&, ctx = ctx] {
    (void)(*source)->Watch(ctx, [&](clip::Snapshot s) {
      std::lock_guard lock(mu);
      for (const clip::File& f : s.files) seen.push_back(f.name);
      cv.notify_all();
      return ClipboardSource::Outcome{ClipboardSource::Outcome::Fate::kKept, ""};
    });
  });
  xc::Options o;
  o.display = server->display();
  auto other = xc::X11Clipboard::Open(std::move(o));
  ASSERT_TRUE(other) << other.error().message();
  xc::Item copy;
  copy.file_paths = {dir + "/kept.txt", dir + "/gone.txt"};
  ASSERT_TRUE((*other)->Apply(base::Context::Background(), copy));
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"kept.txt"});
  }
  EXPECT_TRUE(
      log.Has("a part of a copy was left out", "reason=the file is gone or cannot be reached"));
  EXPECT_FALSE(log.Mentions("gone.txt"));
  cancel();
  watcher.join();
  (*other)->Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::daemon {
namespace {

// A copy larger than the engine would take is not read past the limit of its kind: the text over
// 64 MiB that xclip offers (incrementally, without announcing its size) is refused as too large,
// with the refusal reported and logged; an original image of the same size is within its own
// limit and kept whole.
TEST(X11ClipboardSourceTest, APartPastTheLimitOfItsKindIsRefusedUnread) {
  const std::string xclip = platform::x11::testing::FindProgram("xclip");
  if (xclip.empty()) GTEST_SKIP() << "xclip is not installed";
  std::string why;
  auto server = platform::x11::testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  char tmpl[] = "/tmp/zuvi-x11-limit-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const size_t over = (size_t{64} << 20) + 1;  // a byte past the limit of text
  ASSERT_TRUE(base::AtomicReplace(dir + "/big.txt", std::string(over, 'a')));

  testing::LinesLogger log;
  std::vector<std::pair<std::string, size_t>> parts;  // format and size, of every observed part
  WatchedSource w(server->display(), log, [&](const clip::Snapshot& s) {
    for (const clip::Part& p : s.parts) parts.emplace_back(p.format, p.data.size());
  });
  ASSERT_NE(w.source, nullptr);
  std::mutex& mu = w.mu;
  std::condition_variable& cv = w.cv;
  std::vector<engine::CaptureBlockReport>& blocks = w.blocks;

  platform::SpawnOptions o;
  o.argv = {xclip, "-quiet",      "-selection", "clipboard",
            "-t",  "UTF8_STRING", "-i",         dir + "/big.txt"};
  o.env = server->ChildEnv();
  o.stderr_to_null = true;
  auto copier = platform::Spawn(o);
  EXPECT_TRUE(copier) << copier.error().message();
  if (copier) {
    {
      std::unique_lock lock(mu);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60),
                              [&] { return !blocks.empty() || !parts.empty(); }));
      EXPECT_TRUE(parts.empty());
      EXPECT_EQ(blocks.size(), 1u);
      if (!blocks.empty()) EXPECT_EQ(blocks[0].reason_code, kReasonSizeLimit);
    }
    EXPECT_TRUE(log.Has("format=text/plain", "reason=larger than the clipboard's part limit"));
    (void)(*copier)->Kill();
    (void)(*copier)->Wait();
  }

  xc::Options owner;
  owner.display = server->display();
  auto other = xc::X11Clipboard::Open(std::move(owner));
  EXPECT_TRUE(other) << other.error().message();
  if (other) {
    xc::Item image;
    image.parts = {xc::Part{"image/jpeg", std::vector<uint8_t>(over, 0xD8)}};
    EXPECT_TRUE((*other)->Apply(base::Context::Background(), image));
    image = {};
    std::unique_lock lock(mu);
    const size_t before = parts.size();
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return parts.size() > before; }));
    EXPECT_EQ(std::vector(parts.begin() + static_cast<long>(before), parts.end()),
              (std::vector<std::pair<std::string, size_t>>{{"image/jpeg", over}}));
  }
  w.Stop();
  if (other) (*other)->Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::daemon
