// The desktop portal's file chooser: one request per dialog, answered by the Response signal of
// the request object, and closed through it when the caller's context ends.
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "base/random.h"
#include "platform/file_dialogs.h"
#include "platform/session_bus.h"

namespace zuvi::platform {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr uint64_t kPortalCallTimeoutUs = 10'000'000;

using Options = std::map<std::string, sdbus::Variant>;
using FilterList =
    std::vector<sdbus::Struct<std::string, std::vector<sdbus::Struct<uint32_t, std::string>>>>;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file:// URI's path, percent-decoded; nullopt for any other URI.
std::optional<std::string> PathOfUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  const size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%') {
      if (i + 2 >= uri.size()) return std::nullopt;
      const int hi = HexDigit(uri[i + 1]), lo = HexDigit(uri[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
      continue;
    }
    out.push_back(uri[i]);
  }
  return out;
}

FilterList Filters(const std::vector<FileFilter>& filters) {
  FilterList out;
  for (const FileFilter& f : filters) {
    std::vector<sdbus::Struct<uint32_t, std::string>> globs;
    for (const std::string& ext : f.extensions) globs.emplace_back(0u, "*." + ext);
    out.emplace_back(f.name, std::move(globs));
  }
  return out;
}

// The folder as the portal takes it: bytes ending in NUL.
std::vector<uint8_t> FolderBytes(const std::string& dir) {
  std::vector<uint8_t> out(dir.begin(), dir.end());
  out.push_back(0);
  return out;
}

struct Answer {
  uint32_t response = 2;
  std::vector<std::string> paths;
};

class PortalFileDialogs final : public FileDialogs {
 public:
  explicit PortalFileDialogs(std::string address) : address_(std::move(address)) {}

  base::Result<std::string> Save(const base::Context& ctx,
                                 const SaveDialogOptions& options) override {
    Options o;
    if (!options.default_name.empty()) o["current_name"] = sdbus::Variant(options.default_name);
    if (!options.directory.empty())
      o["current_folder"] = sdbus::Variant(FolderBytes(options.directory));
    if (!options.filters.empty()) o["filters"] = sdbus::Variant(Filters(options.filters));
    ZUVI_ASSIGN_OR_RETURN(Answer a, Ask(ctx, "SaveFile", options.title, std::move(o)));
    return a.paths.empty() ? std::string() : a.paths.front();
  }

  base::Result<std::vector<std::string>> Open(const base::Context& ctx,
                                              const OpenDialogOptions& options) override {
    Options o;
    o["multiple"] = sdbus::Variant(options.multiple);
    if (!options.directory.empty())
      o["current_folder"] = sdbus::Variant(FolderBytes(options.directory));
    if (!options.filters.empty()) o["filters"] = sdbus::Variant(Filters(options.filters));
    ZUVI_ASSIGN_OR_RETURN(Answer a, Ask(ctx, "OpenFile", options.title, std::move(o)));
    if (!options.multiple && a.paths.size() > 1) a.paths.resize(1);
    return a.paths;
  }

  base::Result<std::string> Folder(const base::Context& ctx,
                                   const FolderDialogOptions& options) override {
    Options o;
    o["directory"] = sdbus::Variant(true);
    if (!options.directory.empty())
      o["current_folder"] = sdbus::Variant(FolderBytes(options.directory));
    ZUVI_ASSIGN_OR_RETURN(Answer a, Ask(ctx, "OpenFile", options.title, std::move(o)));
    return a.paths.empty() ? std::string() : a.paths.front();
  }

 private:
  // One request: subscribe to the response on the request's predictable path, call, wait.
  base::Result<Answer> Ask(const base::Context& ctx, const char* method, const std::string& title,
                           Options options) {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    const std::string address = SessionBusAddress(address_);
    if (address.empty() || !SessionBusMayListen(address)) return base::Err(kErrNoFileDialog);
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;
    std::optional<std::string> lost;  // guarded by mu: why the bus ended the connection
    try {
      auto conn = sdbus::createSessionBusConnectionWithAddress(address);
      std::string sender = conn->getUniqueName();
      if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
      for (char& c : sender) {
        if (c == '.') c = '_';
      }
      const std::string token = "zuvi_" + base::RandomHex(8);
      const std::string request_path =
          std::string(kPortalPath) + "/request/" + sender + "/" + token;
      const auto on_response = [&](uint32_t response, const Options& results) {
        Answer a;
        a.response = response;
        auto uris = results.find("uris");
        if (response == 0 && uris != results.end()) {
          for (const std::string& uri : uris->second.get<std::vector<std::string>>()) {
            if (auto path = PathOfUri(uri)) a.paths.push_back(*path);
          }
        }
        std::lock_guard<std::mutex> lock(mu);
        answer = std::move(a);
        cv.notify_all();
      };
      auto request = sdbus::createProxy(*conn, kPortalService, request_path);
      request->uponSignal("Response").onInterface(kRequest).call(on_response);
      request->finishRegistration();
      BusLoop loop(*conn, [&](const std::string& reason) {
        std::lock_guard<std::mutex> lock(mu);
        lost = reason;
        cv.notify_all();
      });

      options["handle_token"] = sdbus::Variant(token);
      options["modal"] = sdbus::Variant(true);
      auto chooser = sdbus::createProxy(*conn, kPortalService, kPortalPath);
      sdbus::ObjectPath handle;
      chooser->callMethod(method)
          .onInterface(kChooser)
          .withTimeout(kPortalCallTimeoutUs)
          .withArguments(std::string(), title, options)
          .storeResultsTo(handle);
      if (handle != request_path) {
        // An older portal picked its own path: the answer comes there.
        request = sdbus::createProxy(*conn, kPortalService, handle);
        request->uponSignal("Response").onInterface(kRequest).call(on_response);
        request->finishRegistration();
      }
      std::unique_lock<std::mutex> lock(mu);
      base::Status waited =
          ctx.Wait(lock, cv, [&] { return answer.has_value() || lost.has_value(); });
      if (waited && !answer) {
        return base::Err("file dialog portal: the session bus went away: " + *lost);
      }
      lock.unlock();
      if (!waited) {
        try {
          request->callMethod("Close").onInterface(kRequest).withTimeout(kPortalCallTimeoutUs);
        } catch (const sdbus::Error&) {
        }
        return base::Err(std::move(waited).error());
      }
      lock.lock();
      Answer a = std::move(*answer);
      lock.unlock();
      if (a.response == 1) return Answer{1, {}};
      if (a.response != 0) return base::Err("file dialog failed");
      return a;
    } catch (const sdbus::Error& e) {
      if (e.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
          e.getName() == "org.freedesktop.DBus.Error.UnknownMethod" ||
          e.getName() == "org.freedesktop.DBus.Error.UnknownObject" ||
          e.getName() == "org.freedesktop.DBus.Error.UnknownInterface") {
        return base::Err(kErrNoFileDialog, "file dialog portal: " + e.getMessage());
      }
      return base::Err("file dialog portal: " + e.getName() + ": " + e.getMessage());
    }
  }

  std::string address_;
};

}  // namespace

std::unique_ptr<FileDialogs> NewPortalFileDialogs(const std::string& bus_address) {
  return std::make_unique<PortalFileDialogs>(bus_address);
}

bool PortalFileChooserAvailable(const std::string& bus_address) {
  const std::string address = SessionBusAddress(bus_address);
  if (address.empty() || !SessionBusMayListen(address)) return false;
  try {
    auto conn = sdbus::createSessionBusConnectionWithAddress(address);
    auto bus = sdbus::createProxy(*conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    bus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(kPortalCallTimeoutUs)
        .withArguments(std::string(kPortalService))
        .storeResultsTo(owned);
    if (owned) return true;
    std::vector<std::string> activatable;
    bus->callMethod("ListActivatableNames")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(kPortalCallTimeoutUs)
        .storeResultsTo(activatable);
    return std::find(activatable.begin(), activatable.end(), kPortalService) != activatable.end();
  } catch (const sdbus::Error&) {
    return false;
  }
}

}  // namespace zuvi::platform
