// The update window's content: what it shows in each stage of a check, download and
// installation (message, progress, release notes, the automatic-download box and the buttons),
// and the actions its buttons, the box and the Escape key send.
//
//   updatewindow::View(ui, [&] { return model; }, "en", [&](std::string_view a) { Act(a); });
//
// Thread safety: UI thread only; the model getter is called once per frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/ui.h"

namespace zuvi::updatewindow {

enum class UpdateStage : uint8_t {
  kChecking = 0,
  kUpToDate = 1,
  kFailed = 2,
  kAvailable = 3,
  kDownloading = 4,
  kInstalling = 5,
  kReadyToRestart = 6,
  kUnavailable = 7,
};

struct Model {
  UpdateStage Stage = UpdateStage::kChecking;
  std::string Version = {};
  std::string Notes = {};  // release notes as plain text
  bool AutomaticDownloads = false;
  bool operator==(const Model&) const = default;
};

// The actions the window sends.
inline constexpr std::string_view kClose = "close";
inline constexpr std::string_view kLater = "later";
inline constexpr std::string_view kRetry = "retry";
inline constexpr std::string_view kSkip = "skip";
inline constexpr std::string_view kDownload = "download";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kAutomaticDownloads = "automatic-downloads";

enum class ButtonVariant : uint8_t { kPrimary, kSecondary, kQuiet };

struct Button {
  std::string_view Action;
  std::string_view Label;  // catalogue key
  ButtonVariant Variant = ButtonVariant::kSecondary;
  bool operator==(const Button&) const = default;
};

struct Presentation {
  std::string Message;  // translated
  std::vector<Button> Buttons;
};

using Translate = std::function<std::string_view(std::string_view key)>;

// The message and buttons of a stage (an unknown stage: neither).
Presentation Present(const Model& model, const Translate& tr);
// The action Escape sends in a stage; empty while installing (Escape does nothing then).
std::string_view EscapeAction(UpdateStage stage);

// The window title's key.
inline constexpr std::string_view kTitle = "软件更新";

void View(gui::Ui& ui, const std::function<Model()>& model, std::string_view language,
          const std::function<void(std::string_view action)>& act);

}  // namespace zuvi::updatewindow
