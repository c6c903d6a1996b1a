#include "gui/sdl_library.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "gui/sdl_wm_library.h"
#undef Status  // Xlib's macro; base::Status below

namespace zuvi::gui {
namespace {

#define ZUVI_SDL_WM_FUNCTIONS(X) X(SDL_GetWindowWMInfo)

struct SdlWmApi {
  ZUVI_LIBRARY_TABLE(ZUVI_SDL_WM_FUNCTIONS)
};

std::atomic<const SdlApi*> g_sdl{nullptr};
std::atomic<const SdlWmApi*> g_sdl_wm{nullptr};

// A call into SDL before any app was created is a fault of the caller's: SDL is not initialised
// then either.
template <typename Api>
const Api& Table(const std::atomic<const Api*>& table) {
  const Api* api = table.load(std::memory_order_acquire);
  if (api == nullptr) {
    std::fputs("gui: SDL called before an app was created\n", stderr);
    std::abort();
  }
  return *api;
}

}  // namespace

base::Status BindSdl() {
  ZUVI_ASSIGN_OR_RETURN(const SdlApi* sdl, platform::BoundTable<SdlApi>(SdlLibraryName()));
  ZUVI_ASSIGN_OR_RETURN(const SdlWmApi* wm, platform::BoundTable<SdlWmApi>(SdlLibraryName()));
  g_sdl_wm.store(wm, std::memory_order_release);
  g_sdl.store(sdl, std::memory_order_release);
  return {};
}

bool SdlBound() { return g_sdl.load(std::memory_order_acquire) != nullptr; }

const SdlApi& Sdl() { return Table(g_sdl); }

SDL_bool GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info) {
  return Table(g_sdl_wm).SDL_GetWindowWMInfo(window, info);
}

}  // namespace zuvi::gui
