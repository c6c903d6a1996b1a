// Two services on one machine, each with its own profile and socket and its own peer-to-peer
// plugin, pair by code through the local API and sync what is copied on either side; unpairing
// stops the flow, and a restarted service reconnects by itself. Images and files go through the
// peer session, and files over the cross-network limit sent to a device go over LAN direct (the
// services' test build lets LAN direct use 127.0.0.1).
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/two_services_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "internal/clip/clip.h"
#include "internal/landirect/test_util.h"
#include "internal/localapi/localapi.h"

namespace zuvi {
namespace {

using twoservices::CopyUntilArrives;
using twoservices::HistoryEvents;
using twoservices::PairAndConnect;
using twoservices::Side;
using vazeztest::Eventually;

std::string Sha256Hex(std::string_view bytes) {
  const auto d =
      clip::ImageDigest({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "");
  return base::EncodeHex(d);
}

// Deterministic bytes that do not compress, from the LAN-direct tests.
using landirect::testutil::Content;

// A 12x12 RGB picture.
constexpr std::string_view kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x0c\x00\x00\x00"
    "\x0c"
    "\x08\x02\x00\x00\x00\xd9\x17\xcb\xb0\x00\x00\x01\x13\x49\x44\x41\x54\x78\xda\x0d\xcd\x11\xb7"
    "\x06"
    "\x41\x08\x00\xd0\xf8\x71\xbc\x1c\x2f\xc7\xcb\xf1\x70\x3c\x1c\x0f\xc7\xc3\xf1\x72\xbc\x1c\x7f"
    "\xdc"
    "\x8f\x79\xe3\xf7\x9c\x0b\x00\x80\xf0\x47\x80\x0c\x97\x00\x29\xdc\x06\xec\xf0\x04\x48\xc2\x28"
    "\xd0"
    "\x86\x79\xc8\x1f\x22\x12\x5e\x8c\x24\x78\x2b\xb2\xe1\xe3\x28\x81\x23\x51\x0b\x67\xa3\x01\xd0"
    "\x21"
    "\x17\x11\x31\xdd\x42\xac\xf4\x18\x89\xd3\x08\xd2\xa4\x59\x64\x4d\x0b\x80\x2f\xe4\x43\x6e\x66"
    "\x16"
    "\x7e\x94\xc5\x78\x38\x6b\xf0\x4c\xb6\xe2\xd5\x27\x07\x21\x94\x9b\xe4\x90\x47\x44\x54\x86\x89"
    "\xba"
    "\xcc\x10\x4b\x59\x25\xde\xb2\x01\xf4\x46\x65\xd2\x87\xf5\x90\xa1\xaa\xa6\xd3\xd5\x42\x57\xaa"
    "\x97"
    "\xee\xd6\x00\x30\x46\x7b\xc8\x84\x6d\x88\x1d\x32\xcd\xcc\x6d\x85\x79\xda\x2e\x8b\xb6\x17\xc0"
    "\x1f"
    "\x74\x21\x1f\xec\x2a\x3e\xd5\x0f\x59\xee\x1e\xbe\xd3\xa3\xfc\x6d\x4f\x80\x10\x8c\x41\xa1\x1c"
    "\x53"
    "\xc2\x34\x96\xc5\x21\x3b\x22\x32\xde\x8a\xec\xf8\x00\x72\x60\x2a\xe5\xe4\x34\xc9\xa5\xe9\x96"
    "\xdb"
    "\xf3\x90\x37\x33\x2b\xbf\xce\x02\x28\xc5\x9a\x54\xc6\xb5\xa4\x5c\x6b\x5b\x85\xd7\x1b\x75\xc8"
    "\x57"
    "\x55\x5d\x3f\x80\x9e\xd8\x46\xbd\xb8\x5d\x7a\x6b\x87\xf5\xeb\x9d\xd1\x5f\xf6\x21\xbf\xee\xfe"
    "\x07"
    "\x96\x4b\xb9\xa1\xbb\x6e\xae\x47\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    332);

// An image and a file under the cross-network limit go through the peer session; a file over it,
// sent to the device, goes over LAN direct into the receiver's landing folder. The receiver holds
// every one byte for byte.
TEST(TwoServices, ImagesAndFilesArriveWholeOverTheSessionAndLanDirect) {
  engine::testing::FakeRendezvous rv(base::RealClock());
  const std::string sync = "[sync]\ncross_network_file_max_bytes = 1048576\n";
  Side a("alpha", rv.url(), sync, "vazez-loopback-lan");
  Side b("beta", rv.url(), sync, "vazez-loopback-lan");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  const std::string a_id = a.DeviceID();
  const std::string b_id = b.DeviceID();
  ASSERT_FALSE(a_id.empty());
  HistoryEvents b_events(b.client());
  PairAndConnect(a, b, a_id, b_events);
  if (HasFatalFailure()) return;

  // The image, through the session.
  clip::Snapshot image;
  clip::Part png;
  png.format = "image/png";
  png.data.assign(kPng.begin(), kPng.end());
  image.parts.push_back(png);
  const std::string image_id = a.Send(image, "img-1", {b_id});
  ASSERT_FALSE(image_id.empty());
  std::optional<std::string> got_image;
  ASSERT_TRUE(b_events.WaitFor([&](const std::string& id) {
    got_image = b.ContentOf(id, a_id, "representation", static_cast<int64_t>(kPng.size()));
    return got_image.has_value();
  })) << "the image did not reach beta";
  EXPECT_EQ(Sha256Hex(*got_image), Sha256Hex(kPng));

  // Files: one under the limit through the session, one over it over LAN direct.
  struct Case {
    std::string name;
    size_t size;
    bool lan_direct;
  };
  const Case cases[] = {{"notes.bin", 300 << 10, false}, {"video.bin", 5 << 20, true}};
  int attempt = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Content(c.size, static_cast<unsigned>(c.size));
    const std::string path = a.home() + "/" + c.name;
    ASSERT_TRUE(base::AtomicReplace(path, data));
    clip::Snapshot files;
    files.files.push_back({c.name, path, static_cast<int64_t>(c.size), false});
    // The LAN-direct session may be named a moment after the peer session is up: a send that
    // finds none fails and is made again.
    std::optional<api::HistoryTargetSync> target;
    ASSERT_TRUE(Eventually([&] {
      const std::string id = a.Send(files, "file-" + std::to_string(++attempt), {b_id});
      if (id.empty()) return false;
      if (!Eventually([&] { return (target = a.SettledTarget(id)).has_value(); })) return false;
      return target->state == "sent";
    })) << "last target state "
        << (target ? target->state + " " + target->error_code : "none");
    EXPECT_EQ(target->transport_route == "lan_direct", c.lan_direct) << target->transport_route;
    std::optional<std::string> got;
    ASSERT_TRUE(b_events.WaitFor([&](const std::string& id) {
      got = b.ContentOf(id, a_id, "file", static_cast<int64_t>(c.size));
      return got.has_value();
    })) << "the file did not reach beta";
    EXPECT_EQ(got->size(), data.size());
    EXPECT_EQ(Sha256Hex(*got), Sha256Hex(data));
  }
  // The LAN-direct file stays in beta's landing folder, private to the profile.
  auto landed = base::ReadFile(b.home() + "/lan-received/video.bin", 16 << 20);
  ASSERT_TRUE(landed);
  EXPECT_EQ(Sha256Hex(*landed), Sha256Hex(Content(5 << 20, 5 << 20)));
  auto info = base::Stat(b.home() + "/lan-received");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode & 0777, 0700u);
}

TEST(TwoServices, PairedByCodeTheyShareCopiesUntilUnpaired) {
  base::Context ctx = base::Context::Background();
  engine::testing::FakeRendezvous rv(base::RealClock());
  Side a("alpha", rv.url());
  Side b("beta", rv.url());
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  const std::string a_id = a.DeviceID();
  const std::string b_id = b.DeviceID();
  ASSERT_FALSE(a_id.empty());
  ASSERT_NE(a_id, b_id);
  auto a_events = std::make_unique<HistoryEvents>(a.client());
  auto b_events = std::make_unique<HistoryEvents>(b.client());

  // Both ways, once the sessions are up: each arrival is announced on the receiver's stream.
  PairAndConnect(a, b, a_id, *b_events);
  if (HasFatalFailure()) return;
  b.Copy("from beta", "b-1");
  EXPECT_TRUE(a_events->WaitFor([&](const std::string& id) {
    return a.ContentOf(id, b_id, "representation", 9) == "from beta";
  }));

  // A restarted side reconnects by itself.
  b_events.reset();
  b.Stop();
  ASSERT_TRUE(b.Start());
  b_events = std::make_unique<HistoryEvents>(b.client());
  EXPECT_TRUE(CopyUntilArrives(a, b, *b_events, a_id, "after restart"))
      << "beta did not reconnect after its restart";

  // Alpha renames beta at the revision it holds; the same revision is stale afterwards.
  auto status = a.client().Status(ctx);
  ASSERT_TRUE(status.ok()) << status.error().message();
  const auto peer = std::find_if(status->peers.begin(), status->peers.end(),
                                 [&](const api::PeerStatus& p) { return p.id == b_id; });
  ASSERT_NE(peer, status->peers.end());
  auto renamed = a.client().RenamePeer(ctx, b_id, peer->revision, "beta at work");
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(renamed->name, "beta at work");
  EXPECT_NE(renamed->revision, peer->revision);
  EXPECT_FALSE(a.client().RenamePeer(ctx, b_id, peer->revision, "stale").ok());
  status = a.client().Status(ctx);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(std::any_of(
      status->peers.begin(), status->peers.end(),
      [&](const api::PeerStatus& p) { return p.id == b_id && p.name == "beta at work"; }));

  // Once unpaired, nothing more passes: beta's history keeps only what came before.
  ASSERT_TRUE(a.client().Unpair(ctx, b_id));
  const size_t before = b.TextsFrom(a_id).size();
  const std::string id = a.Copy("after unpairing", "u-1");
  ASSERT_FALSE(id.empty());
  // The item's own sync record says it had nowhere to go.
  ASSERT_TRUE(Eventually([&] {
    auto item = a.client().GetHistory(ctx, id);
    return item.ok() && item->sync_targets.empty() && item->sync_state != "pending" &&
           item->sync_state != "sending";
  }));
  EXPECT_EQ(b.TextsFrom(a_id).size(), before);
}

}  // namespace
}  // namespace zuvi
