// What every setup stage view reads and calls: the wizard's visible state (Model, copied for each
// frame), the text the user edits (Fields, the screen's own, edited in place), the callbacks of the
// stage views (StageActions) and the stage names.
//
// Thread safety: plain values, used on the UI thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/vadorir/color_theme.h"
#include "app/desktop/vadorir/toast.h"
#include "engine/v1import/report.h"
#include "gui/ui.h"

namespace zuvi::setupui {

inline constexpr std::string_view kStageWelcome = "welcome";
inline constexpr std::string_view kStageAccessibility = "accessibility";
inline constexpr std::string_view kStageConfirm = "confirm";
inline constexpr std::string_view kStageInvalid = "invalid";
inline constexpr std::string_view kStageCredentials = "credentials";
inline constexpr std::string_view kStageImport = "import";
inline constexpr std::string_view kStageVerify = "verify";
inline constexpr std::string_view kStageStopping = "stopping";
inline constexpr std::string_view kStageComplete = "complete";
inline constexpr std::string_view kStagePartial = "partial";
inline constexpr std::string_view kStageFailed = "failed";
inline constexpr std::string_view kStageCancelled = "cancelled";
inline constexpr std::string_view kStagePassword = "password";
inline constexpr std::string_view kStageConflict = "conflict";

// Draws window buttons into the current parent.
using WindowControlsFn = std::function<void(gui::Ui&)>;

struct Model {
  const vadorir::ColorTheme* Colors = nullptr;  // none: the default tokens
  vadorir::ToastStore* Toasts = nullptr;
  WindowControlsFn WindowControls;
  WindowControlsFn LeadingWindowControls;
  std::function<void(gui::Ui&, gui::El&)> DecorateRoot;
  std::string Stage{kStageWelcome};
  std::string Source;
  std::string Error;  // a translation key
  // A failed run's own words (the file it could not read, the disk that was full), untranslated;
  // shown with the failure.
  std::string FailureCause;
  std::string Language;
  bool Detecting = false;
  bool Found = false;
  bool PendingStart = false;
  bool Entering = false;
  bool MigrationOnly = false;
  bool AccessibilityGranted = false;
  bool AccessibilityGuiding = false;
  bool AccessibilityDismissed = false;
  // The conflict was found before the source was opened (no credential was read).
  bool ConflictBeforeSource = false;
  v1migration::Progress Progress;
  v1migration::Report Report;
};

struct Fields {
  std::string Passphrase;
};

struct StageActions {
  std::function<void()> OnBegin;
  std::function<void()> OnDetect;
  std::function<void()> OnPick;
  std::function<void()> OnStart;
  std::function<void()> OnStartWithPassphrase;
  std::function<void()> OnStop;
  std::function<void()> OnEnter;
  std::function<void()> OnOpenAccessibilityGuide;
  std::function<void()> OnSkipAccessibility;
};

// The translation of a key for the model's language, or the key itself.
using TranslateFn = std::function<std::string(std::string_view key)>;

// What one stage body is given each frame.
struct StageFrame {
  bool dark = false;
  const vadorir::ColorTheme* colors = nullptr;
  TranslateFn tr;
  bool compact = false;
  float top_inset = 0;
};

inline bool IsStage(const Model& m, std::string_view stage) { return m.Stage == stage; }

// Compact below 700 logical pixels; an unknown width (0) is the split layout.
inline bool CompactWidth(float width) { return width > 0 && width < 700; }
// The strip kept for window controls at the top of the window.
inline float TopInsetFor(const Model& m) {
  return (m.WindowControls || m.LeadingWindowControls) ? 40.f : 0.f;
}

}  // namespace zuvi::setupui
