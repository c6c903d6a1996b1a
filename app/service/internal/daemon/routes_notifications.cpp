// Desktop notifications. The service shows none itself: the desktop shows them from the event
// stream. Turning them on answers whether the profile's configuration lets the desktop show them
// (desktop.notifications.enabled, on when absent); turning them off leaves the service as it is.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"

namespace zuvi::daemon {

void AddNotificationRoutes(httpd::Router& r, Service& svc) {
  r.Handle("POST", "/v1/desktop/notifications/enable",
           [&svc](const base::Context&, const httpd::Request&, const httpd::Params&) {
             const bool shown = svc.config().Current().desktop.notifications.EnabledOrDefault();
             return httpd::JsonResponse(shown ? "true" : "false");
           });
  r.Handle("POST", "/v1/desktop/notifications/disable",
           [](const base::Context&, const httpd::Request&, const httpd::Params&) {
             return httpd::JsonResponse("{}");
           });
}

}  // namespace zuvi::daemon
