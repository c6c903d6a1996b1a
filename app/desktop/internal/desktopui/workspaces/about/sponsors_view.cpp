#include "app/desktop/internal/desktopui/workspaces/about/sponsors_view.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/about/links.h"
#include "app/desktop/internal/desktopui/workspaces/about/sponsors.h"
#include "app/desktop/internal/desktopui/workspaces/about/style.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

namespace zuvi::desktopui::about {
namespace {

using settings::PageFrame;

bool Gold(const Sponsor& s) { return s.Tier == "gold"; }

void Avatar(PageFrame& f, bool gold, const Sponsor& s) {
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  const gui::Color border = gold ? AlphaScaled(kit.Color("status-yellow-text"), 0.55)
                                 : kit.Color("border-button-default");
  gui::El circle = ui.Box("av");
  circle.Size(gui::Length::Px(24), gui::Length::Px(24)).Radius(12).Border(1, border).Shrink(0);
  auto img = about::State(f.v).sponsorAvatars.find(s.ID);
  if (img != about::State(f.v).sponsorAvatars.end() && img->second) {
    circle.Children([&] {
      ui.Box("img-wrap")
          .Size(gui::Length::Px(24), gui::Length::Px(24))
          .Radius(12)
          .Clip()
          .Children([&] {
            ui.Image(img->second, "img")
                .Size(gui::Length::Px(24), gui::Length::Px(24))
                .ImageFit(gui::ImageFit::kCover);
          });
    });
    return;
  }
  // The dark theme's own secondary background, whatever the frame's appearance.
  const gui::Color fill =
      f.dark ? desktopkit::Kit{true, kit.Colors}.Color("background-secondary-default")
             : kit.Color("background-tertiary-default");
  circle.Children([&] {
    ui.Box("fallback")
        .Size(gui::Length::Px(24), gui::Length::Px(24))
        .Radius(12)
        .Background(fill)
        .AccessibilityHidden(true)
        .Center()
        .Children([&] {
          ui.NextKey("initials");
          kit.Text(
              ui, SponsorInitials(s.Name),
              {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary, .Strong = true});
        });
  });
}

void Chip(PageFrame& f, bool all_gold, const Sponsor& s) {
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  const bool gold = Gold(s);
  const bool link = AllowedExternalURL(s.URL);
  const std::string key = "sp-" + s.ID;
  gui::El chip = link ? ui.Button(std::string_view(key)) : ui.Row(std::string_view(key));
  const bool hovered = link && chip.Hovered();
  gui::Color bg, border;
  if (gold) {
    double k = hovered ? (f.dark ? 0.22 : 0.30) : (f.dark ? 0.14 : 0.18);
    bg = AlphaScaled(kit.Color("status-yellow-background"), k);
    border = AlphaScaled(kit.Color("status-yellow-text"), 0.30);
  } else {
    bg = hovered ? kit.Color("background-tertiary-default") : kit.DrawerInnerSurface();
    border = kit.Color("border-button-default");
  }
  if (link) chip.AccessibleName(s.Name);
  chip.Height(gui::Length::Px(34))
      .Radius(17)
      .Clip()
      .Background(bg)
      .Border(1, border)
      .Padding(0, 10)
      .Children([&] {
        ui.Row("body").Gap(7).AlignItems(gui::Align::kCenter).Grow(1).Children([&] {
          Avatar(f, gold, s);
          ui.NextKey("name");
          desktopkit::WithTooltip(
              kit, ui,
              kit.Text(ui, s.Name,
                       {.Kind = desktopkit::TextBody, .Strong = true, .SingleLine = true}),
              s.Name);
          if (gold && !all_gold) {
            ui.NextKey("gold");
            kit.Text(ui, Tr(f.v, "金牌"), {.Kind = desktopkit::TextCaption, .Strong = true})
                .TextColor(kit.Color("status-yellow-text"));
          }
          if (!s.Note.empty()) {
            ui.NextKey("note");
            gui::El note = kit.Text(ui, "· " + s.Note,
                                    {.Kind = desktopkit::TextCaption,
                                     .Tone = desktopkit::TextSecondary,
                                     .SingleLine = true});
            note.MaxWidth(gui::Length::Px(130));
            desktopkit::WithTooltip(kit, ui, note, s.Note);
          }
        });
      });
  if (link && chip.Clicked()) OpenLink(f.v, s.URL);
}

void Skeletons(PageFrame& f) {
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  const gui::Color bar = kit.Color("background-tertiary-default");
  ui.Row("skeletons").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
    for (int i = 0; i < 4; ++i) {
      const std::string key = fmt::format("sk-{}", i);
      ui.Row(std::string_view(key))
          .Height(gui::Length::Px(34))
          .Radius(17)
          .Padding(0, 10)
          .Gap(7)
          .AlignItems(gui::Align::kCenter)
          .Background(kit.DrawerInnerSurface())
          .Border(1, kit.Color("border-button-default"))
          .AccessibilityHidden(true)
          .Children([&] {
            ui.Box("av").Size(gui::Length::Px(24), gui::Length::Px(24)).Radius(12).Background(bar);
            ui.Box("n").Size(gui::Length::Px(72), gui::Length::Px(11)).Radius(4).Background(bar);
          });
    }
  });
}

}  // namespace

void AboutSponsorsSection(PageFrame& f, std::string_view key) {
  const AboutState& a = about::State(f.v);
  if (a.sponsorsLoaded && a.sponsors.empty()) return;
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  const bool loaded = a.sponsorsLoaded;
  const bool all_gold = loaded && std::all_of(a.sponsors.begin(), a.sponsors.end(), Gold);
  const std::string count = std::to_string(a.sponsors.size());
  ui.Column(key)
      .AccessibleName(Tr(f.v, "赞助者"))
      .Background(kit.CardSurface())
      .Border(1, kit.Color("separator-border"))
      .Radius(14)
      .Padding(16)
      .Gap(12)
      .Children([&] {
        ui.Row("head").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
          if (all_gold) {
            ui.NextKey("gold-title");
            settings::SettingsPill(ui, kit, settings::Fill(Tr(f.v, "金牌赞助者 · %d"), {count}),
                                   desktopkit::ToneWarning, false);
          } else {
            ui.NextKey("title");
            kit.Text(ui, Tr(f.v, "赞助者"),
                     {.Kind = desktopkit::TextCaption,
                      .Tone = desktopkit::TextSecondary,
                      .Strong = true})
                .HeadingLevel(3);
            if (loaded) {
              ui.NextKey("count");
              settings::SettingsPill(ui, kit, settings::Fill(Tr(f.v, "%d 位支持者"), {count}),
                                     desktopkit::ToneNeutral, false);
            }
          }
          ui.NextKey("thanks");
          kit.Text(ui, Tr(f.v, "感谢以下朋友的赞助支持，让 Zuvi 持续向前。"),
                   {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
        });
        if (!loaded) {
          Skeletons(f);
          return;
        }
        ui.Row("grid").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
          for (const Sponsor& s : a.sponsors) Chip(f, all_gold, s);
          ui.NextKey("become-sponsor");
          gui::El b = kit.Button(
              ui, Tr(f.v, "成为赞助者"),
              {.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall, .Icon = "add"});
          if (b.Clicked()) OpenLink(f.v, kSponsorshipURL);
        });
      });
}

}  // namespace zuvi::desktopui::about
