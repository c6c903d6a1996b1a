#include "platform/desktop_open.h"

#include <sdbus-c++/sdbus-c++.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/process.h"
#include "platform/session_bus.h"

namespace zuvi::platform {

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// A file manager started by bus activation may need a moment before it answers.
constexpr auto kShowItemsTimeout = std::chrono::seconds(5);

bool Executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

base::Result<std::string> FindProgram(std::string_view name, const std::string& search_path) {
  std::string_view rest = search_path;
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Only absolute entries: an empty or relative one would search the working directory.
    if (dir.starts_with('/')) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (Executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return base::Err(std::string(name) + " not found on PATH");
}

std::string SearchPath(const DesktopSession& session) {
  return session.search_path.empty() ? GetEnv("PATH") : session.search_path;
}

std::string ParentFolder(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Whether a call's error says that nobody serves the file manager's name.
bool NoFileManager(const sdbus::Error& e) {
  const std::string& name = e.getName();
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

}  // namespace

base::Status StartProgram(std::vector<std::string> argv, const DesktopSession& session) {
  if (argv.empty()) return base::Err("no program to start");
  ZUVI_ASSIGN_OR_RETURN(argv[0], FindProgram(argv[0], SearchPath(session)));
  SpawnOptions options;
  options.argv = std::move(argv);
  options.env = Environ();
  if (!session.search_path.empty()) {
    std::erase_if(options.env, [](const std::string& e) { return e.starts_with("PATH="); });
    options.env.push_back("PATH=" + session.search_path);
  }
  if (!session.bus_address.empty()) {
    std::erase_if(options.env,
                  [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
    options.env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.bus_address);
  }
  options.stderr_to_null = true;
  // The opened application must survive us, and the launcher finishes its hand-over even when
  // this process ends first.
  options.outlive_parent = true;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Process> child, Spawn(options));
  (void)child->stdin_pipe().Close();
  std::shared_ptr<Process> shared = std::move(child);
  std::thread([shared] { (void)shared->Reap(); }).detach();
  return {};
}

std::string FindFirstProgram(std::span<const std::string_view> names,
                             const DesktopSession& session) {
  const std::string search = SearchPath(session);
  for (std::string_view name : names) {
    if (FindProgram(name, search)) return std::string(name);
  }
  return {};
}

std::string FileUri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

base::Status OpenWithDefaultApp(std::string_view target, const DesktopSession& session) {
  return StartProgram({"xdg-open", std::string(target)}, session);
}

base::Status RevealInFileManager(std::string_view path, const DesktopSession& session) {
  const std::string address = SessionBusAddress(session.bus_address);
  std::unique_ptr<sdbus::IConnection> conn;
  if (!address.empty() && SessionBusMayListen(address)) {
    try {
      conn = sdbus::createSessionBusConnectionWithAddress(address);
    } catch (const sdbus::Error&) {
      conn.reset();  // no bus to ask: the folder is opened instead
    }
  }
  if (conn) {
    try {
      std::unique_ptr<sdbus::IProxy> proxy =
          sdbus::createProxy(*conn, kFileManager, kFileManagerPath);
      const std::vector<std::string> uris{FileUri(path)};
      proxy->callMethod("ShowItems")
          .onInterface(kFileManager)
          .withTimeout(kShowItemsTimeout)
          .withArguments(uris, std::string());
      return {};
    } catch (const sdbus::Error& e) {
      if (!NoFileManager(e)) return base::Err("file manager: " + e.getMessage());
    }
  }
  return StartProgram({"xdg-open", ParentFolder(path)}, session);
}

}  // namespace zuvi::platform
