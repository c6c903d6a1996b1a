#include "platform/launcher_badge.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>

#include "platform/session_bus.h"

namespace zuvi::platform {

namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kPathPrefix = "/com/canonical/unity/launcherentry/";

// An object path element from the desktop ID: letters and digits kept, anything else '_'.
std::string PathElement(const std::string& id) {
  std::string out;
  for (char c : id) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(alnum ? c : '_');
  }
  return out.empty() ? std::string("app") : out;
}

}  // namespace

std::unique_ptr<LauncherBadge> LauncherBadge::Open(const std::string& desktop_id,
                                                   const std::string& bus_address) {
  std::unique_ptr<LauncherBadge> b(new LauncherBadge());
  b->app_uri_ = "application://" + desktop_id + ".desktop";
  const std::string address = SessionBusAddress(bus_address);
  if (address.empty() || !SessionBusMayListen(address)) return b;
  try {
    b->conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    b->object_ = sdbus::createObject(*b->conn_, kPathPrefix + PathElement(desktop_id));
    b->object_->registerSignal("Update")
        .onInterface(kInterface)
        .withParameters<std::string, std::map<std::string, sdbus::Variant>>();
    b->object_->finishRegistration();
  } catch (const sdbus::Error&) {
    b->object_.reset();
    b->conn_.reset();
  }
  return b;
}

LauncherBadge::~LauncherBadge() {
  object_.reset();
  conn_.reset();
}

bool LauncherBadge::SetCount(int64_t count) {
  std::lock_guard lock(mu_);
  if (!object_) return false;
  std::map<std::string, sdbus::Variant> props;
  props["count"] = sdbus::Variant(count > 0 ? count : int64_t{0});
  props["count-visible"] = sdbus::Variant(count > 0);
  try {
    object_->emitSignal("Update").onInterface(kInterface).withArguments(app_uri_, props);
    return true;
  } catch (const sdbus::Error&) {
    return false;
  }
}

}  // namespace zuvi::platform
