// The stack protocol: the helper's stack-* commands and the stack role's commands.
#include "app/desktop/internal/stackhelper/stackhelper.h"

namespace zuvi::stackhelper {

std::optional<base::Result<CommandReply>> HandleHelperCommand(Coordinator& c,
                                                              const base::Context& ctx,
                                                              std::string_view command,
                                                              std::string_view payload) {
  auto reply = [](Snapshot s) {
    return base::Result<CommandReply>(CommandReply{std::move(s), {}});
  };
  if (command == "stack-start") {
    StartRequest req;
    if (!payload.empty()) {
      if (base::Status st = base::json::UnmarshalInto(payload, req); !st) {
        return base::Result<CommandReply>(base::Err(std::move(st).error()));
      }
    }
    return reply(c.Start(ctx, req.Mode_, req.HistoryIDs));
  }
  if (command == "stack-toggle") return reply(c.ToggleEmpty(ctx));
  if (command == "stack-next") return reply(c.Step(+1));
  if (command == "stack-prev") return reply(c.Step(-1));
  if (command == "stack-skip") return reply(c.Skip());
  if (command == "stack-exit") return reply(c.Exit());
  if (command == "stack-status") return reply(c.Status());
  if (command == "stack-paste") {
    base::Status st = c.PasteCurrent(ctx);
    return base::Result<CommandReply>(CommandReply{c.Status(), std::move(st)});
  }
  return std::nullopt;
}

base::Result<RoleCommand> ParseRoleCommand(std::string_view command, std::string_view payload) {
  RoleCommand out;
  if (command == "sync") {
    out.kind = RoleCommandKind::kSync;
    if (!payload.empty()) {
      Snapshot s;
      ZUVI_RETURN_IF_ERROR(base::json::UnmarshalInto(payload, s));
      out.snapshot = std::move(s);
    }
    return out;
  }
  if (command == "close" || command == "quit") {
    out.kind = command == "close" ? RoleCommandKind::kClose : RoleCommandKind::kQuit;
    Snapshot s;
    if (!payload.empty() && base::json::UnmarshalInto(payload, s)) out.snapshot = std::move(s);
    return out;
  }
  return base::Err(kErrUnknownStackCommand);
}

namespace {

class ClientReader final : public HistoryReader {
 public:
  explicit ClientReader(api::Client client) : client_(std::move(client)) {}
  base::Result<api::HistoryItem> GetHistory(const base::Context& ctx,
                                            std::string_view id) override {
    api::Reply<api::HistoryItem> r = client_.GetHistory(ctx, id);
    if (!r) return base::Err(r.error());
    return std::move(r.value);
  }
  base::Result<std::string> HistoryPreview(const base::Context& ctx,
                                           const api::HistoryItem& item) override {
    return client_.HistoryPreview(ctx, item);
  }

 private:
  api::Client client_;
};

}  // namespace

std::shared_ptr<HistoryReader> ClientHistoryReader(api::Client client) {
  return std::make_shared<ClientReader>(std::move(client));
}

}  // namespace zuvi::stackhelper
