// How a received clip reached this device, drawn from the receive transfer record of its
// "receive.admitted" step: a header with the route pill, the delivery chip and the totals, the
// chunks credited to each path (one block per chunk, two weighted segments beyond the row's
// capacity, or a single stream bar without chunking) with a byte ratio bar, and one card per
// path. Nothing is kept between frames.
//
// Thread safety: UI thread (the texts are translated through the view); the pure helpers use
// only their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

namespace zuvi::desktopui::audit {

// Per-path chunks and bytes of a transfer; all zero without one.
struct ReceiveTotals {
  int64_t p2p_chunks = 0, relay_chunks = 0;
  int64_t p2p_bytes = 0, relay_bytes = 0;
  bool chunked = false;  // either path carries a chunk count (0 included)

  int64_t Bytes() const { return p2p_bytes + relay_bytes; }
  int64_t Chunks() const { return p2p_chunks + relay_chunks; }
};
ReceiveTotals ReceiveTotalsOf(const std::optional<ReceiveTransfer>& t);

// The transfer of the first "receive.admitted" step with metadata (which may carry none).
std::optional<ReceiveTransfer> ReceiveTransferOf(std::span<const Step* const> steps);

// "0%", "<0.1%", "100%" or one decimal ("33.3%").
std::string ReceiveByteShare(int64_t part, int64_t total);

// The route's colours; split (two dots) only for "hybrid".
struct RouteColors {
  bool split = false;
  ToneColors colors;
};
RouteColors ReceiveRouteColors(const desktopkit::Kit& kit, const std::optional<ReceiveTransfer>& t);

// The label key and tone of the bar of an unchunked transfer.
struct StreamBarSpec {
  std::string_view key;
  int tone = 1;
};
StreamBarSpec ReceiveStreamBar(const ReceiveTransfer& t);

// The P2P card's tone by its transport path: 3 over DERP, 2 over a peer relay, else 1.
int ReceiveP2PTone(const std::optional<ReceiveTransfer>& t);
// "P2P 接收", followed by " · " and the transport path's label when it has one.
std::string ReceiveP2PTitle(const ViewState& v, const std::optional<ReceiveTransfer>& t);
// "—" without the path, "未记录" without a duration, else the audit duration.
std::string ReceivePathDuration(const ViewState& v, const std::optional<ReceivePath>& path);

// Block capacity of the chunk row: 8 when narrow, else 12.
int ReceiveBlockCapacity(bool narrow);

// The whole box; the transfer may be absent (older records).
void ReceiveTransferBox(const Draw& d, const std::optional<ReceiveTransfer>& t, bool narrow,
                        gui::Key key);

}  // namespace zuvi::desktopui::audit
