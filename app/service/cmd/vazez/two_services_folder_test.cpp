// A folder copied on one service's X display reaches the paired service whole: its tree as the
// manifest describes it, and every file byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/two_services_folder_test_util.h"
#include "app/service/cmd/vazez/two_services_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "engine/pairing/rendezvous_test_server.h"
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

  // Copies a folder of files on alpha's display and checks what beta holds of it.
  void CopiedFolderArrivesWhole(int files, size_t bytes) {
    engine::testing::FakeRendezvous rv(base::RealClock());
    const std::string sync = "[sync.directories]\nautomatic = true\n";
    Side a("alpha", rv.url(), sync, "vazez-loopback-lan");
    Side b("beta", rv.url(), sync, "vazez-loopback-lan");
    a.AddEnv("DISPLAY=" + display_->display());  // beta reaches no clipboard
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
  }

  std::string xclip_;
  std::unique_ptr<XvfbServer> display_;
  std::vector<std::unique_ptr<platform::Process>> owners_;
};

// The larger folder of 1,000 files and 50 MB is timed by zuvi_folder_sync_bench.
TEST_F(TwoServicesFolderTest, ACopiedFolderArrivesWhole) { CopiedFolderArrivesWhole(40, 24 << 10); }

}  // namespace
}  // namespace zuvi
