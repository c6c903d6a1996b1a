#include "platform/shared_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <set>

namespace zuvi::platform {

namespace {

// dlerror's text is the calling thread's last one: the call and its reading must not interleave
// with another thread's.
std::mutex g_dl_mu;

std::string LastDlError() {
  const char* why = dlerror();
  return why != nullptr ? why : "unknown error";
}

// The libraries Kept has opened, and the names tests have made missing. Never destroyed.
struct KeptLibraries {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<SharedLibrary>, std::less<>> open;
  std::set<std::string, std::less<>> missing;
};

KeptLibraries& KeptState() {
  static auto* kept = new KeptLibraries();
  return *kept;
}

}  // namespace

base::Result<const SharedLibrary*> SharedLibrary::Kept(const std::string& name) {
  KeptLibraries& kept = KeptState();
  std::lock_guard lock(kept.mu);
  if (kept.missing.contains(name)) {
    return base::Err("cannot load " + name + ": " + name +
                     ": cannot open shared object file: No such file or directory");
  }
  if (auto it = kept.open.find(name); it != kept.open.end()) return it->second.get();
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<SharedLibrary> library, Open(name));
  return kept.open.emplace(name, std::move(library)).first->second.get();
}

namespace testing {

ScopedMissingLibrary::ScopedMissingLibrary(std::string name) : name_(std::move(name)) {
  KeptLibraries& kept = KeptState();
  std::lock_guard lock(kept.mu);
  kept.missing.insert(name_);
}

ScopedMissingLibrary::~ScopedMissingLibrary() {
  KeptLibraries& kept = KeptState();
  std::lock_guard lock(kept.mu);
  kept.missing.erase(name_);
}

}  // namespace testing

base::Result<std::unique_ptr<SharedLibrary>> SharedLibrary::Open(const std::string& name) {
  std::lock_guard lock(g_dl_mu);
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return base::Err("cannot load " + name + ": " + LastDlError());
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, name));
}

SharedLibrary::~SharedLibrary() {
  std::lock_guard lock(g_dl_mu);
  (void)dlclose(handle_);
}

base::Result<void*> SharedLibrary::Symbol(const std::string& symbol) const {
  std::lock_guard lock(g_dl_mu);
  (void)dlerror();
  void* address = dlsym(handle_, symbol.c_str());
  if (address == nullptr) {
    return base::Err(name_ + " has no " + symbol + ": " + LastDlError());
  }
  return address;
}

}  // namespace zuvi::platform
