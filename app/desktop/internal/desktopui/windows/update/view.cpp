#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/update/updatewindow.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "base/text.h"

namespace zuvi::updatewindow {

namespace {

constexpr Button kCloseButton{kClose, "关闭", ButtonVariant::kSecondary};
constexpr Button kLaterButton{kLater, "稍后", ButtonVariant::kSecondary};
constexpr Button kRetryButton{kRetry, "重试", ButtonVariant::kPrimary};
constexpr Button kSkipButton{kSkip, "跳过此版本", ButtonVariant::kQuiet};
constexpr Button kDownloadButton{kDownload, "下载更新", ButtonVariant::kPrimary};
constexpr Button kRestartButton{kRestart, "立即重启", ButtonVariant::kPrimary};

desktopkit::ButtonVariant KitVariant(ButtonVariant v) {
  switch (v) {
    case ButtonVariant::kPrimary:
      return desktopkit::ButtonPrimary;
    case ButtonVariant::kQuiet:
      return desktopkit::ButtonQuiet;
    default:
      return desktopkit::ButtonSecondary;
  }
}

bool Busy(UpdateStage s) {
  return s == UpdateStage::kChecking || s == UpdateStage::kDownloading ||
         s == UpdateStage::kInstalling;
}

}  // namespace

Presentation Present(const Model& m, const Translate& tr) {
  Presentation p;
  switch (m.Stage) {
    case UpdateStage::kChecking:
      p.Message = tr("正在检查更新…");
      p.Buttons = {kCloseButton};
      break;
    case UpdateStage::kUpToDate:
      p.Message = tr("当前已是最新版本。");
      p.Buttons = {kCloseButton};
      break;
    case UpdateStage::kFailed:
      p.Message = tr("无法完成更新。请重试。");
      p.Buttons = {kCloseButton, kRetryButton};
      break;
    case UpdateStage::kAvailable:
      // The translation keeps its own "%s" where the version goes.
      p.Message = std::string(tr("新版本 %s 可用"));
      if (size_t at = p.Message.find("%s"); at != std::string::npos) {
        p.Message.replace(at, 2, m.Version);
      }
      p.Buttons = {kLaterButton, kSkipButton, kDownloadButton};
      break;
    case UpdateStage::kDownloading:
      p.Message = tr("正在下载更新…");
      break;
    case UpdateStage::kInstalling:
      p.Message = tr("正在安装…");
      break;
    case UpdateStage::kReadyToRestart:
      p.Message = tr("更新已下载。要立即重启并安装吗？");
      p.Buttons = {kLaterButton, kRestartButton};
      break;
    case UpdateStage::kUnavailable:
      p.Message = tr("此安装无法使用应用内更新。");
      p.Buttons = {kCloseButton};
      break;
  }
  return p;
}

std::string_view EscapeAction(UpdateStage s) {
  if (s == UpdateStage::kInstalling) return {};
  return s == UpdateStage::kAvailable || s == UpdateStage::kReadyToRestart ? kLater : kClose;
}

void View(gui::Ui& ui, const std::function<Model()>& model, std::string_view language,
          const std::function<void(std::string_view)>& act) {
  const Model m = model();
  const desktopkit::Kit kit = desktopkit::For(ui.theme().dark);
  kit.Apply(ui);
  const vadorir::Kit base = kit.Base();
  const std::string lang(language);
  const Translate tr = [lang](std::string_view key) { return i18n::Translate(lang, key); };
  const Presentation p = Present(m, tr);

  if (ui.Shortcut(gui::KeyChord{gui::KeyCode::kEscape, gui::kModNone})) {
    if (std::string_view a = EscapeAction(m.Stage); !a.empty()) {
      act(a);
      return;
    }
  }
  ui.Column("update-window")
      .Grow(1)
      .Padding(24)
      .Gap(16)
      .Background(kit.Color("background-primary-default"))
      .Children([&] {
        ui.NextKey("message");
        base.Text(ui, p.Message, "title-2-medium");
        if (Busy(m.Stage)) {
          ui.NextKey("progress");
          desktopkit::ProgressBar(kit, ui, p.Message, std::nullopt);
        }
        if (m.Stage == UpdateStage::kAvailable && !base::TrimSpace(m.Notes).empty()) {
          ui.NextKey("notes-label");
          base.Text(ui, tr("版本说明"), "body-medium");
          ui.Scroll("notes")
              .Grow(1)
              .MinHeight(0)
              .Padding(12)
              .Radius(8)
              .Background(kit.Color("background-secondary-default"))
              .Children([&] {
                ui.NextKey("notes-text");
                base.Text(ui, m.Notes, "body-regular");
              });
        } else {
          ui.Box("spacer").Grow(1);
        }
        if (m.Stage == UpdateStage::kAvailable) {
          bool on = m.AutomaticDownloads;
          ui.NextKey("automatic-downloads");
          kit.Checkbox(ui, &on, tr("后台下载更新"), false, false);
          if (on != m.AutomaticDownloads) act(kAutomaticDownloads);
        }
        if (p.Buttons.empty()) return;
        ui.Row("actions").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
          ui.Box("actions-spacer").Grow(1);
          for (const Button& b : p.Buttons) {
            ui.NextKey(b.Action);
            gui::El el = kit.Button(ui, tr(b.Label),
                                    desktopkit::ButtonProps{.Variant = KitVariant(b.Variant)});
            if (el.Clicked()) act(b.Action);
          }
        });
      });
}

}  // namespace zuvi::updatewindow
