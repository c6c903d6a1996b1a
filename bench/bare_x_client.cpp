// The least a program does to show a window, for the start benchmarks to time beside the real
// one: connects to $DISPLAY, maps a 1100 x 720 window, paints it once on its first Expose and
// exits once the server has drawn it. Exits 1 without a display or when the server goes away.

#include <X11/Xlib.h>

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  const int screen = DefaultScreen(dpy);
  const Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 1100, 720, 0,
                                       BlackPixel(dpy, screen), WhitePixel(dpy, screen));
  XStoreName(dpy, w, "bare");
  XSelectInput(dpy, w, ExposureMask | StructureNotifyMask);
  XMapWindow(dpy, w);
  bool mapped = false;
  for (;;) {
    XEvent e;
    if (XNextEvent(dpy, &e) != 0) return 1;
    if (e.type == MapNotify) mapped = true;
    if (e.type == Expose && mapped) break;
  }
  const GC gc = XCreateGC(dpy, w, 0, nullptr);
  XSetForeground(dpy, gc, 0x3366cc);
  XFillRectangle(dpy, w, gc, 0, 0, 1100, 720);
  XFreeGC(dpy, gc);
  XSync(dpy, False);  // the fill is drawn once the server answers
  XCloseDisplay(dpy);
  return 0;
}
