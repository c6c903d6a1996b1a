#include "app/desktop/internal/cue/role_commands.h"

#include "base/json.h"

namespace zuvi::cue {

namespace {

constexpr int64_t kSignalMs = 2000;

struct CueIdentity {
  std::string cue_id;
};

}  // namespace

}  // namespace zuvi::cue

template <>
struct zuvi::base::json::Fields<zuvi::cue::CueIdentity> {
  using T = zuvi::cue::CueIdentity;
  static constexpr auto kList = FieldList{Field("cue_id", &T::cue_id)};
};

namespace zuvi::cue {

namespace {

base::Result<std::string> DecodeCueID(const std::string& payload) {
  if (payload.empty() || payload == "null") return std::string();
  base::Result<CueIdentity> id = base::json::Unmarshal<CueIdentity>(payload);
  if (!id) return base::Err("invalid cue command payload");
  return id->cue_id;
}

std::string IdentityJson(const std::string& id) {
  return base::json::Marshal(CueIdentity{id}).value_or("{\"cue_id\":\"\"}");
}

}  // namespace

std::vector<HelperNote> VisibilityNotes(const std::string& previous, const std::string& now) {
  std::vector<HelperNote> notes;
  if (previous == now) return notes;
  if (!previous.empty()) notes.push_back({"cue-hidden", IdentityJson(previous)});
  if (!now.empty()) notes.push_back({"cue-visible", IdentityJson(now)});
  return notes;
}

std::string ActiveCue::Swap(std::string id) {
  std::lock_guard lock(mu_);
  std::swap(id_, id);
  return id;
}

std::string ActiveCue::Get() const {
  std::lock_guard lock(mu_);
  return id_;
}

desktopprocess::Handler CueCommandHandler(std::shared_ptr<base::Chan<Signal>> signals,
                                          std::shared_ptr<ActiveCue> active,
                                          std::function<void()> stop) {
  return
      [signals, active, stop](const base::Context& ctx, const std::string& command,
                              const std::string& payload) -> base::Result<desktopprocess::Reply> {
        if (command == "quit") return desktopprocess::ReplyAfter("{\"ok\":true}", stop);
        if (command == "status") return desktopprocess::Reply{IdentityJson(active->Get()), nullptr};
        if (command != "refresh" && command != "clear") return base::Err("unknown cue command");
        ZUVI_ASSIGN_OR_RETURN(std::string cue_id, DecodeCueID(payload));
        const bool clear = command == "clear";
        if (clear && cue_id.empty()) return base::Err("clear requires a cue id");
        auto [limit, cancel] = base::WithTimeout(ctx, kSignalMs);
        Signal s{limit, cue_id, clear, nullptr};
        if (!clear) s.shown = std::make_shared<base::Chan<std::string>>(1);
        std::shared_ptr<base::Chan<std::string>> shown = s.shown;
        ZUVI_RETURN_IF_ERROR(signals->Send(limit, std::move(s)));
        if (clear) return desktopprocess::Reply{"{\"ok\":true}", nullptr};
        ZUVI_ASSIGN_OR_RETURN(std::string visible, shown->Receive(limit));
        return desktopprocess::Reply{IdentityJson(visible), nullptr};
      };
}

}  // namespace zuvi::cue
