// The main window's prompts that need nothing of its model but a few narrow answers: the one
// confirmation of every destructive request (history deletions, clearing the history, removing a
// device, a sync path or an external channel), the dialog that explains the lightweight mode when
// the window is closed in it, and the interface-language row of the settings.
//
// The window owns the records; these functions read and change them in the frame they are drawn.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/ui.h"

namespace zuvi::mainprompts {

using Translate = std::function<std::string(std::string_view key)>;

// A pending confirmation: a non-empty Title. ID tells what is confirmed, by prefix:
// "history:clear-all", "device:<id>", "binding:<device>:<binding>", "channel:<id>"; empty (or
// anything else): delete Entries.
struct Confirmation {
  std::string Title;
  std::string Description;  // empty: the default for the request
  std::string Label;        // empty: "移除"
  std::string ID;
  std::vector<std::string> Entries;
  bool Pending() const { return !Title.empty(); }
};

// Asks to delete history entries (nothing for an empty list).
void RequestDelete(Confirmation& c, std::span<const std::string> ids, const Translate& tr);

// What the window knows of the things a removal names: their revisions.
class Revisions {
 public:
  virtual ~Revisions() = default;
  // The peer's revision, else the projected device's; none when unknown.
  virtual std::optional<uint64_t> Device(std::string_view device_id) const = 0;
  virtual std::optional<uint64_t> Binding(std::string_view device_id,
                                          std::string_view binding_id) const = 0;
  virtual std::optional<uint64_t> Channel(std::string_view channel_id) const = 0;
};

// What confirming does.
struct Removal {
  enum class Kind { kClearHistory, kDeleteEntries, kRequest };
  Kind kind = Kind::kDeleteEntries;
  std::string method;                // for kRequest: "DELETE"
  std::string path;                  // for kRequest: the route with its query
  std::vector<std::string> entries;  // for kDeleteEntries
  std::string notice;                // for kRequest: the key of the notice shown once it is done
  bool operator==(const Removal&) const = default;
};
Removal PlanRemoval(const Confirmation& c, const Revisions& revisions);

// Draws the pending confirmation; on confirm calls apply with its plan. The fields are cleared in
// the frame the dialog closes (confirmed, cancelled or dismissed).
void ConfirmDialog(gui::Ui& ui, bool dark, Confirmation& c, const Revisions& revisions,
                   const Translate& tr, const std::function<void(const Removal&)>& apply);

struct LightweightClose {
  bool open = false;
  bool dontAskAgain = false;
  bool dismissed = false;  // the host sets it from its stored choice
  // The host's close; the flag tells whether the user ticked "不再提示".
  std::function<void(bool dont_ask_again)> onConfirm = {};
};

// Called by the host when the window is closed in lightweight mode: true when it may close now;
// false when the dialog shows instead (wake is asked for the next frame).
bool RequestLightweightClose(LightweightClose& lc, const std::function<void()>& wake);

// Draws the dialog while open. back_to_normal saves the configuration with desktop.mode "normal".
void LightweightCloseDialog(gui::Ui& ui, bool dark, LightweightClose& lc, const Translate& tr,
                            const std::function<void()>& back_to_normal);

// The interface-language row: the supported languages by their own names, the current language
// shown ("zh-CN" when empty), disabled while a busy operation shows. saved: the current language
// is the one saved; otherwise it is only the one in use (the system's), and choosing it saves
// it. pick receives the code chosen when it is not the saved one; the view's language changes only
// when the saved configuration comes back.
void LanguageRow(gui::Ui& ui, bool dark, std::string_view current, bool saved, bool busy,
                 const Translate& tr, const std::function<void(const std::string& code)>& pick);

}  // namespace zuvi::mainprompts
