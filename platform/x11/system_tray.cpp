#include "platform/x11/system_tray.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/x11/display.h"

namespace zuvi::platform::x11 {

namespace {

// The system tray protocol's opcodes and the XEmbed flag of a window that wants to be shown.
constexpr long kRequestDock = 0;
constexpr long kXEmbedMapped = 1;
// The icon's side where the tray names none, and the largest a tray's icon size is taken at.
constexpr int kDefaultSide = 24;
constexpr int kMaxSide = 256;
constexpr int kTooltipDelayMs = 600;
// A family that covers the menu's languages (Latin, Cyrillic, CJK), then whatever sans font the
// system has.
constexpr const char* kFont = "Noto Sans CJK SC,Noto Sans,DejaVu Sans,sans-serif:pixelsize=13";
constexpr int kRowPadX = 16;
constexpr int kRowPadY = 6;
constexpr int kSeparatorHeight = 9;
constexpr int kMenuMinWidth = 160;

struct Colour {
  uint16_t r, g, b;
};
// The menu's colours, light and dark.
struct MenuPalette {
  Colour bg, text, hover, rule, border;
};
constexpr MenuPalette kLightMenu{{0xffff, 0xffff, 0xffff},
                                 {0x1f1f, 0x1f1f, 0x1f1f},
                                 {0xdbdb, 0xe7e7, 0xfdfd},
                                 {0xe0e0, 0xe0e0, 0xe0e0},
                                 {0xb4b4, 0xb4b4, 0xb4b4}};
constexpr MenuPalette kDarkMenu{{0x2b2b, 0x2b2b, 0x2b2b},
                                {0xeded, 0xeded, 0xeded},
                                {0x3a3a, 0x4a4a, 0x6868},
                                {0x4444, 0x4444, 0x4444},
                                {0x5a5a, 0x5a5a, 0x5a5a}};
constexpr Colour kTipBg{0x2b2b, 0x2b2b, 0x2b2b};
constexpr Colour kTipText{0xf5f5, 0xf5f5, 0xf5f5};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The icon scaled to side x side (nearest sample of each target pixel's centre), premultiplied,
// in the byte order of a 32-bit ZPixmap on this machine (B, G, R, A).
std::vector<uint8_t> ScaledPremultiplied(const TrayPixmap& icon, int side) {
  std::vector<uint8_t> out(static_cast<size_t>(side) * side * 4, 0);
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return out;
  }
  for (int y = 0; y < side; ++y) {
    const int sy = std::min(icon.height - 1, (2 * y + 1) * icon.height / (2 * side));
    for (int x = 0; x < side; ++x) {
      const int sx = std::min(icon.width - 1, (2 * x + 1) * icon.width / (2 * side));
      const uint8_t* s = &icon.rgba[(static_cast<size_t>(sy) * icon.width + sx) * 4];
      uint8_t* d = &out[(static_cast<size_t>(y) * side + x) * 4];
      const unsigned a = s[3];
      d[0] = static_cast<uint8_t>(s[2] * a / 255);
      d[1] = static_cast<uint8_t>(s[1] * a / 255);
      d[2] = static_cast<uint8_t>(s[0] * a / 255);
      d[3] = static_cast<uint8_t>(a);
    }
  }
  return out;
}

class XTrayIcon final : public SystemTrayIcon {
 public:
  XTrayIcon(const SystemTrayOptions& o, SystemTrayCallbacks cb)
      : title_(o.title), cb_(std::move(cb)) {
    state_.icon = o.icon;
    state_.tooltip = o.tooltip;
    state_.menu = o.menu;
    state_.docking = o.docking;
    state_.dark = o.dark;
  }

  ~XTrayIcon() override {
    {
      std::lock_guard lock(mu_);
      state_.closing = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    if (conn_ && !conn_->CheckLost()) {
      CloseMenu();
      HideTip();
      if (font_ != nullptr) XftFontClose(dpy_, font_);
      if (window_ != 0) XDestroyWindow(dpy_, window_);
      XSync(dpy_, False);
    }
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  base::Result<void> Start(const std::string& display, bool wait) {
    ZUVI_ASSIGN_OR_RETURN(conn_, Connection::Open(display));
    dpy_ = conn_->native();
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return base::Err("tray: cannot create a pipe");
    const int screen = DefaultScreen(dpy_);
    selection_ = conn_->Atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    opcode_ = conn_->Atom("_NET_SYSTEM_TRAY_OPCODE");
    manager_atom_ = conn_->Atom("MANAGER");
    icon_size_atom_ = conn_->Atom("_NET_SYSTEM_TRAY_ICON_SIZE");
    // The root hears of a new manager: MANAGER is sent to it with StructureNotifyMask.
    XSelectInput(dpy_, conn_->root(), StructureNotifyMask);
    XSync(dpy_, False);
    if (XGetSelectionOwner(dpy_, selection_) == None && !wait) return base::Err(kErrNoSystemTray);
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  void SetIcon(const TrayPixmap& icon) override {
    Change([&](State& s) { s.icon = icon; });
  }
  void SetToolTip(const std::string& text) override {
    Change([&](State& s) { s.tooltip = text; });
  }
  void SetMenu(const std::vector<TrayMenuEntry>& menu) override {
    Change([&](State& s) { s.menu = menu; });
  }
  void SetDocking(bool allowed) override {
    Change([&](State& s) { s.docking = allowed; });
  }
  void SetDark(bool dark) override {
    Change([&](State& s) { s.dark = dark; });
  }
  bool Docked() const override { return docked_.load(); }

 private:
  struct State {
    TrayPixmap icon;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    bool docking = true;
    bool dark = false;
    bool closing = false;
    uint64_t revision = 0;
  };

  template <typename F>
  void Change(F f) {
    {
      std::lock_guard lock(mu_);
      f(state_);
      ++state_.revision;
    }
    Wake();
  }

  void Wake() {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
  }

  State Snapshot() {
    std::lock_guard lock(mu_);
    return state_;
  }

  // Applies the setters' state when it changed since revision seen; false once the icon closes.
  bool Refresh(uint64_t& seen) {
    {
      std::lock_guard lock(mu_);
      if (state_.closing) return false;
      if (state_.revision == seen) return true;
    }
    const State s = Snapshot();
    seen = s.revision;
    Apply(s);
    return true;
  }

  // The thread: X events, the setters' changes and the tooltip's delay.
  void Run() {
    const int xfd = ConnectionNumber(dpy_);
    uint64_t seen = ~uint64_t{0};
    for (;;) {
      if (!Refresh(seen)) return;
      while (XPending(dpy_) > 0) {
        // A change made before an event is read shows in what the event does: the menu a right
        // click opens has the entries set before the click.
        if (!Refresh(seen)) return;
        XEvent ev;
        XNextEvent(dpy_, &ev);
        Handle(ev);
      }
      XFlush(dpy_);
      int timeout = -1;
      if (tip_due_ms_ != 0) timeout = static_cast<int>(std::max<int64_t>(0, tip_due_ms_ - NowMs()));
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR) || conn_->CheckLost()) {
        SetDocked(false);
        if (cb_.display_lost) cb_.display_lost("the X display's connection closed");
        return;
      }
      if (tip_due_ms_ != 0 && NowMs() >= tip_due_ms_) {
        tip_due_ms_ = 0;
        ShowTip();
      }
    }
  }

  // Brings the icon in line with the setters' state.
  void Apply(const State& s) {
    const bool entries_changed = s.menu != menu_;
    const bool palette_changed = (s.dark ? &kDarkMenu : &kLightMenu) != palette_;
    icon_ = s.icon;
    menu_ = s.menu;
    palette_ = s.dark ? &kDarkMenu : &kLightMenu;
    tooltip_ = s.tooltip;
    // An open menu stays open over any change (a new picture, say, as the program starts): it
    // shows the new entries where they changed.
    if (menu_window_ != 0 && entries_changed) LayOutMenu();
    if (menu_window_ != 0 && palette_changed && !entries_changed) DrawMenu();
    if (tip_window_ != 0) ShowTip();
    if (!s.docking) {
      Withdraw();
    } else if (window_ == 0) {
      Dock();
    } else {
      Draw();
    }
  }

  void SetDocked(bool on) {
    if (docked_.exchange(on) != on && cb_.docked) cb_.docked(on);
  }

  // Asks the current manager, if any, to dock a new icon window.
  void Dock() {
    const Window manager = XGetSelectionOwner(dpy_, selection_);
    if (manager == None) return;
    ErrorTrap trap(dpy_);
    // Its end is heard of (DestroyNotify), and a change of its icon size (PropertyNotify).
    XSelectInput(dpy_, manager, StructureNotifyMask | PropertyChangeMask);
    if (window_ == 0) CreateWindow(manager);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = manager;
    ev.xclient.message_type = opcode_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = kRequestDock;
    ev.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(dpy_, manager, False, NoEventMask, &ev);
    if (trap.Sync() != 0) {
      // The manager went between the look and the request; its successor announces itself.
      DestroyWindow();
      return;
    }
    manager_ = manager;
  }

  // Takes the icon out of its tray: the manager drops a window that is destroyed.
  void Withdraw() {
    if (window_ == 0) return;
    DestroyWindow();
    SetDocked(false);
  }

  void DestroyWindow() {
    if (window_ == 0) return;
    HideTip();
    CloseMenu();
    XDestroyWindow(dpy_, window_);
    window_ = 0;
    manager_ = 0;
    argb_ = false;
  }

  // The visual the manager asks icons to use (_NET_SYSTEM_TRAY_VISUAL), when it has alpha.
  std::optional<XVisualInfo> ManagerVisual(Window manager) {
    std::optional<unsigned long> id =
        conn_->CardinalProperty(manager, "_NET_SYSTEM_TRAY_VISUAL", "VISUALID");
    if (!id) return std::nullopt;
    XVisualInfo want{};
    want.visualid = *id;
    int n = 0;
    XVisualInfo* found = XGetVisualInfo(dpy_, VisualIDMask, &want, &n);
    std::optional<XVisualInfo> out;
    if (found != nullptr && n > 0 && found[0].depth == 32) out = found[0];
    if (found != nullptr) XFree(found);
    return out;
  }

  // The side the manager shows icons at (_NET_SYSTEM_TRAY_ICON_SIZE), when it says one.
  int ManagerIconSide(Window manager) {
    std::optional<unsigned long> side =
        conn_->CardinalProperty(manager, "_NET_SYSTEM_TRAY_ICON_SIZE", "CARDINAL");
    if (!side || *side == 0 || *side > kMaxSide) return kDefaultSide;
    return static_cast<int>(*side);
  }

  // The size the icon asks its tray for: a tray that sizes its icons by what they ask (an
  // XEmbed socket reads the minimum size, else the base size) leaves one that asks none a sliver.
  void AskSide(int side) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->min_height = side;
    hints->base_width = hints->base_height = side;
    XSetWMNormalHints(dpy_, window_, hints);
    XFree(hints);
  }

  // The manager shows icons at another size now: ask for it, and take it until the tray gives
  // the window another.
  void FollowIconSide() {
    const int side = ManagerIconSide(manager_);
    AskSide(side);
    XResizeWindow(dpy_, window_, side, side);
  }

  void CreateWindow(Window manager) {
    XSetWindowAttributes a{};
    unsigned long mask = CWEventMask | CWBorderPixel;
    a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                   EnterWindowMask | LeaveWindowMask;
    a.border_pixel = 0;
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    if (std::optional<XVisualInfo> v = ManagerVisual(manager)) {
      // A visual with alpha: the icon's own transparent pixels show the panel.
      visual = v->visual;
      depth = v->depth;
      a.colormap = XCreateColormap(dpy_, conn_->root(), v->visual, AllocNone);
      a.background_pixel = 0;
      mask |= CWColormap | CWBackPixel;
      argb_ = true;
      visual_ = v->visual;
    } else {
      // The panel's own background under the icon.
      a.background_pixmap = ParentRelative;
      mask |= CWBackPixmap;
      visual_ = DefaultVisual(dpy_, DefaultScreen(dpy_));
    }
    const int side = ManagerIconSide(manager);
    window_ = XCreateWindow(dpy_, conn_->root(), 0, 0, side, side, 0, depth, InputOutput, visual,
                            mask, &a);
    width_ = height_ = side;
    AskSide(side);
    XStoreName(dpy_, window_, title_.c_str());
    XChangeProperty(dpy_, window_, conn_->Atom("_NET_WM_NAME"), conn_->Atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title_.data()),
                    static_cast<int>(title_.size()));
    XClassHint cls{const_cast<char*>("duvi-rererid"), const_cast<char*>("Zuvi")};
    XSetClassHint(dpy_, window_, &cls);
    const long info[2] = {0, kXEmbedMapped};
    const Atom xembed_info = conn_->Atom("_XEMBED_INFO");
    XChangeProperty(dpy_, window_, xembed_info, xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    const long pid = ::getpid();
    XChangeProperty(dpy_, window_, conn_->Atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }

  void Handle(XEvent& ev) {
    if (ev.type == ClientMessage && ev.xclient.message_type == manager_atom_ &&
        static_cast<Atom>(ev.xclient.data.l[1]) == selection_) {
      // A new manager: an icon that is allowed in and not yet in a tray asks it. The manager it
      // already asked (its announcement came while the request went out) answers that request:
      // a second one would leave the first window's place in the tray behind.
      const auto announced = static_cast<Window>(ev.xclient.data.l[2]);
      const bool asked = window_ != 0 && manager_ == announced;
      if (Snapshot().docking && !docked_.load() && !asked) {
        DestroyWindow();
        Dock();
      }
      return;
    }
    if (ev.type == PropertyNotify && ev.xproperty.window == manager_ && manager_ != 0) {
      if (window_ != 0 && ev.xproperty.atom == icon_size_atom_) FollowIconSide();
      return;
    }
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == manager_ && manager_ != 0) {
      // The tray went: it hands our window back to the root, where it must not stay.
      DestroyWindow();
      SetDocked(false);
      return;
    }
    if (menu_window_ != 0 && MenuEvent(ev)) return;
    if (tip_window_ != 0 && ev.xany.window == tip_window_) {
      if (ev.type == Expose) DrawTip();
      return;
    }
    if (window_ == 0 || ev.xany.window != window_) return;
    switch (ev.type) {
      case DestroyNotify:  // the tray took our window down with its own
        window_ = 0;
        manager_ = 0;
        SetDocked(false);
        break;
      case ReparentNotify:
        SetDocked(ev.xreparent.parent != conn_->root());
        if (ev.xreparent.parent == conn_->root()) DestroyWindow();
        break;
      case ConfigureNotify:
        if (ev.xconfigure.width != width_ || ev.xconfigure.height != height_) {
          width_ = ev.xconfigure.width;
          height_ = ev.xconfigure.height;
          Draw();
        }
        break;
      case Expose:
        if (ev.xexpose.count == 0) Draw();
        break;
      case EnterNotify:
        if (menu_window_ == 0) tip_due_ms_ = NowMs() + kTooltipDelayMs;
        break;
      case LeaveNotify:
        tip_due_ms_ = 0;
        HideTip();
        break;
      case ButtonPress:
        tip_due_ms_ = 0;
        HideTip();
        if (menu_window_ != 0) {
          CloseMenu();  // a second click on the icon closes its menu
        } else if (ev.xbutton.button == Button3) {
          OpenMenu(ev.xbutton.x_root, ev.xbutton.y_root, ev.xbutton.time);
        }
        break;
      case ButtonRelease:
        if (ev.xbutton.button == Button1 && cb_.activate) cb_.activate();
        break;
      default:
        break;
    }
  }

  // The icon, centred in the window at the largest square that fits.
  void Draw() {
    if (window_ == 0 || width_ <= 0 || height_ <= 0) return;
    XClearWindow(dpy_, window_);
    const int side = std::min(width_, height_);
    std::vector<uint8_t> pixels = ScaledPremultiplied(icon_, side);
    Pixmap pm = XCreatePixmap(dpy_, window_, side, side, 32);
    GC gc = XCreateGC(dpy_, pm, 0, nullptr);
    XImage* img = XCreateImage(dpy_, visual_, 32, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), side, side, 32, side * 4);
    // The default visual of a 24-bit server has no 32-bit image format of its own: describe one.
    img->byte_order = LSBFirst;
    img->red_mask = 0xff0000;
    img->green_mask = 0xff00;
    img->blue_mask = 0xff;
    XPutImage(dpy_, pm, gc, img, 0, 0, 0, 0, side, side);
    img->data = nullptr;  // pixels owns the bytes
    XDestroyImage(img);
    XFreeGC(dpy_, gc);
    XRenderPictFormat* src_format = XRenderFindStandardFormat(dpy_, PictStandardARGB32);
    XRenderPictFormat* dst_format = XRenderFindVisualFormat(dpy_, visual_);
    if (src_format != nullptr && dst_format != nullptr) {
      Picture src = XRenderCreatePicture(dpy_, pm, src_format, 0, nullptr);
      Picture dst = XRenderCreatePicture(dpy_, window_, dst_format, 0, nullptr);
      XRenderComposite(dpy_, PictOpOver, src, None, dst, 0, 0, 0, 0, (width_ - side) / 2,
                       (height_ - side) / 2, side, side);
      XRenderFreePicture(dpy_, src);
      XRenderFreePicture(dpy_, dst);
    }
    XFreePixmap(dpy_, pm);
  }

  XftFont* Font() {
    if (font_ == nullptr) font_ = XftFontOpenName(dpy_, DefaultScreen(dpy_), kFont);
    return font_;
  }

  int TextWidth(const std::string& text) {
    XftFont* f = Font();
    if (f == nullptr) return 0;
    XGlyphInfo g{};
    XftTextExtentsUtf8(dpy_, f, reinterpret_cast<const FcChar8*>(text.data()),
                       static_cast<int>(text.size()), &g);
    return g.xOff;
  }

  int RowHeight(const TrayMenuEntry& e) {
    if (e.separator) return kSeparatorHeight;
    XftFont* f = Font();
    return (f != nullptr ? f->ascent + f->descent : 14) + 2 * kRowPadY;
  }

  // A popup of our own (override-redirect) with every key and pointer event while it is open.
  Window Popup(int x, int y, int w, int h, long events, const Colour& border,
               const Colour& background) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.save_under = True;
    a.event_mask = events;
    a.background_pixel = Pixel(background);
    a.border_pixel = Pixel(border);
    return XCreateWindow(
        dpy_, conn_->root(), x, y, w, h, 1, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWSaveUnder | CWEventMask | CWBackPixel | CWBorderPixel, &a);
  }

  unsigned long Pixel(const Colour& c) {
    XColor x{};
    x.red = c.r;
    x.green = c.g;
    x.blue = c.b;
    x.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &x);
    return x.pixel;
  }

  // The screen position that keeps a w x h popup next to (x, y) and on the screen.
  std::pair<int, int> Place(int x, int y, int w, int h) {
    const int sw = DisplayWidth(dpy_, DefaultScreen(dpy_));
    const int sh = DisplayHeight(dpy_, DefaultScreen(dpy_));
    if (x + w > sw) x = std::max(0, sw - w);
    if (y + h > sh) y = std::max(0, y - h);
    return {x, y};
  }

  // The menu's size for its entries, placed next to the point it opened at.
  struct Box {
    int x, y, w, h;
  };
  Box MenuBox() {
    int w = kMenuMinWidth, h = 0;
    for (const TrayMenuEntry& e : menu_) {
      if (!e.separator) w = std::max(w, TextWidth(e.label) + 2 * kRowPadX);
      h += RowHeight(e);
    }
    auto [x, y] = Place(menu_at_x_, menu_at_y_, w, h);
    return {x, y, w, h};
  }

  void OpenMenu(int x, int y, Time time) {
    CloseMenu();
    if (menu_.empty()) return;
    menu_at_x_ = x;
    menu_at_y_ = y;
    const Box b = MenuBox();
    menu_window_ =
        Popup(b.x, b.y, b.w, b.h,
              ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask,
              palette_->border, palette_->bg);
    menu_w_ = b.w;
    menu_h_ = b.h;
    hover_ = -1;
    armed_ = false;
    const Atom type = conn_->Atom("_NET_WM_WINDOW_TYPE");
    const long popup = static_cast<long>(conn_->Atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"));
    XChangeProperty(dpy_, menu_window_, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&popup), 1);
    XMapRaised(dpy_, menu_window_);
    XGrabPointer(dpy_, menu_window_, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                 GrabModeAsync, GrabModeAsync, None, None, time);
    XGrabKeyboard(dpy_, menu_window_, True, GrabModeAsync, GrabModeAsync, time);
  }

  // The open menu, fitted to entries that changed while it is open; no hovered row stays, as the
  // rows under the pointer are others now.
  void LayOutMenu() {
    if (menu_.empty()) {
      CloseMenu();
      return;
    }
    const Box b = MenuBox();
    XMoveResizeWindow(dpy_, menu_window_, b.x, b.y, b.w, b.h);
    menu_w_ = b.w;
    menu_h_ = b.h;
    hover_ = -1;
    DrawMenu();
  }

  void CloseMenu() {
    if (menu_window_ == 0) return;
    XUngrabPointer(dpy_, CurrentTime);
    XUngrabKeyboard(dpy_, CurrentTime);
    XDestroyWindow(dpy_, menu_window_);
    menu_window_ = 0;
  }

  // The entry under the menu's point (x, y); -1 for none or a separator.
  int RowAt(int x, int y) {
    if (x < 0 || y < 0 || x >= menu_w_ || y >= menu_h_) return -1;
    int top = 0;
    for (size_t i = 0; i < menu_.size(); ++i) {
      const int h = RowHeight(menu_[i]);
      if (y < top + h) return menu_[i].separator ? -1 : static_cast<int>(i);
      top += h;
    }
    return -1;
  }

  void Pick(int row) {
    CloseMenu();
    if (row >= 0 && cb_.menu_clicked) cb_.menu_clicked(static_cast<size_t>(row));
  }

  // The next entry (not a separator) from the hovered one in direction step.
  void MoveHover(int step) {
    const int n = static_cast<int>(menu_.size());
    int i = hover_;
    for (int k = 0; k < n; ++k) {
      i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
      if (!menu_[i].separator) break;
    }
    if (i >= 0 && !menu_[i].separator) hover_ = i;
    DrawMenu();
  }

  // The open menu's events; false for events that are not its.
  bool MenuEvent(XEvent& ev) {
    if (ev.xany.window != menu_window_) return false;
    switch (ev.type) {
      case Expose:
        if (ev.xexpose.count == 0) DrawMenu();
        break;
      case MotionNotify: {
        armed_ = true;
        const int row = RowAt(ev.xmotion.x, ev.xmotion.y);
        if (row != hover_) {
          hover_ = row;
          DrawMenu();
        }
        break;
      }
      case ButtonPress:
        if (RowAt(ev.xbutton.x, ev.xbutton.y) < 0 &&
            (ev.xbutton.x < 0 || ev.xbutton.y < 0 || ev.xbutton.x >= menu_w_ ||
             ev.xbutton.y >= menu_h_)) {
          CloseMenu();  // a press outside the menu
        } else {
          armed_ = true;
        }
        break;
      case ButtonRelease:
        // The release of the press that opened the menu picks nothing.
        if (armed_) {
          const int row = RowAt(ev.xbutton.x, ev.xbutton.y);
          if (row >= 0) Pick(row);
        }
        break;
      case KeyPress: {
        const KeySym sym = XLookupKeysym(&ev.xkey, 0);
        if (sym == XK_Escape) {
          CloseMenu();
        } else if (sym == XK_Down) {
          MoveHover(1);
        } else if (sym == XK_Up) {
          MoveHover(-1);
        } else if ((sym == XK_Return || sym == XK_KP_Enter || sym == XK_space) && hover_ >= 0) {
          Pick(hover_);
        }
        break;
      }
      default:
        break;
    }
    return true;
  }

  // Text drawing on one of our popups.
  struct Ink {
    XftDraw* draw = nullptr;
    Ink(Display* d, Window w)
        : draw(XftDrawCreate(d, w, DefaultVisual(d, DefaultScreen(d)),
                             DefaultColormap(d, DefaultScreen(d)))) {}
    ~Ink() {
      if (draw != nullptr) XftDrawDestroy(draw);
    }
  };

  XftColor Colour32(const Colour& c) {
    XRenderColor rc{c.r, c.g, c.b, 0xffff};
    XftColor out{};
    XftColorAllocValue(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)),
                       DefaultColormap(dpy_, DefaultScreen(dpy_)), &rc, &out);
    return out;
  }

  void DrawMenu() {
    if (menu_window_ == 0) return;
    Ink ink(dpy_, menu_window_);
    XftFont* f = Font();
    if (ink.draw == nullptr) return;
    XftColor bg = Colour32(palette_->bg), fg = Colour32(palette_->text),
             hover = Colour32(palette_->hover), rule = Colour32(palette_->rule);
    XftDrawRect(ink.draw, &bg, 0, 0, menu_w_, menu_h_);
    int top = 0;
    for (size_t i = 0; i < menu_.size(); ++i) {
      const TrayMenuEntry& e = menu_[i];
      const int h = RowHeight(e);
      if (e.separator) {
        XftDrawRect(ink.draw, &rule, 8, top + h / 2, menu_w_ - 16, 1);
      } else {
        if (static_cast<int>(i) == hover_) XftDrawRect(ink.draw, &hover, 0, top, menu_w_, h);
        if (f != nullptr) {
          XftDrawStringUtf8(ink.draw, &fg, f, kRowPadX, top + kRowPadY + f->ascent,
                            reinterpret_cast<const FcChar8*>(e.label.data()),
                            static_cast<int>(e.label.size()));
        }
      }
      top += h;
    }
    for (XftColor* c : {&bg, &fg, &hover, &rule}) {
      XftColorFree(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)),
                   DefaultColormap(dpy_, DefaultScreen(dpy_)), c);
    }
  }

  void ShowTip() {
    HideTip();
    if (tooltip_.empty() || window_ == 0 || menu_window_ != 0) return;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy_, window_, &root, &child, &x, &y, &wx, &wy, &mask)) return;
    XftFont* f = Font();
    const int w = TextWidth(tooltip_) + 2 * 8;
    const int h = (f != nullptr ? f->ascent + f->descent : 14) + 2 * 4;
    auto [px, py] = Place(x + 12, y + 16, w, h);
    tip_window_ = Popup(px, py, w, h, ExposureMask, kTipBg, kTipBg);
    tip_w_ = w;
    tip_h_ = h;
    XMapRaised(dpy_, tip_window_);
  }

  void DrawTip() {
    if (tip_window_ == 0) return;
    Ink ink(dpy_, tip_window_);
    XftFont* f = Font();
    if (ink.draw == nullptr) return;
    XftColor bg = Colour32(kTipBg), fg = Colour32(kTipText);
    XftDrawRect(ink.draw, &bg, 0, 0, tip_w_, tip_h_);
    if (f != nullptr) {
      XftDrawStringUtf8(ink.draw, &fg, f, 8, 4 + f->ascent,
                        reinterpret_cast<const FcChar8*>(tooltip_.data()),
                        static_cast<int>(tooltip_.size()));
    }
    for (XftColor* c : {&bg, &fg}) {
      XftColorFree(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)),
                   DefaultColormap(dpy_, DefaultScreen(dpy_)), c);
    }
  }

  void HideTip() {
    if (tip_window_ == 0) return;
    XDestroyWindow(dpy_, tip_window_);
    tip_window_ = 0;
  }

  const std::string title_;
  const SystemTrayCallbacks cb_;
  std::mutex mu_;
  State state_;  // guarded by mu_
  std::atomic<bool> docked_{false};
  int wake_[2] = {-1, -1};
  std::unique_ptr<Connection> conn_;
  // The rest belongs to the thread (and to Start before it, the destructor after it).
  Display* dpy_ = nullptr;
  Atom selection_ = 0, opcode_ = 0, manager_atom_ = 0, icon_size_atom_ = 0;
  Window manager_ = 0;
  Window window_ = 0;
  Visual* visual_ = nullptr;
  bool argb_ = false;
  int width_ = 0, height_ = 0;
  TrayPixmap icon_;
  std::vector<TrayMenuEntry> menu_;
  const MenuPalette* palette_ = &kLightMenu;
  std::string tooltip_;
  XftFont* font_ = nullptr;
  Window menu_window_ = 0;
  int menu_at_x_ = 0, menu_at_y_ = 0;  // the point the menu opened at, on the root
  int menu_w_ = 0, menu_h_ = 0;
  int hover_ = -1;
  bool armed_ = false;
  Window tip_window_ = 0;
  int tip_w_ = 0, tip_h_ = 0;
  int64_t tip_due_ms_ = 0;
  std::thread thread_;
};

}  // namespace

base::Result<std::unique_ptr<SystemTrayIcon>> SystemTrayIcon::Create(
    const SystemTrayOptions& options, SystemTrayCallbacks callbacks) {
  auto icon = std::make_unique<XTrayIcon>(options, std::move(callbacks));
  ZUVI_RETURN_IF_ERROR(icon->Start(options.display, options.wait_for_tray));
  return std::unique_ptr<SystemTrayIcon>(std::move(icon));
}

void FakeSystemTrayIcon::SetIcon(const TrayPixmap& icon) {
  std::lock_guard lock(mu_);
  icon_ = icon;
}
void FakeSystemTrayIcon::SetToolTip(const std::string& text) {
  std::lock_guard lock(mu_);
  tooltip_ = text;
}
void FakeSystemTrayIcon::SetMenu(const std::vector<TrayMenuEntry>& menu) {
  std::lock_guard lock(mu_);
  menu_ = menu;
}
void FakeSystemTrayIcon::SetDark(bool dark) {
  std::lock_guard lock(mu_);
  dark_ = dark;
}
bool FakeSystemTrayIcon::dark() const {
  std::lock_guard lock(mu_);
  return dark_;
}
void FakeSystemTrayIcon::SetDocking(bool allowed) {
  {
    std::lock_guard lock(mu_);
    docking_ = allowed;
  }
  Update();
}
bool FakeSystemTrayIcon::Docked() const {
  std::lock_guard lock(mu_);
  return docked_;
}
void FakeSystemTrayIcon::SetTrayPresent(bool present) {
  {
    std::lock_guard lock(mu_);
    present_ = present;
  }
  Update();
}
bool FakeSystemTrayIcon::docking() const {
  std::lock_guard lock(mu_);
  return docking_;
}
TrayPixmap FakeSystemTrayIcon::icon() const {
  std::lock_guard lock(mu_);
  return icon_;
}
std::string FakeSystemTrayIcon::tooltip() const {
  std::lock_guard lock(mu_);
  return tooltip_;
}
std::vector<TrayMenuEntry> FakeSystemTrayIcon::menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}
void FakeSystemTrayIcon::Update() {
  bool changed = false, now = false;
  {
    std::lock_guard lock(mu_);
    now = docking_ && present_;
    changed = now != docked_;
    docked_ = now;
  }
  if (changed && callbacks.docked) callbacks.docked(now);
}

}  // namespace zuvi::platform::x11
