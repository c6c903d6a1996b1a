// A folder copied on one service's X display reaches the paired service whole: its tree as the
// manifest describes it, and every file byte for byte; copied back there, its own display's
// clipboard offers the folder, holding that tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

  // Starts alpha and beta, each on a display of its own, with sync appended to their
  // configurations, and pairs them.
  void StartPaired(const std::string& sync) {
    rv_ = std::make_unique<engine::testing::FakeRendezvous>(base::RealClock());
    a_ = std::make_unique<Side>("alpha", rv_->url(), sync, "vazez-loopback-lan");
    b_ = std::make_unique<Side>("beta", rv_->url(), sync, "vazez-loopback-lan");
    a_->AddEnv("DISPLAY=" + display_->display());
    b_->AddEnv("DISPLAY=" + receiver_display_->display());
    ASSERT_TRUE(a_->Start());
    ASSERT_TRUE(b_->Start());
    a_id_ = a_->DeviceID();
    b_id_ = b_->DeviceID();
    ASSERT_FALSE(a_id_.empty());
    ASSERT_FALSE(b_id_.empty());
    b_events_ = std::make_unique<HistoryEvents>(b_->client());
    PairAndConnect(*a_, *b_, a_id_, *b_events_);
  }

  // The first item beta announces of kind that came from alpha.
  std::optional<api::HistoryItem> ReceivedOfKind(const std::string& kind) {
    std::optional<api::HistoryItem> got;
    b_events_->WaitFor(
        [&](const std::string& id) {
          auto item = b_->client().GetHistory(ctx_, id);
          if (!item.ok() || item->kind != kind || item->device_id != a_id_) return false;
          got = *item;
          return true;
        },
        600'000);
    return got;
  }

  // Copies beta's item id back on beta's display: its clipboard offers one folder named "tree"
  // (in beta's folder where when given), holding the tree made byte for byte and nothing else,
  // and beta does not take its own write in.
  void CopiedBackWhole(const std::string& id, const std::map<std::string, std::string>& made,
                       const std::string& where = "") {
    auto listed = b_->client().ListHistory(ctx_, "", "");
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    const size_t before = listed->items.size();
    auto restored = b_->client().RestoreHistory(ctx_, id, "copy-back");
    ASSERT_TRUE(restored.ok()) << restored.status.error().message() << " "
                               << api::ReasonOf(restored.status);
    const std::string list =
        vazeztest::PasteWithXclip(xclip_, receiver_display_->ChildEnv(), "text/uri-list");
    ASSERT_TRUE(list.starts_with("file://") && list.ends_with("\r\n")) << list;
    const std::string folder = list.substr(7, list.size() - 9);
    ASSERT_EQ(folder.find('\n'), std::string::npos) << "more than one entry: " << list;
    EXPECT_EQ(std::filesystem::path(folder).filename(), "tree");
    if (!where.empty()) EXPECT_EQ(folder, *base::Canonical(where) + "/tree");
    size_t files_there = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      ++files_there;
      const std::string rel = std::filesystem::relative(e.path(), folder).string();
      auto it = made.find(rel);
      ASSERT_NE(it, made.end()) << rel << " was not copied";
      auto data = base::ReadFile(e.path().string(), it->second.size() + 1);
      ASSERT_TRUE(data) << data.error().message();
      EXPECT_EQ(Sha256Hex(*data), Sha256Hex(it->second)) << rel;
    }
    EXPECT_EQ(files_there, made.size());

    // Once a later copy on beta is kept, that copy is the one new item.
    const std::string marker = b_->home() + "/marker.txt";
    ASSERT_TRUE(base::AtomicReplace(marker, "after the copy back"));
    platform::SpawnOptions o;
    o.argv = {xclip_, "-quiet", "-selection", "clipboard", "-i", marker};
    o.env = receiver_display_->ChildEnv();
    o.stderr_to_null = true;
    auto owner = platform::Spawn(o);
    ASSERT_TRUE(owner) << owner.error().message();
    owners_.push_back(std::move(*owner));
    ASSERT_TRUE(b_events_->WaitFor([&](const std::string& item) {
      base::StringWriter w;
      return b_->client().CopyHistoryContent(ctx_, item, 0, w) && w.str() == "after the copy back";
    })) << "the later copy was not kept";
    listed = b_->client().ListHistory(ctx_, "", "");
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_EQ(listed->items.size(), before + 1) << "beta's own write was taken in";
  }

  // Copies a folder of files on alpha's display, checks what beta holds of it, and copies it back
  // on beta's display.
  void CopiedFolderArrivesWhole(int files, size_t bytes) {
    StartPaired("[sync.directories]\nautomatic = true\n");
    if (HasFatalFailure()) return;
    const std::string root = a_->home() + "/copied/tree";
    const auto made = twoservices::MakeTree(root, files, bytes);
    ASSERT_TRUE(made) << made.error().message();
    CopyFolder(root);

    std::optional<api::HistoryItem> got = ReceivedOfKind("directory");
    ASSERT_TRUE(got) << "the folder did not reach beta";
    ASSERT_EQ(got->parts.size(), made->size() + 1);

    // The manifest names the tree as it is on alpha, and every file part beta holds is the file
    // the manifest names, with its digest.
    auto read = twoservices::ReadReceivedFolder(ctx_, *b_, *got);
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
    CopiedBackWhole(got->id, *made);
  }

  std::string xclip_;
  std::unique_ptr<XvfbServer> display_;
  std::unique_ptr<XvfbServer> receiver_display_;
  std::vector<std::unique_ptr<platform::Process>> owners_;
  const base::Context ctx_ = base::Context::Background();
  std::unique_ptr<engine::testing::FakeRendezvous> rv_;
  std::unique_ptr<Side> a_;
  std::unique_ptr<Side> b_;
  std::unique_ptr<HistoryEvents> b_events_;
  std::string a_id_;
  std::string b_id_;
};

// The larger folder of 1,000 files and 50 MB is timed by zuvi_folder_sync_bench.
TEST_F(TwoServicesFolderTest, ACopiedFolderArrivesWholeAndIsCopiedBackAsItsTree) {
  CopiedFolderArrivesWhole(40, 24 << 10);
}

// A copied folder over the cross-network limit, sent to the device, goes over LAN direct into
// the receiver's landing folder; copied back there, it is that folder.
TEST_F(TwoServicesFolderTest, AFolderSentOverLanDirectIsCopiedBackFromWhereItLanded) {
  StartPaired("[sync]\ncross_network_file_max_bytes = 1048576\n");
  if (HasFatalFailure()) return;
  HistoryEvents a_events(a_->client());
  const std::string root = a_->home() + "/copied/tree";
  const auto made = twoservices::MakeTree(root, 8, 256 << 10);
  ASSERT_TRUE(made) << made.error().message();
  CopyFolder(root);
  std::string copied;
  ASSERT_TRUE(a_events.WaitFor([&](const std::string& id) {
    auto item = a_->client().GetHistory(ctx_, id);
    if (!item.ok() || item->kind != "directory_reference") return false;
    copied = id;
    return true;
  })) << "alpha did not keep the copied folder";

  // The LAN-direct session may be named a moment after the peer session is up: a send that
  // finds none fails and is made again.
  int attempt = 0;
  std::optional<api::HistoryTargetSync> target;
  ASSERT_TRUE(twoservices::Eventually([&] {
    api::SubmitInput in;
    in.request_id = "send-folder-" + std::to_string(++attempt);
    in.history_id = copied;
    in.device_ids = std::vector<std::string>{b_id_};
    if (!a_->client().Submit(ctx_, in).ok()) return false;
    if (!twoservices::Eventually(
            [&] { return (target = a_->SettledTarget(copied)).has_value(); })) {
      return false;
    }
    return target->state == "sent";
  })) << "last target state "
      << (target ? target->state + " " + target->error_code : "none");
  EXPECT_EQ(target->transport_route, "lan_direct");

  std::optional<api::HistoryItem> got = ReceivedOfKind("directory_reference");
  ASSERT_TRUE(got) << "the folder did not reach beta";
  CopiedBackWhole(got->id, *made, b_->home() + "/lan-received");
}

}  // namespace
}  // namespace zuvi
