// A folder copied on one service's X display reaches the paired service whole: its tree as the
// manifest describes it, and every file byte for byte; copied back there, its own display's
// clipboard offers the folder, holding that tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/two_services_folder_test_util.h"
#include "app/service/cmd/vazez/two_services_test_util.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "internal/localapi/errors.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi {
namespace {

using platform::x11::testing::FindProgram;
using platform::x11::testing::XvfbServer;
using twoservices::HistoryEvents;
using twoservices::PairAndConnect;
using twoservices::Sha256Hex;
using twoservices::Side;

class TwoServicesFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xclip_ = FindProgram("xclip");
    if (xclip_.empty()) GTEST_SKIP() << "xclip is not installed";
    std::string why;
    display_ = XvfbServer::Start(why);
    if (!display_) GTEST_SKIP() << why;
    receiver_display_ = XvfbServer::Start(why);
    if (!receiver_display_) GTEST_SKIP() << why;
  }
  void TearDown() override {
    for (auto& p : owners_) {
      (void)p->Kill();
      (void)p->Wait();
    }
  }

  // xclip on the display owning the clipboard with the folder's file list.
  void CopyFolder(const std::string& path) {
    auto p = twoservices::CopyFolder(xclip_, display_->ChildEnv(), path);
    ASSERT_TRUE(p) << p.error().message();
    owners_.push_back(std::move(*p));
  }

  // Copies a folder of files on alpha's display, checks what beta holds of it, and copies it back
  // on beta's display.
  void CopiedFolderArrivesWhole(int files, size_t bytes) {
    engine::testing::FakeRendezvous rv(base::RealClock());
    const std::string sync = "[sync.directories]\nautomatic = true\n";
    Side a("alpha", rv.url(), sync, "vazez-loopback-lan");
    Side b("beta", rv.url(), sync, "vazez-loopback-lan");
    a.AddEnv("DISPLAY=" + display_->display());
    b.AddEnv("DISPLAY=" + receiver_display_->display());
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const std::string a_id = a.DeviceID();
    ASSERT_FALSE(a_id.empty());
    HistoryEvents b_events(b.client());
    PairAndConnect(a, b, a_id, b_events);
    if (HasFatalFailure()) return;

    const std::string root = a.home() + "/copied/tree";
    const auto made = twoservices::MakeTree(root, files, bytes);
    ASSERT_TRUE(made) << made.error().message();
    CopyFolder(root);

    const base::Context ctx = base::Context::Background();
    std::optional<api::HistoryItem> got;
    ASSERT_TRUE(b_events.WaitFor(
        [&](const std::string& id) {
          auto item = b.client().GetHistory(ctx, id);
          if (!item.ok() || item->kind != "directory" || item->device_id != a_id) return false;
          got = *item;
          return true;
        },
        600'000))
        << "the folder did not reach beta";
    ASSERT_EQ(got->parts.size(), made->size() + 1);

    // The manifest names the tree as it is on alpha, and every file part beta holds is the file
    // the manifest names, with its digest.
    auto read = twoservices::ReadReceivedFolder(ctx, b, *got);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->manifest.roots.size(), 1u);
    EXPECT_EQ(read->manifest.roots[0].name, "tree");
    EXPECT_TRUE(read->manifest.roots[0].directory);
    ASSERT_EQ(read->digests.size(), made->size());
    for (const auto& [path, data] : *made) {
      auto it = read->digests.find(path);
      ASSERT_NE(it, read->digests.end()) << path << " is not in the manifest";
      EXPECT_EQ(it->second, Sha256Hex(data)) << path;
    }

    // Copied back on beta: its clipboard offers one folder, named as the copied one, holding the
    // tree byte for byte and nothing else.
    auto listed = b.client().ListHistory(ctx, "", "");
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    const size_t before = listed->items.size();
    auto restored = b.client().RestoreHistory(ctx, got->id, "copy-back");
    ASSERT_TRUE(restored.ok()) << restored.status.error().message() << " "
                               << api::ReasonOf(restored.status);
    const std::string list =
        vazeztest::PasteWithXclip(xclip_, receiver_display_->ChildEnv(), "text/uri-list");
    ASSERT_TRUE(list.starts_with("file://") && list.ends_with("\r\n")) << list;
    const std::string folder = list.substr(7, list.size() - 9);
    ASSERT_EQ(folder.find('\n'), std::string::npos) << "more than one entry: " << list;
    EXPECT_EQ(std::filesystem::path(folder).filename(), "tree");
    size_t files_there = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      ++files_there;
      const std::string rel = std::filesystem::relative(e.path(), folder).string();
      auto it = made->find(rel);
      ASSERT_NE(it, made->end()) << rel << " was not copied";
      auto data = base::ReadFile(e.path().string(), bytes + 1);
      ASSERT_TRUE(data) << data.error().message();
      EXPECT_EQ(Sha256Hex(*data), Sha256Hex(it->second)) << rel;
    }
    EXPECT_EQ(files_there, made->size());

    // Beta took its own write for what it is: once a later copy there is kept, that copy is the
    // one new item.
    const std::string marker = b.home() + "/marker.txt";
    ASSERT_TRUE(base::AtomicReplace(marker, "after the copy back"));
    platform::SpawnOptions o;
    o.argv = {xclip_, "-quiet", "-selection", "clipboard", "-i", marker};
    o.env = receiver_display_->ChildEnv();
    o.stderr_to_null = true;
    auto owner = platform::Spawn(o);
    ASSERT_TRUE(owner) << owner.error().message();
    owners_.push_back(std::move(*owner));
    ASSERT_TRUE(b_events.WaitFor([&](const std::string& id) {
      base::StringWriter w;
      return b.client().CopyHistoryContent(ctx, id, 0, w) && w.str() == "after the copy back";
    })) << "the later copy was not kept";
    listed = b.client().ListHistory(ctx, "", "");
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_EQ(listed->items.size(), before + 1) << "beta's own write was taken in";
  }

  std::string xclip_;
  std::unique_ptr<XvfbServer> display_;
  std::unique_ptr<XvfbServer> receiver_display_;
  std::vector<std::unique_ptr<platform::Process>> owners_;
};

// The larger folder of 1,000 files and 50 MB is timed by zuvi_folder_sync_bench.
TEST_F(TwoServicesFolderTest, ACopiedFolderArrivesWholeAndIsCopiedBackAsItsTree) {
  CopiedFolderArrivesWhole(40, 24 << 10);
}

}  // namespace
}  // namespace zuvi
