// The migration journey: every stage but the welcome and the accessibility stages. Four journey
// steps in a rail (or a strip in the compact layout) beside a workspace with the stage's header,
// body and footer. The builders below decide what shows; the render functions draw it.
//
// Thread safety: UI thread, inside the frame.
#pragma once

#include <string>
#include <vector>

#include "app/desktop/internal/setupui/kit.h"
#include "app/desktop/internal/setupui/model.h"

namespace zuvi::setupui {

enum StepState : int {
  kStepPending = 0,
  kStepActive = 1,
  kStepDone = 2,
  kStepWarning = 3,
  kStepError = 4
};

struct JourneyStep {
  std::string name;
  std::string meta;
  StepState state = kStepPending;
  bool operator==(const JourneyStep&) const = default;
};

struct WorkspaceHeader {
  std::string title;
  std::string subtitle;
  std::string pill;  // "" for none
  int tone = 0;
  bool operator==(const WorkspaceHeader&) const = default;
};

// Exactly four steps: confirm, unlock, import, verify.
std::vector<JourneyStep> JourneyStepsFor(const TranslateFn& tr, const Model& m);
WorkspaceHeader WorkspaceHeaderFor(const TranslateFn& tr, const Model& m);

// One control of the footer: a button, or a text when action is kNoAction and text is set.
enum class FooterAction { kNone, kPick, kStart, kStartWithPassphrase, kStop, kEnter };
struct FooterControl {
  std::string key;
  std::string label;   // translated
  bool right = false;  // the right group
  bool text = false;   // a text, not a button
  int variant = 0;     // 0 secondary, 1 primary
  bool disabled = false;
  bool busy = false;
  FooterAction action = FooterAction::kNone;
};
std::vector<FooterControl> FooterFor(const TranslateFn& tr, const Model& m, const Fields& f);

void RenderMigration(gui::Ui& ui, const StageFrame& f, Fields* fields, const Model& m,
                     const StageActions& a);

}  // namespace zuvi::setupui
