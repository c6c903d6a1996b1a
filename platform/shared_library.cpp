#include "platform/shared_library.h"

#include <dlfcn.h>

#include <mutex>

namespace zuvi::platform {

namespace {

// dlerror's text is the calling thread's last one: the call and its reading must not interleave
// with another thread's.
std::mutex g_dl_mu;

std::string LastDlError() {
  const char* why = dlerror();
  return why != nullptr ? why : "unknown error";
}

}  // namespace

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
