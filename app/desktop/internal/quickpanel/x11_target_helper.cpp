// A paste target for the X11 platform's tests: a window of another process that reads the
// clipboard when it receives Ctrl+V. It prints "ready <window>" once its window is mapped, then
// "text <clipboard text>" for every Ctrl+V, one line each, and runs until it is killed.
//   zuvi_quickpanel_x11_target <display>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = XOpenDisplay(argv[1]);
  if (dpy == nullptr) return 1;
  Window root = DefaultRootWindow(dpy);
  Window w = XCreateSimpleWindow(dpy, root, 100, 100, 300, 200, 0, 0, 0);
  XStoreName(dpy, w, "paste target");
  XSelectInput(dpy, w, KeyPressMask | StructureNotifyMask);
  Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom prop = XInternAtom(dpy, "ZUVI_TEST_PASTE", False);
  XMapWindow(dpy, w);
  XFlush(dpy);
  bool announced = false;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == w && !announced) {
      announced = true;
      std::printf("ready %lu\n", w);
      std::fflush(stdout);
    } else if (ev.type == KeyPress) {
      KeySym sym = XLookupKeysym(&ev.xkey, 0);
      if (sym == XK_v && (ev.xkey.state & ControlMask)) {
        XConvertSelection(dpy, clipboard, utf8, prop, w, ev.xkey.time);
        XFlush(dpy);
      }
    } else if (ev.type == SelectionNotify && ev.xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(dpy, w, prop, 0, 1 << 16, True, AnyPropertyType, &type, &format, &n,
                         &after, &data);
      std::string text(reinterpret_cast<char*>(data), data != nullptr ? n : 0);
      if (data != nullptr) XFree(data);
      std::printf("text %s\n", text.c_str());
      std::fflush(stdout);
    }
  }
}
