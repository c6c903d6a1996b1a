// Desktop clipboard bridge, notifications, panel apply and desktop updates.
#include "internal/localapi/calls.h"

namespace zuvi::api {

using internal::Call;
using internal::Fetch;
using internal::FetchWith;

Reply<bool> Client::EnableDesktopNotifications(const base::Context& ctx) const {
  return Fetch<bool>(*this, ctx, "POST", "/v1/desktop/notifications/enable");
}

base::Status Client::EnableDesktopClipboard(const base::Context& ctx) const {
  return Call(*this, ctx, "POST", "/v1/desktop/clipboard/enable");
}

Reply<ClipboardApplication> Client::ApplyDesktopClipboard(const base::Context& ctx,
                                                          std::string_view history_id,
                                                          bool plain) const {
  return FetchWith<ClipboardApplication>(
      *this, ctx, "POST", "/v1/desktop/clipboard/apply",
      ClipboardApplicationRequest{std::string(history_id), plain, false});
}

Reply<ClipboardApplication> Client::ApplyDesktopClipboardLocalOnly(const base::Context& ctx,
                                                                   std::string_view history_id,
                                                                   bool plain) const {
  return FetchWith<ClipboardApplication>(
      *this, ctx, "POST", "/v1/desktop/clipboard/apply",
      ClipboardApplicationRequest{std::string(history_id), plain, true});
}

Reply<bool> Client::MatchDesktopClipboard(const base::Context& ctx, std::string_view mark) const {
  return FetchWith<bool>(*this, ctx, "POST", "/v1/desktop/clipboard/match", std::string(mark));
}

base::Status Client::DisableDesktopNotifications(const base::Context& ctx) const {
  return Call(*this, ctx, "POST", "/v1/desktop/notifications/disable");
}

Reply<PanelApplyGrant> Client::PanelApplyBegin(const base::Context& ctx,
                                               const PanelApplyBeginRequest& request) const {
  return FetchWith<PanelApplyGrant>(*this, ctx, "POST", "/v1/desktop/panel-apply/begin", request);
}

Reply<PanelApplyCompleteReply> Client::PanelApplyComplete(
    const base::Context& ctx, const PanelApplyCompleteRequest& request) const {
  return FetchWith<PanelApplyCompleteReply>(*this, ctx, "POST", "/v1/desktop/panel-apply/complete",
                                            request);
}

base::Status Client::PanelApplyRelease(const base::Context& ctx, std::string_view profile,
                                       std::string_view service_id, std::string_view token,
                                       std::vector<std::string> current_paths) const {
  return internal::SendWith(*this, ctx, "POST", "/v1/desktop/panel-apply/release",
                            PanelApplyReleaseRequest{std::string(profile), std::string(service_id),
                                                     std::string(token), std::move(current_paths)});
}

Reply<api::DesktopUpdateStatus> Client::RegisterDesktopUpdate(const base::Context& ctx,
                                                              std::string_view current_version,
                                                              std::string_view public_key) const {
  return FetchWith<api::DesktopUpdateStatus>(
      *this, ctx, "POST", "/v1/desktop/update/register",
      DesktopUpdateRequest{std::string(current_version), std::string(public_key)});
}

Reply<api::DesktopUpdateStatus> Client::DesktopUpdateStatus(const base::Context& ctx) const {
  return Fetch<api::DesktopUpdateStatus>(*this, ctx, "GET", "/v1/desktop/update/status");
}

Reply<api::DesktopUpdateStatus> Client::SetDesktopUpdatePreferences(
    const base::Context& ctx, std::optional<bool> auto_check, std::optional<bool> auto_download,
    std::string_view skip_version) const {
  return FetchWith<api::DesktopUpdateStatus>(
      *this, ctx, "POST", "/v1/desktop/update/preferences",
      DesktopUpdatePreferences{auto_check, auto_download, std::string(skip_version)});
}

Reply<DesktopUpdateSelection> Client::DesktopUpdateCandidate(const base::Context& ctx,
                                                             std::string_view current_version,
                                                             std::string_view public_key) const {
  return FetchWith<DesktopUpdateSelection>(
      *this, ctx, "POST", "/v1/desktop/update/candidate",
      DesktopUpdateRequest{std::string(current_version), std::string(public_key)});
}

Reply<DesktopUpdateSelection> Client::CheckDesktopUpdate(const base::Context& ctx,
                                                         std::string_view current_version,
                                                         std::string_view public_key) const {
  return FetchWith<DesktopUpdateSelection>(
      *this, ctx, "POST", "/v1/desktop/update/check",
      DesktopUpdateRequest{std::string(current_version), std::string(public_key)});
}

base::Result<std::unique_ptr<Response>> Client::OpenDesktopUpdate(const base::Context& ctx,
                                                                  std::string_view token) const {
  Request req{"GET", "/v1/desktop/update/archive/" + EscapePath(token), std::nullopt, {}};
  // A dial failure stays the transport's own error on this route.
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp, Send(ctx, req, false));
  if (resp->status != 200) {
    resp->Close();
    return base::Err(NewError("desktop update archive is unavailable", "", 0));
  }
  return resp;
}

}  // namespace zuvi::api
