// SDL2's functions as the window host calls them: bound from the library when the first app is
// created, not linked. SDL brings some 25 libraries of its own (audio, Wayland, DRM ...), which
// every start of a process that linked it would load, though only a process that opens a window
// calls SDL. Every SDL function the host calls, and every SDL macro that expands to one, is
// listed here; calls go through Sdl().
//
// Thread safety: BindSdl may be called from any thread; the tables it binds never change.
#pragma once

#include <SDL.h>

#include "base/error.h"
#include "platform/library_table.h"

namespace zuvi::gui {

// clang-format off
#define ZUVI_SDL_FUNCTIONS(X)                                                                \
  X(SDL_Init) X(SDL_Quit) X(SDL_GetError) X(SDL_SetHint) X(SDL_free)                        \
  X(SDL_GetCurrentVideoDriver) X(SDL_GetDesktopDisplayMode)                                 \
  /* events */                                                                              \
  X(SDL_RegisterEvents) X(SDL_EventState) X(SDL_PollEvent) X(SDL_PushEvent)                 \
  X(SDL_WaitEvent) X(SDL_WaitEventTimeout)                                                  \
  /* windows */                                                                             \
  X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_GetWindowID) X(SDL_GetWindowFlags)         \
  X(SDL_GetWindowDisplayIndex) X(SDL_GetWindowSize) X(SDL_SetWindowSize)                    \
  X(SDL_SetWindowMinimumSize) X(SDL_GetWindowPosition) X(SDL_SetWindowPosition)             \
  X(SDL_SetWindowTitle) X(SDL_SetWindowIcon) X(SDL_SetWindowHitTest) X(SDL_ShowWindow)      \
  X(SDL_HideWindow) X(SDL_RaiseWindow) X(SDL_SetWindowInputFocus) X(SDL_MinimizeWindow)     \
  X(SDL_MaximizeWindow) X(SDL_RestoreWindow)                                                \
  X(SDL_GetWindowSurface) X(SDL_UpdateWindowSurfaceRects)                                   \
  /* surfaces; SDL_BlitSurface is a macro for SDL_UpperBlit */                              \
  X(SDL_CreateRGBSurfaceWithFormat) X(SDL_CreateRGBSurfaceWithFormatFrom) X(SDL_FreeSurface) \
  X(SDL_LockSurface) X(SDL_UnlockSurface) X(SDL_UpperBlit)                                  \
  /* keyboard, text input, pointer */                                                       \
  X(SDL_GetKeyboardFocus) X(SDL_IsTextInputActive) X(SDL_StartTextInput)                    \
  X(SDL_StopTextInput) X(SDL_SetTextInputRect) X(SDL_GetMouseFocus) X(SDL_GetMouseState)    \
  X(SDL_CreateSystemCursor) X(SDL_FreeCursor) X(SDL_SetCursor) X(SDL_GetDefaultCursor)      \
  /* clipboard */                                                                           \
  X(SDL_HasClipboardText) X(SDL_GetClipboardText) X(SDL_SetClipboardText)
// clang-format on

struct SdlApi {
  ZUVI_LIBRARY_TABLE(ZUVI_SDL_FUNCTIONS)
};

static_assert(SDL_MAJOR_VERSION == 2, "SdlLibraryName is that of SDL 2");
constexpr const char* SdlLibraryName() { return "libSDL2-2.0.so.0"; }

// Binds SDL's functions, these and the one of sdl_wm_library.h, once per process: the first app's
// creation does. The error names the library and why it could not be opened, or the function
// it lacks; the next call tries again.
base::Status BindSdl();
// Whether BindSdl has succeeded.
bool SdlBound();
// The table BindSdl bound; called only once it has (an app was created).
const SdlApi& Sdl();

}  // namespace zuvi::gui
