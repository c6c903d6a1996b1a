// The embedded animations' GIF records, kept as they are stored: the player does the compositing.
#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_animation.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_gif_data.h"

namespace zuvi::desktopui::settings {
namespace {

constexpr int kMaxSide = 4096;
constexpr size_t kMaxFrames = 1024;

base::Error Bad(const std::string& what) {
  return base::Error(kErrBadAnimation, "settings: bad animation: " + what);
}

base::Status CheckSide(int w, int h, const char* what) {
  if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide) {
    return base::Err(Bad(std::string(what) + " out of range"));
  }
  return {};
}

}  // namespace

base::Result<DecodedAnimation> DecodeAnimation(std::span<const uint8_t> bytes) {
  DecodedAnimation anim;
  gui::GifHooks hooks;
  hooks.screen = [&](int w, int h) -> base::Status {
    anim.width = w;
    anim.height = h;
    return CheckSide(w, h, "a logical screen");
  };
  hooks.frame_size = [&](int w, int h) -> base::Status {
    if (anim.frames.size() >= kMaxFrames) return base::Err(Bad("too many frames"));
    return CheckSide(w, h, "a frame");
  };
  hooks.frame = [&](gui::GifFrame& f) -> base::Result<bool> {
    anim.frames.push_back(std::move(f));
    return true;
  };
  base::Result<gui::GifSummary> read = gui::ReadGifRecords(bytes, hooks);
  if (!read) {
    if (read.error().Is(gui::kErrBadGif)) return base::Err(Bad(read.error().message()));
    return base::Err(read.error());
  }
  return anim;
}

std::span<const uint8_t> StackModeGif(std::string_view mode) {
  if (mode == "cue") return kStackModeCueGif;
  return kStackModeCursorGif;
}

const DecodedAnimation* LoadStackModeAnimation(std::string_view mode) {
  static std::once_flag once;
  static std::map<std::string, DecodedAnimation, std::less<>> decoded;
  std::call_once(once, [] {
    for (std::string_view m : {"cursor", "cue"}) {
      base::Result<DecodedAnimation> a = DecodeAnimation(StackModeGif(m));
      if (a) decoded.emplace(std::string(m), std::move(*a));
    }
  });
  auto it = decoded.find(mode == "cue" ? "cue" : "cursor");
  return it == decoded.end() ? nullptr : &it->second;
}

}  // namespace zuvi::desktopui::settings
