// A folder copied on one service's X display (Xvfb, xclip) and sent automatically to a paired
// service on 127.0.0.1: the time from the copy to the folder item's history event on the
// receiver, then the time to read every file part back through the receiver's local API and
// check it against the manifest and the copied bytes.
//
//   zuvi_folder_sync_bench [--files=1000] [--kib=49]   (about 50 MB by default)
//
// The services are the test build vazez-loopback-lan, taken with zuvi-p2p from the benchmark's
// own directory; the profiles are made in /tmp and removed afterwards. Prints the figures; exits
// 1 when the folder did not arrive whole.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/service/cmd/vazez/two_services_folder_test_util.h"
#include "app/service/cmd/vazez/two_services_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi {
namespace {

using twoservices::HistoryEvents;
using twoservices::Side;

double SecondsSince(int64_t start_ms) {
  return static_cast<double>(base::RealClock().Now() - start_ms) / 1000.0;
}

int Run(int files, size_t bytes) {
  const std::string xclip = platform::x11::testing::FindProgram("xclip");
  std::string why;
  std::unique_ptr<platform::x11::testing::XvfbServer> display =
      xclip.empty() ? nullptr : platform::x11::testing::XvfbServer::Start(why);
  if (!display) {
    fmt::print(stderr, "no X display: {}\n", xclip.empty() ? "xclip is not installed" : why);
    return 1;
  }
  engine::testing::FakeRendezvous rv(base::RealClock());
  const std::string sync = "[sync.directories]\nautomatic = true\n";
  Side a("alpha", rv.url(), sync, "vazez-loopback-lan");
  Side b("beta", rv.url(), sync, "vazez-loopback-lan");
  a.AddEnv("DISPLAY=" + display->display());
  if (!a.Start() || !b.Start()) {
    fmt::print(stderr, "the services did not start\n");
    return 1;
  }
  const std::string a_id = a.DeviceID();
  HistoryEvents b_events(b.client());
  twoservices::PairAndConnect(a, b, a_id, b_events);
  if (::testing::Test::HasFailure()) {
    fmt::print(stderr, "pairing failed\n");
    return 1;
  }
  const std::string root = a.home() + "/copied/tree";
  const auto made = twoservices::MakeTree(root, files, bytes);
  if (!made) {
    fmt::print(stderr, "cannot make the folder: {}\n", made.error().message());
    return 1;
  }
  fmt::print("paired; copying {} files of {} bytes ({:.1f} MB)\n", files, bytes,
             static_cast<double>(files) * static_cast<double>(bytes) / 1e6);

  const base::Context ctx = base::Context::Background();
  const int64_t copied_ms = base::RealClock().Now();
  auto owner = twoservices::CopyFolder(xclip, display->ChildEnv(), root);
  if (!owner) {
    fmt::print(stderr, "xclip: {}\n", owner.error().message());
    return 1;
  }
  std::optional<api::HistoryItem> got;
  const auto arrived = b_events.WaitFor(
      [&](const std::string& id) {
        auto item = b.client().GetHistory(ctx, id);
        if (!item.ok() || item->kind != "directory" || item->device_id != a_id) return false;
        got = *item;
        return true;
      },
      1'800'000);
  (void)(*owner)->Kill();
  (void)(*owner)->Wait();
  if (!arrived) {
    fmt::print(stderr, "the folder did not reach beta\n");
    return 1;
  }
  fmt::print("copy to history event on the receiver: {:.2f} s\n", SecondsSince(copied_ms));

  const int64_t read_ms = base::RealClock().Now();
  auto read = twoservices::ReadReceivedFolder(ctx, b, *got);
  if (!read) {
    fmt::print(stderr, "the folder did not arrive whole: {}\n", read.error().message());
    return 1;
  }
  const double read_s = SecondsSince(read_ms);
  size_t same = 0;
  for (const auto& [path, data] : *made) {
    auto it = read->digests.find(path);
    if (it != read->digests.end() && it->second == twoservices::Sha256Hex(data)) ++same;
  }
  if (same != made->size() || read->digests.size() != made->size()) {
    fmt::print(stderr, "{} of {} files arrived as copied\n", same, made->size());
    return 1;
  }
  fmt::print("every file part read back and checked: {:.2f} s ({:.1f} ms a part)\n", read_s,
             1000.0 * read_s / static_cast<double>(std::max<size_t>(1, made->size())));
  return 0;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) {
  int files = 1000;
  size_t kib = 49;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--files=")) files = std::max(1, std::atoi(argv[i] + 8));
    if (arg.starts_with("--kib=")) kib = static_cast<size_t>(std::max(1, std::atoi(argv[i] + 6)));
  }
  // The services and their plugin are beside the benchmark.
  const std::string dir = std::filesystem::path(argv[0]).parent_path().string();
  ::setenv("ZUVI_BIN_DIR", dir.empty() ? "." : dir.c_str(), 0);
  return zuvi::Run(files, kib << 10);
}
