// A folder copied on one service's X display reaches the paired service whole: its tree as the
// manifest describes it, and every file byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/two_services_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "internal/directory/directory.h"
#include "internal/landirect/test_util.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi {
namespace {

namespace fs = std::filesystem;
using platform::x11::testing::FindProgram;
using platform::x11::testing::XvfbServer;
using twoservices::HistoryEvents;
using twoservices::PairAndConnect;
using twoservices::Sha256Hex;
using twoservices::Side;

// A folder of files spread over nested subfolders, each file of deterministic bytes that do not
// compress; what it holds, by path beneath the folder.
std::map<std::string, std::string> MakeTree(const std::string& root, int files, size_t bytes) {
  std::map<std::string, std::string> made;
  for (int i = 0; i < files; ++i) {
    const std::string rel = "part-" + std::to_string(i % 7) + "/group-" + std::to_string(i % 3) +
                            "/file-" + std::to_string(i) + ".bin";
    std::string data = landirect::testutil::Content(bytes, static_cast<unsigned>(i + 1));
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    EXPECT_TRUE(base::AtomicReplace(root + "/" + rel, data));
    made[rel] = std::move(data);
  }
  return made;
}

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
    const std::string list = path + ".list";
    ASSERT_TRUE(base::AtomicReplace(list, "file://" + path + "\r\n"));
    platform::SpawnOptions o;
    o.argv = {xclip_, "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", list};
    o.env = display_->ChildEnv();
    o.stderr_to_null = true;
    auto p = platform::Spawn(o);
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
    const std::map<std::string, std::string> made = MakeTree(root, files, bytes);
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
    ASSERT_EQ(got->parts.size(), made.size() + 1);
    ASSERT_EQ(got->parts[0].mime, "application/vnd.zuvi.directory+json");

    // The manifest names the tree as it is on alpha, with the digest of every file.
    base::StringWriter json;
    ASSERT_TRUE(b.client().CopyHistoryContent(ctx, got->id, 0, json));
    std::vector<int64_t> sizes;
    for (size_t i = 1; i < got->parts.size(); ++i) sizes.push_back(got->parts[i].size);
    auto manifest = directory::Decode(json.str(), sizes);
    ASSERT_TRUE(manifest) << manifest.error().message();
    ASSERT_EQ(manifest->roots.size(), 1u);
    EXPECT_EQ(manifest->roots[0].name, "tree");
    EXPECT_TRUE(manifest->roots[0].directory);
    std::map<std::string, std::string> digests;  // of the files, by path
    for (const directory::Entry& e : manifest->entries) {
      if (e.directory) continue;
      EXPECT_EQ(digests.count(e.path), 0u) << e.path;
      digests[e.path] = e.sha256;
      // Every file part beta holds is the file the manifest names.
      ASSERT_GE(e.file, 0);
      ASSERT_LT(static_cast<size_t>(e.file) + 1, got->parts.size());
      base::StringWriter w;
      ASSERT_TRUE(b.client().CopyHistoryContent(ctx, got->id, static_cast<int>(e.file) + 1, w))
          << e.path;
      EXPECT_EQ(Sha256Hex(w.str()), e.sha256) << e.path;
    }
    ASSERT_EQ(digests.size(), made.size());
    for (const auto& [path, data] : made) {
      auto it = digests.find(path);
      ASSERT_NE(it, digests.end()) << path << " is not in the manifest";
      EXPECT_EQ(it->second, Sha256Hex(data)) << path;
    }
  }

  std::string xclip_;
  std::unique_ptr<XvfbServer> display_;
  std::vector<std::unique_ptr<platform::Process>> owners_;
};

TEST_F(TwoServicesFolderTest, ACopiedFolderArrivesWhole) { CopiedFolderArrivesWhole(40, 24 << 10); }

// 1,000 files and 50 MB: too slow for the suite under the sanitizers; run by hand with
// --gtest_also_run_disabled_tests.
TEST_F(TwoServicesFolderTest, DISABLED_AThousandFilesOfFiftyMegabytesArriveWhole) {
  CopiedFolderArrivesWhole(1000, 50 * 1000 * 1000 / 1000);
}

}  // namespace
}  // namespace zuvi
