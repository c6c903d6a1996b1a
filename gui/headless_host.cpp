#include "gui/headless_host.h"

#include <cairo.h>

#include <cmath>

namespace zuvi::gui {

base::Status WritePng(cairo_surface_t* surface, const std::filesystem::path& path) {
  if (!surface) return base::Err("gui: screenshot: no surface");
  cairo_status_t st = cairo_surface_write_to_png(surface, path.c_str());
  if (st != CAIRO_STATUS_SUCCESS) {
    return base::Err(std::string("gui: screenshot: ") + cairo_status_to_string(st));
  }
  return {};
}

HeadlessHost::HeadlessHost(base::Clock& clock, HeadlessOptions options)
    : clock_(clock), core_(clock, text_), options_(options) {
  desc_.size = options_.size;
  core_.SetClearColor(options.clear);
  core_.ui().SetClipboard(&clipboard_);
  MakeSurface();
}

HeadlessHost::HeadlessHost(base::Clock& clock, const WindowDesc& desc, float scale)
    : HeadlessHost(clock, HeadlessOptions{ClampToMinSize(desc.size, desc.min_size), scale,
                                          desc.transparent ? Color{} : Color::Rgb(0xffffff)}) {
  desc_ = desc;
  desc_.size = options_.size;
}

HeadlessHost::~HeadlessHost() {
  if (surface_) cairo_surface_destroy(surface_);
}

void HeadlessHost::MakeSurface() {
  if (surface_) cairo_surface_destroy(surface_);
  int w = int(std::ceil(options_.size.w * options_.scale));
  int h = int(std::ceil(options_.size.h * options_.scale));
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, w), std::max(1, h));
  fresh_surface_ = true;
}

void HeadlessHost::Resize(gui::Size size, float scale) {
  options_.size = ClampToMinSize(size, desc_.min_size);
  options_.scale = scale;
  desc_.size = options_.size;
  MakeSurface();
  core_.scheduler().RequestFrame();
}

FrameStats HeadlessHost::Frame() {
  std::vector<InputEvent> events;
  events.swap(queue_);
  FrameStats s =
      core_.RunFrame(view_, events, options_.size, options_.scale, surface_, fresh_surface_);
  fresh_surface_ = false;
  return s;
}

bool HeadlessHost::FrameIfDue() {
  if (!core_.scheduler().NeedsFrame()) return false;
  Frame();
  return true;
}

void HeadlessHost::Push(InputEvent e) {
  e.time_ms = clock_.Now();
  queue_.push_back(std::move(e));
  core_.scheduler().NoteInput();
}

void HeadlessHost::MovePointer(Point p) {
  InputEvent e;
  e.type = InputEvent::Type::kPointerMove;
  e.pos = p;
  Push(std::move(e));
}
void HeadlessHost::PointerDown(Point p, PointerButton b, uint8_t mods) {
  InputEvent e;
  e.type = InputEvent::Type::kPointerDown;
  e.pos = p;
  e.button = b;
  e.mods = mods;
  Push(std::move(e));
}
void HeadlessHost::PointerUp(Point p, PointerButton b, uint8_t mods) {
  InputEvent e;
  e.type = InputEvent::Type::kPointerUp;
  e.pos = p;
  e.button = b;
  e.mods = mods;
  Push(std::move(e));
}
void HeadlessHost::Click(Point p, PointerButton b, uint8_t mods) {
  MovePointer(p);
  PointerDown(p, b, mods);
  PointerUp(p, b, mods);
}
void HeadlessHost::PointerLeave() {
  InputEvent e;
  e.type = InputEvent::Type::kPointerLeave;
  Push(std::move(e));
}
void HeadlessHost::Wheel(Point p, Point delta) {
  InputEvent e;
  e.type = InputEvent::Type::kWheel;
  e.pos = p;
  e.wheel = delta;
  Push(std::move(e));
}
void HeadlessHost::KeyDown(KeyCode key, uint8_t mods, bool repeat) {
  InputEvent e;
  e.type = InputEvent::Type::kKeyDown;
  e.key = key;
  e.mods = mods;
  e.repeat = repeat;
  Push(std::move(e));
}
void HeadlessHost::KeyUp(KeyCode key, uint8_t mods) {
  InputEvent e;
  e.type = InputEvent::Type::kKeyUp;
  e.key = key;
  e.mods = mods;
  Push(std::move(e));
}
void HeadlessHost::PressKey(KeyCode key, uint8_t mods) {
  KeyDown(key, mods);
  KeyUp(key, mods);
}
void HeadlessHost::TypeText(std::string_view text) {
  InputEvent e;
  e.type = InputEvent::Type::kText;
  e.text.assign(text);
  Push(std::move(e));
}

void HeadlessHost::Compose(std::string_view preedit, int32_t cursor) {
  InputEvent e;
  e.type = InputEvent::Type::kTextEditing;
  e.text.assign(preedit);
  e.edit_cursor = cursor;
  Push(std::move(e));
}

std::optional<Rect> HeadlessHost::Bounds(std::string_view key) const {
  const Tree& t = LastTree();
  uint32_t i = t.FindKey(key);
  if (i == kNoNode) return std::nullopt;
  return t.at(i).geo.window;
}

Point HeadlessHost::Center(std::string_view key) const {
  auto b = Bounds(key);
  if (!b) return Point{-1, -1};
  return Point{b->x + b->w / 2, b->y + b->h / 2};
}

std::vector<CutText> HeadlessHost::CutTexts() {
  text_.SetTables(&ui().families(), &ui().languages());
  return gui::CutTexts(LastTree(), text_);
}

std::vector<ShownText> HeadlessHost::ShownTexts() {
  text_.SetTables(&ui().families(), &ui().languages());
  return gui::ShownTexts(LastTree(), text_);
}

Color HeadlessHost::PixelAt(int x, int y) const {
  cairo_surface_flush(surface_);
  int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
  if (x < 0 || y < 0 || x >= w || y >= h) return Color{};
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  uint32_t px =
      *reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
  uint8_t a = uint8_t(px >> 24);
  auto un = [&](uint32_t c) {
    return a ? uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : uint8_t(0);
  };
  return Color{un((px >> 16) & 0xff), un((px >> 8) & 0xff), un(px & 0xff), a};
}

base::Status HeadlessHost::SavePng(const std::filesystem::path& path) const {
  return WritePng(surface_, path);
}

}  // namespace zuvi::gui
