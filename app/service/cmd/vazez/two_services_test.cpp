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
#include <string_view>
#include <utility>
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
using twoservices::kJpeg;
using twoservices::kPng;
using twoservices::PairAndConnect;
using twoservices::Sha256Hex;
using twoservices::Side;
using vazeztest::Eventually;

// Deterministic bytes that do not compress, from the LAN-direct tests.
using landirect::testutil::Content;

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

  // Pictures, through the session: a PNG, and a JPEG, an original image, which the plugin says
  // beta's build takes.
  const std::pair<std::string_view, std::string_view> pictures[] = {{"image/png", kPng},
                                                                    {"image/jpeg", kJpeg}};
  for (const auto& [mime, bytes] : pictures) {
    SCOPED_TRACE(mime);
    const std::string image_id = a.Send(twoservices::PictureSnapshot(mime, bytes),
                                        "img-" + std::string(mime.substr(6)), {b_id});
    ASSERT_FALSE(image_id.empty());
    std::optional<api::HistoryTargetSync> target;
    ASSERT_TRUE(Eventually([&] { return (target = a.SettledTarget(image_id)).has_value(); }));
    EXPECT_EQ(target->state, "sent") << target->error_code;
    std::optional<std::string> got_image;
    ASSERT_TRUE(b_events.WaitFor([&](const std::string& id) {
      got_image = b.ContentOf(id, a_id, "representation", static_cast<int64_t>(bytes.size()));
      return got_image.has_value();
    })) << "the picture did not reach beta";
    EXPECT_EQ(Sha256Hex(*got_image), Sha256Hex(bytes));
  }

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
  // Over the session each side told the other what it is: a Linux computer.
  for (auto [side, peer_id] : {std::pair{&a, b_id}, std::pair{&b, a_id}}) {
    std::string kind, os;
    EXPECT_TRUE(Eventually([&, side = side, peer_id = peer_id] {
      auto st = side->client().Status(ctx);
      if (!st.ok()) return false;
      for (const api::PeerStatus& p : st->peers) {
        if (p.id != peer_id || !p.device_info) continue;
        const base::json::Value* k = p.device_info->Find("kind");
        const base::json::Value* o = p.device_info->Find("os");
        kind = k != nullptr ? k->string_value() : "";
        os = o != nullptr ? o->string_value() : "";
      }
      return !kind.empty();
    })) << "no device information of " << peer_id;
    EXPECT_EQ(kind, "computer");
    EXPECT_EQ(os, "linux");
  }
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
