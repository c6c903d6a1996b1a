#include "internal/syncdiag/syncdiag.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zuvi::syncdiag {
namespace {

struct Case {
  std::string name;
  std::function<void(Record&)> change;
  bool valid;
};

Record Base(std::string kind) {
  Record r;
  r.epoch = 1;
  r.kind = std::move(kind);
  return r;
}

TEST(SyncdiagTest, ValidByKind) {
  const std::vector<Case> cases = {
      {"pending", [](Record& r) { r.kind = "pending"; }, true},
      {"exposure", [](Record& r) { r.kind = "exposure"; }, true},
      {"epoch zero", [](Record& r) { r.kind = "upgrade", r.epoch = 0; }, false},
      {"negative duration", [](Record& r) { r.kind = "upgrade", r.duration_nanos = -1; }, false},
      {"negative bytes", [](Record& r) { r.kind = "pending", r.bytes = -1; }, false},
      {"negative declared", [](Record& r) { r.kind = "pending", r.declared = -1; }, false},
      {"unknown kind", [](Record& r) { r.kind = "probe"; }, false},
      {"empty kind", [](Record& r) { r.kind = ""; }, false},
      {"path",
       [](Record& r) { r.kind = "path", r.direction = "incoming", r.path = "unknown"; }, true},
      {"path without direction", [](Record& r) { r.kind = "path", r.path = "direct"; }, false},
      {"session expected", [](Record& r) { r.kind = "session", r.reason = "local_stop",
                                           r.expected = true; }, true},
      {"session expected reason not marked",
       [](Record& r) { r.kind = "session", r.reason = "local_stop"; }, false},
      {"session unexpected reason marked",
       [](Record& r) { r.kind = "session", r.reason = "timeout", r.expected = true; }, false},
      {"session timeout", [](Record& r) { r.kind = "session", r.reason = "timeout"; }, true},
      {"session empty reason", [](Record& r) { r.kind = "session"; }, false},
      {"recovery abandoned", [](Record& r) { r.kind = "recovery", r.result = "abandoned"; }, true},
      {"recovery succeeded", [](Record& r) { r.kind = "recovery", r.result = "succeeded"; },
       false},
      {"transfer",
       [](Record& r) {
         r.kind = "transfer", r.direction = "outgoing", r.result = "failed", r.path = "derp";
       },
       true},
      {"transfer superseded",
       [](Record& r) {
         r.kind = "transfer", r.direction = "outgoing", r.result = "superseded", r.path = "derp";
       },
       false},
      {"connection network start",
       [](Record& r) {
         r.kind = "connection", r.phase = "network_start", r.direction = "none",
         r.result = "succeeded", r.reason = "unknown";
       },
       true},
      {"connection dial incoming",
       [](Record& r) {
         r.kind = "connection", r.phase = "dial", r.direction = "incoming",
         r.result = "succeeded", r.reason = "unknown";
       },
       false},
      {"connection dial pending",
       [](Record& r) {
         r.kind = "connection", r.phase = "dial", r.direction = "outgoing", r.result = "pending",
         r.reason = "unknown";
       },
       false},
      {"connection handshake pending",
       [](Record& r) {
         r.kind = "connection", r.phase = "identity_handshake", r.direction = "incoming",
         r.result = "pending", r.reason = "timeout";
       },
       true},
      {"connection empty reason",
       [](Record& r) {
         r.kind = "connection", r.phase = "dial", r.direction = "outgoing", r.result = "failed";
       },
       false},
      {"transition", [](Record& r) { r.kind = "transition", r.from = "direct", r.to = "derp"; },
       true},
      {"transition to itself",
       [](Record& r) { r.kind = "transition", r.from = "direct", r.to = "direct"; }, false},
      {"transition from unknown",
       [](Record& r) { r.kind = "transition", r.from = "unknown", r.to = "derp"; }, false},
      {"transfer size",
       [](Record& r) {
         r.kind = "transfer_size", r.direction = "incoming", r.content_kind = "files";
       },
       true},
      {"transfer size without kind",
       [](Record& r) { r.kind = "transfer_size", r.direction = "incoming"; }, false},
  };
  for (const Case& c : cases) {
    Record r = Base("");
    c.change(r);
    EXPECT_EQ(Valid(r), c.valid) << c.name;
  }
}

Record TransferLog() {
  Record r = Base("transfer");
  r.direction = "outgoing";
  r.content_kind = "text";
  r.path = "direct";
  r.result = "succeeded";
  return r;
}

TEST(SyncdiagTest, ValidTransferLog) {
  const std::vector<Case> cases = {
      {"plain, empty reason", [](Record&) {}, true},
      {"reason", [](Record& r) { r.reason = "io_failure"; }, true},
      {"unknown reason", [](Record& r) { r.reason = "disk"; }, false},
      {"receipt stage", [](Record& r) { r.receipt_stage = "remote_received"; }, true},
      {"unknown receipt stage", [](Record& r) { r.receipt_stage = "relay_stored"; }, false},
      {"receipt stage on incoming",
       [](Record& r) { r.direction = "incoming", r.receipt_stage = "local_written"; }, false},
      {"negative ack wait", [](Record& r) { r.ack_wait_nanos = -1; }, false},
      {"negative slot wait", [](Record& r) { r.write_slot_wait_nanos = -1; }, false},
      {"negative body time", [](Record& r) { r.body_duration_nanos = -1; }, false},
      {"no content kind", [](Record& r) { r.content_kind.clear(); }, false},
      {"no path", [](Record& r) { r.path.clear(); }, false},
      {"direction none", [](Record& r) { r.direction = "none"; }, false},
  };
  for (const Case& c : cases) {
    Record r = TransferLog();
    c.change(r);
    EXPECT_EQ(r.ValidTransferLog(), c.valid) << c.name;
  }
}

Record ConnectionLog() {
  Record r = Base("connection");
  r.phase = "dial";
  r.direction = "outgoing";
  r.result = "started";
  r.reason = "unknown";
  return r;
}

TEST(SyncdiagTest, ValidConnectionLog) {
  const std::vector<Case> cases = {
      {"plain", [](Record&) {}, true},
      {"empty reason", [](Record& r) { r.reason.clear(); }, false},
      {"negative duration", [](Record& r) { r.duration_nanos = -5; }, false},
      {"direction none", [](Record& r) { r.direction = "none"; }, true},
      {"no direction", [](Record& r) { r.direction.clear(); }, false},
      {"path on manual check",
       [](Record& r) { r.phase = "manual_check", r.result = "succeeded", r.path = "derp"; }, true},
      {"path on a failed manual check",
       [](Record& r) { r.phase = "manual_check", r.result = "failed", r.path = "derp"; }, false},
      {"path on dial", [](Record& r) { r.result = "succeeded", r.path = "derp"; }, false},
      {"unknown path on manual check",
       [](Record& r) { r.phase = "manual_check", r.result = "succeeded", r.path = "lan"; }, false},
      {"ping send outgoing", [](Record& r) { r.phase = "probe_ping_send"; }, true},
      {"ping send incoming",
       [](Record& r) { r.phase = "probe_ping_send", r.direction = "incoming"; }, false},
      {"pong wait incoming",
       [](Record& r) { r.phase = "probe_pong_wait", r.direction = "incoming"; }, true},
      {"pong receive outgoing", [](Record& r) { r.phase = "probe_pong_receive"; }, false},
      {"unknown phase", [](Record& r) { r.phase = "resolve"; }, false},
      {"superseded", [](Record& r) { r.result = "superseded"; }, true},
      {"unknown result", [](Record& r) { r.result = "done"; }, false},
  };
  for (const Case& c : cases) {
    Record r = ConnectionLog();
    c.change(r);
    EXPECT_EQ(r.ValidConnectionLog(), c.valid) << c.name;
  }
}

TEST(SyncdiagTest, SizeClassBoundsAreInclusive) {
  const std::vector<std::pair<int64_t, std::string_view>> cases = {
      {0, "empty"},          {1, "le_64k"},         {65536, "le_64k"},
      {65537, "le_1m"},      {1048576, "le_1m"},    {1048577, "le_16m"},
      {16777216, "le_16m"},  {16777217, "gt_16m"},
  };
  for (const auto& [declared, want] : cases) EXPECT_EQ(SizeClass(declared), want) << declared;
}

}  // namespace
}  // namespace zuvi::syncdiag
