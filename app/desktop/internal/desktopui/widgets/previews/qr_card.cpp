#include <optional>
#include <string>

#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/card_common.h"
#include "app/desktop/internal/desktopui/widgets/previews/qr.h"
#include "base/text.h"

namespace zuvi::desktopui::previews {
namespace {

base::Status OpenURL(const CardContext& c, std::string_view url) {
  if (c.hooks.open_url) return c.hooks.open_url(url);
  if (c.v.commands.Has<cmd::OpenExternalURL>())
    return c.v.commands.Get<cmd::OpenExternalURL>()(url);
  return base::Err("desktop: no way to open links");
}

}  // namespace

std::string QRPreviewTitle(const ViewState& v, std::string_view text) {
  if (std::optional<QRLink> link = QRLinkOf(text)) return Tr(v, "二维码链接") + " · " + link->host;
  return Tr(v, "二维码文本");
}

void RenderQRPreview(const CardContext& c, std::string_view text) {
  gui::Ui& ui = c.ui;
  ViewState& v = c.v;
  std::optional<QRLink> link = QRLinkOf(text);
  CardFrame(c, "qr-preview", [&] {
    ui.Row("header").Padding(10, 14).Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      TintIcon(c, link ? "blue" : "purple", link ? "link" : "text");
      ui.NextKey("title");
      c.kit
          .Text(ui, Tr(v, link ? "二维码链接" : "二维码文本"),
                desktopkit::TextStyle{.Kind = desktopkit::TextBody2, .Strong = true})
          .Shrink(0);
      if (link) {
        ui.NextKey("host");
        c.kit
            .Text(ui, "· " + link->host,
                  desktopkit::TextStyle{.Kind = desktopkit::TextCaption,
                                        .Tone = desktopkit::TextSecondary,
                                        .SingleLine = true})
            .Grow(1)
            .MinWidth(gui::Length::Px(0));
      }
    });
    ui.Box("body").Padding(gui::Insets{0, 14, 12, 14}).Children([&] {
      ui.Box("payload-box")
          .Width(gui::Pct(100))
          .Padding(10, 12)
          .Radius(8)
          .Background(c.p.inset)
          .Border(1, c.p.border)
          .Children([&] {
            ui.Text(text, "text")
                .FontSize(12.5f)
                .FontFamily("monospace")
                .TextColor(c.kit.Color(link ? "accent-500" : "text-primary"));
          });
    });
    ui.Box().Width(gui::Pct(100)).Height(gui::Length::Px(1)).Background(c.p.border);
    ui.Row("actions")
        .Padding(9, 14)
        .Gap(8)
        .AlignItems(gui::Align::kCenter)
        .Background(c.p.strip)
        .Children([&] {
          if (link &&
              CardButton(c, "open", Tr(v, "打开链接"), desktopkit::ButtonPrimary, "globe")) {
            if (!OpenURL(c, link->url)) v.toasts.Error(Tr(v, "无法打开链接。"));
          }
          if (CardButton(c, "copy-qr", Tr(v, "复制内容"), desktopkit::ButtonSecondary, "copy")) {
            CopyPreviewText(ui, v, c.hooks, text, Tr(v, "已复制二维码内容"));
          }
        });
  });
}

void RenderVerificationCode(const CardContext& c, std::span<const std::string> terms,
                            const Entry& e) {
  gui::Ui& ui = c.ui;
  ViewState& v = c.v;
  const std::string& code = e.verification_code;
  std::string_view trimmed = base::TrimSpace(e.text);
  CardFrame(c, "verification-code", [&] {
    ui.Row("header")
        .Padding(gui::Insets{10, 14, 0, 14})
        .Gap(8)
        .AlignItems(gui::Align::kCenter)
        .Children([&] {
          TintIcon(c, "blue", "shield");
          ui.NextKey("label");
          c.kit.Text(ui, Tr(v, "验证码"),
                     desktopkit::TextStyle{.Kind = desktopkit::TextBody2, .Strong = true});
          ui.Box().Grow(1);
          ui.NextKey("digits");
          c.kit.Text(ui, TrFormat(v, "%d 位", std::to_string(code.size())),
                     desktopkit::TextStyle{.Kind = desktopkit::TextCaption,
                                           .Tone = desktopkit::TextTertiary});
        });
    ui.Row("hero")
        .Padding(gui::Insets{12, 14, 14, 14})
        .Gap(12)
        .AlignItems(gui::Align::kCenter)
        .Children([&] {
          ui.Box("code-stage")
              .Grow(1)
              .MinWidth(gui::Length::Px(0))
              .Padding(10, 14)
              .Radius(9)
              .Background(c.p.inset)
              .Border(1, c.p.border)
              .Children([&] {
                ui.NextKey("code");
                desktopkit::HighlightedText(
                    c.kit, ui, code, terms,
                    desktopkit::HighlightStyle{
                        .Size = 26, .Weight = 700, .Mono = true, .SingleLine = true});
              });
          if (CardButton(c, "copy-code", Tr(v, "复制验证码"), desktopkit::ButtonPrimary, "copy")) {
            CopyPreviewText(ui, v, c.hooks, code, Tr(v, "已复制验证码"));
          }
        });
    if (trimmed.empty() || trimmed == code) return;
    ui.Box().Width(gui::Pct(100)).Height(gui::Length::Px(1)).Background(c.p.border);
    ui.Column("original")
        .Padding(gui::Insets{10, 14, 12, 14})
        .Gap(4)
        .Background(c.p.strip)
        .Children([&] {
          ui.NextKey("orig-label");
          c.kit.Text(ui, Tr(v, "原文"),
                     desktopkit::TextStyle{.Kind = desktopkit::TextCaption,
                                           .Tone = desktopkit::TextTertiary});
          ui.NextKey("orig-text");
          desktopkit::HighlightedText(
              c.kit, ui, e.text, terms,
              desktopkit::HighlightStyle{.Size = 12.5f, .Color = c.kit.Color("text-secondary")});
        });
  });
}

}  // namespace zuvi::desktopui::previews
