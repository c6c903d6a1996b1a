// Two profiles end to end, following what pairing and a received item leave behind: the
// fingerprint both sheets show before either approves, an image's transfer in the
// transfer centres of both windows, and the received item's trace in beta's audit page with the
// jump to its history item, its export, the retention and the clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/windows/main/two_profiles_window_test_util.h"
#include "app/desktop/vadorir/toast.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "gui/tray_picture.h"
#include "platform/dbus_test_util.h"

namespace zuvi::desktopui::mainwindow {
namespace {

using twoprofiles::RemoteTraceID;
using twoprofiles::ScopedSessionBus;
using twoprofiles::TwoProfilesTest;
using twoprofiles::Window;

bool IsFingerprintGroup(const std::string& name) {
  static const std::regex group("[0-9A-F]{4}");
  return std::regex_match(name, group);
}

// The four-digit groups of the full fingerprint in w's open sheet, in their order.
std::vector<std::string> FingerprintGroups(Window& w) {
  std::vector<std::string> groups;
  for (std::string& name : w.DialogNames(gui::Role::kButton)) {
    if (IsFingerprintGroup(name)) groups.push_back(std::move(name));
  }
  return groups;
}

// Ticks off every group of the full fingerprint in w's open sheet, one click each (two groups
// may hold the same digits).
void TickAllGroups(Window& w) {
  gui::AccessibleTree tree = w.host().Accessibility();
  std::vector<gui::Rect> at;
  for (uint32_t i = 0; i < tree.nodes.size(); ++i) {
    const gui::AccessibleNode& n = tree.nodes[i];
    if (n.role != gui::Role::kButton || !twoprofiles::InDialog(tree, i)) continue;
    if (!IsFingerprintGroup(n.name)) continue;
    if (std::optional<gui::Rect> r = w.host().ui().BoundsOf(n.id)) at.push_back(*r);
  }
  for (const gui::Rect& r : at) {
    w.ClickAt(r);
    w.Frame();
  }
}

// The accessible label of the pairing cat in w's open sheet, which names its traits; empty
// while none shows.
std::string CatLabel(Window& w) {
  for (std::string& name : w.DialogNames(gui::Role::kImage)) {
    if (name.starts_with("配对小猫：")) return name;
  }
  return "";
}

// A PNG of noise from a seed: it hardly compresses, so its size stays near 3 bytes a pixel.
std::vector<uint8_t> NoisePng(int side, uint32_t seed) {
  gui::RgbaPicture picture{.width = side, .height = side};
  picture.rgba.resize(static_cast<size_t>(side) * side * 4);
  uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (size_t i = 0; i < picture.rgba.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    picture.rgba[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(x);
  }
  base::Result<std::vector<uint8_t>> png = gui::EncodePngRgba(picture);
  return png ? *png : std::vector<uint8_t>{};
}

int64_t RetentionDays(twoservices::Side& side) {
  auto reply = side.client().ListAuditTraces(base::Context::Background(), {});
  if (!reply.ok()) return -1;
  const base::json::Value* a = reply->Find("availability");
  const base::json::Value* d = a ? a->Find("retention_days") : nullptr;
  if (d == nullptr) return -1;
  base::Result<int64_t> days = d->ToInt64();
  return days ? *days : -1;
}

// The names of the rows of the trace list of w's audit page, in their order.
std::vector<std::string> TraceRows(Window& w) {
  std::vector<std::string> rows;
  for (const gui::AccessibleNode& n : w.host().Accessibility().nodes) {
    if (n.role == gui::Role::kOption) rows.push_back(n.name);
  }
  return rows;
}

// Whether the trace list of w's audit page has exactly one row, and that row is selected.
bool OnlyRowSelected(Window& w) {
  int rows = 0;
  bool selected = false;
  for (const gui::AccessibleNode& n : w.host().Accessibility().nodes) {
    if (n.role != gui::Role::kOption) continue;
    ++rows;
    selected = n.Is(gui::kStateSelected);
  }
  return rows == 1 && selected;
}

// Once beta has entered alpha's invitation, each sheet turns to the other's request, and before
// either approves, the pixel cats carry the same traits and the full-fingerprint tabs show the
// same eight groups. Alpha ticks all eight off and accepts; beta's sheet still shows the same
// groups when beta accepts in turn. Pairing by code first; then, after each side has removed the
// other from its devices page, the same by ticket.
TEST_F(TwoProfilesTest, BothSheetsShowTheSameFingerprintBeforeApproval) {
  OpenWindows();
  if (HasFatalFailure()) return;
  Window& a = *a_;
  Window& b = *b_;
  a.main().Open("devices");
  b.main().Open("devices");

  std::vector<std::string> first_groups;
  for (bool by_ticket : {false, true}) {
    SCOPED_TRACE(by_ticket ? "by ticket" : "by code");
    const std::string how = by_ticket ? "ticket" : "code";
    if (by_ticket) {
      // Unpaired from both windows: each removes the other through its confirmation, beta
      // first. (A side that still trusts the other asks it to pair again at once; removed first,
      // beta's request would wait on alpha as one known before alpha's sheet opens, which the
      // sheet leaves to the devices page.)
      for (auto [w, peer, side, id] : {std::tuple{&b, "alpha", &two_.b(), two_.a_id()},
                                       std::tuple{&a, "beta", &two_.a(), two_.b_id()}}) {
        ASSERT_TRUE(Press(*w, gui::Role::kButton, peer));
        ASSERT_TRUE(Press(*w, gui::Role::kButton, "移除设备"));
        ASSERT_TRUE(Press(*w, gui::Role::kButton, "移除设备")) << "the dialog's button";
        ASSERT_TRUE(Until([&] { return !twoservices::PeerOf(*side, id); }))
            << w->host().Accessibility().Dump();
      }
    }
    ASSERT_TRUE(Invite(a, b, by_ticket));

    // Both sheets show the cat first.
    ASSERT_TRUE(Until([&] { return a.Control(gui::Role::kButton, "接受").has_value(); }))
        << "alpha:\n"
        << a.host().Accessibility().Dump() << "beta:\n"
        << b.host().Accessibility().Dump();
    ASSERT_TRUE(Until([&] { return !CatLabel(a).empty() && !CatLabel(b).empty(); }))
        << "alpha:\n"
        << a.host().Accessibility().Dump() << "beta:\n"
        << b.host().Accessibility().Dump();
    EXPECT_EQ(CatLabel(a), CatLabel(b)) << "the same cat on both screens";
    b.Shot("fingerprint-wait-cat-" + how);

    ASSERT_TRUE(Press(a, gui::Role::kButton, "完整指纹"));
    ASSERT_TRUE(Press(b, gui::Role::kButton, "完整指纹"));
    ASSERT_TRUE(Until([&] { return FingerprintGroups(a).size() == 8; }))
        << a.host().Accessibility().Dump();
    ASSERT_TRUE(Until([&] { return FingerprintGroups(b).size() == 8; }))
        << b.host().Accessibility().Dump();
    const std::vector<std::string> groups = FingerprintGroups(a);
    EXPECT_EQ(FingerprintGroups(b), groups);
    if (by_ticket) {
      EXPECT_EQ(groups, first_groups) << "the same two devices: the same fingerprint";
    } else {
      first_groups = groups;
    }
    EXPECT_TRUE(a.Shows("已核对 0/8 组"));
    TickAllGroups(a);
    EXPECT_TRUE(Shown(a, "已核对 8/8 组")) << a.host().Accessibility().Dump();
    a.Shot("fingerprint-approval-full-" + how);

    // Alpha accepts; beta's approval of alpha shows the same fingerprint.
    ASSERT_TRUE(Press(a, gui::Role::kButton, "接受"));
    ASSERT_TRUE(Until([&] { return b.Control(gui::Role::kButton, "接受").has_value(); }))
        << b.host().Accessibility().Dump();
    ASSERT_TRUE(Press(b, gui::Role::kButton, "完整指纹"));
    ASSERT_TRUE(Until([&] { return FingerprintGroups(b).size() == 8; }))
        << b.host().Accessibility().Dump();
    EXPECT_EQ(FingerprintGroups(b), groups) << "beta's approval of alpha";
    ASSERT_TRUE(Press(b, gui::Role::kButton, "接受"));
    ASSERT_TRUE(Until([&] { return two_.Trusted(); })) << "both hold the other as trusted";

    // The sheets close and each window lists the other among its devices.
    for (Window* w : {&a, &b}) {
      if (w->Control(gui::Role::kButton, "关闭")) {
        EXPECT_TRUE(Press(*w, gui::Role::kButton, "关闭"));
      }
    }
    ASSERT_TRUE(Until([&] {
      return a.Control(gui::Role::kButton, "beta") && b.Control(gui::Role::kButton, "alpha");
    })) << "alpha:\n"
        << a.host().Accessibility().Dump() << "beta:\n"
        << b.host().Accessibility().Dump();
  }
}

// The number of nodes w shows whose whole text is text.
int CountShown(Window& w, std::string_view text) {
  int n = 0;
  const gui::Tree& t = w.host().LastTree();
  for (const gui::Node& node : t.nodes()) n += t.Text(node) == text ? 1 : 0;
  return n;
}

// Whether w shows a transfer part of the way: its byte counts, "1.5 MiB / 8.0 MiB", the first
// short of the second.
bool ShowsBytesInFlight(Window& w) {
  static const std::regex in_flight(R"(([0-9.]+) ((?:[KMG]i)?B) / ([0-9.]+) ([KMG]iB))");
  const gui::Tree& t = w.host().LastTree();
  std::smatch m;
  for (const gui::Node& node : t.nodes()) {
    const std::string text(t.Text(node));
    if (!std::regex_match(text, m, in_flight)) continue;
    if (m[1] != m[3] || m[2] != m[4]) return true;
  }
  return false;
}

// Whether w's transfer centre is open: its trigger shows selected.
bool CentreOpen(Window& w) {
  const gui::AccessibleTree tree = w.host().Accessibility();
  const gui::AccessibleNode* trigger = tree.FindNamed(gui::Role::kButton, "传输任务");
  return trigger != nullptr && trigger->Is(gui::kStateSelected);
}

// An image copied on alpha (xclip on alpha's display) travels to beta: beta's transfer centre
// shows it as a receive from alpha, first part of the way with its byte counts, then received
// with its size and saved to history; alpha's shows its send delivered and confirmed by beta.
// Beta's history holds the picture byte for byte. Over loopback a transfer may pass between two
// reloads of the operations, so an image is copied again (at most five in all: on a loaded machine
// three in a row were seen to pass unseen) until beta has shown one in flight.
TEST_F(TwoProfilesTest, AnImageCopiedOnOneSideShowsInBothTransferCentres) {
  if (std::string why = NoClipboard(); !why.empty()) GTEST_SKIP() << why;
  two_.Pair();
  if (HasFatalFailure()) return;
  OpenWindows();
  if (HasFatalFailure()) return;
  Window& a = *a_;
  Window& b = *b_;
  const char* shots = std::getenv("ZUVI_SCREENSHOT_DIR");

  bool a_open = false, b_open = false, in_flight = false, shot = false;
  int b_frames_open = 0;
  std::vector<uint8_t> png;
  for (int attempt = 1; attempt <= 5 && !in_flight; ++attempt) {
    SCOPED_TRACE("image " + std::to_string(attempt));
    png = NoisePng(1800, static_cast<uint32_t>(attempt));
    ASSERT_GT(png.size(), 8u << 20) << "large enough to be tracked on both sides at once";

    // Copied on alpha's display: alpha's service captures it and sends it wherever its paths
    // take it.
    ASSERT_TRUE(CopyOnAlpha(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                            "image/png"));
    // How alpha's service holds its newest image's delivery, for a failure's message.
    auto delivery = [&] {
      auto page = two_.a().client().ListHistory(base::Context::Background(), "", "");
      if (!page.ok()) return page.error().message();
      for (const api::HistoryItem& item : page->items) {
        if (item.kind != "image") continue;
        std::string out = "kind " + item.kind + ", sync " + item.sync_state;
        for (const api::HistoryTargetSync& t : item.sync_targets) {
          out += "; " + t.target_id + " " + t.state + " " + t.receipt_stage + " " + t.error_code;
        }
        return out;
      }
      return std::string("alpha's history holds no image");
    };

    // Each centre opens as soon as its window tracks a transfer, so the popover holds the list
    // open (finished transfers hide on their own only while it is closed). A centre counts as
    // open once its trigger shows it so: a click that came while the rail was still changing is
    // made again. Each image adds one received row on beta and one delivered row on alpha.
    ASSERT_TRUE(Until([&] {
      for (auto [w, open] : {std::pair{&a, &a_open}, std::pair{&b, &b_open}}) {
        if (*open) continue;
        if (CentreOpen(*w)) {
          *open = true;
        } else if (std::optional<gui::Rect> r = w->Control(gui::Role::kButton, "传输任务")) {
          w->ClickAt(*r);
          w->Frame();
          *open = CentreOpen(*w);
        }
      }
      b_frames_open += b_open ? 1 : 0;
      if (b_open && ShowsBytesInFlight(b)) {
        in_flight = true;
        EXPECT_TRUE(b.Shows("来自 alpha 的图片"));
        // The picture once the popover's entrance has ended (300 ms of the window's clock).
        if (shots && !shot && b_frames_open > 6) {
          shot = true;
          EXPECT_TRUE(
              b.host().SavePng(std::string(shots) + "/two-profiles-transfer-receiving.png"));
        }
      }
      return a_open && b_open && CountShown(b, "已接收") >= attempt &&
             CountShown(a, "已送达") >= attempt;
    })) << delivery()
        << " (centres open: alpha " << a_open << ", beta " << b_open << ")"
        << "\nalpha:\n"
        << a.host().Accessibility().Dump() << "beta:\n"
        << b.host().Accessibility().Dump();

    std::optional<twoservices::HistoryEvents::Seen> arrived =
        two_.b_events().WaitFor([&](const std::string& id) {
          std::optional<std::string> got = two_.b().ContentOf(id, two_.a_id(), "representation",
                                                              static_cast<int64_t>(png.size()));
          return got && *got == std::string(png.begin(), png.end());
        });
    EXPECT_TRUE(arrived) << "beta's history holds the picture";
  }
  EXPECT_TRUE(in_flight) << "beta showed a receive in flight with its byte counts";

  EXPECT_TRUE(b.Shows("来自 alpha 的图片")) << b.host().Accessibility().Dump();
  EXPECT_TRUE(b.Shows(HumanBytes(static_cast<int64_t>(png.size())) + " · 已保存到历史"))
      << b.host().Accessibility().Dump();
  EXPECT_TRUE(Until([&] { return b.Shows("全部传输已完成"); })) << b.host().Accessibility().Dump();
  EXPECT_TRUE(Shown(a, "对端已接收")) << "alpha's row of beta: beta confirmed the receipt";
  b.Shot("transfer-received-light");
  b.SetDark(true);
  b.Shot("transfer-received-dark");
  a.Shot("transfer-sent-light");
}

// The trace of an item beta received: its commit stage jumps to the item in beta's history and
// the audit page keeps it; the export of that trace alone (the desktop portal answering) writes
// the service's export of it; the retention chosen from the menu is saved; the clear removes the
// trace, keeps the item and leaves the clear receipt alone and selected.
TEST_F(TwoProfilesTest, TheAuditPageFollowsAReceivedItem) {
  platform::testing::TestSessionBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  platform::testing::StandInFileChooser chooser(bus.address());
  ScopedSessionBus session_bus(bus.address());

  two_.Pair();
  if (HasFatalFailure()) return;
  const std::string text = "received for the audit page";
  two_.a().Copy(text, "two-profiles-audit-follow");
  std::optional<twoservices::HistoryEvents::Seen> got =
      two_.b_events().WaitFor([&](const std::string& id) {
        return two_.b().ContentOf(id, two_.a_id(), "representation",
                                  static_cast<int64_t>(text.size())) == text;
      });
  ASSERT_TRUE(got) << "the copy did not reach beta";
  const std::string received = got->id;
  std::string trace_id;
  ASSERT_TRUE(vazeztest::Eventually(
      [&] { return !(trace_id = RemoteTraceID(two_.b(), received)).empty(); }));

  // Beta's own copies beside the received one.
  for (const char* own : {"beta's own first", "beta's own second"}) {
    ASSERT_FALSE(two_.b().Copy(own, std::string("two-profiles-audit-") + own).empty());
  }

  OpenWindows();
  if (HasFatalFailure()) return;
  Window& b = *b_;
  const std::string row = "收到远端文本 · " + std::to_string(text.size()) + " B";
  ASSERT_TRUE(Press(b, gui::Role::kButton, "审计日志"));
  // Each copy's trace and the received one show with the six stages of a clip's life.
  ASSERT_TRUE(Until([&] { return TraceRows(b).size() >= 3; })) << b.host().Accessibility().Dump();
  for (const std::string& name : TraceRows(b)) {
    if (!name.starts_with("本机文本") && !name.starts_with("收到远端文本")) continue;  // system
    SCOPED_TRACE(name);
    ASSERT_TRUE(Press(b, gui::Role::kOption, name));
    EXPECT_TRUE(Until([&] {
      for (const char* stage : {"捕获", "处理", "落库", "同步", "使用", "终结"}) {
        if (!b.Control(gui::Role::kButton, stage)) return false;
      }
      return true;
    })) << b.host().Accessibility().Dump();
  }
  ASSERT_TRUE(Press(b, gui::Role::kOption, row));
  ASSERT_TRUE(Until([&] { return b.host().Bounds("inspector-header").has_value(); }));

  // The jump opens the received item in beta's history; the audit page still holds its trace.
  ASSERT_TRUE(Until([&] {
    return b.Control(gui::Role::kButton, "跳转到历史条目 #", true).has_value();
  })) << "the commit stage offers the received item";
  std::optional<gui::Rect> jump = b.ScrollIntoView(gui::Role::kButton, "跳转到历史条目 #", true);
  ASSERT_TRUE(jump) << b.host().Accessibility().Dump();
  b.ClickAt(*jump);
  ASSERT_TRUE(Until([&] { return b.host().Bounds("v3-layout-stage").has_value(); }))
      << "the history workspace is shown";
  EXPECT_TRUE(Shown(b, text)) << b.host().Accessibility().Dump();
  ASSERT_TRUE(Press(b, gui::Role::kButton, "审计日志"));
  ASSERT_TRUE(Until([&] { return b.host().Bounds("inspector-header").has_value(); }))
      << "back on the audit page, the same trace";
  EXPECT_TRUE(Shown(b, "① Receive · 远端接收"));

  // Export of the selected trace: the chosen file gets the service's export of that trace alone.
  const std::string dest = two_.b().home() + "/received-trace.jsonl";
  chooser.Script(platform::testing::StandInFileChooser::Mode::kAnswer, {"file://" + dest});
  ASSERT_TRUE(Press(b, gui::Role::kButton, "管理审计日志"));
  ASSERT_TRUE(Press(b, gui::Role::kMenuItem, "导出审计日志…"));
  ASSERT_TRUE(Press(b, gui::Role::kComboBox, "导出范围"));
  ASSERT_TRUE(Press(b, gui::Role::kOption, "当前追踪"));
  ASSERT_TRUE(Press(b, gui::Role::kButton, "选择保存位置…"));
  ASSERT_TRUE(Shown(b, "已导出审计日志")) << b.host().Accessibility().Dump();
  EXPECT_EQ(chooser.WaitCall(1).title, "导出审计日志");
  base::StringWriter want;
  api::AuditQuery only;
  only.trace_id = trace_id;
  ASSERT_TRUE(two_.b().client().ExportAudit(base::Context::Background(), "jsonl", &want, only));
  base::Result<std::string> written = base::ReadFile(dest, 1 << 24);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, want.str());
  ASSERT_FALSE(written->empty());
  EXPECT_EQ(written->find('\n'), written->size() - 1) << "one trace";
  EXPECT_NE(written->find(trace_id), std::string::npos);

  // Export of the current filter (the default scope, every trace of the last seven days here):
  // the service's export of the same traces.
  b.PassScreenTime(vadorir::kToastDefaultMs);
  ASSERT_TRUE(Until([&] { return !b.Shows("已导出审计日志"); })) << "the first export's toast goes";
  const std::string all = two_.b().home() + "/filtered.jsonl";
  chooser.Script(platform::testing::StandInFileChooser::Mode::kAnswer, {"file://" + all});
  ASSERT_TRUE(Press(b, gui::Role::kButton, "管理审计日志"));
  ASSERT_TRUE(Press(b, gui::Role::kMenuItem, "导出审计日志…"));
  ASSERT_TRUE(Press(b, gui::Role::kButton, "选择保存位置…"));
  ASSERT_TRUE(Until([&] { return std::filesystem::exists(all); }));
  base::StringWriter every;
  ASSERT_TRUE(two_.b().client().ExportAudit(base::Context::Background(), "jsonl", &every, {}));
  written = base::ReadFile(all, 1 << 24);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, every.str());
  EXPECT_NE(written->find(trace_id), std::string::npos);

  // Retention from the menu.
  const int64_t before = RetentionDays(two_.b());
  const std::string days = before == 30 ? "90" : "30";
  ASSERT_TRUE(Press(b, gui::Role::kButton, "管理审计日志"));
  ASSERT_TRUE(Press(b, gui::Role::kMenuItem, "审计日志保留期…"));
  ASSERT_TRUE(Press(b, gui::Role::kComboBox, "审计日志保留期"));
  ASSERT_TRUE(Press(b, gui::Role::kOption, days + " 天"));
  ASSERT_TRUE(Press(b, gui::Role::kButton, "保存"));
  ASSERT_TRUE(Until([&] { return RetentionDays(two_.b()) == std::stoll(days); }));
  ASSERT_TRUE(Until([&] { return !b.Shows("超过保留期的审计记录会被删除。"); }))
      << "the dialog closes once saved";

  // Clear from the menu: the received trace is gone, the received item stays, and the receipt
  // is the page's only row, selected.
  ASSERT_TRUE(Press(b, gui::Role::kButton, "管理审计日志"));
  ASSERT_TRUE(Press(b, gui::Role::kMenuItem, "清空审计日志…"));
  ASSERT_TRUE(Press(b, gui::Role::kButton, "清空"));
  ASSERT_TRUE(Shown(b, "已清空审计日志"));
  ASSERT_TRUE(Until([&] { return OnlyRowSelected(b); })) << b.host().Accessibility().Dump();
  EXPECT_FALSE(two_.b().client().GetAuditTrace(base::Context::Background(), trace_id).ok())
      << "the received trace is cleared";
  EXPECT_TRUE(RemoteTraceID(two_.b(), received).empty());
  EXPECT_TRUE(two_.b().client().GetHistory(base::Context::Background(), received).ok())
      << "the clear keeps the received item";
  EXPECT_FALSE(b.Shows(row));
  b.Shot("audit-cleared");
}

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
