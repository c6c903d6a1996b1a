#include "app/desktop/internal/desktopui/workspaces/audit/receive_view.h"

#include <cstdio>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;
using gui::Pct;

constexpr float kReceivePill = 999;
constexpr std::string_view kDot = " · ";
// "P2P" names the protocol and stays as it is in every language.
constexpr std::string_view kP2P = "P2P";

// What a part of the box draws with, handed down by value.
struct Parts {
  const Draw& d;
  const std::optional<ReceiveTransfer>& t;
  ReceiveTotals totals;
  bool narrow = false;
};

std::string P2PPathOf(const std::optional<ReceiveTransfer>& t) {
  return t && t->P2P ? t->P2P->TransportPath : std::string();
}

gui::El Label(const Draw& d, std::string_view text, gui::Key key, float size, int weight,
              gui::Color color) {
  gui::El el = d.ui.Text(text, key);
  el.FontSize(size).FontWeight(weight).TextColor(color).SingleLine();
  return el;
}

void RoutePill(const Parts& p) {
  const Draw& d = p.d;
  RouteColors rc = ReceiveRouteColors(d.kit, p.t);
  d.ui.Row("route")
      .Padding(2, 8)
      .Gap(5)
      .Radius(kReceivePill)
      .AlignItems(gui::Align::kCenter)
      .Shrink(0)
      .Background(rc.colors.background)
      .Border(1, rc.colors.text.WithAlpha(0.24f))
      .Children([&] {
        if (rc.split) {
          d.ui.Row("dots").Gap(1).Shrink(0).Children([&] {
            for (int tone : {1, 2}) {
              d.ui.Box(gui::Key("dot-" + std::to_string(tone)))
                  .Size(Length::Px(5), Length::Px(5))
                  .Radius(kReceivePill)
                  .Background(AuditToneColors(d.kit, tone).accent);
            }
          });
        } else {
          d.ui.Box("dot")
              .Size(Length::Px(5.5f), Length::Px(5.5f))
              .Radius(kReceivePill)
              .Shrink(0)
              .Background(rc.colors.accent);
        }
        Label(d, ReceiveRouteLabel(d.v, p.t), "label", 10.5f, 600, rc.colors.text);
      });
}

void DeliveryChip(const Draw& d, std::string_view mode) {
  if (mode == "live") {
    NeutralChip(d, Tr(d.v, "实时接收"), "delivery");
    return;
  }
  if (mode != "catchup") return;
  ToneColors c = AuditToneColors(d.kit, 3);
  d.ui.Box("delivery")
      .Padding(1.5f, 6)
      .Radius(5)
      .Background(c.background)
      .Border(1, c.text.WithAlpha(0.26f))
      .Shrink(0)
      .Children([&] { Label(d, Tr(d.v, "补收"), "t", 10.5f, 600, c.text); });
}

void Header(const Parts& p) {
  const Draw& d = p.d;
  d.ui.Row("head")
      .Width(Pct(100))
      .Wrap()
      .Padding(7, 11)
      .Gap(8)
      .AlignItems(gui::Align::kCenter)
      .Background(d.p.inset_bg)
      .Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true})
      .Children([&] {
        d.ui.Row("left")
            .Wrap()
            .Gap(6)
            .AlignItems(gui::Align::kCenter)
            .Grow(1)
            .Basis(Length::Px(0))
            .MinWidth(Length::Px(0))
            .Children([&] {
              RoutePill(p);
              if (p.t) DeliveryChip(d, p.t->DeliveryMode);
            });
        if (!p.t) {
          Label(d, Tr(d.v, "传输路径"), "totals", 11, 400, d.kit.Color("text-tertiary")).Shrink(0);
          return;
        }
        if (p.t->Route == "lan_direct") return;
        std::string totals = HumanBytes(p.totals.Bytes());
        if (p.totals.chunked) {
          totals = TrFill(d.v, "共 %d 块", {std::to_string(p.totals.Chunks())}) +
                   std::string(kDot) + totals;
        }
        Label(d, totals, "totals", 11, 600, d.kit.Color("text-secondary"))
            .TabularFigures()
            .Shrink(0);
      });
}

// A block or a grouped segment: its tone's background, a faded accent border, a centred label.
gui::El ChunkCell(const Draw& d, gui::Key key, const ToneColors& c, float grow, float min_width) {
  gui::El cell = d.ui.Box(key);
  cell.Grow(grow)
      .Basis(Length::Px(0))
      .MinWidth(Length::Px(min_width))
      .Height(Length::Px(18))
      .Radius(4)
      .Center()
      .Clip()
      .Background(c.background)
      .Border(1, c.accent.WithAlpha(0.45f));
  return cell;
}

void GroupedSegment(const Draw& d, gui::Key key, int64_t count, int64_t total,
                    std::string_view label, const ToneColors& c) {
  if (count < 1 || total < 1) return;
  bool labelled = double(count) / double(total) >= 0.18;
  ChunkCell(d, key, c, float(count), 8).Children([&] {
    if (labelled) Label(d, label, "t", 9.5f, 700, c.text).TabularFigures();
  });
}

void ChunkBlocks(const Parts& p) {
  const Draw& d = p.d;
  const ReceiveTotals& n = p.totals;
  ToneColors p2p = AuditToneColors(d.kit, 1), relay = AuditToneColors(d.kit, 2);
  std::string relay_label = Tr(d.v, "中转");
  d.ui.Row("blocks").Width(Pct(100)).Gap(3).Children([&] {
    if (n.Chunks() > ReceiveBlockCapacity(p.narrow)) {
      GroupedSegment(d, "seg-p2p", n.p2p_chunks, n.Chunks(),
                     std::string(kP2P) + std::string(kDot) +
                         TrFill(d.v, "%d 块", {std::to_string(n.p2p_chunks)}),
                     p2p);
      GroupedSegment(
          d, "seg-rly", n.relay_chunks, n.Chunks(),
          relay_label + std::string(kDot) + TrFill(d.v, "%d 块", {std::to_string(n.relay_chunks)}),
          relay);
      return;
    }
    for (int64_t i = 0; i < n.p2p_chunks; ++i) {
      ChunkCell(d, gui::Key("p2p-" + std::to_string(i)), p2p, 1, 0).Children([&] {
        Label(d, kP2P, "t", 9.5f, 700, p2p.text);
      });
    }
    for (int64_t i = 0; i < n.relay_chunks; ++i) {
      ChunkCell(d, gui::Key("rly-" + std::to_string(i)), relay, 1, 0).Children([&] {
        Label(d, relay_label, "t", 9.5f, 700, relay.text);
      });
    }
  });
}

void ChunkSummary(const Parts& p) {
  const Draw& d = p.d;
  const ReceiveTotals& n = p.totals;
  std::string shares;
  if (n.p2p_bytes > 0) shares = std::string(kP2P) + " " + ReceiveByteShare(n.p2p_bytes, n.Bytes());
  if (n.relay_bytes > 0) {
    if (!shares.empty()) shares += kDot;
    shares += Tr(d.v, "中转") + " " + ReceiveByteShare(n.relay_bytes, n.Bytes());
  }
  gui::Color tertiary = d.kit.Color("text-tertiary");
  d.ui.Column("chunks").Width(Pct(100)).Gap(5).Children([&] {
    d.ui.Row("title").Width(Pct(100)).Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      Label(d, Tr(d.v, "分块路径归属汇总"), "t", 11, 400, tertiary)
          .Grow(1)
          .Basis(Length::Px(0))
          .MinWidth(Length::Px(0));
      if (!shares.empty()) Label(d, shares, "shares", 11, 400, tertiary).TabularFigures().Shrink(0);
    });
    ChunkBlocks(p);
    if (n.Bytes() <= 0) return;
    d.ui.Row("ratio")
        .Width(Pct(100))
        .Height(Length::Px(4))
        .Gap(2)
        .Radius(kReceivePill)
        .Clip()
        .Background(d.p.inset_bg)
        .Children([&] {
          auto fill = [&](gui::Key key, int64_t bytes, int tone) {
            if (bytes <= 0) return;
            d.ui.Box(key)
                .Grow(float(bytes))
                .Basis(Length::Px(0))
                .MinWidth(Length::Px(4))
                .Height(Pct(100))
                .Background(AuditToneColors(d.kit, tone).accent);
          };
          fill("fill-p2p", n.p2p_bytes, 1);
          fill("fill-rly", n.relay_bytes, 2);
        });
  });
}

void StreamBar(const Parts& p) {
  const Draw& d = p.d;
  StreamBarSpec spec = ReceiveStreamBar(*p.t);
  ToneColors c = AuditToneColors(d.kit, spec.tone);
  d.ui.Row("stream")
      .Width(Pct(100))
      .Height(Length::Px(24))
      .Padding(0, 10)
      .Gap(8)
      .Radius(6)
      .AlignItems(gui::Align::kCenter)
      .Background(c.background)
      .Border(1, c.text.WithAlpha(0.24f))
      .Children([&] {
        Label(d, Tr(d.v, spec.key), "label", 11, 600, c.text)
            .Grow(1)
            .Basis(Length::Px(0))
            .MinWidth(Length::Px(0));
        Label(d, HumanBytes(p.totals.Bytes()), "size", 11, 600, c.text).TabularFigures().Shrink(0);
      });
}

void PathMetrics(const Parts& p, const std::optional<ReceivePath>& path) {
  const Draw& d = p.d;
  d.ui.Row("metrics").Wrap().Gap(6).AlignItems(gui::Align::kBaseline).Children([&] {
    if (!path) {
      std::string text = Tr(d.v, "未使用");
      if (p.totals.chunked) text = TrFill(d.v, "%d 块", {"0"}) + std::string(kDot) + text;
      Label(d, text, "unused", 12, 500, d.kit.Color("text-tertiary")).TabularFigures();
      return;
    }
    if (path->Chunks) {
      Label(d, TrFill(d.v, "%d 块", {std::to_string(*path->Chunks)}), "count", 14.5f, 700,
            d.kit.Color("text-primary"))
          .TabularFigures();
    } else {
      Label(d, Tr(d.v, "分块不适用"), "count", 12, 700, d.kit.Color("text-primary"));
    }
    Label(d, HumanBytes(path->Bytes), "bytes", 11.5f, 500, d.kit.Color("text-secondary"))
        .TabularFigures();
  });
}

void PathCard(const Parts& p, gui::Key key, const std::string& title,
              const std::optional<ReceivePath>& path, int tone) {
  const Draw& d = p.d;
  ToneColors c = AuditToneColors(d.kit, tone);
  bool present = path.has_value();
  gui::El card = d.ui.Column(key);
  card.Padding(gui::Insets{8, 10, 8, 12}).Gap(6).Radius(8).Clip();
  if (present) {
    card.Background(d.p.card_bg).Border(1, c.text.WithAlpha(0.26f));
  } else {
    card.Background(d.p.card_subtle_bg).Border(1, d.p.sep).Opacity(0.75f);
  }
  if (!p.narrow) card.Grow(1).Basis(Length::Px(0)).MinWidth(Length::Px(0));
  card.Children([&] {
    if (present) {
      d.ui.Box("stripe")
          .Absolute(Length::Px(0), Length::Px(0), {}, Length::Px(0))
          .Width(Length::Px(3))
          .Background(c.accent);
    }
    d.ui.Row("top").Width(Pct(100)).Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
      // Sized by its title, so that a stacked card is as wide as what it says.
      d.ui.Row("name")
          .Gap(5)
          .AlignItems(gui::Align::kCenter)
          .Grow(1)
          .MinWidth(Length::Px(0))
          .Children([&] {
            d.ui.Box("dot")
                .Size(Length::Px(6), Length::Px(6))
                .Radius(kReceivePill)
                .Shrink(0)
                .Background(present ? c.accent : d.p.skip_dot);
            Label(d, title, "title", 11.5f, 600, d.kit.Color("text-primary"))
                .Shrink(1)
                .MinWidth(Length::Px(0));
          });
      d.ui.Box("share")
          .Padding(1, 6)
          .Radius(kReceivePill)
          .Shrink(0)
          .Background(present ? c.background : d.p.inset_bg)
          .Children([&] {
            std::string share = present ? ReceiveByteShare(path->Bytes, p.totals.Bytes()) : "0%";
            Label(d, share, "t", 10, 600, present ? c.text : d.kit.Color("text-tertiary"))
                .TabularFigures();
          });
    });
    PathMetrics(p, path);
    d.ui.Row("time")
        .Width(Pct(100))
        .Padding(gui::Insets{.top = 5})
        .Gap(6)
        .AlignItems(gui::Align::kCenter)
        .Shadow(gui::Shadow{.y = 1, .color = d.p.sep, .inset = true})
        .Children([&] {
          Label(d, Tr(d.v, "累计耗时"), "label", 11, 400, d.kit.Color("text-tertiary"))
              .Grow(1)
              .MinWidth(Length::Px(0));
          Label(d, ReceivePathDuration(d.v, path), "duration", 11, 600,
                d.kit.Color("text-secondary"))
              .TabularFigures()
              .Shrink(0);
        });
  });
}

void PathCards(const Parts& p) {
  const Draw& d = p.d;
  gui::El cards = p.narrow ? d.ui.Column("paths") : d.ui.Row("paths");
  cards.Width(Pct(100)).Gap(8);
  cards.AlignItems(p.narrow ? gui::Align::kStart : gui::Align::kStretch);
  cards.Children([&] {
    PathCard(p, "p2p-card", ReceiveP2PTitle(d.v, p.t), p.t->P2P, ReceiveP2PTone(p.t));
    PathCard(p, "relay-card", Tr(d.v, "中转接收"), p.t->Relay, 2);
  });
}

void OlderRecordNote(const Draw& d) {
  d.ui.Column("older").Width(Pct(100)).Padding(10, 11).Gap(4).Children([&] {
    d.ui.Text(Tr(d.v, "传输路径") + std::string(kDot) + Tr(d.v, "未记录"), "title")
        .FontSize(12)
        .FontWeight(600)
        .TextColor(d.kit.Color("text-primary"));
    d.ui.Text(Tr(d.v, "旧记录未采集传输路径与分块明细。"), "desc")
        .FontSize(11.5f)
        .TextColor(d.kit.Color("text-secondary"));
  });
}

}  // namespace

ReceiveTotals ReceiveTotalsOf(const std::optional<ReceiveTransfer>& t) {
  ReceiveTotals n;
  if (!t) return n;
  if (t->P2P) {
    n.p2p_chunks = t->P2P->Chunks.value_or(0);
    n.p2p_bytes = t->P2P->Bytes;
    n.chunked = n.chunked || t->P2P->Chunks.has_value();
  }
  if (t->Relay) {
    n.relay_chunks = t->Relay->Chunks.value_or(0);
    n.relay_bytes = t->Relay->Bytes;
    n.chunked = n.chunked || t->Relay->Chunks.has_value();
  }
  return n;
}

std::optional<ReceiveTransfer> ReceiveTransferOf(std::span<const Step* const> steps) {
  for (const Step* s : steps) {
    if (s->Type == "receive.admitted" && s->Meta) return s->Meta->ReceiveTransfer;
  }
  return std::nullopt;
}

std::string ReceiveByteShare(int64_t part, int64_t total) {
  if (total <= 0 || part <= 0) return "0%";
  double x = double(part) * 100.0 / double(total);
  if (x >= 99.95) return "100%";
  if (x < 0.1) return "<0.1%";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f%%", x);
  return buf;
}

RouteColors ReceiveRouteColors(const desktopkit::Kit& kit,
                               const std::optional<ReceiveTransfer>& t) {
  auto tone = [&kit](int n) { return RouteColors{.colors = AuditToneColors(kit, n)}; };
  if (!t) return tone(0);
  const std::string& route = t->Route;
  if (route == "p2p") {
    std::string path = P2PPathOf(t);
    if (path == "derp") return tone(3);
    if (path == "peer_relay") return tone(2);
    return tone(1);
  }
  if (route == "relay") return tone(2);
  if (route == "lan_direct") return tone(1);
  if (route == "hybrid") {
    gui::Color purple = kit.Color("status-purple-text");
    return RouteColors{.split = true,
                       .colors = {kit.Color("status-purple-background"), purple, purple}};
  }
  return tone(0);
}

StreamBarSpec ReceiveStreamBar(const ReceiveTransfer& t) {
  if (t.Route == "relay") return {"普通中转流（未启用分块）", 2};
  std::string path = t.P2P ? t.P2P->TransportPath : std::string();
  if (path == "direct") return {"P2P 直连流（UDP，未启用分块）", 1};
  if (path == "peer_relay") return {"P2P 对等中继流（未启用分块）", 2};
  if (path == "derp") return {"P2P 中继流（DERP，未启用分块）", 3};
  return {"普通 P2P 流（未启用分块）", 1};
}

int ReceiveP2PTone(const std::optional<ReceiveTransfer>& t) {
  std::string path = P2PPathOf(t);
  if (path == "derp") return 3;
  if (path == "peer_relay") return 2;
  return 1;
}

std::string ReceiveP2PTitle(const ViewState& v, const std::optional<ReceiveTransfer>& t) {
  std::string title = Tr(v, "P2P 接收");
  std::string path = P2PPathOf(t);
  if (path.empty()) return title;
  std::string label = TransportPathLabel(v, path);
  if (label.empty()) return title;
  return title + std::string(kDot) + label;
}

std::string ReceivePathDuration(const ViewState& v, const std::optional<ReceivePath>& path) {
  if (!path) return "—";
  if (!path->DurationMs) return Tr(v, "未记录");
  return AuditDuration(*path->DurationMs);
}

int ReceiveBlockCapacity(bool narrow) { return narrow ? 8 : 12; }

void ReceiveTransferBox(const Draw& d, const std::optional<ReceiveTransfer>& t, bool narrow,
                        gui::Key key) {
  Parts p{d, t, ReceiveTotalsOf(t), narrow};
  d.ui.Column(key)
      .Width(Pct(100))
      .Radius(9)
      .Background(d.p.card_subtle_bg)
      .Border(1, d.p.sep)
      .Clip()
      .Children([&] {
        Header(p);
        if (!t) {
          OlderRecordNote(d);
          return;
        }
        if (t->Route == "lan_direct") return;
        d.ui.Column("body").Width(Pct(100)).Padding(10, 11).Gap(9).Children([&] {
          if (p.totals.chunked) {
            ChunkSummary(p);
          } else {
            StreamBar(p);
          }
          PathCards(p);
        });
      });
}

}  // namespace zuvi::desktopui::audit
