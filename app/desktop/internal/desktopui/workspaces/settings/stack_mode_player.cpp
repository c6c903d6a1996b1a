#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_player.h"

#include <algorithm>
#include <cmath>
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

// Where each of n parts of a side of length len starts (n + 1 entries, the last len); every
// part at least one long. REQUIRES: 0 < n <= len.
std::vector<int> PartStarts(int len, int n) {
  std::vector<int> at(size_t(n) + 1);
  for (int i = 0; i <= n; ++i) at[size_t(i)] = int(int64_t(i) * len / n);
  return at;
}

// The straight-alpha RGBA image src (w x h) reduced to out (ow x oh, each side no larger): each
// pixel the alpha-weighted average of the source pixels it covers.
void Reduce(const std::vector<uint8_t>& src, int w, int h, int ow, int oh,
            std::vector<uint8_t>* out) {
  out->resize(size_t(ow) * size_t(oh) * 4);
  const std::vector<int> xs = PartStarts(w, ow), ys = PartStarts(h, oh);
  uint8_t* d = out->data();
  for (int oy = 0; oy < oh; ++oy) {
    for (int ox = 0; ox < ow; ++ox, d += 4) {
      uint32_t r = 0, g = 0, b = 0, a = 0;
      for (int y = ys[size_t(oy)]; y < ys[size_t(oy) + 1]; ++y) {
        const uint8_t* p = &src[(size_t(y) * size_t(w) + size_t(xs[size_t(ox)])) * 4];
        for (int x = xs[size_t(ox)]; x < xs[size_t(ox) + 1]; ++x, p += 4) {
          r += p[0] * p[3];
          g += p[1] * p[3];
          b += p[2] * p[3];
          a += p[3];
        }
      }
      if (a == 0) {
        std::memset(d, 0, 4);
        continue;
      }
      const int n = (ys[size_t(oy) + 1] - ys[size_t(oy)]) * (xs[size_t(ox) + 1] - xs[size_t(ox)]);
      const float inv = 1.0f / float(a);
      d[0] = uint8_t(float(r) * inv + 0.5f);
      d[1] = uint8_t(float(g) * inv + 0.5f);
      d[2] = uint8_t(float(b) * inv + 0.5f);
      d[3] = uint8_t(float(a) / float(n) + 0.5f);
    }
  }
}

}  // namespace

int64_t StackFrameDelayMs(const AnimationFrame& f) {
  return f.delay_cs > 0 ? int64_t(f.delay_cs) * 10 : 50;
}

StackGifPlayer::StackGifPlayer(Loader loader) : loader_(std::move(loader)) {}

StackGifPlayer::Shown StackGifPlayer::Frame(std::string_view requested, bool animate,
                                            int64_t now_ms, gui::Size shown) {
  std::lock_guard lock(mu_);
  std::string_view mode = requested == "cue" ? "cue" : "cursor";
  const DecodedAnimation* anim = loader_ ? loader_(mode) : nullptr;
  if (!anim || anim->frames.empty()) return {};
  if (mode_ != mode || anim_ != anim || canvas_.empty()) InitCanvasLocked(mode, anim);
  if (canvas_.empty()) return {};
  int sw = int(std::lround(shown.w)), sh = int(std::lround(shown.h));
  if (sw <= 0 || sh <= 0 || sw >= width_ || sh >= height_) sw = sh = 0;
  if (sw != shown_w_ || sh != shown_h_) {
    shown_w_ = sw;
    shown_h_ = sh;
    if (frame_idx_ >= 0) UpdateBitmapLocked();
  }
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
  const std::vector<uint8_t>* pixels = &canvas_;
  int w = width_, h = height_;
  if (shown_w_ > 0) {
    Reduce(canvas_, width_, height_, shown_w_, shown_h_, &reduced_);
    pixels = &reduced_;
    w = shown_w_;
    h = shown_h_;
  }
  if (bitmap_ && bitmap_->width() == w && bitmap_->height() == h && bitmap_->UpdateRgba(*pixels)) {
    return;
  }
  base::Result<std::shared_ptr<gui::Image>> made = gui::Image::UpdatableFromRgba(w, h, *pixels);
  if (made) bitmap_ = *made;
}

}  // namespace zuvi::desktopui::settings
