#include "gui/sdl_host.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/headless_host.h"
#include "gui/image.h"
#include "gui/image_loader.h"
#include "gui/sdl_library.h"
#include "gui/sdl_native.h"
#include "gui/x11_display_loss.h"
#include "gui/x11_panel.h"
#include "gui/x11_visual.h"
#include "gui/x11_window.h"
#include "platform/x11/display.h"

namespace zuvi::gui {
namespace {

uint32_t WakeEventType() {
  static const uint32_t type = Sdl().SDL_RegisterEvents(1);
  return type;
}

KeyCode MapKey(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return KeyCode(uint16_t(KeyCode::kA) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return KeyCode(uint16_t(KeyCode::k0) + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return KeyCode(uint16_t(KeyCode::kF1) + (k - SDLK_F1));
  switch (k) {
    case SDLK_TAB:
      return KeyCode::kTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return KeyCode::kEnter;
    case SDLK_ESCAPE:
      return KeyCode::kEscape;
    case SDLK_SPACE:
      return KeyCode::kSpace;
    case SDLK_BACKSPACE:
      return KeyCode::kBackspace;
    case SDLK_DELETE:
      return KeyCode::kDelete;
    case SDLK_UP:
      return KeyCode::kUp;
    case SDLK_DOWN:
      return KeyCode::kDown;
    case SDLK_LEFT:
      return KeyCode::kLeft;
    case SDLK_RIGHT:
      return KeyCode::kRight;
    case SDLK_HOME:
      return KeyCode::kHome;
    case SDLK_END:
      return KeyCode::kEnd;
    case SDLK_PAGEUP:
      return KeyCode::kPageUp;
    case SDLK_PAGEDOWN:
      return KeyCode::kPageDown;
    case SDLK_INSERT:
      return KeyCode::kInsert;
    case SDLK_MINUS:
      return KeyCode::kMinus;
    case SDLK_EQUALS:
      return KeyCode::kEqual;
    case SDLK_COMMA:
      return KeyCode::kComma;
    case SDLK_PERIOD:
      return KeyCode::kPeriod;
    case SDLK_SLASH:
      return KeyCode::kSlash;
    case SDLK_SEMICOLON:
      return KeyCode::kSemicolon;
    case SDLK_QUOTE:
      return KeyCode::kQuote;
    case SDLK_LEFTBRACKET:
      return KeyCode::kBracketLeft;
    case SDLK_RIGHTBRACKET:
      return KeyCode::kBracketRight;
    case SDLK_BACKSLASH:
      return KeyCode::kBackslash;
    case SDLK_BACKQUOTE:
      return KeyCode::kBackquote;
    default:
      return KeyCode::kUnknown;
  }
}

uint8_t MapMods(uint16_t m) {
  uint8_t out = kModNone;
  if (m & KMOD_SHIFT) out |= kModShift;
  if (m & KMOD_CTRL) out |= kModCtrl;
  if (m & KMOD_ALT) out |= kModAlt;
  if (m & KMOD_GUI) out |= kModSuper;
  return out;
}

PointerButton MapButton(uint8_t b) {
  switch (b) {
    case SDL_BUTTON_RIGHT:
      return PointerButton::kRight;
    case SDL_BUTTON_MIDDLE:
      return PointerButton::kMiddle;
    default:
      return PointerButton::kLeft;
  }
}

constexpr float kWheelStep = 48;  // logical pixels per wheel notch
constexpr int kResizeBorder = 5;

}  // namespace

void WakeHandle::Wake() {
  std::lock_guard lock(mu_);
  if (scheduler_) scheduler_->Wake();
}

// ---- SdlWindow ----

SdlWindow::SdlWindow(SdlApp& app, base::Clock& clock, TextEngine& text, WindowOptions options,
                     ViewFn view)
    : app_(app),
      clock_(clock),
      core_(clock, text),
      options_(std::move(options)),
      view_(std::move(view)),
      scale_(options_.scale > 0 ? options_.scale : 1),
      waker_(std::make_shared<WakeHandle>()) {
  core_.ui().SetClipboard(app.clipboard_.get());
  core_.ui().SetImageLoader(app.images_.get());
  core_.ui().SetReducedMotion(app.preferences_.reduced_motion);
  core_.ui().theme().dark = app.dark();
  core_.SetClearColor(options_.clear);
}

SdlWindow::~SdlWindow() {
  {
    std::lock_guard lock(waker_->mu_);
    waker_->scheduler_ = nullptr;
  }
  core_.scheduler().SetWakeHook(nullptr);
  if (cairo_) cairo_surface_destroy(cairo_);
  if (offscreen_owner_) Sdl().SDL_FreeSurface(static_cast<SDL_Surface*>(offscreen_owner_));
  if (window_) Sdl().SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
}

base::Status SdlWindow::Open() {
  options_.size = ClampToMinSize(options_.size, options_.min_size);
  uint32_t flags = SDL_WINDOW_ALLOW_HIGHDPI;
  if (options_.frameless) flags |= SDL_WINDOW_BORDERLESS;
  if (options_.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options_.always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (options_.panel) flags |= SDL_WINDOW_SKIP_TASKBAR;
  // A panel is mapped by Show, which keeps it from being activated.
  flags |= options_.hidden || options_.panel ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  int w = int(std::lround(options_.size.w * scale_)),
      h = int(std::lround(options_.size.h * scale_));
  int x = options_.position ? options_.position->x : int(SDL_WINDOWPOS_CENTERED);
  int y = options_.position ? options_.position->y : int(SDL_WINDOWPOS_CENTERED);
  // Per-pixel alpha needs a visual with an alpha channel; SDL picks one only when told which.
  bool alpha_visual = false;
  if (options_.transparent && std::string_view(Sdl().SDL_GetCurrentVideoDriver()) == "x11") {
    if (std::optional<unsigned long> visual = FindArgbVisual()) {
      Sdl().SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(*visual).c_str());
      alpha_visual = true;
    }
  }
  SDL_Window* win = Sdl().SDL_CreateWindow(options_.title.c_str(), x, y, w, h, flags);
  if (alpha_visual) Sdl().SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
  if (!win) return base::Err(std::string("gui: open window: ") + Sdl().SDL_GetError());
  window_ = win;
  sdl_id_ = Sdl().SDL_GetWindowID(win);
  app_.WatchCompositor(win);
  ApplyMinSize();
  if (options_.frameless) {
    Sdl().SDL_SetWindowHitTest(
        win,
        [](SDL_Window* w, const SDL_Point* p, void* self) {
          return SDL_HitTestResult(HitTest(w, p, self));
        },
        this);
  }
  {
    std::lock_guard lock(waker_->mu_);
    waker_->scheduler_ = &core_.scheduler();
  }
  core_.scheduler().SetWakeHook([] { SdlApp::WakeFromAnyThread(); });
  ReadRefreshRate();
  SurfaceChanged();
  shown_ = !options_.hidden && !options_.panel;
  if (options_.panel && !options_.hidden) Show(false);
  return {};
}

int SdlWindow::HitTest(void* window, const void* point, void* data) {
  auto* self = static_cast<SdlWindow*>(data);
  const auto* p = static_cast<const SDL_Point*>(point);
  // SDL asks on a press and hands a move or resize to the window manager, which follows the
  // pointer until the button comes up. A press read after its release (a quick click queued
  // behind a long frame) would leave the window on the pointer until the next click: such a
  // press is an ordinary one.
  if (std::optional<bool> held = PrimaryButtonHeld(window); held && !*held) {
    return SDL_HITTEST_NORMAL;
  }
  int w = 0, h = 0;
  Sdl().SDL_GetWindowSize(static_cast<SDL_Window*>(window), &w, &h);
  if (self->options_.resizable) {
    bool left = p->x < kResizeBorder, right = p->x >= w - kResizeBorder;
    bool top = p->y < kResizeBorder, bottom = p->y >= h - kResizeBorder;
    if (top && left) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (top && right) return SDL_HITTEST_RESIZE_TOPRIGHT;
    if (bottom && left) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (bottom && right) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (top) return SDL_HITTEST_RESIZE_TOP;
    if (bottom) return SDL_HITTEST_RESIZE_BOTTOM;
    if (left) return SDL_HITTEST_RESIZE_LEFT;
    if (right) return SDL_HITTEST_RESIZE_RIGHT;
  }
  Point lp{float(p->x) / self->scale_, float(p->y) / self->scale_};
  return self->core_.InDragRegion(lp) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

void SdlWindow::ReadRefreshRate() {
  SDL_DisplayMode mode{};
  const int display = Sdl().SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window_));
  // An unknown rate (0) keeps the scheduler's default.
  const bool known = display >= 0 && Sdl().SDL_GetDesktopDisplayMode(display, &mode) == 0;
  core_.scheduler().SetRefreshRate(known ? mode.refresh_rate : 0);
}

void SdlWindow::SurfaceChanged() {
  auto* win = static_cast<SDL_Window*>(window_);
  if (cairo_) cairo_surface_destroy(cairo_);
  cairo_ = nullptr;
  if (offscreen_owner_) Sdl().SDL_FreeSurface(static_cast<SDL_Surface*>(offscreen_owner_));
  offscreen_owner_ = nullptr;
  SDL_Surface* s = Sdl().SDL_GetWindowSurface(win);
  if (!s) return;
  logical_ = gui::Size{float(s->w) / scale_, float(s->h) / scale_};
  options_.size = logical_;  // the user or the window manager may have resized it
  uint32_t fmt = s->format->format;
  if (fmt == SDL_PIXELFORMAT_RGB888 || fmt == SDL_PIXELFORMAT_ARGB8888) {
    // Same layout as Cairo's native-endian (A)RGB32: paint straight into the window.
    cairo_ = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(s->pixels),
        fmt == SDL_PIXELFORMAT_ARGB8888 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, s->w, s->h,
        s->pitch);
  } else {
    SDL_Surface* off =
        Sdl().SDL_CreateRGBSurfaceWithFormat(0, s->w, s->h, 32, SDL_PIXELFORMAT_ARGB8888);
    offscreen_owner_ = off;
    cairo_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(off->pixels),
                                                 CAIRO_FORMAT_ARGB32, off->w, off->h, off->pitch);
  }
  full_ = true;
  core_.scheduler().RequestFrame();
}

void SdlWindow::SetScale(float scale) {
  if (scale <= 0 || scale == scale_) return;
  if (in_frame_) {
    pending_scale_ = scale;
    return;
  }
  gui::Size logical = logical_;
  scale_ = scale;
  ApplyMinSize();
  Sdl().SDL_SetWindowSize(static_cast<SDL_Window*>(window_), int(std::lround(logical.w * scale)),
                          int(std::lround(logical.h * scale)));
  SurfaceChanged();
}

void SdlWindow::ApplyMinSize() {
  // SDL takes the minimum in screen pixels, so it follows the scale.
  int w = int(std::ceil(options_.min_size.w * scale_)),
      h = int(std::ceil(options_.min_size.h * scale_));
  if (w > 0 || h > 0) {
    Sdl().SDL_SetWindowMinimumSize(static_cast<SDL_Window*>(window_), std::max(w, 1),
                                   std::max(h, 1));
  }
}

void SdlWindow::SetTitle(std::string title) {
  options_.title = std::move(title);
  Sdl().SDL_SetWindowTitle(static_cast<SDL_Window*>(window_), options_.title.c_str());
}

base::Status SdlWindow::SetIcon(const Image& icon) {
  const int w = std::clamp(icon.width(), 1, 256);
  const int h = std::clamp(icon.height(), 1, 256);
  cairo_surface_t* raster = icon.Raster(w, h);
  if (raster == nullptr || cairo_image_surface_get_width(raster) <= 0) {
    return base::Err("window icon: the picture cannot be drawn");
  }
  cairo_surface_flush(raster);
  const int rw = cairo_image_surface_get_width(raster);
  const int rh = cairo_image_surface_get_height(raster);
  const int stride = cairo_image_surface_get_stride(raster);
  const unsigned char* src = cairo_image_surface_get_data(raster);
  // Cairo keeps premultiplied ARGB; the window manager wants straight alpha.
  std::vector<uint32_t> pixels(static_cast<size_t>(rw) * rh);
  for (int y = 0; y < rh; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y) * stride);
    for (int x = 0; x < rw; ++x) {
      uint32_t p = row[x];
      uint32_t a = p >> 24;
      auto channel = [&](int shift) {
        uint32_t c = (p >> shift) & 0xff;
        return a == 0 ? 0u : std::min<uint32_t>(255, (c * 255 + a / 2) / a);
      };
      pixels[static_cast<size_t>(y) * rw + x] =
          (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
    }
  }
  SDL_Surface* s = Sdl().SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), rw, rh, 32, rw * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
  if (s == nullptr) return base::Err(std::string("window icon: ") + Sdl().SDL_GetError());
  Sdl().SDL_SetWindowIcon(static_cast<SDL_Window*>(window_), s);
  Sdl().SDL_FreeSurface(s);
  return {};
}

void SdlWindow::SetSize(gui::Size size) {
  options_.size = ClampToMinSize(size, options_.min_size);
  if (in_frame_) {
    size_pending_ = true;
    return;
  }
  Sdl().SDL_SetWindowSize(static_cast<SDL_Window*>(window_),
                          int(std::lround(options_.size.w * scale_)),
                          int(std::lround(options_.size.h * scale_)));
  SurfaceChanged();
}

void SdlWindow::SetPosition(std::optional<ScreenPoint> position) {
  options_.position = position;
  Sdl().SDL_SetWindowPosition(static_cast<SDL_Window*>(window_),
                              position ? position->x : int(SDL_WINDOWPOS_CENTERED),
                              position ? position->y : int(SDL_WINDOWPOS_CENTERED));
}

void SdlWindow::MovePanel(ScreenPoint position) {
  options_.position = position;
  if (!options_.panel || !MovePanelWindow(window_, position.x, position.y)) SetPosition(position);
}

ScreenPoint SdlWindow::position() const {
  ScreenPoint p;
  Sdl().SDL_GetWindowPosition(static_cast<SDL_Window*>(window_), &p.x, &p.y);
  return p;
}

bool SdlWindow::ShownNow() const {
  const uint32_t flags = Sdl().SDL_GetWindowFlags(static_cast<SDL_Window*>(window_));
  return (flags & SDL_WINDOW_SHOWN) != 0 &&
         (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

void SdlWindow::ReportVisibility(bool shown) {
  if (reported_shown_ == shown) return;
  reported_shown_ = shown;
  if (options_.on_visibility) options_.on_visibility(shown);
}

void SdlWindow::Queue(InputEvent e) {
  e.time_ms = clock_.Now();
  queue_.push_back(std::move(e));
  core_.scheduler().NoteInput();
}

void SdlWindow::RunFrame() {
  // The view may resize its own window (a flyout that fits its content): the surface it is
  // painting into would be freed under it, so the change waits until the frame is shown.
  in_frame_ = true;
  PaintFrame();
  in_frame_ = false;
  if (std::optional<float> scale = std::exchange(pending_scale_, std::nullopt)) SetScale(*scale);
  if (std::exchange(size_pending_, false)) SetSize(options_.size);
}

void SdlWindow::PaintFrame() {
  if (!cairo_) return;
  auto* win = static_cast<SDL_Window*>(window_);
  SDL_Surface* s = Sdl().SDL_GetWindowSurface(win);
  if (!s) return;
  std::vector<InputEvent> events;
  events.swap(queue_);
  if (SDL_MUSTLOCK(s)) Sdl().SDL_LockSurface(s);
  last_ = core_.RunFrame(view_, events, logical_, scale_, cairo_, full_);
  UpdateOutline();
  if (SDL_MUSTLOCK(s)) Sdl().SDL_UnlockSurface(s);
  UpdateTextInput();
  UpdatePointerShape();
  full_ = false;
  if (last_.damage.empty()) return;
  if (offscreen_owner_)
    Sdl().SDL_UpperBlit(static_cast<SDL_Surface*>(offscreen_owner_), nullptr, s, nullptr);
  std::vector<SDL_Rect> rects;
  for (const Rect& r : last_.damage.rects()) {
    int x0 = int(std::floor(r.x * scale_)), y0 = int(std::floor(r.y * scale_));
    int x1 = int(std::ceil(r.Right() * scale_)), y1 = int(std::ceil(r.Bottom() * scale_));
    rects.push_back(SDL_Rect{x0, y0, x1 - x0, y1 - y0});
  }
  Sdl().SDL_UpdateWindowSurfaceRects(win, rects.data(), int(rects.size()));
}

void SdlWindow::UpdateOutline() {
  if (!options_.transparent || cairo_image_surface_get_format(cairo_) != CAIRO_FORMAT_ARGB32) {
    return;
  }
  if (app_.Composited()) {
    // The compositing manager draws the transparent pixels: the whole window shows.
    if (outline_applied_) (void)SetBoundingShape(window_, std::nullopt);
    outline_applied_ = false;
    outline_.Reset();
    return;
  }
  const int w = cairo_image_surface_get_width(cairo_), h = cairo_image_surface_get_height(cairo_);
  int y0 = 0, y1 = h;
  if (!full_ && outline_applied_) {
    // Only the rows painted again can have changed.
    y0 = h;
    y1 = 0;
    for (const Rect& r : last_.damage.rects()) {
      y0 = std::min(y0, int(std::floor(r.y * scale_)));
      y1 = std::max(y1, int(std::ceil(r.Bottom() * scale_)));
    }
    if (y1 <= y0) return;
  }
  cairo_surface_flush(cairo_);
  const bool changed = outline_.Update(cairo_image_surface_get_data(cairo_),
                                       cairo_image_surface_get_stride(cairo_), w, h, y0, y1, true);
  cairo_surface_mark_dirty(cairo_);
  if (changed || !outline_applied_) outline_applied_ = SetBoundingShape(window_, outline_.Rects());
}

void SdlWindow::UpdateTextInput() {
  auto* win = static_cast<SDL_Window*>(window_);
  // Text input is one state per process: the window with keyboard focus decides it.
  if (Sdl().SDL_GetKeyboardFocus() != win) return;
  std::optional<Rect> caret = core_.ui().TextInputRect();
  // A field that took the focus at the end of this frame (autofocus) has no caret drawn yet, but
  // the keys typed before the next frame are already its text.
  if (!caret && !core_.ui().FocusTakesText()) {
    if (Sdl().SDL_IsTextInputActive()) Sdl().SDL_StopTextInput();
    return;
  }
  if (!Sdl().SDL_IsTextInputActive()) Sdl().SDL_StartTextInput();
  if (!caret) return;
  SDL_Rect r{int(std::floor(caret->x * scale_)), int(std::floor(caret->y * scale_)),
             std::max(1, int(std::ceil(caret->w * scale_))),
             std::max(1, int(std::ceil(caret->h * scale_)))};
  Sdl().SDL_SetTextInputRect(&r);
}

void SdlWindow::UpdatePointerShape() {
  if (Sdl().SDL_GetMouseFocus() != static_cast<SDL_Window*>(window_)) return;
  app_.ApplyPointerShape(core_.ui().pointer_shape());
}

base::Status SdlWindow::SavePng(const std::filesystem::path& path) const {
  return WritePng(cairo_, path);
}

void SdlWindow::Raise() {
  auto* win = static_cast<SDL_Window*>(window_);
  Sdl().SDL_RaiseWindow(win);
  // Without a window manager nothing hands the focus over: take it.
  Sdl().SDL_SetWindowInputFocus(win);
}

void SdlWindow::Minimize() {
  if (IconifyWindow(window_)) return;
  Sdl().SDL_MinimizeWindow(static_cast<SDL_Window*>(window_));
}

void SdlWindow::ToggleMaximize() {
  const bool maximize = !maximized();
  // Under X11 the window manager is asked through _NET_WM_STATE, and maximized() reads its answer.
  if (RequestMaximized(window_, maximize)) return;
  auto* win = static_cast<SDL_Window*>(window_);
  if (maximize) {
    Sdl().SDL_MaximizeWindow(win);
  } else {
    Sdl().SDL_RestoreWindow(win);
  }
}

bool SdlWindow::maximized() const {
  if (!maximized_read_) {
    maximized_ = WindowMaximized(window_);
    maximized_read_ = true;
  }
  if (maximized_) return *maximized_;
  return (Sdl().SDL_GetWindowFlags(static_cast<SDL_Window*>(window_)) & SDL_WINDOW_MAXIMIZED) != 0;
}

void SdlWindow::Show(bool activate) {
  auto* win = static_cast<SDL_Window*>(window_);
  options_.hidden = false;
  shown_ = true;
  if (options_.panel && MapPanel(win, options_.always_on_top)) return;
  // Under X11 the window manager activates a mapped window unless told otherwise; elsewhere there
  // is nothing to tell it.
  (void)SetActivateOnMap(win, activate);
  Sdl().SDL_ShowWindow(win);
  if (activate) Raise();
}

void SdlWindow::Hide() {
  auto* win = static_cast<SDL_Window*>(window_);
  options_.hidden = true;
  shown_ = false;
  // SDL ignores a hide before it has seen the map it did not make itself.
  if (options_.panel && WithdrawPanel(win)) return;
  Sdl().SDL_HideWindow(win);
}

bool SdlWindow::visible() const { return shown_; }

void SdlWindow::SetInputRegion(const std::optional<std::vector<RegionRect>>& region) {
  input_region_ = region;
  std::optional<std::vector<RegionRect>> device;
  if (region) {
    device.emplace();
    for (const RegionRect& r : *region) {
      // Whole device pixels covering the logical rectangle.
      const int x0 = int(std::floor(float(r.x) * scale_));
      const int y0 = int(std::floor(float(r.y) * scale_));
      const int x1 = int(std::ceil(float(r.x + r.w) * scale_));
      const int y1 = int(std::ceil(float(r.y + r.h) * scale_));
      device->push_back({x0, y0, x1 - x0, y1 - y0});
    }
  }
  (void)SetInputShape(window_, device);
}

uint64_t SdlWindow::native_handle() const { return NativeWindowHandle(window_); }

// ---- SdlApp ----

namespace {

class SdlClipboard final : public TextClipboard {
 public:
  std::optional<std::string> Text() override {
    if (!Sdl().SDL_HasClipboardText()) return std::nullopt;
    char* text = Sdl().SDL_GetClipboardText();
    if (!text) return std::nullopt;
    std::string out(text);
    Sdl().SDL_free(text);
    return out;
  }
  void SetText(std::string_view text) override {
    Sdl().SDL_SetClipboardText(std::string(text).c_str());
  }
};

}  // namespace

SdlApp::SdlApp(base::Clock& clock, SystemPreferences preferences)
    : clock_(clock),
      clipboard_(std::make_unique<SdlClipboard>()),
      images_(std::make_unique<ImageLoader>()),
      preferences_(preferences),
      languages_(ReadPreferredLanguages()) {}

void SdlApp::SetThemeSource(std::string source) {
  theme_source_ = std::move(source);
  const bool dark = this->dark();
  for (const std::unique_ptr<SdlWindow>& w : windows_) {
    if (w->ui().theme().dark == dark) continue;
    w->ui().theme().dark = dark;
    w->ui().RequestFrame();
  }
}

base::Result<std::unique_ptr<SdlApp>> SdlApp::Create(base::Clock& clock) {
  if (base::Status bound = BindSdl(); !bound) {
    return base::Err(base::Wrap(std::move(bound).error(), "gui: SDL"));
  }
  // The desktop's preferences come over the session bus while SDL opens the display: each waits
  // on its own server.
  std::future<SystemPreferences> preferences =
      std::async(std::launch::async, [] { return ReadSystemPreferences(); });
  // Software surfaces: with acceleration SDL recreates the window for OpenGL and presents slowly.
  Sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  Sdl().SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // SDL's own capture of the pointer while a button is held sent the release of a press on a
  // never-focused panel to the app's focused window beside it (no click, a drag that never
  // dropped). The window system already keeps a held button with the window pressed.
  Sdl().SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
  Sdl().SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  Sdl().SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  Sdl().SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  EndProcessOnDisplayLoss();
  // A protocol error must not end the process: SDL hands every one to the handler it finds, and
  // Xlib's own exits. They come late and from other threads' requests: SDL's wake-up of the UI
  // thread is an event sent to the window it waits on, which that thread may have just closed.
  platform::x11::InstallErrorHandlers();
  if (Sdl().SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return base::Err(std::string("gui: SDL init: ") + Sdl().SDL_GetError());
  }
  WakeEventType();
  // The window system's events: the modifiers of clicks, a panel's new frame (ReparentNotify).
  Sdl().SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  // Text input starts when a text field takes focus, not before (IMEs would grab keys).
  Sdl().SDL_StopTextInput();
  return std::unique_ptr<SdlApp>(new SdlApp(clock, preferences.get()));
}

SdlApp::~SdlApp() {
  {
    std::lock_guard lock(posted_mu_);
    posted_.clear();
  }
  windows_.clear();
  for (void* c : cursors_) {
    if (c != nullptr) Sdl().SDL_FreeCursor(static_cast<SDL_Cursor*>(c));
  }
  Sdl().SDL_Quit();
}

void SdlApp::ApplyPointerShape(PointerShape shape) {
  if (shape == pointer_shape_) return;
  pointer_shape_ = shape;
  void*& made = cursors_[static_cast<size_t>(shape)];
  if (made == nullptr && shape != PointerShape::kArrow) {
    made = Sdl().SDL_CreateSystemCursor(shape == PointerShape::kHand ? SDL_SYSTEM_CURSOR_HAND
                                                                     : SDL_SYSTEM_CURSOR_SIZEALL);
  }
  // The arrow, and a shape the display cannot make, show the default cursor.
  Sdl().SDL_SetCursor(made != nullptr ? static_cast<SDL_Cursor*>(made)
                                      : Sdl().SDL_GetDefaultCursor());
}

base::Result<SdlWindow*> SdlApp::OpenWindow(WindowOptions options, ViewFn view) {
  std::unique_ptr<SdlWindow> w(
      new SdlWindow(*this, clock_, text_, std::move(options), std::move(view)));
  ZUVI_RETURN_IF_ERROR(w->Open());
  windows_.push_back(std::move(w));
  return windows_.back().get();
}

base::Result<SdlWindow*> SdlApp::OpenWindow(const WindowDesc& desc, ViewFn view) {
  WindowOptions options;
  static_cast<WindowDesc&>(options) = desc;
  if (desc.transparent) options.clear = Color{};
  return OpenWindow(std::move(options), std::move(view));
}

bool SdlApp::ShowsTransparency() const {
  // Other video drivers (Wayland) always composite.
  if (std::string_view(Sdl().SDL_GetCurrentVideoDriver()) != "x11") return true;
  return FindArgbVisual().has_value() && (compositor_ ? *compositor_ : HasCompositingManager());
}

void SdlApp::WatchCompositor(void* sdl_window) {
  if (compositor_watched_) return;
  compositor_watched_ = true;
  if (std::string_view(Sdl().SDL_GetCurrentVideoDriver()) != "x11") return;
  compositor_ = WatchCompositingManager(sdl_window);
  // Without the watch the state is read once: windows then keep the look they opened with.
  if (!compositor_) compositor_ = HasCompositingManager();
}

bool SdlApp::Composited() const {
  return std::string_view(Sdl().SDL_GetCurrentVideoDriver()) != "x11" ||
         compositor_.value_or(false);
}

void SdlApp::CloseWindow(SdlWindow* window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

SdlWindow* SdlApp::Find(uint32_t sdl_id) const {
  for (const auto& w : windows_) {
    if (w->sdl_id_ == sdl_id) return w.get();
  }
  return nullptr;
}

std::string SdlApp::video_driver() const {
  const char* driver = Sdl().SDL_GetCurrentVideoDriver();
  return driver == nullptr ? std::string() : std::string(driver);
}

void SdlApp::SetResident(bool resident) {
  resident_ = resident;
  // Closing the last window must not end a resident app.
  Sdl().SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, resident ? "0" : "1");
}

void SdlApp::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(posted_mu_);
    posted_.push_back(std::move(fn));
  }
  WakeFromAnyThread();
}

void SdlApp::WakeFromAnyThread() {
  if (!SdlBound()) return;  // no app was ever created: there is no loop to wake
  SDL_Event e{};
  e.type = WakeEventType();
  Sdl().SDL_PushEvent(&e);
}

void SdlApp::Dispatch(const void* event) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(event);
  if (std::optional<uint16_t> mods = ButtonEventMods(event)) {
    button_mods_ = mods;
    return;
  }
  if (std::optional<bool> composited = CompositingManagerChange(event)) {
    if (composited != compositor_) {
      compositor_ = composited;
      // Transparent windows are painted whole again, cut to their outline or no longer.
      for (const auto& w : windows_) {
        if (!w->options_.transparent) continue;
        w->full_ = true;
        w->scheduler().RequestFrame();
      }
    }
    return;
  }
  if (std::optional<uint64_t> changed = NetWmStateChangedWindow(event)) {
    // Maximised or restored: read again when next asked, and drawn again (caption buttons).
    for (const auto& w : windows_) {
      if (w->native_handle() != *changed) continue;
      w->maximized_read_ = false;
      w->scheduler().RequestFrame();
    }
  }
  if (std::optional<uint64_t> reparented = ReparentedWindow(event)) {
    // A panel's new frame must let clicks through where the panel does.
    for (const auto& w : windows_) {
      if (w->options_.panel && w->input_region_ && w->native_handle() == *reparented) {
        w->SetInputRegion(w->input_region_);
      }
    }
    return;
  }
  if (std::optional<uint64_t> full = FullScreenedWindow(event)) {
    for (const auto& w : windows_) {
      if (!w->options_.resizable && w->native_handle() == *full) LeaveFullScreen(w->window_);
    }
    return;
  }
  switch (e.type) {
    case SDL_QUIT:
      quit_ = true;
      return;
    case SDL_MOUSEMOTION:
      if (SdlWindow* w = Find(e.motion.windowID)) {
        InputEvent in;
        in.type = InputEvent::Type::kPointerMove;
        in.pos = Point{float(e.motion.x) / w->scale_, float(e.motion.y) / w->scale_};
        w->Queue(std::move(in));
      }
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (SdlWindow* w = Find(e.button.windowID)) {
        InputEvent in;
        in.type = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Type::kPointerDown
                                                : InputEvent::Type::kPointerUp;
        in.pos = Point{float(e.button.x) / w->scale_, float(e.button.y) / w->scale_};
        in.button = MapButton(e.button.button);
        in.mods = MapMods(button_mods_.value_or(key_mods_));
        w->Queue(std::move(in));
      }
      button_mods_.reset();
      return;
    case SDL_MOUSEWHEEL:
      if (SdlWindow* w = Find(e.wheel.windowID)) {
        int mx = 0, my = 0;
        Sdl().SDL_GetMouseState(&mx, &my);
        InputEvent in;
        in.type = InputEvent::Type::kWheel;
        in.pos = Point{float(mx) / w->scale_, float(my) / w->scale_};
        float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        in.wheel =
            Point{e.wheel.preciseX * kWheelStep * flip, -e.wheel.preciseY * kWheelStep * flip};
        w->Queue(std::move(in));
      }
      return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      key_mods_ = e.key.keysym.mod;
      if (SdlWindow* w = Find(e.key.windowID)) {
        InputEvent in;
        in.type = e.type == SDL_KEYDOWN ? InputEvent::Type::kKeyDown : InputEvent::Type::kKeyUp;
        in.key = MapKey(e.key.keysym.sym);
        in.mods = MapMods(e.key.keysym.mod);
        in.repeat = e.key.repeat != 0;
        w->Queue(std::move(in));
      }
      return;
    case SDL_TEXTINPUT:
      // A chord types nothing: X11 still gives Alt+S, Super+S or Ctrl+1 their character, which
      // would land in the field next to the command. AltGr (right Alt) chooses characters.
      if ((key_mods_ & (KMOD_CTRL | KMOD_LALT | KMOD_GUI)) != 0) return;
      if (SdlWindow* w = Find(e.text.windowID)) {
        InputEvent in;
        in.type = InputEvent::Type::kText;
        in.text = e.text.text;
        w->Queue(std::move(in));
      }
      return;
    case SDL_TEXTEDITING:
      if (SdlWindow* w = Find(e.edit.windowID)) {
        InputEvent in;
        in.type = InputEvent::Type::kTextEditing;
        in.text = e.edit.text;
        in.edit_cursor = e.edit.start;
        w->Queue(std::move(in));
      }
      return;
    case SDL_TEXTEDITING_EXT:
      // Preedits too long for the fixed event buffer arrive here (with the extended-text hint).
      if (SdlWindow* w = Find(e.editExt.windowID)) {
        InputEvent in;
        in.type = InputEvent::Type::kTextEditing;
        if (e.editExt.text) {
          in.text = e.editExt.text;
          Sdl().SDL_free(e.editExt.text);
        }
        in.edit_cursor = e.editExt.start;
        w->Queue(std::move(in));
      }
      return;
    case SDL_WINDOWEVENT:
      if (SdlWindow* w = Find(e.window.windowID)) {
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            w->SurfaceChanged();
            break;
          case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            w->ReadRefreshRate();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
            w->full_ = true;
            w->scheduler().RequestFrame();
            break;
          case SDL_WINDOWEVENT_ENTER:
            ApplyPointerShape(w->ui().pointer_shape());
            break;
          case SDL_WINDOWEVENT_LEAVE: {
            InputEvent in;
            in.type = InputEvent::Type::kPointerLeave;
            w->Queue(std::move(in));
            break;
          }
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED:
          case SDL_WINDOWEVENT_HIDDEN:
          case SDL_WINDOWEVENT_MINIMIZED:
            w->ReportVisibility(w->ShownNow());
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            w->focused_ = true;
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            w->focused_ = false;
            break;
          case SDL_WINDOWEVENT_CLOSE: {
            std::function<bool()> close_requested = w->options_.close_requested;
            if (close_requested && !close_requested()) break;
            std::function<void()> on_close = w->options_.on_close;
            if (on_close) on_close();
            CloseWindow(w);
            break;
          }
          default:
            break;
        }
      }
      return;
    default:
      return;
  }
}

void SdlApp::Pump() {
  SDL_Event e;
  while (Sdl().SDL_PollEvent(&e)) Dispatch(&e);
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(posted_mu_);
      if (posted_.empty()) break;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i]->scheduler().NeedsFrame()) windows_[i]->RunFrame();
  }
}

base::Status SdlApp::Run() {
  Pump();  // work posted before the loop started
  while (!quit_ && (resident_ || !windows_.empty())) {
    std::optional<int64_t> wait;
    for (const auto& w : windows_) {
      auto t = w->scheduler().TimeToNextFrame();
      if (t) wait = wait ? std::min(*wait, *t) : *t;
    }
    SDL_Event e;
    int got;
    if (!wait) {
      got = Sdl().SDL_WaitEvent(&e);  // idle: sleep until something happens
    } else if (*wait > 0) {
      got = Sdl().SDL_WaitEventTimeout(&e, int(std::min<int64_t>(*wait, 1 << 30)));
    } else {
      got = Sdl().SDL_PollEvent(&e);
    }
    if (got) Dispatch(&e);
    Pump();
  }
  return {};
}

}  // namespace zuvi::gui
