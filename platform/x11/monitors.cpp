#include "platform/x11/monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace zuvi::platform::x11 {

ScreenRect Intersect(const ScreenRect& bounds, const ScreenRect& area) {
  int64_t left = std::max(bounds.x, area.x);
  int64_t top = std::max(bounds.y, area.y);
  int64_t right = std::min(bounds.x + bounds.width, area.x + area.width);
  int64_t bottom = std::min(bounds.y + bounds.height, area.y + area.height);
  if (right <= left || bottom <= top) return bounds;
  return ScreenRect{left, top, right - left, bottom - top};
}

std::optional<ScreenRect> WorkArea(Connection& c) {
  std::vector<unsigned long> areas = c.CardinalList(c.root(), "_NET_WORKAREA", "CARDINAL");
  if (areas.size() < 4) return std::nullopt;
  size_t desktop = c.CardinalProperty(c.root(), "_NET_CURRENT_DESKTOP", "CARDINAL").value_or(0);
  if (desktop * 4 + 4 > areas.size()) desktop = 0;
  const unsigned long* a = &areas[desktop * 4];
  // Coordinates are CARDINALs but a few managers store negative origins.
  ScreenRect r{static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), static_cast<int64_t>(a[2]),
               static_cast<int64_t>(a[3])};
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return r;
}

std::vector<Monitor> Monitors(Connection& c) {
  Display* dpy = c.native();
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(dpy, c.root(), True, &n);
    for (int i = 0; infos != nullptr && i < n; ++i) {
      Monitor m;
      m.id = infos[i].name;
      if (char* name = XGetAtomName(dpy, infos[i].name)) {
        m.name = name;
        XFree(name);
      }
      m.bounds = ScreenRect{infos[i].x, infos[i].y, infos[i].width, infos[i].height};
      m.primary = infos[i].primary != 0;
      m.width_mm = infos[i].mwidth;
      m.height_mm = infos[i].mheight;
      if (m.bounds.width > 0 && m.bounds.height > 0) out.push_back(std::move(m));
    }
    if (infos != nullptr) XRRFreeMonitors(infos);
  }
  if (out.empty()) {
    int screen = DefaultScreen(dpy);
    Monitor m;
    m.id = 1;
    m.name = "screen";
    m.bounds = ScreenRect{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
    m.primary = true;
    m.width_mm = DisplayWidthMM(dpy, screen);
    m.height_mm = DisplayHeightMM(dpy, screen);
    out.push_back(std::move(m));
  }
  std::optional<ScreenRect> area = WorkArea(c);
  for (Monitor& m : out) m.work_area = area ? Intersect(m.bounds, *area) : m.bounds;
  return out;
}

}  // namespace zuvi::platform::x11
