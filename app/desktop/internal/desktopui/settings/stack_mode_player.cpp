#include "app/desktop/internal/desktopui/settings/stack_mode_player.h"

#include <algorithm>
#include <cstring>

namespace zuvi::desktopui::settings {
namespace {

constexpr int kCursorPoster = 26;
constexpr int kCuePoster = 34;

int PosterFrame(std::string_view mode, size_t frames) {
  if (frames <= 1) return 0;
  return std::min(int(frames) - 1, mode == "cue" ? kCuePoster : kCursorPoster);
}

// Straight-alpha "over" of src onto dst.
void BlendOver(uint8_t* dst, const std::array<uint8_t, 4>& src) {
  const int sa = src[3];
  if (sa == 0) return;
  if (sa == 255) {
    std::memcpy(dst, src.data(), 4);
    return;
  }
  const int da = dst[3];
  const int oa = sa + da * (255 - sa) / 255;
  for (int c = 0; c < 3; ++c) {
    int v = (src[c] * sa + dst[c] * da * (255 - sa) / 255) / std::max(oa, 1);
    dst[c] = uint8_t(std::clamp(v, 0, 255));
  }
  dst[3] = uint8_t(oa);
}

}  // namespace

int64_t StackFrameDelayMs(const AnimationFrame& f) {
  return f.delay_cs > 0 ? int64_t(f.delay_cs) * 10 : 50;
}

StackGifPlayer::StackGifPlayer(Loader loader) : loader_(std::move(loader)) {}

StackGifPlayer::Shown StackGifPlayer::Frame(std::string_view requested, bool animate,
                                            int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::string_view mode = requested == "cue" ? "cue" : "cursor";
  const DecodedAnimation* anim = loader_ ? loader_(mode) : nullptr;
  if (!anim || anim->frames.empty()) return {};
  if (mode_ != mode || anim_ != anim || canvas_.empty()) InitCanvasLocked(mode, anim);
  if (canvas_.empty()) return {};
  const int count = int(anim->frames.size());
  if (!animate) {
    const int poster = PosterFrame(mode, anim->frames.size());
    if (playing_ || frame_idx_ != poster) {
      SeekLocked(poster);
      playing_ = false;
      next_at_ = 0;
    }
    return {bitmap_, 0};
  }
  if (!playing_) {
    playing_ = true;
    SeekLocked(0);
    int64_t delay = StackFrameDelayMs(anim->frames[0]);
    next_at_ = now_ms + delay;
    return {bitmap_, delay};
  }
  if (next_at_ != 0 && now_ms < next_at_) return {bitmap_, next_at_ - now_ms};
  const int next = (frame_idx_ + 1) % count;
  if (next == 0) ClearLocked();
  CompositeFrameLocked(next);
  frame_idx_ = next;
  UpdateBitmapLocked();
  int64_t delay = StackFrameDelayMs(anim->frames[size_t(next)]);
  next_at_ = now_ms + delay;
  return {bitmap_, delay};
}

int StackGifPlayer::frame_index() const {
  std::lock_guard lock(mu_);
  return frame_idx_;
}

std::vector<uint8_t> StackGifPlayer::CanvasPixels() const {
  std::lock_guard lock(mu_);
  return canvas_;
}

int StackGifPlayer::canvas_width() const {
  std::lock_guard lock(mu_);
  return width_;
}

int StackGifPlayer::canvas_height() const {
  std::lock_guard lock(mu_);
  return height_;
}

void StackGifPlayer::InitCanvasLocked(std::string_view mode, const DecodedAnimation* anim) {
  mode_ = std::string(mode);
  anim_ = anim;
  width_ = anim->width;
  height_ = anim->height;
  if (width_ <= 0 || height_ <= 0) {
    width_ = anim->frames[0].width;
    height_ = anim->frames[0].height;
  }
  width_ = std::max(width_, 0);
  height_ = std::max(height_, 0);
  canvas_.assign(size_t(width_) * size_t(height_) * 4, 0);
  prev_snap_.assign(canvas_.size(), 0);
  frame_idx_ = -1;
  next_at_ = 0;
  playing_ = false;
}

void StackGifPlayer::ClearLocked() { std::fill(canvas_.begin(), canvas_.end(), 0); }

void StackGifPlayer::SeekLocked(int index) {
  ClearLocked();
  for (int i = 0; i <= index; ++i) CompositeFrameLocked(i);
  frame_idx_ = index;
  UpdateBitmapLocked();
}

void StackGifPlayer::CompositeFrameLocked(int i) {
  const std::vector<AnimationFrame>& frames = anim_->frames;
  const size_t stride = size_t(width_) * 4;
  // The part of a frame's rectangle inside the canvas.
  auto clip = [&](const AnimationFrame& f, int* x0, int* y0, int* x1, int* y1) {
    *x0 = std::clamp(f.left, 0, width_);
    *y0 = std::clamp(f.top, 0, height_);
    *x1 = std::clamp(f.left + f.width, 0, width_);
    *y1 = std::clamp(f.top + f.height, 0, height_);
  };
  if (i > 0) {
    const AnimationFrame& prev = frames[size_t(i - 1)];
    if (prev.disposal == kDisposeBackground) {
      int x0, y0, x1, y1;
      clip(prev, &x0, &y0, &x1, &y1);
      for (int y = y0; y < y1; ++y) {
        std::memset(canvas_.data() + size_t(y) * stride + size_t(x0) * 4, 0, size_t(x1 - x0) * 4);
      }
    } else if (prev.disposal == kDisposePrevious) {
      canvas_ = prev_snap_;
    }
  }
  const AnimationFrame& f = frames[size_t(i)];
  if (f.disposal == kDisposePrevious) prev_snap_ = canvas_;
  int x0, y0, x1, y1;
  clip(f, &x0, &y0, &x1, &y1);
  for (int y = y0; y < y1; ++y) {
    const uint8_t* src = f.indices.data() + size_t(y - f.top) * size_t(f.width);
    uint8_t* dst = canvas_.data() + size_t(y) * stride;
    for (int x = x0; x < x1; ++x) {
      uint8_t index = src[x - f.left];
      if (index >= f.palette.size()) continue;
      BlendOver(dst + size_t(x) * 4, f.palette[index]);
    }
  }
}

void StackGifPlayer::UpdateBitmapLocked() {
  if (canvas_.empty()) return;
  if (bitmap_ && bitmap_->width() == width_ && bitmap_->height() == height_ &&
      bitmap_->UpdateRgba(canvas_)) {
    return;
  }
  base::Result<std::shared_ptr<gui::Image>> made =
      gui::Image::UpdatableFromRgba(width_, height_, canvas_);
  if (made) bitmap_ = *made;
}

}  // namespace zuvi::desktopui::settings
