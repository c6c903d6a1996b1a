// A shared library loaded while the program runs, for a facility only some of its uses need: a
// library linked into the program is loaded, with every library it needs, at each start.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace zuvi::platform {

class SharedLibrary {
 public:
  // Loads the library by its file name (searched where the dynamic linker searches), with every
  // symbol it needs resolved now; the error names it and says why it could not be loaded.
  static base::Result<std::unique_ptr<SharedLibrary>> Open(const std::string& name);
  // The library opened by the first call that could, kept until the process ends (never unloaded,
  // like a linked library: a call into it may still run on another thread while the process
  // exits). A library that cannot be opened is tried again on the next call.
  static base::Result<const SharedLibrary*> Kept(const std::string& name);
  ~SharedLibrary();  // unloads it (what was taken from it must no longer be used)
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the symbol named, in the library or a library it needs.
  base::Result<void*> Symbol(const std::string& symbol) const;
  // The symbol as a function of type Fn (a pointer to function type).
  template <typename Fn>
  base::Result<Fn> Function(const std::string& symbol) const {
    ZUVI_ASSIGN_OR_RETURN(void* address, Symbol(symbol));
    return reinterpret_cast<Fn>(address);
  }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_;
  std::string name_;
};

namespace testing {

// While one lives, SharedLibrary::Kept(name) fails as when the library is not installed, whether
// or not it was opened before. Not nested for the same name.
class ScopedMissingLibrary {
 public:
  explicit ScopedMissingLibrary(std::string name);
  ~ScopedMissingLibrary();
  ScopedMissingLibrary(const ScopedMissingLibrary&) = delete;
  ScopedMissingLibrary& operator=(const ScopedMissingLibrary&) = delete;

 private:
  std::string name_;
};

}  // namespace testing
}  // namespace zuvi::platform
