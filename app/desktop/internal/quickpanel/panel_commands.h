// The commands of the quick-panel role's pipe, served on the pipe's connection workers and carried
// out on the UI thread: "quit", "close", "focus", "favorites", "status" and "activate". Every
// command first waits until the panel has been built (SetPanel), or for the request's end.
//
//   PanelCommands commands({.post = [&](auto fn) { loop.Post(fn); }, ...});
//   loop.Post([&] { panel = ...; commands.SetPanel(panel.get()); });
//   owner handler: commands.Handle(ctx, command, payload)
//
// Thread safety: Handle may be called from any thread at once; SetPanel runs on the UI thread,
// once. The panel is touched only on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/desktop/internal/quickpanel/activation.h"
#include "app/desktop/internal/quickpanel/panel_role.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"

namespace zuvi::quickpanel {

inline const base::ErrorKind kErrUnknownPanelCommand{"unknown panel command"};

struct PanelStatus {
  bool ready = false;
  bool visible = false;
  bool focused = false;
};

struct CommandResult {
  std::optional<PanelStatus> status;  // the answer of "status"
  bool quit_after_reply = false;      // "quit": quit once the reply has been written
};

struct PanelCommandOptions {
  std::function<void(std::function<void()>)> post;  // runs a function on the UI thread
  // Called on the UI thread after an activation opened the panel, with whether it is visible.
  std::function<void(bool visible)> opened;
  std::function<int64_t()> now_ns;  // monotonic nanoseconds; empty: the real clock
};

class PanelCommands {
 public:
  explicit PanelCommands(PanelCommandOptions options);

  // Publishes the built panel and lets waiting commands run. UI thread, once.
  void SetPanel(PanelRole* panel);
  base::Result<CommandResult> Handle(const base::Context& ctx, const std::string& command,
                                     const std::string& payload);

 private:
  void Activate(const PanelActivation& a, int64_t arrived_ns);

  PanelCommandOptions options_;
  base::Event ready_;
  PanelRole* panel_ = nullptr;  // written once before ready_ is set; then read on the UI thread
};

}  // namespace zuvi::quickpanel
