// The service on a real X display: copies made by another client arrive in history with the
// application that made them, and an item written back is what other clients paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi {
namespace {

namespace fs = std::filesystem;
using platform::x11::testing::FindProgram;
using platform::x11::testing::XvfbServer;

using vazeztest::Eventually;

constexpr int64_t kCaptureBoundMs = 300'000;

class VazezX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    xclip_ = FindProgram("xclip");
    if (xclip_.empty()) GTEST_SKIP() << "xclip is not installed";
    std::string why;
    server_ = XvfbServer::Start(why);
    if (!server_) GTEST_SKIP() << why;
    char tmpl[] = "/tmp/zuvi-vazez-x11-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
    client_ = api::Client(sock_);
    StartService();
  }

  // Starts the service on the profile and display, waits until it answers as that child, and
  // collects what its event stream reports.
  void StartService() {
    id_.clear();
    service_ = vazeztest::SpawnVazez({}, Env());
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(Eventually([&] {
      auto inst = client_.Service(ctx_);
      if (inst.ok() && inst->pid == service_->pid()) id_ = inst->id;
      return !id_.empty();
    })) << "vazez did not become ready";

    auto [events_ctx, cancel] = base::WithCancel(ctx_);
    cancel_events_ = cancel;
    reader_ = std::thread([this, events_ctx = events_ctx] {
      (void)client_.Events(events_ctx, [this](const api::Event& e) {
        {
          std::lock_guard lock(mu_);
          events_.push_back(e);
        }
        events_cv_.notify_all();
      });
    });
  }

  // The service's environment: the profile, the display, whatever a test adds in extra_env_ and
  // more.
  std::vector<std::string> Env(const std::vector<std::string>& more = {}) {
    std::vector<std::string> extra = {"DISPLAY=" + server_->display()};
    extra.insert(extra.end(), extra_env_.begin(), extra_env_.end());
    extra.insert(extra.end(), more.begin(), more.end());
    return vazeztest::ServiceEnv(home_, sock_, std::move(extra));
  }

  // Stops the service and starts it again with extra added to its environment.
  void RestartWith(std::vector<std::string> extra) {
    StopEvents();
    ASSERT_TRUE(client_.StopService(ctx_, id_));
    auto rc = service_->Wait();
    ASSERT_TRUE(rc && *rc == 0);
    extra_env_ = std::move(extra);
    StartService();
  }

  void StopEvents() {
    if (!reader_.joinable()) return;
    cancel_events_();
    reader_.join();
  }

  // The history IDs the event stream has announced so far.
  std::vector<std::string> Announced() {
    std::lock_guard lock(mu_);
    return AnnouncedLocked();
  }
  std::vector<std::string> AnnouncedLocked() {
    std::vector<std::string> ids;
    for (const api::Event& e : events_) {
      if (e.kind != "history") continue;
      std::string_view info = e.info;
      while (!info.empty()) {
        size_t comma = info.find(',');
        if (comma != 0) ids.emplace_back(info.substr(0, comma));
        info = comma == std::string_view::npos ? std::string_view() : info.substr(comma + 1);
      }
    }
    return ids;
  }

  void TearDown() override {
    StopEvents();
    if (service_) {
      (void)client_.StopService(ctx_, id_);
      auto rc = service_->Wait();
      EXPECT_TRUE(rc && *rc == 0) << (rc ? *rc : -1000);
    }
    for (auto& p : owners_) {
      (void)p->Kill();
      (void)p->Wait();
    }
    if (!home_.empty()) fs::remove_all(home_);
  }

  // xclip owning the clipboard with data as target (its text form when none), in the
  // foreground so that it is the owner's process; with loops, until it has answered that many
  // requests.
  platform::Process& CopyWithXclip(std::string_view data, std::string target = "", int loops = 0) {
    std::string file = home_ + "/" + base::UniqueName("in-");
    EXPECT_TRUE(base::AtomicReplace(file, data));
    platform::SpawnOptions o;
    o.argv = {xclip_, "-quiet", "-selection", "clipboard", "-i", file};
    if (loops > 0) {
      o.argv.push_back("-loops");
      o.argv.push_back(std::to_string(loops));
    }
    if (!target.empty()) {
      o.argv.push_back("-t");
      o.argv.push_back(std::move(target));
    }
    o.env = server_->ChildEnv();
    o.stderr_to_null = true;
    auto p = platform::Spawn(o);
    EXPECT_TRUE(p) << p.error().message();
    owners_.push_back(std::move(*p));
    return *owners_.back();
  }

  std::string PasteWithXclip() { return vazeztest::PasteWithXclip(xclip_, server_->ChildEnv()); }

  // The history item a "history" event announced that is not among known, once one arrives: the
  // service's own word that a copy was kept, however long taking it in took (a sanitized service
  // on two busy cores repairs and stores a 66 MiB text in about a minute). kCaptureBoundMs only
  // ends the wait for a copy that never comes.
  std::optional<api::HistoryItem> NextCapture(const std::vector<std::string>& known) {
    std::vector<std::string> looked_at = known;
    const auto bound =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCaptureBoundMs);
    for (;;) {
      std::vector<std::string> fresh;
      {
        std::unique_lock lock(mu_);
        if (!events_cv_.wait_until(lock, bound, [&] {
              fresh = AnnouncedLocked();
              std::erase_if(fresh, [&](const std::string& id) {
                return std::find(looked_at.begin(), looked_at.end(), id) != looked_at.end();
              });
              return !fresh.empty();
            })) {
          return std::nullopt;
        }
      }
      // An announced ID that is no longer in history (changed, then removed) is passed over.
      for (const std::string& id : fresh) {
        looked_at.push_back(id);
        if (auto item = client_.GetHistory(ctx_, id); item.ok()) return *item;
      }
    }
  }

  std::string xclip_;
  std::vector<std::string> extra_env_;
  std::unique_ptr<XvfbServer> server_;
  std::string home_;
  std::string sock_;
  std::string id_;
  base::Context ctx_ = base::Context::Background();
  api::Client client_{""};
  std::unique_ptr<platform::Process> service_;
  std::vector<std::unique_ptr<platform::Process>> owners_;
  std::function<void()> cancel_events_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable events_cv_;
  std::vector<api::Event> events_;  // guarded by mu_
};

TEST_F(VazezX11Test, CopiesArriveWithTheirApplicationAndAnItemWrittenBackIsPasted) {
  CopyWithXclip("first copy");
  std::optional<api::HistoryItem> first = NextCapture({});
  ASSERT_TRUE(first) << "the copy never reached history";
  ASSERT_TRUE(first->source_application);
  EXPECT_EQ(first->source_application->identifier, "xclip");
  EXPECT_EQ(first->source_application->platform, "linux");
  EXPECT_EQ(first->source_application->attribution, "clipboard_owner");
  ASSERT_FALSE(first->parts.empty());
  EXPECT_EQ(first->parts[0].mime, "text/plain");

  CopyWithXclip("second copy");
  std::optional<api::HistoryItem> second = NextCapture({first->id});
  ASSERT_TRUE(second) << "the second copy never reached history";
  EXPECT_NE(second->id, first->id);

  ASSERT_TRUE(client_.UseHistory(ctx_, first->id));
  EXPECT_TRUE(Eventually([&] { return PasteWithXclip() == "first copy"; }))
      << "pasted: " << PasteWithXclip();
  // Our own write is not captured again as a new item.
  auto page = client_.ListHistory(ctx_, "", "");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->items.size(), 2u);
}

TEST_F(VazezX11Test, ClipboardRoutesReadAndWriteTheDisplaysClipboard) {
  CopyWithXclip("copied elsewhere");
  EXPECT_TRUE(Eventually([&] {
    auto view = client_.Clipboard(ctx_);
    return view.ok() && view->text == "copied elsewhere";
  }));
  auto view = client_.Clipboard(ctx_);
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(view->formats, std::vector<std::string>{"text/plain"});
  EXPECT_FALSE(view->summary.empty());
  EXPECT_EQ(view->summary.find("copied elsewhere"), std::string::npos);

  ASSERT_TRUE(client_.SetClipboard(ctx_, std::string("set through the service"), {}));
  EXPECT_EQ(PasteWithXclip(), "set through the service");
  EXPECT_TRUE(Eventually([&] {
    auto v = client_.Clipboard(ctx_);
    return v.ok() && v->text == "set through the service";
  }));

  // Empty text is still text to write.
  ASSERT_TRUE(client_.SetClipboard(ctx_, std::string(), {}));
  EXPECT_EQ(PasteWithXclip(), "");

  struct Bad {
    std::optional<std::string> text;
    std::vector<std::string> files;
  };
  for (const Bad& bad : {Bad{std::nullopt, {}}, Bad{std::nullopt, {"relative/path"}},
                         Bad{std::nullopt, {home_ + "/missing-file"}}}) {
    base::Status st = client_.SetClipboard(ctx_, bad.text, bad.files);
    EXPECT_EQ(api::ReasonOf(st), "invalid_argument")
        << (bad.files.empty() ? std::string("nothing") : bad.files[0]);
  }
}

// The first part of item with that MIME type and its bytes, or -1.
int PartOf(const api::HistoryItem& item, std::string_view mime) {
  for (size_t i = 0; i < item.parts.size(); ++i) {
    if (item.parts[i].mime == mime) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(VazezX11Test, HtmlImagesAndFileListsArriveWithTheirPartsAndApplication) {
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
      "\0\0\0\rIDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99\x3d\x1d"
      "\0\0\0\0IEND\xae\x42\x60\x82",
      70);
  ASSERT_TRUE(base::AtomicReplace(home_ + "/report.txt", std::string_view("12345")));
  struct Case {
    std::string target;
    std::string data;
    std::string kind;
    std::string mime;     // of the part that holds the content
    std::string content;  // that part's bytes
  };
  const Case cases[] = {
      {"text/html", "<b>bold</b> words", "text", "text/html", "<b>bold</b> words"},
      {"image/png", png, "image", "image/png", png},
      {"text/uri-list", "file://" + home_ + "/report.txt\r\n", "files", "", "12345"},
  };
  std::vector<std::string> known;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    CopyWithXclip(c.data, c.target);
    std::optional<api::HistoryItem> item = NextCapture(known);
    ASSERT_TRUE(item) << "the copy never reached history";
    known.push_back(item->id);
    ASSERT_TRUE(item->source_application);
    EXPECT_EQ(item->source_application->identifier, "xclip");
    EXPECT_EQ(item->kind, c.kind);
    std::string parts;
    for (const api::HistoryPart& p : item->parts) parts += p.kind + ":" + p.mime + " ";
    int part = c.mime.empty() ? 0 : PartOf(*item, c.mime);
    ASSERT_GE(part, 0) << "parts: " << parts;
    ASSERT_LT(part, static_cast<int>(item->parts.size())) << "parts: " << parts;
    base::StringWriter w;
    ASSERT_TRUE(client_.CopyHistoryContent(ctx_, item->id, part, w)) << "parts: " << parts;
    EXPECT_EQ(w.str(), c.content) << "parts: " << parts;
  }
}

// A folder copied as a file list, in either list format, arrives as a reference to the folder,
// listed with its tree; a list the service cannot read is not lost without a word: the audit
// trail keeps it as a blocked capture.
TEST_F(VazezX11Test, CopiedFoldersArriveWithTheirTreesAndUnreadableListsAreAudited) {
  const std::string project = home_ + "/copied/my project";
  fs::create_directories(project + "/src");
  ASSERT_TRUE(base::AtomicReplace(project + "/src/main.c", std::string_view("int main;")));
  ASSERT_TRUE(base::AtomicReplace(project + "/README", std::string_view("read me")));
  ASSERT_TRUE(base::AtomicReplace(home_ + "/copied/notes.txt", std::string_view("notes")));
  const std::string folder_uri = "file://" + home_ + "/copied/my%20project";
  struct Case {
    std::string name;
    std::string target;
    std::string data;
    size_t parts;  // the folder's reference is the last
  };
  const Case cases[] = {
      {"uri list", "text/uri-list", folder_uri + "\r\n", 1},
      {"file manager list with a file", "x-special/gnome-copied-files",
       "copy\nfile://" + home_ + "/copied/notes.txt\n" + folder_uri, 2},
  };
  std::vector<std::string> known;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyWithXclip(c.data, c.target);
    std::optional<api::HistoryItem> item = NextCapture(known);
    ASSERT_TRUE(item) << "the copy never reached history";
    known.push_back(item->id);
    EXPECT_EQ(item->kind, "directory_reference");
    std::string parts;
    for (const api::HistoryPart& p : item->parts) parts += p.kind + ":" + p.mime + " ";
    ASSERT_EQ(item->parts.size(), c.parts) << parts;
    EXPECT_EQ(item->parts.back().mime, "application/vnd.zuvi.directory-reference") << parts;
    auto listing = client_.HistoryFolder(ctx_, item->id);
    ASSERT_TRUE(listing.ok()) << listing.error().message();
    std::vector<std::string> names;
    for (const api::FolderEntry& e : listing->entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"README", "src", "src/main.c"}));
  }

  // A device in the list: nothing is kept, and the trail says so.
  CopyWithXclip("file:///dev/null\r\n", "text/uri-list");
  std::optional<std::string> trace;
  ASSERT_TRUE(Eventually([&] {
    api::AuditQuery q;
    q.kind = "copy";
    auto page = client_.ListAuditTraces(ctx_, q);
    if (!page.ok()) return false;
    const base::json::Value* traces = page->Find("traces");
    if (traces == nullptr) return false;
    auto text = [](const base::json::Value& v, std::string_view key) {
      const base::json::Value* f = v.Find(key);
      return f != nullptr && f->kind() == base::json::Value::Kind::kString ? f->string_value()
                                                                           : std::string();
    };
    for (const base::json::Value& t : traces->items()) {
      if (text(t, "entry_type") == "capture_block" &&
          text(t, "primary_reason") == "source_changed") {
        trace = t.ToJson();
        return true;
      }
    }
    return false;
  })) << "no blocked capture in the audit trail";
  auto page = client_.ListHistory(ctx_, "", "");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->items.size(), known.size()) << *trace;
}

// A 60 MiB text copied by another application is kept byte for byte, and the service's peak
// resident size stays under 250 MiB. In a sanitized build the size says nothing: skipped there.
TEST_F(VazezX11Test, ALargeCopyIsKeptWithinTheServicesMemoryBound) {
  if (!vazeztest::ResidentSizesTellMemoryUse()) GTEST_SKIP() << "sanitized: sizes say nothing";
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const std::string text = vazeztest::WordsText(60 * kMiB);
  CopyWithXclip(text);
  std::optional<api::HistoryItem> item = NextCapture({});
  ASSERT_TRUE(item) << "the copy never reached history";
  const uint64_t peak = vazeztest::PeakResidentBytes(service_->pid());
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, 250 * kMiB) << peak / kMiB << " MiB";
  base::StringWriter w;
  ASSERT_TRUE(client_.CopyHistoryContent(ctx_, item->id, 0, w));
  EXPECT_TRUE(w.str() == text) << w.str().size() << " bytes back";
}

// Copies of 60 MiB made as fast as the service reads them (each owner answers the targets and
// the text, then exits, and the next copies at once) while it takes in one at a time: past the
// bytes in flight they wait on disk, the service's peak resident size stays under 400 MiB, and
// every copy is kept byte for byte. Skipped in a sanitized build, where the size says nothing.
TEST_F(VazezX11Test, ABurstOfLargeCopiesKeepsEveryCopyWithinTheServicesMemoryBound) {
  if (!vazeztest::ResidentSizesTellMemoryUse()) GTEST_SKIP() << "sanitized: sizes say nothing";
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr int kCopies = 4;
  std::string text = vazeztest::WordsText(60 * kMiB);
  std::vector<std::string> texts;
  for (int i = 0; i < kCopies; ++i) {
    text.replace(0, 9, "copy " + std::to_string(1000 + i));  // each its own
    texts.push_back(text);
    platform::Process& owner = CopyWithXclip(texts.back(), "", 1);
    auto rc = owner.Wait();
    ASSERT_TRUE(rc && *rc == 0) << "copy " << i << " was not read";
  }
  std::vector<std::string> known;
  std::vector<std::string> kept;
  for (int i = 0; i < kCopies; ++i) {
    std::optional<api::HistoryItem> item = NextCapture(known);
    ASSERT_TRUE(item) << "only " << i << " copies reached history";
    known.push_back(item->id);
    base::StringWriter w;
    ASSERT_TRUE(client_.CopyHistoryContent(ctx_, item->id, 0, w));
    kept.push_back(w.str());
  }
  const uint64_t peak = vazeztest::PeakResidentBytes(service_->pid());
  EXPECT_LT(peak, 400 * kMiB) << peak / kMiB << " MiB";
  std::sort(kept.begin(), kept.end());
  EXPECT_TRUE(kept == texts) << "the copies kept are not the copies made";
}

// A second service started on the profile while the first has copies waiting on disk (as a
// desktop that retries a held profile starts one) exits 75 and leaves them alone: only the
// service that holds the profile touches its spool.
TEST_F(VazezX11Test, ASecondStartLeavesTheRunningServicesWaitingCopiesAlone) {
  const std::string waiting = home_ + "/capture-spool/part-0123456789abcdef-0011223344556677";
  ASSERT_TRUE(base::AtomicReplace(waiting, std::string(4096, 'w')));
  auto second = vazeztest::SpawnVazez({}, Env({"ZUVI_DESKTOP_DAEMON_LOG=1"}));
  ASSERT_NE(second, nullptr);
  auto rc = second->Wait();
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 75);
  EXPECT_TRUE(fs::exists(waiting)) << "the second start removed a waiting copy of the first";
  const std::string log = base::ReadFile(home_ + "/desktop-daemon.log", 1 << 20).value_or("");
  EXPECT_EQ(log.find("were lost"), std::string::npos) << log;
  // The first one still takes copies in.
  CopyWithXclip("after the second start");
  EXPECT_TRUE(NextCapture({})) << "the running service no longer takes copies in";
}

// A text that another application gives within the size limit is kept whole when making it valid
// UTF-8 lengthens it past the limit (the limit holds for what the owner gave): here each invalid
// byte of a UTF8_STRING triples as U+FFFD. The log says the copy was kept.
TEST_F(VazezX11Test, ATextLengthenedPastTheLimitByMakingItValidIsKept) {
  ASSERT_NO_FATAL_FAILURE(RestartWith({"ZUVI_DESKTOP_DAEMON_LOG=1"}));
  constexpr size_t kMiB = size_t{1} << 20;
  const std::string given = "invalid " + std::string(22 * kMiB, '\xFF');
  std::string kept = "invalid ";
  kept.reserve(3 * given.size());
  for (size_t i = 8; i < given.size(); ++i) kept += "\xEF\xBF\xBD";
  ASSERT_GT(kept.size(), 64 * kMiB);
  CopyWithXclip(given, "UTF8_STRING");
  std::optional<api::HistoryItem> item = NextCapture({});
  ASSERT_TRUE(item) << "the copy never reached history";
  ASSERT_EQ(item->parts.size(), 1u);
  EXPECT_EQ(item->parts[0].size, static_cast<int64_t>(kept.size()));
  base::StringWriter w;
  ASSERT_TRUE(client_.CopyHistoryContent(ctx_, item->id, 0, w));
  EXPECT_TRUE(w.str() == kept) << w.str().size() << " bytes back";
  // Said once the copy was taken in, which its item in history may show first.
  std::string log;
  EXPECT_TRUE(Eventually([&] {
    log = base::ReadFile(home_ + "/desktop-daemon.log", 1 << 20).value_or("");
    return log.find("repair=\"each invalid sequence replaced by U+FFFD\" outcome=kept") !=
           std::string::npos;
  })) << log;
  EXPECT_EQ(log.find("over the size limit"), std::string::npos) << log;
}

// A service killed with -9 in the middle of a burst of copies: after a restart every capture its
// event stream announced is in history. A busy service takes in fewer copies of a fast burst (it
// reads the clipboard as it finds it), so the burst goes on until eight were announced, and a few
// copies more reach the killed service.
TEST_F(VazezX11Test, KilledDuringABurstOfCopiesKeepsEveryAnnouncedCapture) {
  constexpr int kMaxCopies = 400;
  constexpr int kCopiesAfterKill = 8;
  bool killed = false;
  for (int i = 0, after = 0; i < kMaxCopies && after < kCopiesAfterKill; ++i) {
    CopyWithXclip("burst copy " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a fast typist's pace
    if (killed) {
      ++after;
    } else if (Announced().size() >= 8) {
      ASSERT_TRUE(service_->Kill());
      killed = true;
    }
  }
  ASSERT_TRUE(killed) << "only " << Announced().size() << " captures were announced";
  (void)service_->Wait();
  StopEvents();
  const std::vector<std::string> announced = Announced();
  ASSERT_GE(announced.size(), 8u);

  StartService();
  for (const std::string& id : announced) {
    auto item = client_.GetHistory(ctx_, id);
    EXPECT_TRUE(item.ok()) << id << ": " << item.error().message();
  }
}

}  // namespace
}  // namespace zuvi
