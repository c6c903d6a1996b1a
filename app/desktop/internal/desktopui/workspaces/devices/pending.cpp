#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/sidebar.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"

namespace zuvi::desktopui::devices {
namespace {

void PendingCard(const DetailContext& c, const PendingDevice& p) {
  ViewState& v = c.v;
  bool busy = PagesBusy(v);
  gui::El card = SectionCard(c.kit, c.ui, gui::Key::Item("pending-detail-" + p.id));
  card.Border(1, DeviceWarnBannerSurface(c.kit).border).Gap(14);
  card.Children([&] {
    c.ui.Row("p-head").Wrap().Gap(12).AlignItems(gui::Align::kCenter).Children([&] {
      c.ui.Row("left").Gap(12).AlignItems(gui::Align::kCenter).Grow(1).MinWidth(220).Children([&] {
        PendingAvatar(c.v, c.kit, c.ui, 48, p, "ic");
        c.ui.Column("meta").Gap(5).Grow(1).MinWidth(0).Children([&] {
          c.ui.Row("name-row").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
            c.ui.Text(p.name, "name")
                .FontSize(16)
                .FontWeight(650)
                .TextColor(c.kit.Color("text-primary"))
                .SingleLine();
            bool trusted = !p.id.empty() && p.id != kLocalKey && FindDevice(v, p.id);
            StatusPill(c.kit, c.ui, Tr(v, trusted ? "请求新增同步路径" : "新设备请求加入"),
                       kToneWarning, "st");
          });
          c.ui.Row("chips").Wrap().Gap(6).Children([&] {
            std::string via = p.via;
            if (via.empty() && p.by_code) via = Tr(v, "通过配对码");
            if (!via.empty()) SpecChip(c.kit, c.ui, "", "", via, false, "via");
            std::string paths = PendingPathNames(v, p);
            if (!paths.empty()) SpecChip(c.kit, c.ui, "", Tr(v, "同步路径"), paths, false, "paths");
          });
        });
      });
    });
    FingerprintPanel(c, "pending-" + p.id, p.fingerprint, 0);
    c.ui.Box("sep").Height(1).Background(c.kit.Color("separator-border"));
    c.ui.Row("p-foot").Wrap().Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
      TypeText(c.ui, Tr(v, "名称由对方自报，未经验证。拒绝后，对方再次请求会重新出现在这里。"),
               "note", "caption-1-regular", c.kit.Color("text-secondary"))
          .Grow(1)
          .MinWidth(200);
      c.ui.Row("p-acts").Gap(8).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
        if (OutlineDangerButton(c.kit, c.ui, Tr(v, "拒绝"), "", busy, "deny").Clicked() &&
            !MutationRunning(v)) {
          c.actions.Approve(v, p.id, false);
        }
        if (ApproveButton(c.kit, c.ui, Tr(v, "接受"), busy || p.awaiting_paths, "accept")
                .Clicked() &&
            !MutationRunning(v) && !p.awaiting_paths) {
          c.actions.Approve(v, p.id, true);
        }
      });
    });
  });
}

}  // namespace

void PendingWorkspace(const DetailContext& c, std::string_view key) {
  ViewState& v = c.v;
  // The answers may change the list while the cards are drawn.
  std::vector<PendingDevice> pending = LiveRoster(v).pending;
  bool queue = key == kPendingQueueKey;
  std::string_view only = queue ? std::string_view() : key.substr(kPendingPrefix.size());
  c.ui.Column("approval-workspace").Gap(16).Children([&] {
    c.ui.Row("heading").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      c.ui.Column("title-col").Grow(1).MinWidth(180).Gap(3).Children([&] {
        c.ui.Row("title-row").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
          TypeText(c.ui, Tr(v, "待批准请求"), "title", "title-2-medium",
                   c.kit.Color("text-primary"))
              .Role(gui::Role::kHeading)
              .HeadingLevel(2);
          if (!pending.empty()) {
            SideCountPill(c.kit, c.ui, std::to_string(pending.size()), kToneWarning, "count");
          }
        });
        CaptionText(c.kit, c.ui, Tr(v, "批准前，请扫描猫码或核对完整指纹，确认两端完全一致。"),
                    "hint");
      });
      if (!queue && c.kit
                        .DressButton(c.ui, c.ui.Button("queue"), Tr(v, "查看所有请求"),
                                     {.Size = desktopkit::SizeSmall})
                        .Clicked()) {
        SelectDeviceKey(v, kPendingQueueKey);
      }
    });
    if (pending.empty()) {
      SectionCard(c.kit, c.ui, "empty-card")
          .Padding(36, 24)
          .AlignItems(gui::Align::kCenter)
          .Children([&] {
            c.ui.Box("empty").Children([&] {
              desktopkit::ContentUnavailable(c.kit, c.ui, "shield", Tr(v, "暂无待批准请求"), "");
            });
          });
      return;
    }
    for (const PendingDevice& p : pending) {
      if (!queue && p.id != only) continue;
      c.ui.Column(gui::Key::Item(p.id)).Children([&] { PendingCard(c, p); });
    }
  });
}

void CandidateDetail(const DetailContext& c, std::string_view candidate_id) {
  ViewState& v = c.v;
  const DeviceCandidate* found = FindCandidate(v, candidate_id);
  if (!found) return;
  DeviceCandidate cand = *found;
  bool busy = PagesBusy(v);
  c.ui.Column("cand-detail").Gap(16).Children([&] {
    SectionCard(c.kit, c.ui, "c-hero").Children([&] {
      c.ui.Row("row").Wrap().Gap(14).AlignItems(gui::Align::kCenter).Children([&] {
        HeroIdentity(
            c, {.icon =
                    [&] {
                      IconTile(c.kit, c.ui, cand.icon.empty() ? "desktop" : cand.icon, false, true,
                               54, "ic");
                    },
                .name = cand.name,
                .after_name =
                    [&] { InlineBadge(c.kit, c.ui, Tr(v, "可能认识"), kToneNeutral, "tag"); },
                .specs =
                    [&] {
                      c.ui.Row("specs").Wrap().Gap(7).AlignItems(gui::Align::kCenter).Children([&] {
                        SpecChip(c.kit, c.ui, "", "", Fill(v, "由 %s 介绍", {cand.introducer}),
                                 false, "intro");
                        if (!cand.backend_id.empty()) {
                          SpecChip(c.kit, c.ui, "", Tr(v, "同步路径"),
                                   ChannelDisplayName(v, cand.backend_id), false, "ch");
                        }
                      });
                    }});
        c.ui.Row("c-acts").Gap(8).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
          if (c.kit.DressButton(c.ui, c.ui.Button("ignore"), Tr(v, "忽略"), {.Disabled = busy})
                  .Clicked() &&
              !MutationRunning(v)) {
            c.actions.IgnoreCandidate(v, cand.id);
          }
          if (c.kit
                  .DressButton(c.ui, c.ui.Button("join"), Tr(v, "发起连接"),
                               {.Variant = desktopkit::ButtonPrimary, .Disabled = busy})
                  .Clicked() &&
              !MutationRunning(v)) {
            c.actions.Pair(v, cand.id, cand.backend_id);
          }
        });
      });
    });
    SectionCard(c.kit, c.ui, "c-note").Gap(6).Children([&] {
      CaptionText(c.kit, c.ui, Tr(v, "名称未经验证。连接后仍需双方各自批准。"), "t");
    });
  });
}

}  // namespace zuvi::desktopui::devices
