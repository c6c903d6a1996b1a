#include "app/desktop/internal/guisession/commands.h"

#include <optional>
#include <utility>

#include "app/desktop/internal/guisession/activation.h"

namespace zuvi::guisession {

base::Result<desktopprocess::Reply> HandleGuiCommand(const base::Context& ctx,
                                                     const GuiCommandHost& host,
                                                     const std::string& command,
                                                     const std::string& payload) {
  if (command != "quit" && command != "close" && command != "status" && command != "activate" &&
      command != "raise-update-window") {
    return base::Err(kErrUnknownGuiCommand);
  }
  ZUVI_RETURN_IF_ERROR(host.wait_ready(ctx));
  if (command == "quit" || command == "close") {
    const bool helper_quit = command == "quit";
    return desktopprocess::ReplyAfter("null", [&host, helper_quit] {
      host.run_on_ui([&host, helper_quit] { host.end(helper_quit); });
    });
  }
  if (command == "status") {
    bool focused = false;
    host.run_on_ui([&] { focused = host.focused ? host.focused() : false; });
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    ZUVI_ASSIGN_OR_RETURN(std::string json, host.status_json(focused));
    return desktopprocess::Reply{std::move(json), nullptr};
  }
  if (command == "raise-update-window") {
    if (!host.raise_update) return base::Err(base::kErrUnsupported);
    ZUVI_RETURN_IF_ERROR(host.raise_update(ctx, payload));
    return desktopprocess::Reply{};
  }
  ZUVI_ASSIGN_OR_RETURN(Activation a,
                        DecodeActivation(payload.empty() ? std::optional<std::string>()
                                                         : std::optional<std::string>(payload)));
  ActivationReply reply{.claimed = !host.startup_token.empty() && a.token == host.startup_token};
  host.run_on_ui([&] { reply.ready = host.activate(a.action); });
  if (a.token.empty()) return desktopprocess::Reply{};
  return desktopprocess::Reply{EncodeActivationReply(reply), nullptr};
}

}  // namespace zuvi::guisession
