// A table of a library's functions, bound from the library when the table is first asked for
// (opened then, kept until the process ends), instead of linked: a linked library is loaded, with
// every library it needs, at each start of the program, whether or not the process calls it. A
// table type lists its functions in an X-macro and holds them with ZUVI_LIBRARY_TABLE:
//
//   #define ZUVI_FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct FooApi { ZUVI_LIBRARY_TABLE(ZUVI_FOO_FUNCTIONS) };  // members foo_open, foo_close
//   BoundTable<FooApi>("libfoo.so.2")
//
// Each member is typed from the library's own header (the header is needed at build time, the
// library only where the table is bound), so a call through the table is checked as a direct call.
//
// Thread safety: BoundTable may be called from any thread; a table it returns never changes and
// lives until the process ends.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>

#include "base/error.h"
#include "platform/shared_library.h"

namespace zuvi::platform {

#define ZUVI_LIBRARY_MEMBER(fn) decltype(&::fn) fn = nullptr;
#define ZUVI_LIBRARY_VISIT(fn) visit(#fn, fn);
// For a library whose header declares its functions in a namespace of C++'s (zbar's), member
// names the declaration: #define ZUVI_FOO_MEMBER(fn) decltype(&::foo::fn) fn = nullptr;
// clang-format off
#define ZUVI_LIBRARY_TABLE_WITH(functions, member) \
  functions(member)                                \
  template <typename Visit>                        \
  void ForEach(Visit&& visit) {                    \
    functions(ZUVI_LIBRARY_VISIT)                  \
  }
// clang-format on
#define ZUVI_LIBRARY_TABLE(functions) ZUVI_LIBRARY_TABLE_WITH(functions, ZUVI_LIBRARY_MEMBER)

// The table of Api bound from the library of that file name. The error names the library and
// why it could not be opened (for example, it is not installed), or the function it lacks; the
// next call tries again.
template <typename Api>
base::Result<const Api*> BoundTable(const std::string& library_name) {
  ZUVI_ASSIGN_OR_RETURN(const SharedLibrary* library, SharedLibrary::Kept(library_name));
  static std::mutex mu;
  static const Api* bound = nullptr;
  std::lock_guard lock(mu);
  if (bound == nullptr) {
    Api api;
    base::Status taken;
    api.ForEach([&](const char* name, auto& fn) {
      if (!taken) return;
      base::Result<std::remove_reference_t<decltype(fn)>> found =
          library->Function<std::remove_reference_t<decltype(fn)>>(name);
      if (found) {
        fn = *found;
      } else {
        taken = base::Err(std::move(found).error());
      }
    });
    ZUVI_RETURN_IF_ERROR(taken);
    bound = new Api(api);
  }
  return bound;
}

}  // namespace zuvi::platform
